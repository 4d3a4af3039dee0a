#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace zv {

class InstanceOperationCoordinator;
class Version;
class Versions;
class WorldBackupService;

namespace detail {
struct DeletionMark;
}

// The folder beside "versions.json" that holds one mark per deletion under way.
inline constexpr std::string_view DELETION_MARKS_DIR = ".zaruvavivediz-deletions";
// The lease kind of a deletion, and of the recovery of one that was cut short.
inline constexpr std::string_view VERSION_DELETE_LEASE_KIND = "version_delete";

// Removes builds from the store with their world backups deleted or kept. Kept backups move
// out of the key's folder first: a later build of the same key would list them as its own and
// its rotation would delete them. A mark written before that move names the build as its
// record stood (no field tells two builds of one key apart) and both folders, so that a
// deletion a kill cut short either completes or gives the backups back to that same build at
// the next start. Any thread; no state of its own.
class VersionDeletion {
public:
    VersionDeletion(std::shared_ptr<Versions> versions,
                    std::shared_ptr<WorldBackupService> backups);

    // Inside the caller's lease on `lease_dir`, which the mark records for the recovery's own
    // lease: the backups are deleted (`delete_backups`; a failure stops before the record is
    // touched) or set aside, then the record goes, with its folder when `delete_files`. A
    // removal that fails before the record went gives set-aside backups back.
    void remove(const Version& version, bool delete_files, bool delete_backups,
                const std::filesystem::path& lease_dir);

    // At start, before any page lists the builds: settles every mark a deletion left, each
    // inside a lease on the directory that deletion held (when a coordinator is given). A mark
    // that is busy, damaged or cannot be settled is logged and left for the next start.
    void recover(InstanceOperationCoordinator* coordinator);

    std::filesystem::path marks_dir() const;

private:
    std::filesystem::path mark_path(std::string_view key) const;
    void settle(const std::filesystem::path& file, const detail::DeletionMark& mark);

    std::shared_ptr<Versions> _versions;
    std::shared_ptr<WorldBackupService> _backups;
};

}  // namespace zv
