#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/version_create_option.h"
#include "launcher/ui/core/task.h"

class QLabel;
class QPushButton;

namespace zv {
class InstalledComponentsService;
class Version;
class VersionCreationCatalogService;
struct InstalledComponent;
}  // namespace zv

namespace zv::ui {

class App;
class CheckboxWidget;
class DropdownWidget;
class Overlay;

// The dialog that switches a build to another game version or mod loader: it installs the
// chosen component first and points the build at it only when that succeeded. The build
// settings page makes one per page, `VersionComponentModal(app, version, service,
// on_installed)`, opens it with `show()` and calls `dispose()` when it hides. GUI thread.
class VersionComponentModal {
public:
    using Installed = std::function<void(const InstalledComponent&)>;
    static const std::vector<std::string> SUPPORTED_LOADERS;

    VersionComponentModal(App& app, std::shared_ptr<Version> version,
                          std::shared_ptr<InstalledComponentsService> service,
                          Installed on_installed = {});
    ~VersionComponentModal();
    VersionComponentModal(const VersionComponentModal&) = delete;
    VersionComponentModal& operator=(const VersionComponentModal&) = delete;

    void show();
    void close();
    // Final: later loads and callbacks are dropped; a running install still reports.
    void dispose();

    Overlay* dialog() const { return _dialog; }
    // The build's loader id: "neoforge", "fabric", "forge", "quilt" or "minecraft".
    static std::string current_loader_id(const Version& version);

private:
    // What an install that outlives the dialog still reads.
    struct Shared {
        bool install_pending = false;
        bool disposed = false;
        Installed on_installed;
    };

    void load_options();
    static Task<> load_task(VersionComponentModal* self, std::weak_ptr<int> life,
                            std::shared_ptr<VersionCreationCatalogService> catalog,
                            std::string loader_id, bool unstable, std::uint64_t generation);
    static Task<> install_task(App& app, std::shared_ptr<Shared> shared,
                               std::shared_ptr<Version> version,
                               std::shared_ptr<InstalledComponentsService> service,
                               OperationHandle operation, std::string loader_id, std::string game,
                               std::optional<std::string> loader_version);
    void apply_options(std::uint64_t generation, std::vector<VersionCreateOption> options);
    void apply_load_error(std::uint64_t generation, const std::string& error);
    bool is_stale(std::uint64_t generation) const;
    void refresh_builds();
    void set_loading(bool loading);
    const VersionCreateOption* selected_option() const;
    void install();

    App& _app;
    std::shared_ptr<Version> _version;
    std::shared_ptr<InstalledComponentsService> _service;
    std::shared_ptr<VersionCreationCatalogService> _catalog;
    std::shared_ptr<Shared> _shared = std::make_shared<Shared>();
    // Only this object holds it: a load's continuation tests it before touching the dialog.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
    std::map<std::string, VersionCreateOption> _options;
    std::uint64_t _generation = 0;
    bool _closed = true;
    bool _loading = false;

    QPointer<DropdownWidget> _loader;
    QPointer<DropdownWidget> _game_version;
    QPointer<DropdownWidget> _build;
    QPointer<CheckboxWidget> _unstable;
    QPointer<QLabel> _status;
    QPointer<QPushButton> _install;
    QPointer<Overlay> _dialog;
};

}  // namespace zv::ui
