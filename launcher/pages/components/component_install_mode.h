#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>

#include "launcher/application/install/version_create_option.h"
#include "launcher/pages/version_create/version_catalog.h"
#include "launcher/ui/core/page_tasks.h"

class QWidget;

namespace zv {
class InstalledComponentsService;
}

namespace zv::ui {

class App;
class Overlay;

// What the components page lends its install mode. Every callback is called on the UI loop
// while the page lives; the guard drops late work once the page is left.
struct ComponentInstallHost {
    App& app;
    std::shared_ptr<PageSessionTasks> tasks;  // null without a page loop
    PageGuard guard;
    // The page's one busy mark, shared with its repairs, reinstalls and deletes.
    std::function<bool()> operation_pending;
    std::function<void(bool)> set_operation_pending;
    // Ids of the components of the page's last applied scan, for the installed marks.
    std::function<std::set<std::string>()> installed_ids;
    // Whether the page shows its install mode now.
    std::function<bool()> install_mode_shown;
    // Rebuilds the tab row and the list for the active mode (no repaint).
    std::function<void()> rebuild_content;
    // Rescans the installed components after an install.
    std::function<void()> rescan;
};

// The install mode of the components page: the catalog without the maker tab, whose rows
// install bare components into the shared game directory and show the ones present as
// installed. GUI thread only.
class ComponentInstallMode {
public:
    static const std::vector<CatalogTab>& tabs();

    explicit ComponentInstallMode(ComponentInstallHost host);
    ~ComponentInstallMode();
    ComponentInstallMode(const ComponentInstallMode&) = delete;
    ComponentInstallMode& operator=(const ComponentInstallMode&) = delete;

    // A fresh tab row with its filter button, for the page's install-tab container.
    QWidget* tab_row();
    // The list's rows in install mode.
    int row_count() const;
    QWidget* build_row(int index);
    // Loads the active tab, or rebinds it from the page cache.
    void load_active_tab();
    // The page is left: later loads are dropped and the dialog closes.
    void dispose();

    VersionCatalog& catalog() { return *_catalog; }
    // Whether the option's component is among the page's last scan.
    bool installed(const VersionCreateOption& option) const;
    void confirm_install_option(const VersionCreateOption& option);
    void close_install_dialog();
    void start_install_option(const VersionCreateOption& option);
    Overlay* install_dialog() const { return _install_dialog; }

private:
    ComponentInstallHost _host;
    std::shared_ptr<InstalledComponentsService> _service;
    std::unique_ptr<VersionCatalog> _catalog;
    QPointer<Overlay> _install_dialog;
    std::optional<VersionCreateOption> _install_target;
};

}  // namespace zv::ui
