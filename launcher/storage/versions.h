#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/domain/build_directory.h"
#include "launcher/domain/version.h"
#include "launcher/game_folders.h"
#include "launcher/models/translator.h"

namespace zv {

class VersionRuntime;

// A build's record is gone from the store, but deleting its directory failed.
class VersionDirectoryCleanupError : public OsError {
public:
    VersionDirectoryCleanupError(int code, std::string version_id, std::filesystem::path path,
                                 const std::string& cause);
    const std::string& version_id() const noexcept { return _version_id; }

private:
    std::string _version_id;
};

// A new build asked for a key another build already has; nothing was bound or written.
class BuildKeyTaken : public Error {
public:
    explicit BuildKeyTaken(std::string key);
    const std::string& key() const noexcept { return _key; }

private:
    std::string _key;
};

// The build store over "versions.json". Used from the UI thread and from workers (installs,
// launches, synchronisation): one lock serialises every read-modify-write of the file, and
// the in-memory list is replaced as a whole only after a successful write, so readers walking
// all() keep a consistent list.
class Versions {
public:
    static constexpr std::string_view FILENAME = "versions.json";
    // Folders of the shared game directory that a build's own directory can never be.
    static constexpr const auto& SHARED_FOLDERS = SHARED_GAME_FOLDERS;
    using TreeRemover = std::function<void(const std::filesystem::path&)>;

    // Loads the file at once; an operating-system error while reading raises. `translate`
    // words the refusals the player reads (a deletion mark that blocks a key).
    Versions(std::filesystem::path storage_dir, GameDirectory minecraft_dir,
             Translate translate = {});
    ~Versions();
    Versions(const Versions&) = delete;
    Versions& operator=(const Versions&) = delete;

    const std::filesystem::path& path() const;
    const std::filesystem::path& storage_dir() const;
    const std::filesystem::path& minecraft_dir() const;
    const GameDirectory& game_directory() const;
    const Translate& translate() const;
    // When the file could not be used as a whole when it was loaded: keeps its copy aside now
    // and answers where the original is, the copy or, when none could be made, the file itself
    // (left as it is). Nothing for a usable file.
    std::optional<std::filesystem::path> keep_unusable_file();

    // In file order, newly saved builds at the end. The records themselves are shared.
    std::vector<std::shared_ptr<Version>> all() const;
    // The build under that key, else the first whose id equals it.
    std::shared_ptr<Version> get(std::string_view key) const;
    // The first build whose name equals the text exactly.
    std::shared_ptr<Version> get_by_name(std::string_view name) const;

    // True when a stored build has that key (the key it was loaded under or its version_id).
    bool has_key(std::string_view key) const;
    // The key the store holds this very record under, as it read it from the file (which need
    // not be in normal form); else the key of a stored build that is exactly its version_id.
    std::optional<std::string> key_of(const Version& version) const;

    // Binds the record to this store and the current runtime; writes nothing. A new record
    // whose key another stored build has raises BuildKeyTaken (pick one with BuildKeys). In a
    // game directory whose path text is no faithful UTF-8 (is_faithful_path_text) every record
    // is refused with NotUtf8Error: the build's path could not be stored as it is. A save of a
    // record holding text that is no UTF-8 raises NotUtf8Error and leaves the file unchanged.
    std::shared_ptr<Version> prepare(std::shared_ptr<Version> version);
    // Prepares, then saves at once. The first save of a new record raises BuildKeyTaken, too,
    // when another build took its key meanwhile (in memory or in the file); saving a stored
    // record again always writes over its own entry. Before a new record takes its key, the
    // marks of deletions of that key are settled (DeletionMarks), and one that cannot be
    // refuses the save: the backups a deletion kept never pass to a later build of its key.
    std::shared_ptr<Version> add(std::shared_ptr<Version> version);
    // Removes the build stored under exactly that key (an unknown key does nothing) and tells
    // whether it did. With `delete_files` its build_directory goes too, when it has one; a
    // failed deletion raises VersionDirectoryCleanupError after the record is gone.
    bool remove(std::string_view key, bool delete_files = true);
    // Remembers the runtime and binds it to every loaded build.
    void bind_runtime(std::shared_ptr<VersionRuntime> runtime);

    // Stands in for the directory deletion (tests make it fail).
    void set_tree_remover(TreeRemover remover);

private:
    struct Impl;
    std::shared_ptr<Impl> _impl;
};

}  // namespace zv
