#pragma once

#include <memory>
#include <string>

#include <QVBoxLayout>
#include <QWidget>

#include "launcher/app.h"
#include "launcher/pages/mods_manager/content_tab_context.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/navigation/header.h"

namespace zv::testing {

// A page that hosts one tab body of the content manager the way the page does: a context
// over the real application, a session registry closed when the page hides, and the tab's
// one persistent view in the page's body.
template <class Tab>
class ContentTabHost : public ui::ShellPage {
public:
    ContentTabHost(ui::App& app, std::shared_ptr<Version> version)
        : _version(std::move(version)),
          _tasks(*app.page()),
          _tab(ui::ContentTabContext{app, _tasks, [this] { return _version; },
                                     [this] { return _active; },
                                     [&app] { app.page()->update(); }}) {
        // The content manager's own title, so screenshots show the page as the user meets it.
        ui::HeaderParams header;
        header.title = app.trans("mods_manager_title", {{"version", _version->name()}});
        if (app.header()) app.header()->set_params(std::move(header));
    }
    ~ContentTabHost() override {
        _tasks.close();
        // Out of the page's body before the body goes: the tab owns its view.
        if (QWidget* view = _tab.view()) {
            view->hide();
            view->setParent(nullptr);
        }
    }

    QWidget* view() override {
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(24, 8, 24, 16);
        layout->addWidget(_tab.view());
        return body;
    }
    void after_show() override { _active = true; }
    void before_hide() override {
        _active = false;
        _tasks.close();
    }
    std::string screen_name() const override { return "ContentTabHost"; }

    Tab& tab() { return _tab; }
    ui::PageSessionTasks& tasks() { return _tasks; }

private:
    std::shared_ptr<Version> _version;
    bool _active = false;
    ui::PageSessionTasks _tasks;
    Tab _tab;
};

// Shows a host of `Tab` for the build and answers it (owned by the application).
template <class Tab>
ContentTabHost<Tab>& show_tab_host(ui::App& app, std::shared_ptr<Version> version) {
    auto host = std::make_unique<ContentTabHost<Tab>>(app, std::move(version));
    auto& shown = *host;
    app.show_page(std::move(host));
    return shown;
}

}  // namespace zv::testing
