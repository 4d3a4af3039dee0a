#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/download/async_downloader.h"

namespace zv {

// A service answer that cannot be carried out as asked: two destinations that are one file, or
// a destination outside the game directory.
class DidezUvivoContentError : public Error {
public:
    using Error::Error;
};

// What the managed-file machinery needs of the maker pack service client.
class DidezUvivoContentAPI {
public:
    using Json = nlohmann::ordered_json;
    using Shared = std::shared_ptr<const Json>;

    virtual ~DidezUvivoContentAPI() = default;
    virtual Shared get_force_update_manifest(std::string_view key,
                                             bool include_directory_files) const = 0;
    virtual Shared get_version_files(std::string_view key) const = 0;
    virtual std::string relative_path(const Json& entry) const = 0;
    virtual ExpectedHash expected_hash(const Json& entry) const = 0;
    virtual bool is_mod_file(const Json& entry) const = 0;
};

// The service client seen through that interface.
std::shared_ptr<DidezUvivoContentAPI> make_content_api(std::shared_ptr<const DidezUvivoAPI> api);

// Which files of a build's game directory the pack manages and what a synchronization must do
// with them. Made by `prepare`, applied once, never stored.
struct DidezUvivoContentPlan {
    std::filesystem::path root;  // resolved
    bool api_available = false;
    std::set<std::string> managed_directories;
    std::vector<std::string> stale_paths;
    std::vector<DownloadTask> download_tasks;

    bool has_changes() const { return !stale_paths.empty() || !download_tasks.empty(); }
};

// One rule of the pack that keeps a player's file in a managed folder.
struct PreserveRule {
    enum class Type { file, glob, directory };
    Type type = Type::file;
    std::string path;  // safe relative path
};

// The file work of a maker pack build: the first-install download and, before each launch, the
// plan and the journalled transaction that bring the managed files in step. Keeps nothing
// between calls; the caller holds the build's lease. Callable from any thread.
class DidezUvivoContentInstall {
public:
    using Json = nlohmann::ordered_json;
    using DownloaderFactory = std::function<std::unique_ptr<AsyncDownloader>(int workers)>;
    using Progress = std::function<void(int completed, int total, const std::string& message)>;

    static constexpr int DEFAULT_MAX_WORKERS = 6;

    DidezUvivoContentInstall(std::shared_ptr<const DidezUvivoContentAPI> api,
                             DownloaderFactory downloader_factory,
                             int max_workers = DEFAULT_MAX_WORKERS);

    // The verified downloader over `http`, with the storage preflight.
    static DownloaderFactory default_downloader_factory(
        std::shared_ptr<const net::HttpClient> http);

    int max_workers() const noexcept { return _max_workers; }

    bool needs_recovery(const std::filesystem::path& root) const;
    bool recover(const std::filesystem::path& root) const;
    bool commit_recovery_pending(const std::filesystem::path& root) const;

    void download_pack_files(const std::filesystem::path& root, const Json& files,
                             const Progress& progress = {}) const;
    DidezUvivoContentPlan prepare(const std::filesystem::path& root, const std::string& version_key,
                                  const Json* preserve_rules = nullptr, bool force = false) const;
    void apply(const DidezUvivoContentPlan& plan, const std::string& version_key,
               const Progress& progress, const std::function<void()>& commit,
               const std::string& commit_key) const;

private:
    std::shared_ptr<const DidezUvivoContentAPI> _api;
    DownloaderFactory _downloader_factory;
    int _max_workers;
};

// The service's path as a safe relative path ("/"-separated, normalised), or nothing; a drive
// letter or a ".." segment is logged when `warn`.
std::optional<std::string> didezuvivo_safe_path(const nlohmann::ordered_json& value,
                                                bool warn = true);
// The pack's preserve rules; items that are not usable rules are dropped.
std::vector<PreserveRule> parse_preserve_rules(const nlohmann::ordered_json& value);
bool is_preserved(const std::vector<PreserveRule>& rules, std::string_view relative_path);
// One path segment against a wildcard pattern ("*", "?", "[set]", "[!set]"); case counts.
bool match_segment(std::string_view pattern, std::string_view text);
// Whether a path lies in a folder of the player's own (worlds, screenshots, logs, crash
// reports, mod backups, world backups) or names one of the program's own files.
bool is_player_path(std::string_view relative_path);

}  // namespace zv
