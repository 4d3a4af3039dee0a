#include "launcher/application/backups/version_deletion.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/time_text.h"
#include "launcher/application/backups/world_backup_archive.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/domain/version.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace fs = std::filesystem;
using detail::DeletionMark;
using world_archive::present;

struct detail::DeletionMark {
    std::string version_id;
    nlohmann::ordered_json record;  // the build's record when the deletion began
    fs::path backups;               // the key's backup folder
    fs::path set_aside;             // where the deletion moves it
    fs::path lease_dir;             // the directory the deletion held
};

namespace {

constexpr int MARK_SCHEMA = 1;
constexpr std::string_view SET_ASIDE_INFIX = " (deleted ";

// A mark that cannot be read or names folders a deletion never moves: nothing is done by it.
class DamagedMark : public Error {
public:
    using Error::Error;
};

// The record as a store gives it back after a load: what two notes of one build compare.
nlohmann::ordered_json as_loaded(const std::string& key, const nlohmann::ordered_json& record) {
    return Version::create(key, record)->to_dict();
}

void write_mark(const fs::path& file, const std::string& key, const nlohmann::ordered_json& record,
                const fs::path& backups, const fs::path& set_aside, const fs::path& lease_dir) {
    nlohmann::ordered_json data;
    data["schema_version"] = MARK_SCHEMA;
    data["version_id"] = key;
    data["record"] = record;
    data["backups"] = backups.string();
    data["set_aside"] = set_aside.string();
    data["lease_dir"] = lease_dir.string();
    data["marked_at"] = utc_iso_text(std::chrono::system_clock::now());
    atomic_write_json(file, data, json_formats::metadata);
}

fs::path absolute_field(const nlohmann::ordered_json& data, const char* key, const fs::path& file) {
    auto found = data.find(key);
    if (found == data.end() || !found->is_string() ||
        !fs::path(found->get<std::string>()).is_absolute()) {
        throw DamagedMark(
            fmt::format("Build deletion mark {} has no valid {}", file.string(), key));
    }
    return fs::path(found->get<std::string>()).lexically_normal();
}

void drop_mark(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) OsError::raise_errno(file, "remove");
    fsync_dir(file.parent_path());
}

void drop_mark_quietly(const fs::path& file) {
    try {
        drop_mark(file);
    } catch (const std::exception& error) {
        // Harmless: the next start settles it by what the store and the folders hold.
        Logger::warning(fmt::format("Could not remove the build deletion mark {}: {}",
                                    file.string(), error.what()));
    }
}

DeletionMark read_mark(const fs::path& file) {
    auto read = read_ordered_json_object(file);
    if (read.status == JsonFileStatus::unreadable) OsError::raise(read.os_error, file, "read");
    if (read.status != JsonFileStatus::ok) {
        throw DamagedMark(fmt::format("Build deletion mark {} is damaged", file.string()));
    }
    const nlohmann::ordered_json& data = read.value;
    auto schema = data.find("schema_version");
    auto key = data.find("version_id");
    auto record = data.find("record");
    if (schema == data.end() || *schema != MARK_SCHEMA || key == data.end() || !key->is_string() ||
        key->get<std::string>().empty() || record == data.end() || !record->is_object()) {
        throw DamagedMark(fmt::format("Build deletion mark {} is damaged", file.string()));
    }
    DeletionMark mark{key->get<std::string>(), *record, absolute_field(data, "backups", file),
                      absolute_field(data, "set_aside", file),
                      absolute_field(data, "lease_dir", file)};
    // Only the two folders a deletion moves: siblings, the second named after the first.
    const std::string home = mark.backups.filename().string();
    const std::string aside = mark.set_aside.filename().string();
    const std::size_t infix = aside.find(SET_ASIDE_INFIX);
    if (home.empty() || mark.set_aside.parent_path() != mark.backups.parent_path() ||
        infix == std::string::npos || infix == 0 || !home.starts_with(aside.substr(0, infix))) {
        throw DamagedMark(
            fmt::format("Build deletion mark {} names folders no deletion moves", file.string()));
    }
    return mark;
}

void move_folder(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) OsError::raise_errno(from, "rename");
    world_archive::sync_folder(to.parent_path());
}

}  // namespace

VersionDeletion::VersionDeletion(std::shared_ptr<Versions> versions,
                                 std::shared_ptr<WorldBackupService> backups)
    : _versions(std::move(versions)), _backups(std::move(backups)) {
    if (!_versions) throw InvalidArgument("VersionDeletion needs the build store");
}

fs::path VersionDeletion::marks_dir() const {
    return _versions->storage_dir() / DELETION_MARKS_DIR;
}

fs::path VersionDeletion::mark_path(std::string_view key) const {
    // A digest keeps any key a short, plain file name.
    return marks_dir() / (digest_hex(DigestAlgorithm::sha256, key).substr(0, 32) + ".json");
}

void VersionDeletion::remove(const Version& version, bool delete_files, bool delete_backups,
                             const fs::path& lease_dir) {
    const std::string key = version.version_id();
    if (!_backups || delete_backups) {
        if (_backups) _backups->delete_version_backups(version);
        _versions->remove(key, delete_files);
        return;
    }
    const fs::path file = mark_path(key);
    remove_temporaries_beside({file});
    if (present(file)) {
        // Left by an earlier deletion of this key: it may hold this very build's backups.
        try {
            settle(file, read_mark(file));
        } catch (const DamagedMark& error) {
            Logger::warning(
                fmt::format("Replacing a damaged build deletion mark: {}", error.what()));
        }
    }
    const fs::path target = _backups->set_aside_target(version);
    if (target.empty()) {
        _versions->remove(key, delete_files);
        return;
    }
    ensure_directory(marks_dir());
    write_mark(file, key, version.to_dict(), _backups->version_backup_dir(version), target,
               lease_dir);
    try {
        _backups->set_aside_version_backups(version, target);
    } catch (...) {
        drop_mark_quietly(file);
        throw;
    }
    try {
        _versions->remove(key, delete_files);
    } catch (const VersionDirectoryCleanupError&) {
        drop_mark_quietly(file);  // the record is gone
        throw;
    } catch (...) {
        try {
            _backups->take_back_version_backups(version, target);
            drop_mark(file);
        } catch (const std::exception& error) {
            // The mark stays when they could not move: the next start tries again.
            Logger::warning(fmt::format("World backups of {} stay in {}: {}", key, target.string(),
                                        error.what()));
        }
        throw;
    }
    drop_mark_quietly(file);
}

void VersionDeletion::recover(InstanceOperationCoordinator* coordinator) {
    const fs::path dir = marks_dir();
    std::vector<fs::path> marks;
    std::vector<fs::path> written_for;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (auto made_for = temporary_for(name)) {
            written_for.push_back(dir / *made_for);
        } else if (it->path().extension() == ".json") {
            marks.push_back(it->path());
        }
    }
    // A mark write killed half-way leaves its temporary file; nothing had moved after it.
    remove_temporaries_beside(written_for);
    std::sort(marks.begin(), marks.end());
    for (const fs::path& file : marks) {
        try {
            const DeletionMark mark = read_mark(file);
            if (!coordinator) {
                settle(file, mark);
            } else {
                coordinator->execute(mark.lease_dir, std::string(VERSION_DELETE_LEASE_KIND),
                                     [&] { settle(file, mark); });
            }
        } catch (const std::exception& error) {
            Logger::warning(fmt::format("Interrupted build deletion {} left for the next start: {}",
                                        file.string(), error.what()));
        }
    }
}

void VersionDeletion::settle(const fs::path& file, const DeletionMark& mark) {
    const std::shared_ptr<Version> current = _versions->get(mark.version_id);
    const bool stored = current && current->version_id() == mark.version_id;
    const bool same = stored && as_loaded(mark.version_id, current->to_dict()) ==
                                    as_loaded(mark.version_id, mark.record);
    const bool aside = present(mark.set_aside);
    const bool home = present(mark.backups);
    if (same) {
        // The record never went: the deletion is undone and the backups go back to it, never
        // over a folder that is there again.
        if (aside && home) {
            Logger::warning(fmt::format("World backups of {} stay in {}: {} exists again",
                                        mark.version_id, mark.set_aside.string(),
                                        mark.backups.string()));
        } else if (aside) {
            move_folder(mark.set_aside, mark.backups);
            Logger::info(fmt::format("Gave the world backups of {} back from {}", mark.version_id,
                                     mark.set_aside.string()));
        }
    } else if (!stored) {
        // The record went: the deletion is finished as it would have ended.
        if (!aside && home) move_folder(mark.backups, mark.set_aside);
        Logger::info(fmt::format("Finished deleting {}: its world backups stay in {}",
                                 mark.version_id, mark.set_aside.string()));
    } else {
        // Another build has the key now; what its folder holds is its own.
        Logger::warning(fmt::format(
            "World backups of an earlier build {} stay in {}: another build has its key",
            mark.version_id, mark.set_aside.string()));
    }
    drop_mark(file);
}

}  // namespace zv
