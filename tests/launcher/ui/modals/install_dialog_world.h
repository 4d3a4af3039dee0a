#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/file_util.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/layout/layout.h"
#include "net/http_client.h"
#include "tests/launcher/pages/page_fixture.h"

// The install dialogs' test world: the real application over the fakes of the install
// strategies, and a small page that opens one dialog as the real pages will.
namespace zv::testing {

namespace fs = std::filesystem;

// A page with one button, "open_dialog", that makes a new dialog and shows it; the page owns
// the dialog, as the builds list and the modpack browser will.
template <class Modal>
class DialogHostPage : public ui::ShellPage {
public:
    using Make = std::function<std::unique_ptr<Modal>()>;
    explicit DialogHostPage(Make make) : _make(std::move(make)) {}

    QWidget* view() override {
        return ui::Column({ui::Button({.text = "Open",
                                       .on_click =
                                           [this] {
                                               modal = _make();
                                               modal->show();
                                           },
                                       .key = "open_dialog"})});
    }
    std::string screen_name() const override { return "DialogHost"; }
    // A page that goes drops its dialog, which closes it.
    void before_hide() override { modal.reset(); }

    std::unique_ptr<Modal> modal;

private:
    Make _make;
};

// Every file and folder below `root` with its bytes.
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    if (!fs::exists(root, ec)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        found[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
    }
    return found;
}

// The application over `fakes` (a LoaderWorld with its servers), in a home of its own.
template <class Fakes>
struct DialogWorld {
    Fakes fakes;  // first: its home is replaced by the application's below
    PageWorld world;
    std::unique_ptr<ui::App> app;

    DialogWorld() { world.preset(R"({"setup_wizard_completed": "yes"})"); }
    ~DialogWorld() {
        // Nothing of the application may run once the fakes are gone.
        app.reset();
    }

    ui::AppOptions options() {
        ui::AppOptions out = world.options();
        net::Endpoints endpoints = fakes.endpoints;
        endpoints.report_service.clear();
        endpoints.avatar_bases = out.endpoints->avatar_bases;
        out.endpoints = endpoints;
        out.http = net::make_client(endpoints);
        return out;
    }
    void start(ui::AppOptions with) { app = world.start(std::move(with)); }
    void start() { start(options()); }

    // Shows a host page whose button makes a dialog with `make`; answers the page.
    template <class Modal>
    DialogHostPage<Modal>* host(typename DialogHostPage<Modal>::Make make) {
        auto page = std::make_unique<DialogHostPage<Modal>>(std::move(make));
        auto* raw = page.get();
        app->show_page(std::move(page));
        return raw;
    }

    template <class W = QWidget>
    W* shown(const std::string& name) {
        return PageWorld::shown<W>(*app, name);
    }
    void click(const std::string& name) { PageWorld::click(*app, name); }
    bool notice(const std::string& text) { return PageWorld::notice_shown(*app, text); }
    // The field that has the keyboard focus.
    QLineEdit* focused_edit() {
        pump_events();
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    }
    // Closes the warning dialog that is shown, if any.
    void dismiss_warning() {
        for (auto* dialog : app->window()->findChildren<QWidget*>("warning_dialog")) {
            if (!dialog->isVisible()) continue;
            if (auto* button = dialog->findChild<QPushButton*>("close"))
                QTest::mouseClick(button, Qt::LeftButton);
        }
        pump_events();
    }
    // The notices of that text the feedback service recorded.
    int notices(const std::string& text) const {
        int count = 0;
        for (const auto& entry : app->feedback->recent_activity(0)) {
            if (entry.event == "notify" && entry.message == text) ++count;
        }
        return count;
    }
    // The log lines that hold the text.
    int logged(const std::string& text) const {
        const std::string log = world.log.text();
        int count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    // The operations begun under that title (repeats within the activity's 2 s merge).
    int operations(const std::string& title) const {
        int count = 0;
        for (const auto& entry : app->feedback->recent_activity(0)) {
            if (entry.event == "begin" && entry.message == title) ++count;
        }
        return count;
    }
    fs::path games() const { return app->paths->games_dir; }
    bool finished_on_builds_list() {
        return pump_until([&] { return app->current_screen() == "VersionsPage"; },
                          std::chrono::seconds(120));
    }
};

}  // namespace zv::testing
