#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "launcher/ui/core/page_tasks.h"

class QWidget;

namespace zv::ui {

class App;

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

// The install mode of the components page: the catalog tabs and the rows that install bare
// components into the shared game directory. GUI thread only.
class ComponentInstallMode {
public:
    explicit ComponentInstallMode(ComponentInstallHost host);
    ~ComponentInstallMode();
    ComponentInstallMode(const ComponentInstallMode&) = delete;
    ComponentInstallMode& operator=(const ComponentInstallMode&) = delete;

    // A fresh tab row with its filter button, for the page's install-tab container (null:
    // nothing to show).
    QWidget* tab_row();
    // The list's rows in install mode.
    int row_count() const;
    QWidget* build_row(int index);
    // Loads the active tab, or rebinds it from the page cache.
    void load_active_tab();
    // The page is left: later loads are dropped.
    void dispose();

private:
    ComponentInstallHost _host;
};

}  // namespace zv::ui
