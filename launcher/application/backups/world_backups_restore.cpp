/*
 * Swaps a world folder for the contents of a backup zip in steps that can be finished or undone
 * after a crash. A restore extracts into a staging folder inside the saves folder, moves the old
 * world aside, moves the staged copy into its place and then deletes the old one. A journal beside
 * them names the folders involved and is removed last. Recovery reads that journal and works out
 * from the folders that exist what is left to do. It runs before a new restore and also when a
 * restore fails, so both cases follow the same rules.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/random.h"
#include "base/text.h"
#include "launcher/application/backups/world_backup_archive.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/case_fold.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// The staging folder is this and a random part; the world's old copy adds the suffix.
constexpr std::string_view RESTORE_STAGING_PREFIX = ".restore-";
constexpr std::string_view RESTORE_PREVIOUS_SUFFIX = ".previous";

// A plain folder name: one segment, not "." or "..".
bool plain_folder_name(std::string_view name) {
    // The name gets joined to the saves folder, so a separator or ".." would let a path leave it;
    // a backslash is refused too, although POSIX allows it in names.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// A folder that is already gone is no error. The parent is synced before returning, so the
// deletion comes ahead of the journal removal that follows it.
void delete_folder(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) OsError::raise(ec, path, "remove");
    world_archive::sync_folder(path.parent_path());
}

// A link to a directory does not count, because the link itself is examined; an absent path or a
// failed lookup gives false as well.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// The names are single segments inside the saves folder. had_original records whether the target
// existed before the restore, which lets recovery tell a world that never existed from one that is
// lost.
struct RestoreJournal {
    std::string target_name;
    std::string staged_name;
    std::string previous_name;
    bool had_original = false;
};

// One restore writes this up to three times, and only the phase differs between the writes.
void write_journal(const fs::path& saves, const RestoreJournal& journal, std::string_view phase) {
    nlohmann::json data;
    data["schema_version"] = 1;
    data["phase"] = std::string(phase);
    data["target_name"] = journal.target_name;
    data["staged_name"] = journal.staged_name;
    data["previous_name"] = journal.previous_name;
    data["had_original"] = journal.had_original;
    // The atomic write syncs the saves folder after its rename.
    atomic_write_json(saves / RESTORE_JOURNAL_FILE, data, json_formats::world_restore_journal);
}

// Recovery moves and deletes folders by these names, so every field is checked before any is used.
// A journal that fails a check raises and stays on disk.
RestoreJournal read_journal(const fs::path& saves) {
    const fs::path file = saves / RESTORE_JOURNAL_FILE;
    auto read = read_json_object(file);
    switch (read.status) {
        case JsonFileStatus::ok:
            break;
        case JsonFileStatus::absent:
            throw FileNotFoundError(
                ENOENT, file, fmt::format("World restore journal not found: {}", file.string()));
        case JsonFileStatus::not_object:
            throw WorldRestoreRecoveryError("World restore journal is invalid");
        default:
            throw WorldRestoreRecoveryError("World restore journal is corrupted");
    }
    const nlohmann::json& data = read.value;
    auto schema = data.find("schema_version");
    if (schema == data.end() || !schema->is_number() || *schema != 1) {
        throw WorldRestoreRecoveryError("World restore journal schema is unsupported");
    }
    auto phase = data.find("phase");
    if (phase == data.end() || !phase->is_string() ||
        (*phase != "prepared" && *phase != "original_moved" && *phase != "activated")) {
        throw WorldRestoreRecoveryError("World restore journal phase is invalid");
    }
    RestoreJournal journal;
    for (auto [field, out] : {std::pair{"target_name", &journal.target_name},
                              std::pair{"staged_name", &journal.staged_name},
                              std::pair{"previous_name", &journal.previous_name}}) {
        auto found = data.find(field);
        if (found == data.end() || !found->is_string() ||
            !plain_folder_name(found->get<std::string>()) ||
            fs::path(found->get<std::string>()).is_absolute()) {
            throw WorldRestoreRecoveryError(
                fmt::format("World restore journal {} is invalid", field));
        }
        *out = found->get<std::string>();
    }
    // Recovery would take one folder for two. With staged and target both "World", it would see a
    // staged copy beside a target and delete the staged one, which is the world itself.
    if (journal.target_name == journal.staged_name ||
        journal.target_name == journal.previous_name ||
        journal.staged_name == journal.previous_name) {
        throw WorldRestoreRecoveryError("World restore journal paths are not distinct");
    }
    for (const std::string* name :
         {&journal.staged_name, &journal.previous_name, &journal.target_name}) {
        // An absent folder is fine, as each phase lacks some of them; a file or link under one of
        // these names stops the recovery.
        const fs::path path = saves / *name;
        if (world_archive::present(path) && !is_folder(path)) {
            throw WorldRestoreRecoveryError(
                fmt::format("World restore recovery path is not a directory: {}", path.string()));
        }
    }
    auto had = data.find("had_original");
    if (had == data.end() || !had->is_boolean()) {
        throw WorldRestoreRecoveryError("World restore journal original-world state is invalid");
    }
    journal.had_original = had->get<bool>();
    return journal;
}

// The members to write, checked before anything is: names that stay inside the staging folder
// and that the file system takes, no links. Answers the bytes the file members declare.
std::int64_t check_members(const std::vector<gamelib::ZipArchive::Entry>& entries,
                           const fs::path& staging) {
    // A file member cannot also be a folder that other members lie in.
    std::set<fs::path> files;
    // The whole set is built first because an archive may list a member before the file it would
    // lie under.
    for (const auto& entry : entries)
        if (!entry.is_directory()) files.insert(fs::path(entry.name).lexically_normal());
    auto under_a_file = [&](const gamelib::ZipArchive::Entry& entry) {
        fs::path path = fs::path(entry.name).lexically_normal();
        if (entry.is_directory() && files.count(path)) return true;
        // This climb also catches a folder written with a trailing slash: the first step up from
        // "region/" is "region", which matches a file of that name.
        for (path = path.parent_path(); !path.empty(); path = path.parent_path())
            if (files.count(path)) return true;
        return false;
    };
    std::int64_t total = 0;
    for (const auto& entry : entries) {
        // The comparison is purely lexical, since the staging folder does not exist yet when the
        // members are checked.
        fs::path target = (staging / fs::path(entry.name)).lexically_normal();
        // A name no file system takes is no world's file.
        bool inside = is_safe_relative_path(entry.name, false) &&
                      entry.name.find('\0') == std::string::npos &&
                      is_within_lexically(target, staging) && fits_file_system(entry.name);
        // The order matters: under_a_file climbs until the path is empty, and the parent of "/" is
        // "/" again, so it must see only names already found to be relative.
        if (!inside || entry.is_symlink() || under_a_file(entry)) {
            throw UnsafeBackupArchive(
                fmt::format("Backup archive contains unsafe path: {}", entry.name));
        }
        // A sound name that is too long only here, or only for this file system (a backslash
        // is a byte of a name on POSIX), would fail half-way through the extraction.
        if (!fits_this_file_system(target)) {
            throw WorldBackupError(world_archive::cannot_stage_text(entry.name, ENAMETOOLONG));
        }
        if (!entry.is_directory()) total += static_cast<std::int64_t>(entry.size);
    }
    return total;
}

}  // namespace

void WorldBackupService::recover_interrupted_restore(const fs::path& saves_dir) const {
    const fs::path saves = world_archive::plain_path(saves_dir);
    const fs::path file = saves / RESTORE_JOURNAL_FILE;
    // A journal write killed half-way leaves its temporary file; the journal itself is whole.
    remove_temporaries_beside({file});
    if (!world_archive::present(file)) return;
    const RestoreJournal journal = read_journal(saves);
    const fs::path staged = saves / journal.staged_name;
    const fs::path previous = saves / journal.previous_name;
    const fs::path target = saves / journal.target_name;
    const bool has_staged = world_archive::present(staged);
    const bool has_previous = world_archive::present(previous);
    const bool has_target = world_archive::present(target);
    // Which folders exist decides, never the phase: a crash can stop between a move and the
    // journal write that records it.
    if (has_staged && has_previous && has_target) {
        // A restore fills the target by moving the staged folder there, so it does not leave all
        // three itself; which copy to keep cannot be told.
        throw WorldRestoreRecoveryError("World restore recovery state is ambiguous");
    }
    // The restore stopped between its two moves. The old world goes back before the staged copy is
    // deleted, so if this is interrupted too, the next run finds staged and target and only has
    // the deletion left.
    if (has_previous && !has_target) {
        move_folder(previous, target);
        if (has_staged) delete_folder(staged);
    } else if (has_staged) {
        // The old world is in neither place and the staged copy may be half extracted, so it is
        // neither deleted nor put in place.
        if (!has_target && !has_previous && journal.had_original) {
            throw WorldRestoreRecoveryError(
                "World restore recovery cannot find the original world");
        }
        delete_folder(staged);
    } else if (has_previous) {
        // The target is present and no staged copy is left, so the new world is active and only
        // the old one remains to be cleared.
        delete_folder(previous);
    } else if (!has_target && journal.had_original) {
        throw WorldRestoreRecoveryError("World restore recovery cannot find either world copy");
    }
    std::error_code ec;
    // The journal goes last: an error or crash in any branch above leaves it for the next call to
    // start from again.
    fs::remove(file, ec);
    if (ec) OsError::raise(ec, file, "remove");
    world_archive::sync_folder(saves);
}

// Checks that the backup's recorded folder and the chosen target agree before taking the lease.
// For a target of "/games/a/saves/World", the recorded folder must be "World", the parent must be
// "saves" in any letter case, and the lease covers "/games/a".
fs::path WorldBackupService::restore_backup(const WorldBackupInfo& backup) {
    if (!backup.restore_path) {
        throw WorldBackupError(
            "World restore requires a backup selected for a known launcher world");
    }
    const std::string folder = trim_blanks(backup.world_folder);
    if (!plain_folder_name(folder)) {
        throw WorldBackupError("Backup metadata contains an invalid world folder");
    }
    const fs::path requested = world_archive::plain_path(*backup.restore_path);
    if (requested.filename() != folder ||
        case_fold(requested.parent_path().filename().string()) != "saves") {
        throw WorldBackupError("Backup restore target does not match the selected world");
    }
    std::error_code ec;
    // Checked on the path as requested, because a resolved path no longer shows that it went
    // through a link.
    if (fs::is_symlink(requested, ec) || fs::is_symlink(requested.parent_path(), ec)) {
        throw WorldBackupError("Backup restore target cannot use a symbolic link");
    }
    const fs::path target = safe_resolve(requested);
    const fs::path game_dir = target.parent_path().parent_path();
    const std::string label = !backup.version_id.empty() ? backup.version_id : folder;
    fs::path restored;
    under_lease(game_dir, "world_restore", nullptr, label, [&](const InstanceLease&) {
        // Asked inside the lease, so that no other leased operation can begin between this check
        // and the restore.
        require_idle(game_dir, label);
        restored = restore_under_lease(backup, target);
    });
    return restored;
}

fs::path WorldBackupService::restore_under_lease(const WorldBackupInfo& backup,
                                                 const fs::path& target) {
    const fs::path saves = target.parent_path();
    const std::string world = target.filename().string();
    // Must come before the new journal, which would overwrite the names in an old one, and before
    // the target is looked up below, since recovery may put the old world back.
    recover_interrupted_restore(saves);

    gamelib::ZipArchive archive(backup.path, "backup archive " + backup.path.string());
    // Names of their own, never the world's: a world's name may already be as long as a
    // folder name can be. The journal records them, so recovery never derives them.
    const std::string staged_name = std::string(RESTORE_STAGING_PREFIX) + secure_random_text(10);
    const fs::path staged = saves / staged_name;
    // Both checks run before anything is written for this restore. Space is needed only for the
    // extracted copy, as the old world is moved and not copied.
    const std::int64_t needed = check_members(archive.entries(), staged);
    ensure_storage_available({StorageRequest(saves, needed, "world restore " + world)});

    RestoreJournal journal{world, staged_name, staged_name + std::string(RESTORE_PREVIOUS_SUFFIX),
                           world_archive::present(target)};
    const fs::path previous = saves / journal.previous_name;
    bool journal_started = false;
    try {
        // The journal comes before the staging folder, so that a crash during the extraction
        // leaves nothing the next restore does not clear away.
        write_journal(saves, journal, "prepared");
        journal_started = true;
        step("prepared");
        // mkdir fails if the name is taken, so the archive is never extracted into an existing
        // folder.
        if (::mkdir(staged.c_str(), 0700) != 0) OsError::raise_errno(staged, "mkdir");
        world_archive::extract_members(backup.path, archive.entries(), staged);
        // Tested while the old world is still in place: on failure, recovery finds staged and
        // target and deletes just the staged copy. A link named level.dat does not pass.
        if (!fs::is_regular_file(fs::symlink_status(staged / world_archive::LEVEL_DAT))) {
            throw WorldBackupError("Backup archive does not contain level.dat");
        }
        {
            // One flush of the volume puts every extracted file on disk before any move.
            UniqueFd fd(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd) ::syncfs(fd.get());
        }
        step("extracted");
        if (journal.had_original) move_folder(target, previous);
        // Written even when there was no original to move; recovery relies on had_original for
        // that, not on this phase.
        write_journal(saves, journal, "original_moved");
        step("original_moved");
        move_folder(staged, target);
        write_journal(saves, journal, "activated");
        step("activated");
        if (world_archive::present(previous)) {
            // The new world is already active, so a failed cleanup does not fail the restore.
            // Returning here keeps the journal, and the next recovery finds previous and target
            // and tries the deletion again.
            try {
                delete_folder(previous);
            } catch (const std::exception& error) {
                Logger::warning(
                    fmt::format("Restored world but could not remove previous copy {}: {}",
                                previous.string(), error.what()));
                return target;
            }
        }
        step("previous_removed");
        const fs::path file = saves / RESTORE_JOURNAL_FILE;
        if (::unlink(file.c_str()) != 0) OsError::raise_errno(file, "remove");
        world_archive::sync_folder(saves);
        return target;
    } catch (...) {
        // The first journal write failed, so neither the staging folder nor any move has happened
        // and the world is untouched.
        if (!journal_started) {
            std::error_code ignored;
            fs::remove_all(staged, ignored);
            throw;
        }
        try {
            // What this does depends on how far the restore got: before the second move it brings
            // back or keeps the old world, after it the new world stays and the old copy is
            // deleted.
            recover_interrupted_restore(saves);
        } catch (...) {
            throw WorldRestoreRecoveryError(fmt::format(
                "World restore failed and automatic recovery could not be completed; recovery "
                "state remains at {}",
                (saves / RESTORE_JOURNAL_FILE).string()));
        }
        // The first error still reaches the caller after a successful recovery, whichever world
        // ended up in place.
        throw;
    }
}

}  // namespace zv
