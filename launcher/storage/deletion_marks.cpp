#include "launcher/storage/deletion_marks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/file_util.h"
#include "base/time_text.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

constexpr int MARK_SCHEMA = 1;
constexpr std::string_view SET_ASIDE_INFIX = " (deleted ";

// Something is at the path, a dangling link counting; errors count as nothing.
bool mark_folder_present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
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

}  // namespace

DeletionMarks::DeletionMarks(fs::path storage_dir)
    : _dir(std::move(storage_dir) / DELETION_MARKS_DIR) {}

fs::path DeletionMarks::file_for(std::string_view key) const {
    // A digest keeps any key a short, plain file name.
    return _dir / (digest_hex(DigestAlgorithm::sha256, key).substr(0, 32) + ".json");
}

std::vector<fs::path> DeletionMarks::files() const {
    std::vector<fs::path> marks;
    std::vector<fs::path> written_for;
    std::error_code ec;
    for (fs::directory_iterator it(_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (auto made_for = temporary_for(name)) {
            written_for.push_back(_dir / *made_for);
        } else if (it->path().extension() == ".json") {
            marks.push_back(it->path());
        }
    }
    // A mark write killed half-way leaves its temporary file; nothing had moved after it.
    remove_temporaries_beside(written_for);
    std::sort(marks.begin(), marks.end());
    return marks;
}

void DeletionMarks::write(const fs::path& file, const DeletionMark& mark,
                          const nlohmann::ordered_json& record) const {
    ensure_directory(_dir);
    remove_temporaries_beside({file});
    nlohmann::ordered_json data;
    data["schema_version"] = MARK_SCHEMA;
    data["version_id"] = mark.version_id;
    data["record"] = record;
    data["backups"] = mark.backups.string();
    data["set_aside"] = mark.set_aside.string();
    data["lease_dir"] = mark.lease_dir.string();
    data["marked_at"] = utc_iso_text(std::chrono::system_clock::now());
    atomic_write_json(file, data, json_formats::metadata);
}

DeletionMark DeletionMarks::read(const fs::path& file) {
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
    DeletionMark mark{key->get<std::string>(), absolute_field(data, "backups", file),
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

void DeletionMarks::drop(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) OsError::raise_errno(file, "remove");
    fsync_dir(file.parent_path());
}

void DeletionMarks::settle(const fs::path& file, const DeletionMark& mark, bool record_stored) {
    const bool aside = mark_folder_present(mark.set_aside);
    const bool home = mark_folder_present(mark.backups);
    if (record_stored) {
        // The deletion never got as far as the record: it is undone.
        if (aside && home) {
            Logger::warning(fmt::format("World backups of {} stay in {}: {} exists again",
                                        mark.version_id, mark.set_aside.string(),
                                        mark.backups.string()));
        } else if (aside) {
            move_folder(mark.set_aside, mark.backups);
            Logger::info(fmt::format("Gave the world backups of {} back from {}", mark.version_id,
                                     mark.set_aside.string()));
        }
    } else {
        // The record went: the deletion is finished as it would have ended.
        if (!aside && home) move_folder(mark.backups, mark.set_aside);
        Logger::info(fmt::format("Finished deleting {}: its world backups stay in {}",
                                 mark.version_id, mark.set_aside.string()));
    }
    drop(file);
}

void DeletionMarks::settle_key(std::string_view key, bool record_stored) const {
    for (const fs::path& file : files()) {
        DeletionMark mark;
        try {
            mark = read(file);
        } catch (const DamagedMark&) {
            continue;  // names nothing a deletion moved
        }
        if (mark.version_id == key) settle(file, mark, record_stored);
    }
}

}  // namespace zv
