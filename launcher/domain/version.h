#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/domain/action_result.h"
#include "launcher/domain/lease_token.h"

namespace zv {

class StateError;
class VersionRuntime;

// One build. Shared (std::shared_ptr) between the store, the pages and the installers, which
// change it on worker threads: every field is read and written under the record's own lock,
// so a reader never sees a torn value. Always made with std::make_shared.
class Version : public std::enable_shared_from_this<Version> {
public:
    using Json = nlohmann::ordered_json;
    using SaveLink = std::function<void(const std::shared_ptr<Version>&)>;

    static constexpr std::string_view HOME_PINNED_KEY = "homePinned";
    static constexpr std::string_view GPU_MODE_KEY = "gpuMode";
    static constexpr std::string_view DEFAULT_GPU_MODE = "dgpu";

    // From the build key (normalised into version_id) and a map of the file's members;
    // missing members take their defaults.
    explicit Version(std::string_view key);
    Version(std::string_view key, const Json& data);
    ~Version();
    Version(const Version&) = delete;
    Version& operator=(const Version&) = delete;

    static std::shared_ptr<Version> create(std::string_view key);
    static std::shared_ptr<Version> create(std::string_view key, const Json& data);

    const std::string& version_id() const noexcept { return _version_id; }

    std::string id() const;
    std::string name() const;
    std::optional<std::string> version() const;
    std::optional<std::string> loader() const;
    std::optional<std::string> client() const;
    std::optional<std::string> path() const;
    std::optional<std::string> loader_version() const;
    bool force_update() const;
    Json options() const;  // a copy
    // One option's value, or null when absent.
    Json option(std::string_view key) const;
    std::optional<std::string> image() const;
    bool is_remote() const;
    std::optional<std::string> remote_pack_id() const;
    std::string description() const;

    void set_id(std::string value);
    void set_name(std::string value);
    void set_version(std::optional<std::string> value);
    void set_loader(std::optional<std::string> value);
    void set_client(std::optional<std::string> value);
    void set_path(std::optional<std::string> value);
    void set_loader_version(std::optional<std::string> value);
    void set_force_update(bool value);
    // A value that is not an object gives an empty map.
    void set_options(const Json& value);
    void set_option(std::string_view key, const Json& value);
    void remove_option(std::string_view key);
    void set_image(std::optional<std::string> value);
    void set_is_remote(bool value);
    void set_remote_pack_id(std::optional<std::string> value);
    void set_description(std::string value);

    // The "jvmArguments" option (its text entries), or an empty list.
    std::vector<std::string> jvm_args() const;
    // The "executablePath" option, or nothing (automatic).
    std::optional<std::string> executable_path() const;
    bool is_didezuvivo() const;
    bool is_home_pinned() const;
    // Sets "homePinned" and saves.
    void mark_home_pinned();
    // `image` when not empty, else the packaged "img/grass_block.png", else nothing.
    std::optional<std::string> get_image() const;

    // The 13 members in file order.
    Json to_dict() const;
    // The name (or version_id when it is empty) and the game version in parentheses.
    std::string to_string() const;

    void bind_persistence(SaveLink save);
    void bind_runtime(std::shared_ptr<VersionRuntime> runtime);
    bool has_persistence() const;
    std::shared_ptr<VersionRuntime> runtime() const;

    // Raise StateError when the record is not bound to a store or a runtime.
    void save();
    void install();
    void sync_update(bool force = false, InstanceLease lease = nullptr);
    ActionResult start(bool allow_duplicate = false,
                       const std::optional<std::string>& profile_key = std::nullopt);

private:
    std::shared_ptr<Version> self_or_throw() const;
    std::shared_ptr<VersionRuntime> runtime_or_throw() const;

    const std::string _version_id;
    mutable std::mutex _mutex;
    std::string _id;
    std::string _name;
    std::optional<std::string> _version;
    std::optional<std::string> _loader;
    std::optional<std::string> _client;
    std::optional<std::string> _path;
    std::optional<std::string> _loader_version;
    bool _force_update = false;
    std::unique_ptr<Json> _options;  // never null
    std::optional<std::string> _image;
    bool _is_remote = false;
    std::optional<std::string> _remote_pack_id;
    std::string _description;
    SaveLink _save;
    std::shared_ptr<VersionRuntime> _runtime;
};

// The error raised when a record's store is missing or gone.
StateError unbound_store_error(const std::string& version_id);

}  // namespace zv
