#include "launcher/application/backups/version_deletion.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/error.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

void drop_mark_quietly(const fs::path& file) {
    try {
        DeletionMarks::drop(file);
    } catch (const std::exception& error) {
        // Harmless: the mark is settled before the key is taken again, or at the next start.
        Logger::warning(fmt::format("Could not remove the build deletion mark {}: {}",
                                    file.string(), error.what()));
    }
}

StateError not_stored(const std::string& key) {
    return StateError(fmt::format("Version '{}' is not in the build store", key));
}

}  // namespace

VersionDeletion::VersionDeletion(std::shared_ptr<Versions> versions,
                                 std::shared_ptr<WorldBackupService> backups)
    : _versions(std::move(versions)), _backups(std::move(backups)) {
    if (!_versions) throw InvalidArgument("VersionDeletion needs the build store");
}

fs::path VersionDeletion::marks_dir() const { return marks().dir(); }

DeletionMarks VersionDeletion::marks() const {
    return DeletionMarks(_versions->storage_dir(), _versions->translate());
}

void VersionDeletion::remove(const Version& version, bool delete_files, bool delete_backups,
                             const fs::path& lease_dir) {
    const std::string key = version.version_id();
    // The key the store read the record under, which need not be in normal form.
    const std::optional<std::string> stored_key = _versions->key_of(version);
    if (!stored_key) throw not_stored(key);
    const DeletionMarks marks = this->marks();
    // Left by an earlier deletion of this build that did not end: its backups come back first.
    marks.settle_key(key, true);
    if (!_backups || delete_backups) {
        if (_backups) _backups->delete_version_backups(version);
        if (!_versions->remove(*stored_key, delete_files)) throw not_stored(key);
        return;
    }
    const fs::path file = marks.file_for(key);
    const fs::path target = _backups->set_aside_target(version);
    if (target.empty()) {
        if (!_versions->remove(*stored_key, delete_files)) throw not_stored(key);
        return;
    }
    marks.write(file, {key, _backups->version_backup_dir(version), target, lease_dir},
                version.to_dict());
    try {
        _backups->set_aside_version_backups(version, target);
    } catch (...) {
        drop_mark_quietly(file);
        throw;
    }
    auto give_back = [&] {
        try {
            _backups->take_back_version_backups(version, target);
            DeletionMarks::drop(file);
        } catch (const std::exception& error) {
            // The mark stays when they could not move: the next start tries again.
            Logger::warning(fmt::format("World backups of {} stay in {}: {}", key, target.string(),
                                        error.what()));
        }
    };
    bool removed = false;
    try {
        removed = _versions->remove(*stored_key, delete_files);
    } catch (const VersionDirectoryCleanupError&) {
        drop_mark_quietly(file);  // the record is gone
        throw;
    } catch (...) {
        give_back();
        throw;
    }
    if (!removed) {
        give_back();
        throw not_stored(key);
    }
    drop_mark_quietly(file);
}

void VersionDeletion::recover(InstanceOperationCoordinator* coordinator) {
    for (const fs::path& file : marks().files()) {
        try {
            const DeletionMark mark = DeletionMarks::read(file);
            // A record that went has nothing in its directory to wait for: only folders of the
            // backup root move, and a new build may take the key once the mark is gone.
            if (!coordinator || !_versions->has_key(mark.version_id)) {
                DeletionMarks::settle(file, mark, _versions->has_key(mark.version_id));
            } else {
                coordinator->execute(mark.lease_dir, std::string(VERSION_DELETE_LEASE_KIND), [&] {
                    DeletionMarks::settle(file, mark, _versions->has_key(mark.version_id));
                });
            }
        } catch (const std::exception& error) {
            Logger::warning(fmt::format("Interrupted build deletion {} left for the next start: {}",
                                        file.string(), error.what()));
        }
    }
}

}  // namespace zv
