#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gamelib/callbacks.h"

namespace zv::gamelib {

struct GameSession;

// Where a loader's installer program is published (Fabric and Quilt keep theirs apart from the
// loader builds).
class InstallerSource {
public:
    virtual ~InstallerSource() = default;
    // The address of the installer that installs `loader_version` for `game_version`.
    virtual std::string get_installer_url(const std::string& game_version,
                                          const std::string& loader_version,
                                          const GameSession& session) const = 0;
};

// One mod-loader family. Objects are shared and stateless: every networked call takes the
// session, so one object serves any number of threads.
class ModLoader {
public:
    virtual ~ModLoader() = default;

    // "fabric", "forge", "neoforge", "quilt".
    virtual std::string get_id() const = 0;
    // "Fabric", "Forge", "NeoForge", "Quilt": lower-cased, the id.
    virtual std::string get_name() const = 0;

    // The game versions the family has builds for, newest first.
    virtual std::vector<std::string> get_minecraft_versions(bool stable_only,
                                                            const GameSession& session) const = 0;
    // The loader versions for one game version, newest first, each marked stable or not; none
    // for a game version the family does not support.
    struct LoaderVersion {
        std::string version;
        bool stable = true;
    };
    virtual std::vector<LoaderVersion> list_loader_versions(const std::string& game_version,
                                                            const GameSession& session) const = 0;
    // The same texts only (the stable ones only when asked).
    std::vector<std::string> get_loader_versions(const std::string& game_version, bool stable_only,
                                                 const GameSession& session) const;
    // The newest stable loader version for the game version (the newest of all when none is
    // stable); VersionNotFound when the family has none for it.
    std::string get_latest_loader_version(const std::string& game_version,
                                          const GameSession& session) const;

    // The id of the version an install of `loader_version` for `game_version` creates.
    // InvalidArgument for a version text that cannot be part of a folder name.
    virtual std::string get_installed_version(const std::string& game_version,
                                              const std::string& loader_version) const = 0;

    // Installs the loader (the newest when `loader_version` is empty) for the game version into
    // the game directory `dir`, with the game version it builds on; answers the installed
    // version id. `java` runs the loader's own programs where the family needs them.
    virtual std::string install(const std::string& game_version, const std::filesystem::path& dir,
                                const std::string& loader_version, const CallbackSet& callbacks,
                                const std::optional<std::filesystem::path>& java,
                                const GameSession& session) const = 0;

    // The family's installer source, when it has one of its own.
    virtual const InstallerSource* installer_source() const { return nullptr; }
};

// The family ids, in a fixed order.
std::vector<std::string> get_mod_loader_ids();
// The family object for `id`; InvalidArgument for any other id.
std::shared_ptr<const ModLoader> get_mod_loader(const std::string& id);

// Refuses (InvalidArgument) a game or loader version that cannot be part of a version id:
// empty, a path separator, "." or "..", or a control character.
void check_version_part(const std::string& value, const std::string& label);

}  // namespace zv::gamelib
