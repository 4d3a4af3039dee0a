#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "launcher/app.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/ui/core/page_tasks.h"

class QPushButton;
class QWidget;

namespace zv::ui {

class BoxWidget;
class ComponentInstallMode;
class ContainerWidget;
class LazyListViewWidget;

// The components of the shared game directory: the installed ones with verify, repair,
// reinstall, open and delete, and an install mode over the version catalog. Listing, checks,
// installs and deletes run on workers; page state lives on the UI loop.
class MinecraftComponentsPage : public ShellPage {
public:
    static constexpr std::string_view INSTALLED_MODE = "installed";
    static constexpr std::string_view INSTALL_MODE = "install";

    explicit MinecraftComponentsPage(App& app);
    ~MinecraftComponentsPage() override;

    QWidget* view() override;
    void before_hide() override;
    std::string screen_name() const override { return "MinecraftComponentsPage"; }

    void refresh_installed(bool update = true);
    void show_mode(std::string_view mode);
    void verify_component(const InstalledComponent& component);
    void confirm_reinstall(const InstalledComponent& component);
    void start_reinstall(const InstalledComponent& component);
    void open_component_directory(const InstalledComponent& component);
    void confirm_delete(const InstalledComponent& component);
    void delete_component(const InstalledComponent& component);

    const std::string& active_mode() const { return _active_mode; }
    const std::vector<InstalledComponent>& installed_components() const {
        return _installed_components;
    }
    bool operation_pending() const { return _operation_pending; }
    LazyListViewWidget* list() const;
    // The service the page's workers use (tests cut its deletes short).
    const std::shared_ptr<InstalledComponentsService>& components_service() const {
        return _service;
    }

    // "1.5 KB": bytes whole, larger units with one decimal, GB at most.
    static std::string format_bytes(std::int64_t size, const Translate& trans = {});
    static std::string_view loader_icon(std::string_view kind);
    std::string component_summary(const InstalledComponent& component) const;
    std::string component_meta(const InstalledComponent& component) const;
    std::string delete_message(const InstalledComponent& component) const;

private:
    struct StateRow {
        std::string key;
        std::string_view icon;
    };

    QWidget* build_content();
    void rebuild_mode_row();
    void rebuild_content();
    void show_rows(std::optional<StateRow> state, int count);
    QWidget* list_item(int index);
    QWidget* state_row(const StateRow& state) const;
    QWidget* component_row(const InstalledComponent& component);
    void apply_scan(std::uint64_t generation, Outcome<std::vector<InstalledComponent>>& outcome);
    // Refuses with "installation_already_running" while this page or the program is busy.
    bool guard_operation();
    void set_operation_pending(bool pending);
    void repair(const InstalledComponent& component);
    // A repair or a reinstall: the operation, the worker and the outcome's notices.
    void run_reinstall(const InstalledComponent& component, const std::string& title,
                       std::string_view failed_key, std::string_view complete_key);
    void repaint();

    App& _app;
    std::shared_ptr<PageSessionTasks> _tasks;
    PageGuard _shown;
    std::shared_ptr<InstalledComponentsService> _service;
    std::unique_ptr<ComponentInstallMode> _install;

    std::string _active_mode{INSTALLED_MODE};
    std::vector<InstalledComponent> _installed_components;
    bool _installed_scan_failed = false;
    std::uint64_t _refresh_generation = 0;
    bool _disposed = false;
    bool _operation_pending = false;

    std::optional<StateRow> _state_row;
    QPointer<QWidget> _content;
    QPointer<BoxWidget> _mode_row;
    QPointer<ContainerWidget> _install_tabs;
    QPointer<LazyListViewWidget> _lv;
    std::vector<QPointer<QPushButton>> _header_actions;
};

}  // namespace zv::ui
