#include "launcher/core/loaders/interrupted_imports.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/packs/modrinth_pack_service.h"
#include "launcher/core/loaders/curseforge_loader.h"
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

// A build, stored under the key or pointing at the folder, owns it.
bool owned_by_a_build(const Versions& versions, const fs::path& dir) {
    if (versions.has_key(dir.filename().string())) return true;
    for (const auto& build : versions.all()) {
        auto path = build->path();
        std::error_code ec;
        if (path && fs::equivalent(fs::path(*path), dir, ec)) return true;
    }
    return false;
}

// What a rolled-back import leaves: its journals (and their temporary files) at the top, and
// the folders its files were moved into. Anything else belongs to someone.
bool holds_only_own_files(const fs::path& dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        const auto type = it->symlink_status(status_error).type();
        if (status_error) return false;
        if (type == fs::file_type::directory) continue;
        const std::string name = it->path().filename().string();
        const bool own = name.starts_with(".zaruvavivediz") || name.starts_with("..zaruvavivediz");
        if (it.depth() != 0 || type != fs::file_type::regular || !own) return false;
    }
    return !ec;
}

// The store's file as it is now: another launcher's commit may have landed since the store
// was read. A file that cannot be read tells nothing, so the folder is taken as owned.
bool owned_on_disk(const Versions& versions, const fs::path& dir) {
    auto file = read_ordered_json_object(versions.path());
    if (file.status == JsonFileStatus::absent) return false;
    if (file.status != JsonFileStatus::ok) return true;
    for (const auto& [key, entry] : file.value.items()) {
        if (key == dir.filename().string()) return true;
        auto path = entry.is_object() ? entry.find("path") : entry.end();
        std::error_code ec;
        if (path != entry.end() && path->is_string() &&
            fs::equivalent(fs::path(path->get<std::string>()), dir, ec))
            return true;
    }
    return false;
}

// Inside the import's lease.
bool settle(const Versions& versions, const fs::path& dir) {
    if (owned_on_disk(versions, dir)) return false;
    FileSyncJournal journal(dir);
    auto record = journal.read();
    if (!record || !import_lease_kind(*record)) return false;
    // Only the commit saves the record, so a commit cut short never landed.
    if (journal_status(*record) == "committing")
        journal.rollback();
    else
        journal.recover();
    if (!holds_only_own_files(dir)) {
        Logger::warning(fmt::format(
            "Rolled back the interrupted import in {}; the folder holds other files and stays",
            dir.string()));
        return false;
    }
    fs::remove_all(dir);
    Logger::warning(
        fmt::format("Removed the folder of an import that was cut short: {}", dir.string()));
    return true;
}

}  // namespace

std::size_t recover_interrupted_imports(const Versions& versions, const fs::path& games_dir,
                                        InstanceOperationCoordinator* coordinator) {
    std::size_t removed = 0;
    std::error_code ec;
    if (games_dir.empty() || !fs::is_directory(fs::symlink_status(games_dir, ec))) return 0;
    // The folder and the lease its import holds.
    std::vector<std::pair<fs::path, std::string>> candidates;
    fs::directory_iterator it(games_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        if (it->symlink_status(status_error).type() != fs::file_type::directory) continue;
        if (versions.has_key(it->path().filename().string())) continue;
        // The journal first: a folder without one costs a single failed open, not a look at
        // every build's path.
        auto record = FileSyncJournal(it->path()).read();
        auto kind = record ? import_lease_kind(*record) : std::nullopt;
        if (!kind || owned_by_a_build(versions, it->path())) continue;
        candidates.emplace_back(it->path(), std::string(*kind));
    }
    for (const auto& candidate : candidates) {
        const fs::path& dir = candidate.first;
        const std::string& kind = candidate.second;
        try {
            const bool gone =
                coordinator ? coordinator->execute(dir, kind, [&] { return settle(versions, dir); })
                            : settle(versions, dir);
            if (gone) ++removed;
        } catch (const std::exception& error) {
            Logger::warning(fmt::format("Interrupted import in {} left for the next start: {}",
                                        dir.string(), error.what()));
        }
    }
    return removed;
}

}  // namespace zv
