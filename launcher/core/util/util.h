#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/path_service.h"
#include "launcher/platform/system_service.h"

namespace zv {

// The facade's attributes are the path service's publication, read as a whole.
using UtilSnapshot = PathLayout;

// The profile-token keys (the profile store's security service provides them).
class UserSecretSource {
public:
    virtual ~UserSecretSource() = default;
    virtual std::string get_user_secret(
        const std::optional<std::filesystem::path>& storage_dir) = 0;
    virtual std::string get_legacy_user_secret() = 0;
};

// The object behind the `util` facade. Readers may call from any thread; changes (init and the
// overrides) are serialised among themselves.
class UtilService : public LayoutOwner {
public:
    // `http`: the program's one client; the process-wide facade starts without one (no avatar
    // is fetched) until the composition root calls set_network.
    explicit UtilService(net::Endpoints endpoints = {},
                         std::shared_ptr<const net::HttpClient> http = nullptr);

    std::shared_ptr<const UtilSnapshot> snapshot() const;
    LauncherPaths paths() const override { return snapshot()->paths; }
    std::string app_dir() const { return snapshot()->app_dir; }
    std::string app_state_dir() const { return snapshot()->app_state_dir; }
    std::string minecraft_dir() const { return snapshot()->minecraft_dir; }
    std::string games_path() const { return snapshot()->games_path; }
    std::optional<std::string> minecraft_dir_error() const {
        return snapshot()->minecraft_dir_error;
    }
    std::string launcher_version() const;
    std::string launcher_name() const;
    // The layout in force, for AppContext::paths and other readers that keep no copy.
    std::shared_ptr<const PathPublication> publication() const { return _publication; }

    void init(bool create_minecraft_dirs = true);
    bool set_minecraft_dir_override(const std::optional<std::string>& value) override;
    bool set_minecraft_dir_override(const GameDirectory& accepted,
                                    bool is_default = false) override;
    bool set_app_state_dir_override(const std::optional<std::string>& value,
                                    bool persist = true) override;

    std::optional<std::filesystem::path> get_resource_path(
        const std::vector<std::string>& parts) const;
    std::optional<std::filesystem::path> get_background_path() const;
    std::string normalize_string(std::string_view text) const;
    // Raise NotFoundError until the security service is attached.
    std::string get_user_secret() const;
    std::string get_legacy_user_secret() const;

    std::optional<std::string> open_mc_dir(const std::vector<std::string>& paths = {});
    std::optional<std::string> open_launcher_file(const std::string& path);
    bool is_macos() const;
    bool open_macos_microphone_settings();
    std::string request_macos_microphone_access(
        std::chrono::duration<double> timeout = std::chrono::duration<double>(30.0));
    bool reset_macos_microphone_access();
    std::string get_skin_url(const std::string& name);
    std::optional<std::string> get_cached_skin_url(const std::string& name,
                                                   bool allow_stale = true);
    bool prefetch_skin(const std::string& name,
                       std::function<void(const std::string&)> on_ready = nullptr);
    std::vector<JavaEntry> get_all_java();
    bool check_connection(
        std::chrono::duration<double> timeout = std::chrono::duration<double>(2.0));

    // Wiring done by the composition root.
    void set_security(std::shared_ptr<UserSecretSource> security);
    void set_java_runtime_lister(std::shared_ptr<JavaRuntimeLister> lister);
    void set_network(net::Endpoints endpoints, std::shared_ptr<const net::HttpClient> http);
    // The words of the opener's problems and the Java labels (the system service's).
    void set_translate(Translate trans);
    std::shared_ptr<SystemService> system() const;

private:
    mutable std::mutex _change_mutex;  // serialises init and the overrides
    PathService _path_service;
    const std::shared_ptr<const PathPublication> _publication;
    mutable std::mutex _mutex;  // guards the pointers below
    std::shared_ptr<SystemService> _system;
    std::shared_ptr<UserSecretSource> _security;
};

// The process-wide facade, created on first use (layout detected, nothing migrated or created)
// and never destroyed, so threads that outlive the exit path never meet a dead object.
UtilService& util();

}  // namespace zv
