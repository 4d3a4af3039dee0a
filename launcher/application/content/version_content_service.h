#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/application/content/mod_install_file.h"
#include "launcher/game_folders.h"
#include "launcher/platform/logger.h"

namespace zv {

class Version;

// One provenance record to write: where a Modrinth file was installed and what it came from.
struct ModrinthContentRecord {
    std::string content_key;  // "mods", "resourcepacks" or "shaders"
    std::filesystem::path file_path;
    nlohmann::json project;  // the Modrinth project map
    nlohmann::json version;  // the Modrinth version map
    ModInstallFile install_file;
};

// A content folder that is a symbolic link: what lies behind it is not the build's, so the
// launcher neither lists nor changes it.
class LinkedContentFolderError : public InvalidArgument {
public:
    explicit LinkedContentFolderError(std::filesystem::path folder);
    const std::filesystem::path& folder() const noexcept { return _folder; }

private:
    std::filesystem::path _folder;
};

// The on-disk content of a build: its mods, resource packs and shader packs, how they are
// enabled (".disabled" mods; the game's "options.txt" and Iris's "iris.properties" for packs),
// one backup per mod, and the record of files installed from Modrinth. Keeps no state besides
// the game directory: every call reads the disk afresh. Callable from any thread; callers
// serialise changes per build under its instance lease.
class VersionContentService {
public:
    using Item = nlohmann::json;  // a content item: a map with text keys
    using Items = std::vector<Item>;
    using Dir = std::optional<std::filesystem::path>;

    static constexpr std::string_view MODRINTH_METADATA_FILE = "modrinth-content.json";
    static constexpr int MODRINTH_METADATA_SCHEMA_VERSION = 2;
    static constexpr std::string_view IRIS_PROPERTIES_FILE = "iris.properties";
    // The launcher's own folder in a build's game directory.
    static constexpr std::string_view METADATA_DIRNAME = ".zaruvavivediz";

    VersionContentService(GameDirectory minecraft_dir, Logger log = {});

    const std::filesystem::path& minecraft_dir() const noexcept { return _game.path(); }

    static bool mods_supported(const Version& build);
    // The build's "path" when absolute, else joined under the game directory (neither resolved
    // nor normalised); nothing for an empty path.
    Dir get_version_directory(const Version& build) const;
    // "mods", "resourcepacks", "shaderpacks" of the game directory, made when missing.
    Dir get_mods_directory(const Version& build) const;
    Dir get_resourcepacks_directory(const Version& build) const;
    Dir get_shaderpacks_directory(const Version& build) const;
    // The ".backups" folder of a mods folder, made when missing.
    // Content is never reached through a link: the scans and the backup folder raise
    // LinkedContentFolderError for a folder that is one, and the scans leave out links inside it.
    Dir get_backup_directory(const Dir& mods_dir) const;
    // The links a scan of the folder leaves out that the game still loads: "*.jar" links to
    // files for "mods", "*.zip" links to files and links to folders for the pack kinds.
    std::size_t count_linked_content(const Dir& folder, std::string_view content_key) const;

    // Mod items carry "modified", the jar's write time, beside its "size", and the file's
    // "device", "inode" and "changed" (its change time, in nanoseconds).
    Items scan_installed_mods(const Dir& mods_dir) const;
    // The mods as the folder holds them now, from an earlier annotated list of it: a jar whose
    // path, size, write time, file and change time are an earlier item's is taken as it was,
    // without opening or hashing it again; only the others are read and given their
    // provenance.
    Items refresh_installed_mods(const Version& build, const Dir& mods_dir,
                                 const Items& earlier) const;
    Items scan_installed_resourcepacks(const Dir& resourcepacks_dir) const;
    Items scan_installed_shaderpacks(const Dir& shaderpacks_dir, const Dir& mods_dir = {}) const;
    bool has_iris_mod(const Dir& mods_dir) const;
    // "name", "version", "description", "id" of the jar's first descriptor, or an empty map.
    Item read_mod_metadata(const std::filesystem::path& jar) const;

    // Adds the Modrinth provenance keys to the items that have a record; files with a recorded
    // digest are hashed now, in parallel.
    Items& apply_modrinth_metadata(const Version& build, Items& items) const;
    // Records the files (all or nothing) and drops the removed paths' records; writes to
    // `output_path` (a staged copy) when given. Answers the provenance file's path, or nothing
    // without a game directory. InvalidArgument for a path outside the game directory or a
    // digest that is malformed or does not match the file.
    std::optional<std::filesystem::path> write_modrinth_content_batch(
        const Version& build, const std::vector<ModrinthContentRecord>& records,
        const std::vector<std::filesystem::path>& removed_paths = {},
        const std::optional<std::filesystem::path>& output_path = std::nullopt) const;

    // Renames the mod to or from its ".disabled" name, never over an existing file (OsError
    // with EEXIST); answers the new enabled state.
    bool toggle_mod(Item& item) const;
    bool has_backup(const Dir& mods_dir, std::string_view filename) const;
    bool create_backup(const Dir& mods_dir, const Item& item) const;
    // FileNotFoundError without a mods folder or a backup.
    void restore_backup(const Dir& mods_dir, const Item& item) const;
    static void delete_mod(const Item& item);

    bool toggle_resourcepack(const Dir& resourcepacks_dir, Item& item) const;
    bool toggle_shaderpack(const Dir& shaderpacks_dir, const Item& item) const;
    void delete_resourcepack(const Dir& resourcepacks_dir, const Item& item) const;
    void delete_shaderpack(const Dir& shaderpacks_dir, const Item& item) const;

private:
    Dir content_directory(const Version& build, std::string_view name) const;
    // The folder's mods, unsorted; an item `known` answers for a listed one is taken in its
    // place. `opened` gets the positions of the jars that were read.
    Items read_mods(const Dir& mods_dir, const std::function<const Item*(const Item&)>& known,
                    std::vector<std::size_t>& opened) const;
    Items scan_packs(const Dir& folder, std::string_view kind, bool toggle_supported,
                     const std::function<bool(const std::string&, bool)>& enabled) const;

    GameDirectory _game;
    Logger _log;
};

}  // namespace zv
