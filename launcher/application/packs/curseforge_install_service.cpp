/*
 * Installs the files of a CurseForge manifest and its overrides into a game directory, first
 * planning and then staging them. plan_manifest_files and plan_overrides resolve metadata and
 * check destinations without writing, and their lists go to install_content, which can also take
 * over the planning Result so that the counts add up. install_content stages everything in one
 * FileTransaction, verifies it and lets the transaction commit. A manifest entry refused with
 * CurseForgeInstallError is recorded and planning goes on, while a refused override throws and
 * ends the whole plan. The path checks run while planning and again before the commit, because the
 * disk can change in between.
 */
#include "launcher/application/packs/curseforge_install_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "base/json_text.h"
#include "base/path_safety.h"
#include "base/text.h"
#include "gamelib/zip_archive.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/case_fold.h"
#include "launcher/platform/logger.h"
#include "net/parallel.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Fail = CurseForgeInstallError;
using Service = CurseForgeInstallService;

// Raised inside the transaction's stage step so that it rolls back; the counts travel out.
struct StagingFailed {};

// Archive names may be written with backslashes, so names are brought to one separator before they
// are split or compared with a prefix. The length stays the same, so offsets into the result also
// fit the original name.
std::string slash_form(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Windows reserves these names whatever the extension or case, so only the text before the first
// dot is compared: "CON.tar.gz" gives "con" and matches, while "com10" does not.
bool is_device_stem(std::string_view component) {
    std::string stem = ascii_lower(component.substr(0, component.find('.')));
    static const std::set<std::string> names = {"aux",  "con",  "nul",  "prn",  "com1",  "com2",
                                                "com3", "com4", "com5", "com6", "com7",  "com8",
                                                "com9", "lpt1", "lpt2", "lpt3", "lpt4",  "lpt5",
                                                "lpt6", "lpt7", "lpt8", "lpt9", "clock$"};
    return names.count(stem) > 0;
}

// The empty test comes first because back() needs at least one character. Names ending in a space
// or dot are refused since Windows drops those endings, which would let two different names meet
// in one file. The length is counted in bytes, not characters.
bool unsafe_component(std::string_view part) {
    return part.empty() || part == "." || part == ".." || part.back() == ' ' ||
           part.back() == '.' || part.find_first_of("<>:\"|?*") != std::string_view::npos ||
           part.size() > MAX_NAME_BYTES || is_device_stem(part);
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// safe_relative_path relies on this to refuse doubled slashes.
std::vector<std::string> components(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('/', start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Normalizes by text alone and leaves links unfollowed, so that the callers can walk the path and
// test each component for being a link.
fs::path lexical(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

// Follows links in the part of the path that exists and normalizes the rest, so it also works for
// a destination that has not been created yet.
fs::path resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

// A positive whole number: a number (its fraction dropped) or digit text, never a boolean.
// A fractional id loses its fraction, as the manifest's readers take it.
std::optional<std::int64_t> positive_id(const json& value) {
    // The sign is tested after the fraction is gone, so 0.5 becomes 0 and is refused.
    auto id = json_whole_number(value, /*fractions=*/true);
    if (id && *id > 0) return id;
    return std::nullopt;
}

// Copies `read` (which hands pieces to its sink) into `target`, refusing more than `limit`.
std::uint64_t copy_limited(
    const fs::path& target, std::uint64_t limit, const std::string& over_limit,
    const std::function<void(const std::function<void(std::string_view)>&)>& read) {
    std::uint64_t copied = 0;
    try {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) OsError::raise_errno(target, "write");
        read([&](std::string_view piece) {
            // The count goes up before the write, so the piece that crosses the limit never
            // reaches the file. With a limit of 10 and pieces of 6 and 6 bytes the second one
            // throws; exactly 10 bytes pass.
            copied += piece.size();
            if (copied > limit) throw Fail(over_limit);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        });
        // Closing flushes the last buffered bytes, so the stream is tested only afterwards. An
        // earlier failed write also shows here, as the stream keeps its error state.
        out.close();
        if (!out) OsError::raise_errno(target, "write");
    } catch (...) {
        // Leaves no partial file behind, whether the reader, the limit or the disk failed. The
        // stream has already been destroyed when this handler runs, so the file is closed before
        // it is removed.
        remove_quietly(target);
        throw;
    }
    return copied;
}

void read_file_chunks(const fs::path& path, const std::function<void(std::string_view)>& sink) {
    std::ifstream in(path, std::ios::binary);
    if (!in) OsError::raise_errno(path, "read");
    // One buffer per thread is reused between calls. The sink must use its piece before it returns
    // and must not call this function again on the same thread.
    thread_local std::unique_ptr<char[]> buffer(new char[Service::COPY_CHUNK_SIZE]);
    while (in) {
        // The last read usually comes up short and sets the fail state, yet gcount still tells how
        // many bytes arrived. They are handed on before the loop condition ends the loop.
        in.read(buffer.get(), static_cast<std::streamsize>(Service::COPY_CHUNK_SIZE));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        sink(std::string_view(buffer.get(), got));
    }
    // Reaching the end of the file sets the fail and end bits as well, so only bad() tells a real
    // read error from a normal finish.
    if (in.bad()) OsError::raise_errno(path, "read");
}

// Counts are added and lists appended, so what `into` already held from planning stays and comes
// first.
void add_into(Service::Result& into, const Service::Result& from) {
    into.success += from.success;
    into.failed += from.failed;
    into.skipped += from.skipped;
    into.errors.insert(into.errors.end(), from.errors.begin(), from.errors.end());
    into.looked_up += from.looked_up;
    into.failures.insert(into.failures.end(), from.failures.begin(), from.failures.end());
    into.by_hand.insert(into.by_hand.end(), from.by_hand.begin(), from.by_hand.end());
}

}  // namespace

// `downloader_factory` must be set before any remote file is installed, since it is called without
// a test; an empty `progress_callback` is allowed.
CurseForgeInstallService::CurseForgeInstallService(CurseForgeInstallLimits limits,
                                                   DownloaderFactory downloader_factory,
                                                   DownloadProgressCallback progress_callback)
    : _limits(limits),
      _downloader_factory(std::move(downloader_factory)),
      _progress_callback(std::move(progress_callback)) {}

// Answers the path with forward slashes and without surrounding blanks or trailing slashes:
// "config\sub\" becomes "config/sub". A path with ".." in it is refused rather than normalized,
// and "/" alone is refused because nothing is left of it.
std::string CurseForgeInstallService::safe_relative_path(std::string_view value,
                                                         std::string_view label) {
    std::string text = slash_form(trim_blanks(value));
    while (!text.empty() && text.back() == '/') text.pop_back();
    bool unsafe = text.empty() || text.find('\0') != std::string::npos || text.front() == '/' ||
                  has_drive_letter(text);
    if (!unsafe) {
        for (const auto& part : components(text)) unsafe = unsafe || unsafe_component(part);
    }
    if (unsafe) throw Fail(fmt::format("CurseForge contains an unsafe {}: {}", label, value));
    return text;
}

// The name must be a single component, so slashes are refused here instead of converted. The link
// check runs on "mods/" plus the name under the parent of `mods_dir`, so `mods_dir` has to be a
// directory called "mods" for the check to cover the returned path.
fs::path CurseForgeInstallService::safe_mod_destination(const fs::path& mods_dir,
                                                        std::string_view file_name) {
    const std::string name = trim_blanks(file_name);
    // The length is passed explicitly because the set contains a NUL, which would otherwise end
    // the string after the two slashes.
    if (name.empty() || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
        has_drive_letter(name) || unsafe_component(name))
        throw Fail(fmt::format("CurseForge returned an unsafe fileName: {}", file_name));
    assert_safe_destination(mods_dir.parent_path(), "mods/" + name);
    return mods_dir / name;
}

bool CurseForgeInstallService::is_link_or_reparse(const fs::path& path) {
    // No reparse points here: links are the only way a path can point elsewhere.
    std::error_code ec;
    // The status is read without following the link. A path that does not exist answers false,
    // which lets destinations still to be created pass.
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// Three checks build on each other: the normalized text must stay under the root, no existing
// component may be a link, and the resolved path must still lie under the resolved root. Returns
// normally only when all three hold.
void CurseForgeInstallService::assert_safe_destination(const fs::path& game_path,
                                                       std::string_view relative_path) {
    const fs::path root = lexical(game_path);
    const fs::path target = (root / std::string(relative_path)).lexically_normal();
    const std::string escapes =
        fmt::format("CurseForge destination escapes the game directory: {}", relative_path);
    if (!is_within_lexically(target, root)) throw Fail(escapes);
    fs::path current = root;
    // The root is tested on its own because the loop below starts with the first component beneath
    // it.
    if (is_link_or_reparse(current))
        throw Fail(fmt::format("CurseForge destination uses a symbolic link or reparse point: {}",
                               relative_path));
    for (const auto& part : target.lexically_relative(root)) {
        current /= part;
        if (is_link_or_reparse(current))
            throw Fail(fmt::format(
                "CurseForge destination uses a symbolic link or reparse point: {}", relative_path));
    }
    bool inside = false;
    try {
        // Both sides are resolved, so a link somewhere above the game directory changes both alike
        // and is not taken for an escape.
        inside = is_within_lexically(resolved(target), resolved(root));
    } catch (const fs::filesystem_error&) {
        // A path the file system cannot take (too long as a whole) is the pack's fault.
        throw Fail(
            fmt::format("CurseForge contains an unsafe destination path: {}", relative_path));
    }
    if (!inside) throw Fail(escapes);
}

void CurseForgeInstallService::assert_safe_destinations(const fs::path& game_path,
                                                        const std::vector<std::string>& paths) {
    for (const auto& path : paths) assert_safe_destination(game_path, path);
}

// The counterpart for sources: the candidate must exist, and links are refused beneath `root`.
// Unlike assert_safe_destination it does not test `root` itself for being a link.
void CurseForgeInstallService::assert_safe_existing_path(const fs::path& root,
                                                         const fs::path& candidate,
                                                         std::string_view label) {
    const fs::path base = lexical(root);
    const fs::path target = lexical(candidate);
    if (!is_within_lexically(target, base))
        throw Fail(fmt::format("{} is outside its source directory", label));
    fs::path current = base;
    for (const auto& part : target.lexically_relative(base)) {
        // A candidate equal to the root has "." as its relative path, which names no further
        // component to test.
        if (part == ".") continue;
        current /= part;
        if (is_link_or_reparse(current))
            throw Fail(fmt::format("{} cannot use a symbolic link or reparse point: {}", label,
                                   current.string()));
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec)))
        throw Fail(fmt::format("{} does not exist: {}", label, candidate.string()));
    if (!is_within_lexically(resolved(target), resolved(base)))
        throw Fail(fmt::format("{} resolves outside its source directory", label));
}

// Answers the files to download together with the counts for everything else. Only
// CurseForgeInstallError is turned into a failed entry; an exception of another type from a lookup
// or from `download_url` leaves this method and ends the plan.
std::pair<std::vector<Service::RemoteFile>, Service::Result>
CurseForgeInstallService::plan_manifest_files(const json& file_entries, const fs::path& game_path,
                                              const MetadataResolver& metadata_resolver,
                                              const DownloadUrl& download_url,
                                              const LookupProgress& lookup_progress,
                                              const MetadataPrefetch& prefetch) const {
    std::vector<RemoteFile> planned;
    Result result;
    if (!file_entries.is_array() || file_entries.empty()) {
        Logger::info("CurseForge manifest has no files to download");
        return {planned, result};
    }
    // First what each entry is, then every lookup at once, then the plan in manifest order.
    struct Item {
        // An entry that is not an object stays passed_over and appears in no count; skipped and
        // invalid entries are counted in the last pass. `lookup` is an index into `keys` and has a
        // meaning only for the lookup kind.
        enum class Kind { passed_over, skipped, invalid, lookup } kind = Kind::passed_over;
        std::int64_t project = 0;
        std::int64_t file = 0;
        std::size_t lookup = 0;
    };
    std::vector<Item> items;
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> key_index;
    for (const auto& entry : file_entries) {
        Item item;
        if (!entry.is_object()) {
            items.push_back(item);
            continue;
        }
        // Only a real boolean false makes an entry optional. An absent key, null or the text
        // "false" leaves it required.
        if (auto required = entry.find("required");
            required != entry.end() && required->is_boolean() && !required->get<bool>()) {
            item.kind = Item::Kind::skipped;
            items.push_back(item);
            continue;
        }
        // An absent key is read as null, so the entry ends up invalid instead of throwing.
        auto project = positive_id(entry.value("projectID", json()));
        auto file = positive_id(entry.value("fileID", json()));
        if (!project || !file) {
            item.kind = Item::Kind::invalid;
            items.push_back(item);
            continue;
        }
        item.kind = Item::Kind::lookup;
        item.project = *project;
        item.file = *file;
        // A new pair gets the index it is about to take in `keys`, and a repeated pair gets the
        // existing one. The entries 10:1, 20:2, 10:1 give two keys and the lookup indexes 0, 1, 0.
        auto [at, added] = key_index.emplace(std::make_pair(*project, *file), keys.size());
        if (added) keys.emplace_back(*project, *file);
        item.lookup = at->second;
        items.push_back(item);
    }

    struct Lookup {
        FileMetadata metadata;
        std::exception_ptr error;
    };
    // Sized before the workers start, so each one writes its own slot and the vector never moves;
    // no lock is needed.
    std::vector<Lookup> lookups(keys.size());
    if (!keys.empty()) {
        const int total = static_cast<int>(keys.size());
        int ended = 0;
        if (lookup_progress) lookup_progress(0, total);
        if (prefetch) prefetch(keys);
        net::run_parallel(
            keys.size(), LOOKUP_WORKERS,
            [&](std::size_t i) {
                // An error is kept in its slot so that the other lookups go on. It is thrown again
                // in the last pass, once for each entry that shares the pair.
                try {
                    lookups[i].metadata = metadata_resolver(keys[i].first, keys[i].second);
                } catch (...) {
                    lookups[i].error = std::current_exception();
                }
            },
            [&](std::size_t, std::exception_ptr) {
                // Failed lookups count as ended too, so the progress reaches the total. `ended`
                // has no lock, so this callback must not run on two threads at once.
                ++ended;
                if (lookup_progress) lookup_progress(ended, total);
            });
    }

    std::set<std::string> taken;
    std::size_t index = 0;
    for (const auto& entry : file_entries) {
        // The first pass pushes exactly one item per entry on every branch. This index depends on
        // that, so a new branch there must push one as well.
        const Item& item = items[index++];
        switch (item.kind) {
            case Item::Kind::passed_over:
                continue;
            case Item::Kind::skipped:
                ++result.skipped;
                continue;
            case Item::Kind::invalid:
                ++result.failed;
                result.errors.push_back(
                    fmt::format("Invalid manifest file entry: {}", entry.dump()));
                result.failures.push_back({Failure::Step::entry, 0, 0, "", nullptr});
                continue;
            case Item::Kind::lookup:
                break;
        }
        // Counts manifest entries rather than distinct pairs, and includes those whose lookup
        // failed.
        ++result.looked_up;
        const Lookup& lookup = lookups[item.lookup];
        // Prepared before the try so that the handler can tell how far the entry got: the step
        // changes to placement once the metadata has been obtained.
        Failure failure{Failure::Step::lookup, item.project, item.file, "", nullptr};
        try {
            if (lookup.error) std::rethrow_exception(lookup.error);
            // Copied, because another entry with the same pair may still need this slot.
            FileMetadata metadata = lookup.metadata;
            failure.step = Failure::Step::placement;
            failure.file_name = trim_blanks(metadata.name);
            safe_mod_destination(game_path / "mods", metadata.name);
            const std::string relative = "mods/" + trim_blanks(metadata.name);
            assert_safe_destination(game_path, relative);
            // Folding the case makes "Mod.jar" and "mod.jar" collide, as they would be one file on
            // a case-insensitive file system. The first entry keeps the name, and a repeated
            // project and file pair fails here too. Files to be fetched by hand also take their
            // name.
            if (!taken.insert(case_fold(relative)).second)
                throw Fail(fmt::format("duplicate destination {}", relative));
            if (metadata.by_hand) {
                // A file to be fetched by hand is reported separately: it is neither planned nor
                // counted as failed.
                result.by_hand.push_back({item.project, item.file, failure.file_name});
                continue;
            }
            planned.push_back({relative, download_url(item.project, item.file),
                               fmt::format("{}:{}", item.project, item.file), std::move(metadata),
                               item.project, item.file});
        } catch (const CurseForgeInstallError& error) {
            ++result.failed;
            result.errors.push_back(
                fmt::format("{}:{}: {}", item.project, item.file, error.what()));
            failure.cause = std::current_exception();
            result.failures.push_back(std::move(failure));
        }
    }
    return {planned, result};
}

// Reads the archive directory or the local folder and answers what stage_overrides will copy.
// Nothing is written, and the first bad entry throws, so a returned plan is complete.
std::vector<Service::OverrideFile> CurseForgeInstallService::plan_overrides(
    const fs::path& source_path, const std::string& source_kind, const json& manifest,
    const fs::path& game_path) const {
    std::string raw;
    if (manifest.is_object()) {
        if (auto found = manifest.find("overrides"); found != manifest.end() && !found->is_null())
            raw = found->is_string() ? found->get<std::string>() : found->dump();
    }
    // An absent, null or empty value means the usual folder, while a value of blanks alone means
    // no overrides at all. A value that is not a string is used in its JSON text form, so the
    // number 5 names the folder "5".
    std::string folder = raw.empty() ? "overrides" : trim_blanks(raw);
    if (folder.empty()) return {};  // blanks only: the pack has no overrides
    folder = safe_relative_path(folder, "overrides directory");

    std::vector<OverrideFile> planned;
    std::set<std::string> taken;
    std::uint64_t total = 0;
    // The single size is tested before it is added, so the sum cannot wrap around: it is at most
    // one total limit plus one entry limit. Sizes exactly at a limit pass.
    auto admit = [&](const std::string& shown_name, std::uint64_t size) {
        if (size > static_cast<std::uint64_t>(_limits.override_entry_size))
            throw Fail(
                fmt::format("CurseForge override is too large: {} ({} bytes)", shown_name, size));
        total += size;
        if (total > static_cast<std::uint64_t>(_limits.override_total_size))
            throw Fail(fmt::format("CurseForge overrides are too large: {} > {} bytes", total,
                                   _limits.override_total_size));
    };
    // `rest` is the path inside the overrides folder, and `entry_name` only serves the error text.
    // Duplicates are compared with the case folded, so two entries never compete for one
    // destination.
    auto place = [&](const std::string& rest, const std::string& entry_name) {
        std::string relative = safe_relative_path(rest, "override path " + entry_name);
        if (!taken.insert(case_fold(relative)).second)
            throw Fail(fmt::format("CurseForge overrides contain a duplicate path: {}", relative));
        assert_safe_destination(game_path, relative);
        return relative;
    };
    // Only builds the error; the callers throw it.
    auto too_many = [&](std::size_t count) {
        return Fail(fmt::format("CurseForge overrides contain too many files: {} > {}", count,
                                _limits.override_members));
    };

    if (source_kind == "zip") {
        assert_safe_existing_path(source_path.parent_path(), source_path, "CurseForge archive");
        gamelib::ZipArchive archive(source_path, "CurseForge archive");
        // The slash keeps a folder such as "overrides2" from matching "overrides". The comparison
        // is case-sensitive.
        const std::string prefix = folder + "/";
        // The pointers lead into the archive's own entry list, so they may be used only while
        // `archive` is in scope.
        std::vector<const gamelib::ZipArchive::Entry*> candidates;
        for (const auto& entry : archive.entries())
            if (slash_form(entry.name).starts_with(prefix)) candidates.push_back(&entry);
        if (candidates.empty()) {
            Logger::info(fmt::format("No overrides found in archive: {}/", folder));
            return {};
        }
        std::vector<const gamelib::ZipArchive::Entry*> files;
        // Names ending in a slash are directories and are dropped, so an empty directory in the
        // archive is not installed.
        for (const auto* entry : candidates)
            if (slash_form(entry->name).back() != '/') files.push_back(entry);
        if (files.size() > _limits.override_members) throw too_many(files.size());
        for (const auto* entry : files) {
            admit(entry->name, entry->size);
            if (entry->is_symlink())
                throw Fail(
                    fmt::format("CurseForge override cannot be a symbolic link: {}", entry->name));
            // With the folder "overrides" the prefix is 10 characters long, so
            // "overrides/config/a.txt" becomes "config/a.txt".
            std::string relative =
                place(slash_form(entry->name).substr(prefix.size()), entry->name);
            // The index and the original name are both kept so that stage_overrides can find the
            // entry again and notice an archive that was replaced in the meantime.
            planned.push_back({relative, static_cast<std::int64_t>(entry->size), std::nullopt,
                               entry->index, entry->name});
        }
        return planned;
    }
    if (source_kind == "manifest") {
        const fs::path base = source_path.parent_path();
        const fs::path directory = base / folder;
        std::error_code ec;
        // The link itself is looked at, so a dangling link counts as present and is refused by the
        // next check instead of passing for a pack without overrides.
        if (!fs::exists(fs::symlink_status(directory, ec))) {
            Logger::info("No local overrides directory found next to manifest.json");
            return {};
        }
        assert_safe_existing_path(base, directory, "CurseForge overrides directory");
        if (!fs::is_directory(directory))
            throw Fail("CurseForge overrides path is not a directory");
        std::vector<fs::path> entries;
        // The iterator does not descend into linked directories by default. It still lists the
        // links themselves, and the check in the loop below refuses them.
        for (const auto& entry : fs::recursive_directory_iterator(directory))
            entries.push_back(entry.path());
        // Directory order is unspecified; sorting gives the same plan, and the same first error,
        // on every run.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            assert_safe_existing_path(directory, entry, "CurseForge local override");
            // Directories are left out because only files are planned. Pipes, sockets and devices
            // are refused, as they have no fixed content to copy.
            const fs::file_status status = fs::symlink_status(entry);
            if (fs::is_directory(status)) continue;
            if (!fs::is_regular_file(status))
                throw Fail(
                    fmt::format("Unsupported CurseForge override entry: {}", entry.string()));
            const auto size = static_cast<std::uint64_t>(fs::file_size(entry));
            admit(entry.filename().string(), size);
            std::string relative =
                place(entry.lexically_relative(directory).generic_string(), entry.string());
            planned.push_back(
                {relative, static_cast<std::int64_t>(size), entry, std::nullopt, std::nullopt});
        }
        if (planned.size() > _limits.override_members) throw too_many(planned.size());
        return planned;
    }
    throw Fail(fmt::format("Unsupported CurseForge source type: {}", source_kind));
}

// Either everything is staged, verified and committed, or the game directory is left to the
// transaction's rollback. Failed downloads come back as counts in the Result, while other problems
// throw. `source_path` and `source_kind` are required as soon as there are overrides.
Service::Result CurseForgeInstallService::install_content(
    const fs::path& game_path, const std::vector<RemoteFile>& remote_files,
    const std::vector<OverrideFile>& overrides, const std::optional<fs::path>& source_path,
    const std::string& source_kind, const std::string& operation_name, std::optional<Result> result,
    const Step& commit_callback, const std::optional<std::string>& commit_key,
    const CommitRecord& commit_record) const {
    Result outcome = result ? std::move(*result) : empty_result();
    std::vector<std::string> replacements;
    std::int64_t staged_bytes = 0;
    for (const auto& file : remote_files) {
        replacements.push_back(file.relative_path);
        staged_bytes += file.metadata.size;
    }
    for (const auto& file : overrides) {
        replacements.push_back(file.relative_path);
        staged_bytes += file.size;
    }
    // With nothing to write, no transaction is opened, but the callback still runs so that the
    // caller's own commit step happens. `commit_key` and `commit_record` play no part on this
    // path.
    if (replacements.empty()) {
        if (commit_callback) commit_callback();
        return outcome;
    }
    FileTransaction transaction(
        game_path, FileTransactionPlan(operation_name, replacements, {}, staged_bytes));
    // The counts go into `outcome` before the throw, so they survive the rollback. One failed
    // download gives up the whole stage, and the overrides are then not copied.
    auto stage = [&](FileTransaction& tx) {
        Result staged = stage_remote_files(remote_files, tx);
        add_into(outcome, staged);
        if (staged.failed > 0) throw StagingFailed{};
        if (overrides.empty()) return;
        if (!source_path || source_kind.empty())
            throw Fail("CurseForge override source is missing");
        stage_overrides(*source_path, source_kind, overrides, tx);
    };
    // Runs on the staged files and repeats the destination checks, since a link may have appeared
    // since planning. Downloads are hashed again; overrides have no checksum, so only their type
    // and size are compared.
    auto validate = [&] {
        assert_safe_destinations(game_path, replacements);
        for (const auto& file : remote_files)
            verify_staged_file(transaction.stage_path(file.relative_path), file.metadata);
        for (const auto& file : overrides) {
            const fs::path staged = transaction.stage_path(file.relative_path);
            std::error_code ec;
            if (!fs::is_regular_file(fs::symlink_status(staged, ec)) ||
                file_size_or(staged) != file.size)
                throw Fail(
                    fmt::format("CurseForge staged override is invalid: {}", file.relative_path));
        }
    };
    try {
        // The key and the record go along only with a callback, as they describe the commit that
        // the callback makes.
        transaction.execute(stage, validate, {}, commit_callback,
                            commit_callback ? commit_key : std::nullopt,
                            commit_callback ? commit_record : CommitRecord());
    } catch (const StagingFailed&) {
        // Returning normally lets the caller read the failures from the Result instead of handling
        // an exception.
        return outcome;
    }
    return outcome;
}

// Downloads go straight to their stage paths. `tasks` and `remote_files` keep the same order,
// because the loops after the download match them by index.
Service::Result CurseForgeInstallService::stage_remote_files(
    const std::vector<RemoteFile>& remote_files, FileTransaction& transaction) const {
    Result result;
    if (remote_files.empty()) return result;
    std::vector<DownloadTask> tasks;
    tasks.reserve(remote_files.size());
    for (const auto& file : remote_files)
        tasks.emplace_back(file.url, transaction.stage_path(file.relative_path), file.metadata.size,
                           file.metadata.hash_value, file.metadata.hash_algorithm, file.task_id);
    auto downloader = _downloader_factory(DOWNLOAD_WORKERS);
    if (_progress_callback) _progress_callback(0, static_cast<int>(tasks.size()), "");
    DownloadBatchResult batch =
        downloader->download_files(tasks, _progress_callback, false, false, true);
    result.success = batch.success;
    result.failed = batch.failed;
    result.skipped = batch.skipped;
    result.errors = batch.errors;
    // The downloader leaves each outcome in its task, so the tasks are read after the batch to
    // link an error to its project and file ids.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].downloaded || !tasks[i].error) continue;
        result.failures.push_back(
            {Failure::Step::download, remote_files[i].project_id, remote_files[i].file_id,
             fs::path(remote_files[i].relative_path).filename().string(), tasks[i].failure});
    }
    // Must come before the verification, which would throw at the first absent file and so lose
    // the counts and the other failures.
    if (result.failed > 0) return result;
    for (std::size_t i = 0; i < tasks.size(); ++i)
        verify_staged_file(tasks[i].destination, remote_files[i].metadata);
    return result;
}

// Copies each planned override to its stage path and insists on the planned size. A source that
// changed since plan_overrides therefore throws and is not committed.
void CurseForgeInstallService::stage_overrides(const fs::path& source_path,
                                               const std::string& source_kind,
                                               const std::vector<OverrideFile>& overrides,
                                               FileTransaction& transaction) const {
    const auto entry_limit = static_cast<std::uint64_t>(_limits.override_entry_size);
    if (source_kind == "zip") {
        Logger::info(
            fmt::format("Staging {} CurseForge override files from archive", overrides.size()));
        gamelib::ZipArchive archive(source_path, "CurseForge archive");
        const auto& entries = archive.entries();
        for (const auto& file : overrides) {
            if (!file.archive_index || !file.archive_name)
                throw Fail(
                    fmt::format("Archive override metadata is missing: {}", file.relative_path));
            // The archive has been opened anew, so the entry is compared with the plan by index,
            // name and size. The range test stands first because the other two index into
            // `entries`.
            if (*file.archive_index >= entries.size() ||
                entries[*file.archive_index].name != *file.archive_name ||
                entries[*file.archive_index].size != static_cast<std::uint64_t>(file.size))
                throw Fail("CurseForge archive changed after preflight");
            const auto& entry = entries[*file.archive_index];
            const fs::path target = transaction.stage_path(file.relative_path);
            // The planned size is the upper bound while copying, and the comparison afterwards is
            // the lower one. For a planned 100 bytes, the 101st stops the copy, and an end after
            // 99 is refused below.
            const std::uint64_t copied = copy_limited(
                target, std::min<std::uint64_t>(static_cast<std::uint64_t>(file.size), entry_limit),
                fmt::format("CurseForge override exceeded its declared size: {}", entry.name),
                [&](const auto& sink) { archive.read_chunks(entry, COPY_CHUNK_SIZE, sink); });
            if (copied != static_cast<std::uint64_t>(file.size)) {
                remove_quietly(target);
                throw Fail(fmt::format("CurseForge override size mismatch: {} ({} != {})",
                                       entry.name, copied, file.size));
            }
        }
        return;
    }
    // Every kind other than "zip" is treated as local files here; plan_overrides has already
    // refused kinds it does not know.
    Logger::info(fmt::format("Staging {} local CurseForge override files", overrides.size()));
    for (const auto& file : overrides) {
        if (!file.source_path)
            throw Fail(fmt::format("Local override source is missing: {}", file.relative_path));
        // Tested again right before reading, as a file may have been swapped for a link since
        // planning. The root here is the directory of the manifest, not the overrides folder.
        assert_safe_existing_path(source_path.parent_path(), *file.source_path,
                                  "CurseForge local override");
        const fs::path target = transaction.stage_path(file.relative_path);
        const std::uint64_t copied = copy_limited(
            target, std::min<std::uint64_t>(static_cast<std::uint64_t>(file.size), entry_limit),
            fmt::format("CurseForge override changed while staging: {}",
                        file.source_path->string()),
            [&](const auto& sink) { read_file_chunks(*file.source_path, sink); });
        // Catches a file that has become shorter; one that has grown is stopped inside
        // copy_limited.
        if (copied != static_cast<std::uint64_t>(file.size)) {
            remove_quietly(target);
            throw Fail(fmt::format("CurseForge override size changed while staging: {} ({} != {})",
                                   file.relative_path, copied, file.size));
        }
    }
}

// The checks go from cheap to costly: existence, size, then the checksum over the whole file. It
// throws at the first that fails and returns nothing on success.
void CurseForgeInstallService::verify_staged_file(const fs::path& path,
                                                  const FileMetadata& metadata) {
    const std::string name = path.filename().string();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        throw Fail(fmt::format("CurseForge download is missing after staging: {}", name));
    const std::int64_t actual = file_size_or(path);
    if (actual != metadata.size)
        throw Fail(fmt::format("CurseForge download size mismatch: {} ({} != {})", name, actual,
                               metadata.size));
    // An unknown algorithm is reported as a mismatch, so a download without a usable checksum is
    // never accepted.
    auto algorithm = parse_digest_algorithm(metadata.hash_algorithm);
    if (!algorithm) throw Fail(fmt::format("CurseForge download checksum mismatch: {}", name));
    Hasher hasher(*algorithm);
    thread_local std::unique_ptr<char[]> buffer(new char[COPY_CHUNK_SIZE]);
    // A small file needs only its own size of the buffer, and a large one is read in pieces of
    // COPY_CHUNK_SIZE. The lower bound of 1 keeps the span from being empty for a file of 0 bytes.
    const auto chunk = static_cast<std::size_t>(
        std::clamp<std::int64_t>(actual, 1, static_cast<std::int64_t>(COPY_CHUNK_SIZE)));
    hash_file_into(hasher, path, std::span<char>(buffer.get(), chunk));
    // Only the expected value is lowered, so upper-case checksums in the metadata match the
    // computed digest.
    if (hasher.hex_digest() != ascii_lower(metadata.hash_value))
        throw Fail(fmt::format("CurseForge download checksum mismatch: {}", name));
}

}  // namespace zv
