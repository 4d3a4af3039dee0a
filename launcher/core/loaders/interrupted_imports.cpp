#include "launcher/core/loaders/interrupted_imports.h"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/text.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/packs/modrinth_pack_service.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "launcher/core/loaders/install_leftovers.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "launcher/json_file.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// The imports whose commit makes the build record, with the lease each one holds.
struct ImportKind {
    std::string_view operation;
    std::string_view lease_kind;
};
constexpr ImportKind IMPORTS[] = {
    {CurseForgeLoader::OPERATION, CurseForgeLoader::LEASE_KIND},
    {ModrinthPackService::OPERATION, ModrinthLoader::LEASE_KIND},
};
// The lease a folder without a journal is cleared under: no install tells which it was.
constexpr std::string_view CLEANUP_LEASE_KIND = "install_cleanup";

std::optional<std::string_view> import_lease_kind(const nlohmann::json& journal) {
    if (journal.value("schema_version", nlohmann::json()) != 2) return std::nullopt;
    auto operation = journal.find("operation");
    if (operation == journal.end() || !operation->is_string()) return std::nullopt;
    for (const ImportKind& kind : IMPORTS)
        if (*operation == kind.operation) return kind.lease_kind;
    return std::nullopt;
}

std::string journal_status(const nlohmann::json& journal) {
    auto status = journal.find("status");
    if (status == journal.end() || !status->is_string()) return {};
    return ascii_lower(trim_blanks(status->get<std::string>()));
}

// An import's journal that still has a transaction to settle; a finished one ("complete",
// "rolled_back", "recovered") has none, and an interrupted commit the start already left in
// place is its owner's.
bool needs_settling(const nlohmann::json& journal) {
    return import_lease_kind(journal) && is_repair_status(journal_status(journal)) &&
           !journal.contains("left_in_place_at");
}

std::vector<fs::path> journals_of(const fs::path& dir) {
    return {dir / SYNC_JOURNAL_FILENAME, dir / MODRINTH_SYNC_JOURNAL_FILENAME};
}

// A games folder entry that can be a build's own directory: its name is a build key.
bool is_key_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::optional<std::pair<dev_t, ino_t>> identity_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// The builds that own folders. Their keys are taken from the store once: a folder's name is a
// key, so a build owns it by its version_id. What their paths name, and the store's file (another
// launcher's commit may have landed since the store was read), are read once, when a folder is
// about to be changed. One lookup per folder either way.
class Owners {
public:
    explicit Owners(const Versions& versions) : _versions(versions) {
        for (const auto& build : versions.all()) _keys.insert(build->version_id());
    }

    bool keyed(const std::string& name) const { return _keys.count(name) > 0; }

    // Whether a build stored in memory or in the file owns `dir`.
    bool owns(const fs::path& dir) {
        if (!_loaded) load();
        if (_keys.count(dir.filename().string())) return true;
        auto id = identity_of(dir);
        return id && _folders.count(*id);
    }

    // The file could not be read: it tells nothing, so nothing is changed.
    bool unreadable() {
        if (!_loaded) load();
        return _unreadable;
    }

private:
    void add_path(const std::string& text) {
        fs::path path(text);
        if (path.empty()) return;
        if (path.is_relative()) path = _versions.minecraft_dir() / path;
        if (auto id = identity_of(path)) _folders.insert(*id);
    }

    void load() {
        _loaded = true;
        for (const auto& build : _versions.all()) {
            if (auto path = build->path()) add_path(*path);
        }
        auto file = read_ordered_json_object(_versions.path());
        if (file.status == JsonFileStatus::absent) return;
        if (file.status != JsonFileStatus::ok) {
            _unreadable = true;
            return;
        }
        for (const auto& [key, entry] : file.value.items()) {
            _keys.insert(key);
            auto path = entry.is_object() ? entry.find("path") : entry.end();
            if (path != entry.end() && path->is_string()) add_path(path->get<std::string>());
        }
    }

    const Versions& _versions;
    bool _loaded = false;
    bool _unreadable = false;
    std::unordered_set<std::string> _keys;
    std::set<std::pair<dev_t, ino_t>> _folders;
};

// Inside the folder's lease. Answers whether the folder went.
bool settle(Owners& owners, const fs::path& dir) {
    if (owners.unreadable() || owners.owns(dir)) return false;
    FileSyncJournal journal(dir);
    bool rolled_back = false;
    if (auto record = journal.read(); record && needs_settling(*record)) {
        if (journal_status(*record) == "committing") {
            // Its record may have landed and gone since, the build played with: only an import
            // that never became anyone's is undone, each of its files as it placed it.
            if (!holds_only_install_leftovers(dir, journal.placed_as_written(*record))) {
                journal.mark_left_in_place();
                Logger::warning(fmt::format(
                    "Left the interrupted import in {} as it is: no build owns the folder, but "
                    "it holds files the import did not write",
                    dir.string()));
                return false;
            }
            journal.rollback();
        } else {
            journal.recover();
        }
        rolled_back = true;
    }
    if (!holds_only_install_leftovers(dir)) {
        if (rolled_back)
            Logger::warning(fmt::format(
                "Rolled back the interrupted import in {}; the folder holds other files and stays",
                dir.string()));
        return false;
    }
    remove_install_folder(dir);
    Logger::warning(
        fmt::format("Removed the folder of an install that was cut short: {}", dir.string()));
    return true;
}

}  // namespace

std::size_t recover_interrupted_imports(const Versions& versions, const fs::path& games_dir,
                                        InstanceOperationCoordinator* coordinator) {
    std::size_t removed = 0;
    std::error_code ec;
    if (games_dir.empty() || !fs::is_directory(fs::symlink_status(games_dir, ec))) return 0;
    Owners owners(versions);
    // The folder and the lease taken to settle it.
    std::vector<std::pair<fs::path, std::string>> candidates;
    fs::directory_iterator it(games_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_key_name(name)) continue;
        if (owners.keyed(name)) {
            // A build's own folder is not settled here, but a journal write that a kill cut
            // short there left its temporary; a live writer keeps its own.
            remove_temporaries_beside(journals_of(it->path()));
            continue;
        }
        if (listed_type(*it) != fs::file_type::directory) continue;
        std::error_code status_error;
        // A transaction keeps its folder in the work folder until it ends, so only where that
        // is left is the journal read whole. Without it, a journal that shows a completed
        // transaction marks the folder of a finished install, kept by the player: the look at
        // it ends there, at every start.
        std::optional<std::string_view> kind;
        FileSyncJournal journal(it->path());
        if (fs::is_directory(fs::symlink_status(it->path() / SYNC_WORK_DIRNAME, status_error))) {
            auto record = journal.read();
            if (record && needs_settling(*record)) kind = import_lease_kind(*record);
        } else if (journal.shows_completed()) {
            continue;
        }
        if (!kind && holds_only_install_leftovers(it->path())) {
            auto record = journal.read();
            auto import = record ? import_lease_kind(*record) : std::nullopt;
            kind = import ? *import : CLEANUP_LEASE_KIND;
        }
        if (kind) candidates.emplace_back(it->path(), std::string(*kind));
    }
    if (candidates.empty()) return 0;
    for (const auto& [dir, kind] : candidates) {
        if (owners.owns(dir)) continue;
        try {
            const bool gone = coordinator
                                  ? coordinator->execute(
                                        dir, kind, [&, &dir = dir] { return settle(owners, dir); })
                                  : settle(owners, dir);
            if (gone) ++removed;
        } catch (const std::exception& error) {
            Logger::warning(fmt::format("Interrupted install in {} left for the next start: {}",
                                        dir.string(), error.what()));
        }
    }
    return removed;
}

}  // namespace zv
