#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/application/backups/world_backups_hook.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/models/translator.h"

namespace zv {

class Config;
class OperationHandle;
class Version;

// The restore journal in a saves folder; only the next restore in that folder deals with it.
inline constexpr std::string_view RESTORE_JOURNAL_FILE = ".zaruvavivediz-world-restore.json";

// A world of a build: a direct sub-folder of its saves folder holding a regular "level.dat".
struct WorldInfo {
    std::string name;
    std::string folder;
    std::filesystem::path path;
    std::int64_t size = 0;     // its regular files at any depth, "session.lock" left out
    double modified_at = 0.0;  // level.dat's modification time
    int backup_count = 0;
};

// One backup: a zip and its sidecar ("<zip>.json") beside it.
struct WorldBackupInfo {
    std::filesystem::path path;
    std::filesystem::path metadata_path;
    std::string world_folder;
    std::string world_name;
    std::string version_id;
    std::string created_at;
    double created_timestamp = 0.0;
    std::string kind = "manual";
    std::int64_t size = 0;
    std::optional<std::filesystem::path> source_path;
    // The world folder a restore of this backup replaces; set when it was listed for a world or
    // just created.
    std::optional<std::filesystem::path> restore_path;
};

using WorldBackupResult = WorldBackupCounts;

// A backup or restore refused or failed for a reason of its own (the messages are the user's).
class WorldBackupError : public Error {
public:
    using Error::Error;
};

// An archive member that would land outside the staging folder, or a link.
class UnsafeBackupArchive : public WorldBackupError {
public:
    using WorldBackupError::WorldBackupError;
};

// The recovery of an interrupted restore could not decide or finish; the journal stays.
class WorldRestoreRecoveryError : public WorldBackupError {
public:
    using WorldBackupError::WorldBackupError;
};

// The build's game directory is held by another operation; the text is the translated notice.
class WorldBackupBusy : public Error {
public:
    using Error::Error;
};

// A game started from the build's directory still runs; the text is the translated notice.
class WorldGameRunning : public Error {
public:
    using Error::Error;
};

// What tests replace: the time of a backup, and a call at each step of a restore (a crash
// test exits the process there).
struct WorldBackupSeams {
    std::function<std::chrono::system_clock::time_point()> clock;
    std::function<void(std::string_view step)> restore_step;
};

// Zip backups of a build's worlds: listing, creating (by hand and before each launch, with
// pruning), deleting and a journalled restore. Keeps no state between calls but its constructor
// arguments; every call reads the settings afresh. Callers run it on worker threads; it has no
// lock of its own, the instance leases exclude concurrent work on one build.
class WorldBackupService final : public WorldBackups {
public:
    WorldBackupService(GameDirectory minecraft_dir, std::shared_ptr<Config> config,
                       Translate translate = {},
                       std::shared_ptr<InstanceOperationCoordinator> instance_operations = {},
                       WorldBackupSeams seams = {});

    bool enabled() override;
    int keep_count() const;
    std::filesystem::path backup_root() const;
    std::filesystem::path version_game_dir(const Version& version) const;
    std::filesystem::path saves_dir(const Version& version) const;
    std::filesystem::path version_backup_dir(const Version& version) const;

    std::vector<WorldInfo> scan_worlds(const Version& version) const;
    WorldBackupResult auto_backup_changed_worlds(const std::shared_ptr<Version>& version,
                                                 const OperationHandle& operation,
                                                 InstanceLease lease) override;
    WorldBackupResult auto_backup_changed_worlds(const Version& version,
                                                 const OperationHandle& operation,
                                                 InstanceLease lease = nullptr);
    WorldBackupInfo create_backup(const Version& version, const std::filesystem::path& world_path,
                                  std::string_view kind = "manual", InstanceLease lease = nullptr);
    std::vector<WorldBackupInfo> scan_backups(const Version& version,
                                              const std::filesystem::path& world_path) const;
    std::filesystem::path restore_backup(const WorldBackupInfo& backup);
    void delete_backup(const WorldBackupInfo& backup);
    void delete_backup(const std::filesystem::path& zip_path);
    void delete_version_backups(const Version& version);
    // Keeps the backups of a build that is being deleted out of reach of a later build that
    // gets the same key: its backup folder moves to "<key> (deleted <UTC time>)" in the
    // backup root, a name no key can give. Answers the new folder, empty when there was none.
    std::filesystem::path set_aside_version_backups(const Version& version);
    // Where set_aside_version_backups would move them now (a free name); empty when the build
    // has no backup folder.
    std::filesystem::path set_aside_target(const Version& version) const;
    // Moves the build's backup folder to `target` (from set_aside_target) and syncs the root.
    void set_aside_version_backups(const Version& version, const std::filesystem::path& target);
    // Undoes set_aside_version_backups when the deletion failed and the build stays; leaves
    // the folder where it is when the build's own folder came back meanwhile.
    void take_back_version_backups(const Version& version, const std::filesystem::path& set_aside);

    // Completes or undoes a restore left behind in this saves folder; nothing without a
    // journal. Every restore runs it first.
    void recover_interrupted_restore(const std::filesystem::path& saves_dir) const;
    // True for the folders a restore makes beside the world (its staging copy and the old
    // world): never worlds of their own.
    static bool is_restore_folder(std::string_view name);

    // "Backing up world ..." and the other texts, through the translate function.
    std::string text(std::string_view key, const Placeholders& placeholders = {}) const;
    // One folder name from free text: runs of other characters than A-Z a-z 0-9 . _ blank -
    // become "_", blanks and dots are trimmed, nothing left gives "item".
    static std::string safe_name(std::string_view text);

private:
    // Runs `body` inside a lease of `kind` on `game_dir` (borrowing `lease`) with the lease in
    // force; a busy directory raises WorldBackupBusy.
    void under_lease(const std::filesystem::path& game_dir, const std::string& kind,
                     InstanceLease lease, const std::string& label,
                     const std::function<void(const InstanceLease&)>& body) const;
    // Recovers a restore left in the build's saves folder, inside a lease that borrows `lease`;
    // a busy or running build, or a recovery that cannot decide, is logged and left.
    void recover_restore_left(const Version& version, InstanceLease lease) const;
    // The worlds as the saves folder holds them now, with no recovery first.
    std::vector<WorldInfo> list_worlds(const Version& version) const;
    void require_idle(const std::filesystem::path& game_dir, const std::string& label) const;
    WorldBackupInfo write_backup(const Version& version, const std::filesystem::path& world,
                                 std::string_view kind);
    bool needs_auto_backup(const Version& version, const WorldInfo& world) const;
    void prune(const Version& version, const std::filesystem::path& world);
    std::filesystem::path world_backup_dir(const Version& version,
                                           const std::filesystem::path& world) const;
    std::string version_label(const Version& version) const;
    std::filesystem::path restore_under_lease(const WorldBackupInfo& backup,
                                              const std::filesystem::path& target);
    void step(std::string_view name) const;
    std::chrono::system_clock::time_point now() const;

    GameDirectory _minecraft_dir;
    std::shared_ptr<Config> _config;
    Translate _translate;
    std::shared_ptr<InstanceOperationCoordinator> _instance_operations;
    WorldBackupSeams _seams;
};

}  // namespace zv
