#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "launcher/storage/deletion_marks.h"

namespace zv {

class InstanceOperationCoordinator;
class Version;
class Versions;
class WorldBackupService;

// The lease kind of a deletion, and of the recovery of one that was cut short.
inline constexpr std::string_view VERSION_DELETE_LEASE_KIND = "version_delete";

// Removes builds from the store with their world backups deleted or kept. Kept backups move
// out of the key's folder first: a later build of the same key would list them as its own and
// its rotation would delete them. A mark (DeletionMarks) written before that move names the
// key and both folders, so that a deletion a kill cut short either completes or gives the
// backups back at the next start. Any thread; no state of its own.
class VersionDeletion {
public:
    VersionDeletion(std::shared_ptr<Versions> versions,
                    std::shared_ptr<WorldBackupService> backups);

    // Inside the caller's lease on `lease_dir`, which the mark records for the recovery's own
    // lease: the backups are deleted (`delete_backups`; a failure stops before the record is
    // touched) or set aside, then the record goes, with its folder when `delete_files`. A
    // removal that fails before the record went, or finds no record to remove, gives
    // set-aside backups back and raises; a record the store does not hold raises before
    // anything moves.
    void remove(const Version& version, bool delete_files, bool delete_backups,
                const std::filesystem::path& lease_dir);

    // At start, before any page lists the builds: settles every mark a deletion left. One whose
    // record is stored gives the backups back inside a lease on the directory that deletion
    // held (when a coordinator is given); one whose record went is finished at once. A mark
    // that is busy, damaged or cannot be settled is logged and left for the next start.
    void recover(InstanceOperationCoordinator* coordinator);

    std::filesystem::path marks_dir() const;

private:
    DeletionMarks marks() const;

    std::shared_ptr<Versions> _versions;
    std::shared_ptr<WorldBackupService> _backups;
};

}  // namespace zv
