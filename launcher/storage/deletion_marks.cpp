#include "launcher/storage/deletion_marks.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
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
// The form of a set-aside's stamp: "YYYY-MM-DD_HH-MM-SS", 'd' for a digit.
constexpr std::string_view STAMP_FORM = "dddd-dd-dd_dd-dd-dd";
// A backup's metadata lies beside it under its name and this ending: the two move as one.
constexpr std::string_view SIDECAR = ".json";
constexpr int MAX_FREE_SUFFIX = 9999;

// Something is at the path, a dangling link counting; errors count as nothing.
bool mark_folder_present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_stamp(std::string_view text) {
    if (text.size() != STAMP_FORM.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (STAMP_FORM[i] == 'd' ? !digit : text[i] != STAMP_FORM[i]) return false;
    }
    return true;
}

bool is_directory_itself(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Every name in the folder, sorted; raises when it cannot be listed.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) OsError::raise(ec, dir, "list");
    std::sort(names.begin(), names.end());
    return names;
}

bool is_sidecar_name(const std::string& name) {
    return name.size() > SIDECAR.size() && name.ends_with(SIDECAR);
}

std::string sidecar_name(const std::string& name) { return name + std::string(SIDECAR); }

// Renames within the backup root, never over something that is there, and syncs both folders
// before the next step: the order of the moves is what a cut settle is read back by.
void move_entry(const fs::path& from, const fs::path& to) {
    if (mark_folder_present(to)) OsError::raise(EEXIST, to, "move");
    if (::rename(from.c_str(), to.c_str()) != 0) OsError::raise_errno(from, "move");
    fsync_dir(to.parent_path());
    if (from.parent_path() != to.parent_path()) fsync_dir(from.parent_path());
}

// "<stem>-<n><extension>" for the first n at which neither folder holds it nor its sidecar.
std::string free_name(const fs::path& from, const fs::path& into, const std::string& name) {
    const fs::path plain(name);
    const std::string stem = plain.stem().string();
    const std::string extension = plain.extension().string();
    for (int n = 1; n <= MAX_FREE_SUFFIX; ++n) {
        const std::string candidate = fmt::format("{}-{}{}", stem, n, extension);
        bool taken = false;
        for (const fs::path& dir : {from, into}) {
            taken = taken || mark_folder_present(dir / candidate) ||
                    mark_folder_present(dir / sidecar_name(candidate));
        }
        if (!taken) return candidate;
    }
    OsError::raise(EEXIST, into / name, "find a free name for");
}

// A backup's sidecar names its zip; one that came back under a free name names the zip it has
// now. Rewritten before the sidecar moves in, so a cut run that renamed it mends it next time.
void name_the_zip_in_sidecar(const fs::path& sidecar) {
    const std::string zip = sidecar.filename().string();
    const std::string expected = zip.substr(0, zip.size() - SIDECAR.size());
    auto read = read_ordered_json_object(sidecar);
    if (read.status != JsonFileStatus::ok) return;
    auto named = read.value.find("zip_name");
    if (named == read.value.end() || !named->is_string() || *named == expected) return;
    *named = expected;
    atomic_write_json(sidecar, read.value, json_formats::world_backup_sidecar);
}

// Brings everything in `from` into `into`, then removes `from`. A name that is taken keeps
// both: the one coming back (the older) takes a free name, with its sidecar. Every step leaves
// a state a second run carries on from.
void merge_back(const fs::path& from, const fs::path& into) {
    if (!is_directory_itself(from) || !is_directory_itself(into)) {
        OsError::raise(ENOTDIR, from, "merge into " + into.string());
    }
    // A renaming cut between a backup's sidecar and its file: the file, alone under its taken
    // name, follows its sidecar.
    std::vector<std::string> names = names_in(from);
    std::set<std::string> here(names.begin(), names.end());
    for (const std::string& name : names) {
        if (is_sidecar_name(name) || here.count(sidecar_name(name)) ||
            is_directory_itself(from / name))
            continue;
        if (!mark_folder_present(into / name) && !mark_folder_present(into / sidecar_name(name)))
            continue;
        const fs::path plain(name);
        const std::string prefix = plain.stem().string() + "-";
        const std::string ending = plain.extension().string() + std::string(SIDECAR);
        for (const std::string& other : names) {
            if (!other.starts_with(prefix) || !other.ends_with(ending) ||
                other.size() <= prefix.size() + ending.size())
                continue;
            const std::string middle =
                other.substr(prefix.size(), other.size() - prefix.size() - ending.size());
            const std::string renamed = other.substr(0, other.size() - SIDECAR.size());
            if (!all_digits(middle) || here.count(renamed)) continue;
            move_entry(from / name, from / renamed);
            here.erase(name);
            here.insert(renamed);
            break;
        }
    }
    // Taken names: a folder of both goes in one level down, anything else takes a free name,
    // its sidecar first.
    for (const std::string& name : names_in(from)) {
        if (!mark_folder_present(from / name)) continue;  // moved with its backup
        const bool has_sidecar = mark_folder_present(from / sidecar_name(name));
        if (is_sidecar_name(name) &&
            mark_folder_present(from / name.substr(0, name.size() - SIDECAR.size())))
            continue;  // goes with its backup
        const bool taken = mark_folder_present(into / name) ||
                           (has_sidecar && mark_folder_present(into / sidecar_name(name)));
        if (!taken) continue;
        if (is_directory_itself(from / name) && is_directory_itself(into / name)) {
            merge_back(from / name, into / name);
            continue;
        }
        const std::string fresh = free_name(from, into, name);
        if (has_sidecar) move_entry(from / sidecar_name(name), from / sidecar_name(fresh));
        move_entry(from / name, from / fresh);
    }
    // Every name is free now: backups first, their sidecars after, so none is listed before
    // its file is there.
    // A sidecar's rewrite cut short left its temporary file beside it; it goes, never in.
    std::vector<fs::path> sidecars_here;
    for (const std::string& name : names_in(from)) {
        if (is_sidecar_name(name)) sidecars_here.push_back(from / name);
    }
    remove_temporaries_beside(sidecars_here);
    const std::vector<std::string> left = names_in(from);
    for (bool sidecars : {false, true}) {
        for (const std::string& name : left) {
            if (is_sidecar_name(name) != sidecars || !mark_folder_present(from / name)) continue;
            if (sidecars && !is_directory_itself(from / name)) name_the_zip_in_sidecar(from / name);
            move_entry(from / name, into / name);
        }
    }
    std::error_code ec;
    if (!fs::remove(from, ec) || ec) OsError::raise(ec ? ec.value() : ENOTEMPTY, from, "remove");
    fsync_dir(from.parent_path());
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

std::string set_aside_name(std::string_view home, std::string_view stamp, int index) {
    std::string name(home.substr(0, std::min(home.size(), SET_ASIDE_STEM_LIMIT)));
    name += SET_ASIDE_INFIX;
    name += stamp;
    name += ')';
    if (index != 0) name += fmt::format("-{}", index);
    return name;
}

bool is_set_aside_name(std::string_view home, std::string_view aside) {
    if (home.empty()) return false;
    const std::string head =
        std::string(home.substr(0, std::min(home.size(), SET_ASIDE_STEM_LIMIT))) +
        std::string(SET_ASIDE_INFIX);
    if (!aside.starts_with(head)) return false;
    aside.remove_prefix(head.size());
    if (aside.size() < STAMP_FORM.size() + 1 || !is_stamp(aside.substr(0, STAMP_FORM.size())) ||
        aside[STAMP_FORM.size()] != ')')
        return false;
    aside.remove_prefix(STAMP_FORM.size() + 1);
    return aside.empty() || (aside.front() == '-' && all_digits(aside.substr(1)));
}

DeletionMarks::DeletionMarks(fs::path storage_dir, Translate translate)
    : _dir(std::move(storage_dir) / DELETION_MARKS_DIR), _translate(std::move(translate)) {}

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
    if (mark.set_aside.parent_path() != mark.backups.parent_path() ||
        !is_set_aside_name(mark.backups.filename().string(), mark.set_aside.filename().string())) {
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
            // The build made backups since (a game ended while the mark waited): both sets
            // are its own.
            merge_back(mark.set_aside, mark.backups);
            Logger::info(fmt::format("Gave the world backups of {} back from {} beside those in {}",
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

void DeletionMarks::stuck(const fs::path& file, const std::string& cause) const {
    Logger::warning(
        fmt::format("Build deletion mark {} cannot be settled: {}", file.string(), cause));
    const Placeholders values{{"file", file.string()}};
    throw DeletionMarkStuck(
        _translate ? _translate("version_delete_mark_stuck", values)
                   : fmt::format("The build deletion record {} cannot be read or settled. Move "
                                 "this file out of its folder, then try again.",
                                 file.string()),
        file);
}

void DeletionMarks::settle_key(std::string_view key, bool record_stored) const {
    const fs::path own = file_for(key);
    for (const fs::path& file : files()) {
        DeletionMark mark;
        try {
            mark = read(file);
        } catch (const DamagedMark&) {
            continue;  // names nothing a deletion moved
        } catch (const std::exception& error) {
            // Only the key's own file is sure to hold its mark; another holds back no key.
            if (file == own) stuck(file, error.what());
            Logger::warning(
                fmt::format("Build deletion mark {} cannot be read; left for the "
                            "next start: {}",
                            file.string(), error.what()));
            continue;
        }
        if (mark.version_id != key) continue;
        try {
            settle(file, mark, record_stored);
        } catch (const std::exception& error) {
            stuck(file, error.what());
        }
    }
}

}  // namespace zv
