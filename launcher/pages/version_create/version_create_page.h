#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "launcher/app.h"
#include "launcher/application/install/version_create_option.h"
#include "launcher/pages/version_create/version_catalog.h"
#include "launcher/ui/core/page_tasks.h"

namespace zv {
class InstalledComponentsService;
}

namespace zv::ui {

class Overlay;
class TextFieldWidget;

// Where the user makes a new build: the maker's packs, plain Minecraft or a mod loader, each
// as a catalog tab; an option opens the install dialog (name, loader build), and a finished
// install leads to the builds list. Loads that finish after the page was left are dropped; the
// install itself goes on and still reports. GUI thread only.
class VersionCreatePage : public ShellPage {
public:
    static const std::vector<CatalogTab>& tabs();

    explicit VersionCreatePage(App& app);
    ~VersionCreatePage() override;

    QWidget* view() override;
    void before_hide() override;
    std::string screen_name() const override { return "VersionCreatePage"; }

    VersionCatalog& catalog() { return *_catalog; }
    void open_install_dialog(const VersionCreateOption& option);
    void confirm_install_dialog();
    void close_install_dialog();
    void start_install(const VersionCreateOption& option, const std::string& name);
    // A free build name for the option: its name, else "{name} (n)".
    std::string install_name(const VersionCreateOption& option) const;
    bool install_pending() const { return _install_pending; }
    Overlay* install_dialog() const { return _install_dialog; }

private:
    // Why a typed name cannot be a new build's, as a warning text; empty when it can.
    std::string name_refusal(const std::string& name) const;
    void set_install_pending(bool pending);

    App& _app;
    std::shared_ptr<PageSessionTasks> _tasks;
    std::shared_ptr<InstalledComponentsService> _components;
    std::unique_ptr<VersionCatalog> _catalog;
    QPointer<QWidget> _content;
    bool _install_pending = false;
    QPointer<Overlay> _install_dialog;
    std::optional<VersionCreateOption> _install_target;
    QPointer<TextFieldWidget> _install_name;
};

}  // namespace zv::ui
