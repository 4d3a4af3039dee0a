/*
 * Installs the contents of a Modrinth pack into a game directory. A caller reads the index with
 * `read_index` and hands it to `install_content`, which plans the archive's override members and
 * the index's downloads, refusing a bad pack before any file is staged. The plans go to a
 * `FileTransaction`, whose staging step copies overrides on one thread while the downloader
 * fetches the indexed files, then verifies those and writes a record of the managed paths. The
 * next install reads that record to find files the pack no longer lists. The loader helpers are
 * independent of this path and only interpret index values.
 */
#include "launcher/application/packs/modrinth_pack_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/file_util.h"
#include "base/json_text.h"
#include "base/path_safety.h"
#include "base/text.h"
#include "gamelib/zip_archive.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/case_fold.h"
#include "launcher/core/download/batch_failure.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Fail = ModrinthPackError;

// An archive member accepted for copying. The archive is opened again for staging, so `index`,
// `member_name`, `size` and `crc` are kept to prove that the same member is still there;
// `relative_path` is the checked form, without the "overrides/" prefix.
struct OverrideFile {
    std::string relative_path;
    std::uint64_t index = 0;
    std::string member_name;
    std::int64_t size = 0;
    std::uint32_t crc = 0;
};

// A download accepted from the index. Its task points at the final place in the game directory;
// `install_content` redirects a copy of the task to the staging folder.
struct IndexedFile {
    std::string relative_path;
    DownloadTask task;
};

// The lenient reader: null becomes empty and a non-text value its JSON form, so the number 5 reads
// as "5". `member_text` is the strict counterpart, for fields where another kind must be refused.
std::string text_of(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return value.dump();
}

std::string shown(const std::string& text) { return text.empty() ? "<empty>" : text; }

// Backslashes count as separators on every platform, so that a part such as ".." is recognised
// however the pack spells its paths.
std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Rule 1: the slash form of a relative path with empty and "." parts dropped.
std::string safe_relative_path(const std::string& raw) {
    // Messages show this trimmed text with its own separators, so the path can be found in the
    // pack as it was written.
    const std::string trimmed = trim_blanks(raw);
    const std::string text = slashes(trimmed);
    auto unsafe = [&] {
        return Fail(fmt::format("Modrinth pack contains an unsafe path: {}", shown(trimmed)));
    };
    // The whole text is tested before it is split: a leading slash would otherwise be dropped as
    // an empty part, and "/a/b" would quietly become "a/b".
    if (text.empty() || text.find('\0') != std::string::npos || text.front() == '/' ||
        has_drive_letter(text) || !fits_file_system(text))
        throw unsafe();
    std::string joined;
    joined.reserve(text.size());
    // Walks the parts between slashes: "mods//./a.jar" gives "mods", "", "." and "a.jar", joined
    // as "mods/a.jar". The last part ends at the text's size, which moves `start` one past it and
    // ends the loop.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + start, end - start);
        // Refused rather than resolved, so even "a/../b" fails. The later joins rely on no ".."
        // being left in a path.
        if (part == "..") throw unsafe();
        if (!part.empty() && part != ".") {
            if (!joined.empty()) joined += '/';
            joined.append(part);
        }
        start = end + 1;
    }
    // Reached by texts such as "." or "./", whose parts are all dropped.
    if (joined.empty()) throw Fail("Modrinth pack contains an empty or invalid path");
    return joined;
}

// Looks at the path itself without following it. A path that is missing or cannot be queried
// counts as no link.
bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// Rules 2 and 3 for one pass of checks in which nothing moves files: the game directory is
// resolved once, and each folder below it is looked at once.
class Destinations {
public:
    explicit Destinations(const fs::path& game) : _game(game) {}

    // The resolved destination of a relative path in the game directory.
    fs::path check(const std::string& raw) { return check_safe(safe_relative_path(raw)); }

    // The same for a path as safe_relative_path gives it.
    fs::path check_safe(const std::string& relative) {
        using Stop = ContainedJoins::Walk::Stop;
        // The link state and the resolved root are taken once, at the first check, and kept. A
        // look at the directory as it is later needs a new object, which is why the validation in
        // `install_content` makes its own.
        if (!_joins) {
            _game_is_link = is_link(_game);
            std::error_code ec;
            // When the absolute form cannot be worked out, the path is used as given.
            const fs::path absolute = fs::absolute(_game, ec);
            _joins.emplace(ec ? _game : absolute);
        }
        // Rule 2, on the game directory as given.
        if (_game_is_link)
            throw Fail(fmt::format(
                "Modrinth pack destination uses a symbolic link or reparse point: {}",
                _game.string()));
        // The walk reports where it stopped and why; the tests below turn each reason that rules
        // the destination out into its own message.
        const ContainedJoins::Walk seen = _joins->walk(relative);
        if (seen.stop == Stop::link)
            throw Fail(fmt::format(
                "Modrinth pack destination uses a symbolic link or reparse point: {}", relative));
        if (seen.stop == Stop::not_directory)
            throw Fail(fmt::format("Modrinth pack path has a non-directory parent: {}", relative));
        // No link below the game directory: the path resolves as it is written. The resolved
        // root is normal and `relative` has no empty, "." or ".." part, so their join is too.
        const fs::path& root = _joins->resolved_root();
        // `relative` must already have been through `safe_relative_path`: a leading slash here
        // would make the join discard the root altogether.
        const fs::path target = root / relative;
        // Resolved lexically, the path meets no system call here: a whole path the file system
        // cannot take is refused now, before anything is downloaded.
        if (!fits_file_system(target.native()))
            throw Fail(fmt::format("Modrinth pack contains an unsafe path: {}", relative));
        // Compared as text: the destination has to begin with the resolved root and be longer than
        // it, so the root itself is never a destination.
        const std::string& base = root.native();
        const std::string& joined = target.native();
        if (joined.size() <= base.size() || joined.compare(0, base.size(), base) != 0)
            throw Fail(fmt::format("Modrinth pack path escapes the game directory: {}", relative));
        // A regular file may already stand at the destination, as it does when a pack is updated.
        // A folder or any other kind in its place is refused.
        if (seen.stop == Stop::end && seen.type != fs::file_type::regular)
            throw Fail(
                fmt::format("Modrinth pack destination is not a regular file: {}", relative));
        return target;
    }

private:
    // Held by reference, so the path given to the constructor must outlive this object.
    const fs::path& _game;
    std::optional<ContainedJoins> _joins;  // made at the first check
    bool _game_is_link = false;
};

// Rule 4.
void refuse_reserved(const std::string& relative) {
    // The reserved names are folded once and compared with the folded path, because on a file
    // system that ignores case another spelling would reach the same file.
    static const std::string record = case_fold(ModrinthPackService::MANAGED_METADATA_PATH);
    static const std::string archive = case_fold(ModrinthPackService::PACK_ARCHIVE_NAME);
    static const std::string work = ".zaruvavivediz-sync";
    const std::string folded = case_fold(relative);
    // Matches the reserved name and whatever lies below it. The character after the prefix must be
    // a slash, so with "data" reserved, "data/x" matches while "database" does not.
    auto is_or_below = [&](const std::string& reserved) {
        return folded.starts_with(reserved) &&
               (folded.size() == reserved.size() || folded[reserved.size()] == '/');
    };
    // The record and the work folder are reserved with everything beneath them, the other two
    // names only as exact paths.
    if (is_or_below(record) || folded == ".zaruvavivediz-sync.json" || folded == archive ||
        is_or_below(work))
        throw Fail(fmt::format("Modrinth pack contains a reserved path: {}", relative));
}

// Rule 5.
void require_unique(const std::vector<std::string>& paths, std::string_view label) {
    // Pairs the folded form, used for comparing, with the path as planned, used in messages.
    std::vector<std::pair<std::string, std::string>> folded;
    folded.reserve(paths.size());
    for (const auto& path : paths) folded.emplace_back(case_fold(slashes(path)), path);
    // Stable on the folded form alone: the first of two equal paths in plan order is kept.
    std::stable_sort(folded.begin(), folded.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The views point into the strings of `folded`, so that vector must not be sorted, grown or
    // changed from here on.
    std::unordered_map<std::string_view, std::string_view> seen;
    seen.reserve(folded.size());
    for (const auto& [key, path] : folded) {
        if (!seen.emplace(key, path).second)
            throw Fail(fmt::format("Modrinth pack contains a duplicate {} path: {}", label, path));
    }
    // A path cannot be both a file and another file's folder. For "mods/a/b.jar" the prefixes
    // "mods" and "mods/a" are looked up, so a planned file "mods/a" is found as a conflict, while
    // siblings in "mods" are not.
    for (const auto& [key, path] : folded) {
        for (std::size_t slash = key.find('/'); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            if (auto parent = seen.find(std::string_view(key).substr(0, slash));
                parent != seen.end())
                throw Fail(fmt::format("Modrinth pack contains conflicting {} paths: {} and {}",
                                       label, parent->second, path));
        }
    }
}

// A member read as text: absent or null is empty, any other kind is the pack's format error.
std::string member_text(const json& object, const char* key, const char* invalid) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return "";
    if (!found->is_string()) throw Fail(invalid);
    return found->get<std::string>();
}

constexpr const char* INVALID_ENTRY = "Modrinth pack contains an invalid file entry";
constexpr const char* INVALID_DEPENDENCIES = "Modrinth pack dependencies have an invalid format";

// The first of sha512, sha256 and sha1 with a value.
std::optional<std::pair<std::string, std::string>> pick_hash(const json& hashes) {
    // Anything but an object gives no hash, which `plan_downloads` then refuses.
    if (!hashes.is_object()) return std::nullopt;
    for (const char* name : {"sha512", "sha256", "sha1"}) {
        // A blank value counts as absent and the next algorithm is tried, but a value that is not
        // text fails the pack. Lower case matches the hex digest it is compared with later.
        std::string value = ascii_lower(trim_blanks(member_text(hashes, name, INVALID_ENTRY)));
        // The value comes first and the algorithm's name second, the order in which
        // `plan_downloads` passes them to the task.
        if (!value.empty()) return std::make_pair(value, std::string(name));
    }
    return std::nullopt;
}

// Plans from the archive's entry list alone; no member's content is unpacked here. The result
// keeps the archive's order.
std::vector<OverrideFile> plan_overrides(const fs::path& mrpack, Destinations& game) {
    gamelib::ZipArchive archive(mrpack, "Modrinth pack");
    std::vector<OverrideFile> plan;
    std::uint64_t total = 0;
    constexpr std::string_view prefix = "overrides/";
    for (const auto& entry : archive.entries()) {
        const std::string name = slashes(entry.name);
        // Folder entries end in a slash and are skipped, so an empty folder in the pack is not
        // planned. The prefix test comes first, which keeps `back()` from being called on an empty
        // name.
        if (!name.starts_with(prefix) || name.back() == '/') continue;
        if (entry.is_symlink())
            throw Fail(fmt::format("Modrinth override cannot be a symbolic link: {}", entry.name));
        // Tested before the size is added: with each addend bounded and the sum checked after
        // every step, `total` cannot wrap round, and the later conversion to a signed size keeps
        // its value.
        if (entry.size > static_cast<std::uint64_t>(ModrinthPackService::MAX_OVERRIDE_ENTRY_SIZE))
            throw Fail(fmt::format("Modrinth override is too large: {} ({} bytes)", entry.name,
                                   entry.size));
        total += entry.size;
        if (total > static_cast<std::uint64_t>(ModrinthPackService::MAX_OVERRIDE_TOTAL_SIZE))
            throw Fail(fmt::format("Modrinth overrides are too large: {} > {} bytes", total,
                                   ModrinthPackService::MAX_OVERRIDE_TOTAL_SIZE));
        std::string relative = safe_relative_path(name.substr(prefix.size()));
        refuse_reserved(relative);
        // Called for its refusals only. The resolved path is not kept, since the copy goes to a
        // staging path worked out from `relative`.
        game.check_safe(relative);
        plan.push_back(
            {relative, entry.index, entry.name, static_cast<std::int64_t>(entry.size), entry.crc});
    }
    // Counts the files accepted above, not folder entries or members outside "overrides/".
    if (plan.size() > ModrinthPackService::MAX_OVERRIDE_MEMBERS)
        throw Fail(fmt::format("Modrinth overrides contain too many files: {} > {}", plan.size(),
                               ModrinthPackService::MAX_OVERRIDE_MEMBERS));
    std::vector<std::string> paths;
    for (const auto& item : plan) paths.push_back(item.relative_path);
    require_unique(paths, "override");
    return plan;
}

std::vector<IndexedFile> plan_downloads(const json& index, Destinations& game) {
    json files = json::array();
    // A missing or null list is an empty one, so a pack may consist of overrides alone.
    if (auto found = index.find("files"); found != index.end() && !found->is_null()) files = *found;
    if (!files.is_array()) throw Fail("Modrinth pack files have an invalid format");
    if (files.size() > ModrinthPackService::MAX_INDEX_FILES)
        throw Fail(fmt::format("Modrinth pack contains too many indexed files: {} > {}",
                               files.size(), ModrinthPackService::MAX_INDEX_FILES));
    std::vector<IndexedFile> plan;
    for (const auto& entry : files) {
        if (!entry.is_object()) throw Fail("Modrinth pack contains an invalid file entry");
        if (auto env = entry.find("env"); env != entry.end() && env->is_object()) {
            auto client = env->find("client");
            // Skipped before its other fields are read, so a file not meant for the client cannot
            // fail the install through a bad path or hash. With any other value, or none, the file
            // is installed.
            if (client != env->end() && ascii_lower(text_of(*client)) == "unsupported") continue;
        }
        const std::string raw_path = member_text(entry, "path", INVALID_ENTRY);
        auto downloads = entry.find("downloads");
        if (downloads == entry.end() || !downloads->is_array() || downloads->empty())
            throw Fail(fmt::format("Modrinth pack file has no download URL: {}", raw_path));
        std::string relative = safe_relative_path(raw_path);
        refuse_reserved(relative);
        fs::path destination = game.check_safe(relative);
        auto hash = pick_hash(entry.contains("hashes") ? entry["hashes"] : json());
        // Hash and positive size are both required, because `verify_staged` refuses a file whose
        // task lacks either.
        if (!hash)
            throw Fail(fmt::format("Modrinth pack file is missing a supported hash: {}", raw_path));
        auto size = ModrinthPackService::normalized_size(
            entry.contains("fileSize") ? entry["fileSize"] : json());
        if (!size)
            throw Fail(fmt::format("Modrinth pack file is missing a positive declared size: {}",
                                   raw_path));
        // Only the first address is used; any others in the list are neither checked nor tried.
        std::string url = ModrinthPackService::validated_download_url(downloads->front());
        std::string task_id = raw_path.empty() ? destination.filename().string() : raw_path;
        plan.push_back(
            {relative, DownloadTask(url, destination, size, hash->first, hash->second, task_id)});
    }
    std::vector<std::string> paths;
    for (const auto& item : plan) paths.push_back(item.relative_path);
    require_unique(paths, "indexed file");
    return plan;
}

// The paths the previous install's record lists; nothing without a record.
std::vector<std::string> read_managed_record(Destinations& game) {
    // The record's own path passes the same link and file checks as the pack's files before it is
    // read.
    const fs::path path = game.check(std::string(ModrinthPackService::MANAGED_METADATA_PATH));
    std::error_code ec;
    // Without a record there is nothing stale to find, as at a first install.
    if (!fs::exists(fs::symlink_status(path, ec))) return {};
    // The size is tested before the read, so an oversized record is never loaded into memory.
    const std::int64_t size = file_size_or(path);
    if (size > ModrinthPackService::MAX_MANAGED_METADATA_SIZE)
        throw Fail("Modrinth pack managed metadata is too large");
    json record;
    try {
        record = parse_json_text(read_file(path));
    } catch (const std::exception&) {
        throw Fail("Modrinth pack managed metadata is invalid");
    }
    // A record without a version yields null here, which differs from the expected number and is
    // refused like a wrong version.
    if (!record.is_object() || record.value("schema_version", json()) !=
                                   json(ModrinthPackService::MANAGED_METADATA_SCHEMA))
        throw Fail("Modrinth pack managed metadata has an invalid format");
    auto files = record.find("managed_files");
    if (files == record.end() || !files->is_array())
        throw Fail("Modrinth pack managed metadata has an invalid format");
    if (files->size() > ModrinthPackService::MAX_MANAGED_PATHS)
        throw Fail("Modrinth pack managed metadata contains too many paths");
    std::vector<std::string> paths;
    for (const auto& item : *files) {
        if (!item.is_string())
            throw Fail("Modrinth pack managed metadata contains an invalid path");
        // These paths can end up in the stale list handed to the transaction, so they meet the
        // same rules as paths from the pack.
        std::string relative = safe_relative_path(item.get<std::string>());
        refuse_reserved(relative);
        paths.push_back(relative);
    }
    require_unique(paths, "managed metadata");
    return paths;
}

// A read buffer of at most one chunk, no larger than a file of `size` bytes needs; one per
// thread, so thousands of small files do not each allocate and clear a mebibyte.
std::span<char> chunk_buffer(std::int64_t size) {
    // The array is left uninitialised, which spares clearing it. Each call on a thread returns the
    // same memory, so a span must be done with before the next call there.
    thread_local std::unique_ptr<char[]> buffer(new char[ModrinthPackService::COPY_CHUNK_SIZE]);
    // Never less than one byte, so an empty file still gets a usable buffer: size 0 gives 1, size
    // 10 gives 10, and a size above one chunk gives one chunk.
    const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(
        size, 1, static_cast<std::int64_t>(ModrinthPackService::COPY_CHUNK_SIZE)));
    return {buffer.get(), wanted};
}

// A link to a regular file is not a plain file, since the link itself is what gets looked at.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

void copy_override(const gamelib::ZipArchive& archive, const gamelib::ZipArchive::Entry& entry,
                   const OverrideFile& item, const fs::path& target) {
    // The most the member may unpack to. The bytes are counted as they arrive instead of relying
    // on the size the archive declares.
    const std::uint64_t limit = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(item.size), ModrinthPackService::MAX_OVERRIDE_ENTRY_SIZE);
    std::uint64_t copied = 0;
    try {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) OsError::raise_errno(target, "write");
        archive.read_chunks(
            entry, ModrinthPackService::COPY_CHUNK_SIZE, [&](std::string_view piece) {
                copied += piece.size();
                // Tested before the write, so the piece that goes over the limit never reaches the
                // disk.
                if (copied > limit)
                    throw Fail(fmt::format("Modrinth override exceeded its declared size: {}",
                                           item.member_name));
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            });
        // Closed before the last test because buffered bytes may fail only when they are flushed;
        // the destructor would swallow that error.
        out.close();
        if (!out) OsError::raise_errno(target, "write");
    } catch (...) {
        remove_quietly(target);
        throw;
    }
    // Catches a member that ends early. With 100 bytes declared, the 101st has already thrown
    // above, while a total of 99 is refused here.
    if (copied != static_cast<std::uint64_t>(item.size)) {
        remove_quietly(target);
        throw Fail(fmt::format("Modrinth override size mismatch: {} ({} != {})", item.member_name,
                               copied, item.size));
    }
    // The same question put to the disk: the name must hold a plain file of exactly the declared
    // size.
    if (!is_plain_file(target) || file_size_or(target) != item.size)
        throw Fail(fmt::format("Modrinth staged file is missing or unsafe: {}",
                               target.filename().string()));
}

void stage_overrides(const fs::path& mrpack, const std::vector<OverrideFile>& overrides,
                     FileTransaction& transaction) {
    // Opened afresh, so the entries may differ from those planned if the pack file was replaced in
    // between. That is why each one is compared before it is copied.
    gamelib::ZipArchive archive(mrpack, "Modrinth pack");
    const auto& entries = archive.entries();
    for (const auto& item : overrides) {
        // Must come before the lookup: a replaced archive may hold fewer entries than the planned
        // index needs.
        if (item.index >= entries.size()) throw Fail("Modrinth archive changed after preflight");
        const auto& entry = entries[item.index];
        if (entry.name != item.member_name || entry.size != static_cast<std::uint64_t>(item.size) ||
            entry.crc != item.crc || entry.is_symlink())
            throw Fail("Modrinth archive changed after preflight");
        copy_override(archive, entry, item, transaction.stage_path(item.relative_path));
    }
}

// The overrides copied on a thread of their own while the indexed files download: both end
// before the staging goes on, and a failed copy is raised before any download failure. The
// transaction is the copy's alone until `finish`.
class OverrideCopy {
public:
    OverrideCopy(const fs::path& mrpack, const std::vector<OverrideFile>& overrides,
                 FileTransaction& transaction) {
        // Without overrides no thread is started, and `finish` and the destructor have nothing to
        // wait for.
        if (overrides.empty()) return;
        Logger::info(fmt::format("Staging {} Modrinth override files", overrides.size()));
        // The arguments are captured by reference, so the caller must keep them alive until this
        // object is gone. The failure is stored because an exception leaving a thread's function
        // would end the program.
        _thread = std::thread([this, &mrpack, &overrides, &transaction] {
            try {
                stage_overrides(mrpack, overrides, transaction);
            } catch (...) {
                _error = std::current_exception();
            }
        });
    }
    // Covers leaving by an exception before `finish`: destroying a joinable thread would end the
    // program, and the copy still uses the transaction. A copy failure is not raised on this path.
    ~OverrideCopy() {
        if (_thread.joinable()) _thread.join();
    }
    OverrideCopy(const OverrideCopy&) = delete;
    OverrideCopy& operator=(const OverrideCopy&) = delete;

    // Waits for the copy; raises its failure.
    void finish() {
        // The join comes before `_error` is read, so the two threads never touch it at once and no
        // lock is needed. Taking the error out means a second call does not raise it again.
        if (_thread.joinable()) _thread.join();
        if (_error) std::rethrow_exception(std::exchange(_error, nullptr));
    }

private:
    std::exception_ptr _error;
    std::thread _thread;
};

void verify_staged(const DownloadTask& task, const std::string& relative) {
    const std::string name = task.destination.filename().string();
    struct stat st {};
    // One call that does not follow links gives both kind and size, so the two describe the same
    // file.
    if (::lstat(task.destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Fail(fmt::format("Modrinth staged file is missing or unsafe: {}", name));
    const std::int64_t actual = static_cast<std::int64_t>(st.st_size);
    // The size is compared before the hash, so a file of the wrong length is refused without being
    // read.
    if (!task.expected_size || actual != *task.expected_size)
        throw Fail(fmt::format("Modrinth staged file size mismatch: {} ({} != {})", name, actual,
                               task.expected_size.value_or(0)));
    auto algorithm = task.expected_hash_algorithm
                         ? parse_digest_algorithm(*task.expected_hash_algorithm)
                         : std::nullopt;
    if (!task.expected_hash || !algorithm)
        throw Fail(
            fmt::format("Modrinth staged file is missing verification metadata: {}", relative));
    // The downloader hashed the bytes as they arrived, and they have stayed in the staging
    // folder since; only a file it did not hand a digest back for is read again.
    std::string digest;
    if (task.downloaded && task.verified_digest) {
        digest = *task.verified_digest;
    } else {
        // Reads the file in chunks through this thread's shared buffer, so memory use does not
        // grow with the file.
        Hasher hasher(*algorithm);
        hash_file_into(hasher, task.destination, chunk_buffer(actual));
        digest = hasher.hex_digest();
    }
    if (digest != ascii_lower(*task.expected_hash))
        throw Fail(fmt::format("Modrinth staged file checksum mismatch: {}", relative));
}

}  // namespace

// Keeps the factory rather than a downloader: `install_content` asks it for a new one when there
// are files to download.
ModrinthPackService::ModrinthPackService(DownloaderFactory downloader_factory)
    : _downloader_factory(std::move(downloader_factory)) {}

json ModrinthPackService::read_index(const fs::path& path) const {
    gamelib::ZipArchive archive(path, "Modrinth pack");
    const std::string name(INDEX_NAME);
    // With two members of the same name it would be unclear which one counts. The test also
    // ensures that the lookup below finds a member, so its result is used without a null check.
    if (archive.count(name) != 1)
        throw Fail("Modrinth pack must contain exactly one modrinth.index.json");
    const auto* entry = archive.find(name);
    if (entry->is_symlink()) throw Fail("modrinth.index.json cannot be a symbolic link");
    if (entry->size > static_cast<std::uint64_t>(MAX_INDEX_SIZE))
        throw Fail(
            fmt::format("modrinth.index.json is too large: {} > {}", entry->size, MAX_INDEX_SIZE));
    // Asks for one byte more than allowed: a text longer than the limit shows that the declared
    // size was too low, without the rest being unpacked.
    std::string text = archive.read_prefix(*entry, static_cast<std::size_t>(MAX_INDEX_SIZE) + 1);
    if (text.size() > static_cast<std::size_t>(MAX_INDEX_SIZE))
        throw Fail("modrinth.index.json exceeded its declared size limit");
    json index = parse_json_text(text);
    if (!index.is_object()) throw Fail("modrinth.index.json has an invalid format");
    return index;
}

ModrinthPackLoader ModrinthPackService::resolve_loader(const json& index) {
    // Missing dependencies are treated as an empty object, so such a pack fails below with the
    // clearer message about Minecraft.
    json dependencies = json::object();
    if (auto found = index.find("dependencies"); found != index.end() && !found->is_null())
        dependencies = *found;
    if (!dependencies.is_object()) throw Fail(INVALID_DEPENDENCIES);
    ModrinthPackLoader result;
    result.game_version = trim_blanks(member_text(dependencies, "minecraft", INVALID_DEPENDENCIES));
    if (result.game_version.empty())
        throw Fail("Modrinth pack is missing the Minecraft dependency");
    // The order decides when a pack names several loaders: the first key present wins, even with a
    // blank version. The id is then set and `loader_version` stays empty.
    for (const char* id : {"neoforge", "forge", "fabric-loader", "quilt-loader"}) {
        if (!dependencies.contains(id)) continue;
        result.loader_id = id;
        std::string version = trim_blanks(member_text(dependencies, id, INVALID_DEPENDENCIES));
        if (!version.empty()) result.loader_version = version;
        break;
    }
    return result;
}

// Each loader has its own pattern. Game "1.20.1" with loader version "0.15.0" gives
// "fabric-loader-0.15.0-1.20.1", or "1.20.1-forge-0.15.0" for forge; neoforge leaves the game
// version out. No loader, or an unknown one, gives the game version alone. A known loader needs a
// version, as a missing one is formatted as empty text.
std::string ModrinthPackService::build_launch_version(
    const std::optional<std::string>& loader_id, const std::string& mc_version,
    const std::optional<std::string>& loader_version) {
    const std::string id = loader_id.value_or("");
    const std::string version = loader_version.value_or("");
    if (id == "fabric-loader") return fmt::format("fabric-loader-{}-{}", version, mc_version);
    if (id == "quilt-loader") return fmt::format("quilt-loader-{}-{}", version, mc_version);
    if (id == "forge") return fmt::format("{}-forge-{}", mc_version, version);
    if (id == "neoforge") return fmt::format("neoforge-{}", version);
    return mc_version;
}

// Maps the id used in a pack's dependencies to the loader's short name, so "fabric-loader" gives
// "fabric". Ids outside these four give nothing.
std::optional<std::string> ModrinthPackService::loader_key(std::string_view loader_id) {
    if (loader_id == "fabric-loader") return "fabric";
    if (loader_id == "quilt-loader") return "quilt";
    if (loader_id == "forge" || loader_id == "neoforge") return std::string(loader_id);
    return std::nullopt;
}

// Takes the address apart by hand and returns the trimmed text otherwise unchanged. A value that
// is not text goes through its JSON form and fails the scheme test.
std::string ModrinthPackService::validated_download_url(const json& raw) {
    const std::string url = trim_blanks(text_of(raw));
    auto refuse = [&] {
        return Fail(fmt::format("Modrinth pack contains an unsafe download URL: {}", shown(url)));
    };
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos || ascii_lower(url.substr(0, scheme_end)) != "https")
        throw refuse();
    const std::size_t start = scheme_end + 3;
    // The authority ends at the first slash, question mark or hash sign, so a colon or "@" later
    // in the address is not mistaken for part of the host.
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Text before an "@" is user information that can be mistaken for the host, so such addresses
    // are refused whole.
    if (authority.find('@') != std::string::npos) throw refuse();
    std::string host = authority;
    std::string port;
    // A bracketed host may contain colons itself, so the port is looked for after the closing
    // bracket: "[h]:443" gives host "h" and port "443". Only a colon may follow the bracket.
    if (host.starts_with("[")) {
        const std::size_t close = host.find(']');
        if (close == std::string::npos) throw refuse();
        std::string rest = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw refuse();
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) throw refuse();
    // A colon with nothing after it is accepted like a missing port.
    if (!port.empty()) {
        // The order matters: at most five characters, then digits only, keeps `stoi` from throwing
        // or overflowing. "99999" gets as far as the range test and is refused there.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(port) > 65535)
            throw refuse();
    }
    return url;
}

// Zero and negative numbers give nothing, as does a value that is not a whole number, so
// `plan_downloads` refuses an indexed file declared as empty.
std::optional<std::int64_t> ModrinthPackService::normalized_size(const json& raw) {
    auto value = json_whole_number(raw);
    if (value && *value > 0) return value;
    return std::nullopt;
}

namespace {

// A batch's progress in bytes, so that one large file moves the bar while it arrives. Byte
// reports come from the download workers: they are counted under one lock, each file's count
// only ever grows (a retry starts from zero again) and is capped at its declared size, so the
// sum never goes back. Reports closer than a thousandth of the whole are left out.
class WeighedProgress {
public:
    // The callback is kept by reference and must outlive this object. A task without a size weighs
    // nothing, and positions in `_sizes` and `_held` match those in `tasks`.
    WeighedProgress(const std::vector<DownloadTask>& tasks,
                    const ModrinthPackService::ProgressCallback& callback)
        : _callback(callback), _held(tasks.size(), 0) {
        for (const auto& task : tasks) {
            _sizes.push_back(std::max<std::int64_t>(0, task.expected_size.value_or(0)));
            _total += _sizes.back();
        }
    }

    void bytes(std::size_t task, std::int64_t held) {
        // Read without the lock, which is sound because `_held` never changes its length after
        // construction.
        if (!_callback || task >= _held.size()) return;
        std::lock_guard lock(_mutex);
        const std::int64_t now = std::min(held, _sizes[task]);
        // After a retry the count starts low again: a file already counted at 80 bytes ignores
        // reports of 10 and 40 and adds to the sum once it passes 80.
        if (now <= _held[task]) return;
        _done += now - _held[task];
        _held[task] = now;
        // With a total of 5,000,000 bytes, 4,999 new bytes stay silent and 5,000 are reported.
        if ((_done - _reported) * 1000 < _total) return;
        _reported = _done;
        // Called with the lock held, so reports arrive one at a time and in order; a slow callback
        // holds up the workers that are reporting.
        _callback(_done, _total, "");
    }

    // Reports without the threshold, so that the text for a finished file is always passed on.
    void ended(int completed, int count, const std::string& text) {
        if (!_callback) return;
        std::lock_guard lock(_mutex);
        // The last file's final bytes may not have been reported on their own.
        if (completed >= count) _done = _total;
        // The next byte report is measured from here, not from the last one `bytes` made.
        _reported = _done;
        _callback(_done, _total, text);
    }

private:
    const ModrinthPackService::ProgressCallback& _callback;
    std::mutex _mutex;
    std::vector<std::int64_t> _sizes;
    std::vector<std::int64_t> _held;
    std::int64_t _total = 0;
    std::int64_t _done = 0;
    // The value of `_done` at the last report, from which the threshold is measured.
    std::int64_t _reported = 0;
};

}  // namespace

void ModrinthPackService::install_content(const fs::path& mrpack_path, const json& index,
                                          const fs::path& game_path,
                                          const ProgressCallback& progress_callback,
                                          const Step& before_activate, const Step& commit_callback,
                                          const CommitRecord& commit_record) const {
    // Shared by the planners and the record's reader, so folders common to many paths are looked
    // at once.
    Destinations planned(game_path);
    const std::vector<OverrideFile> overrides = plan_overrides(mrpack_path, planned);
    std::vector<IndexedFile> downloads = plan_downloads(index, planned);

    // Each planner checked only its own list. Joining the two finds a path that is both an
    // override and an indexed file, or a file in one that is a folder in the other.
    std::vector<std::string> managed;
    for (const auto& item : overrides) managed.push_back(item.relative_path);
    for (const auto& item : downloads) managed.push_back(item.relative_path);
    require_unique(managed, "managed file");
    std::vector<std::string> replacements = managed;
    // The record is replaced in the same transaction as the files it lists, so it does not get out
    // of step with them.
    replacements.emplace_back(MANAGED_METADATA_PATH);
    require_unique(replacements, "transaction");

    std::set<std::string> listed;
    // Folded, so a file whose name changed only in case is not stale. On a file system that
    // ignores case, removing the old spelling would remove the new file.
    for (const auto& path : managed) listed.insert(case_fold(path));
    std::vector<std::string> stale;
    for (auto& path : read_managed_record(planned)) {
        if (listed.count(case_fold(path))) continue;
        planned.check_safe(path);
        stale.push_back(std::move(path));
    }

    // Starts from the largest size a record may have, as its text is not written yet, and adds the
    // declared sizes: an upper estimate of what staging needs.
    std::int64_t staged_bytes = MAX_MANAGED_METADATA_SIZE;
    for (const auto& item : overrides) staged_bytes += item.size;
    for (const auto& item : downloads) staged_bytes += item.task.expected_size.value_or(0);

    FileTransaction transaction(
        game_path, FileTransactionPlan(std::string(OPERATION), replacements, stale, staged_bytes));
    auto stage = [&](FileTransaction& tx) {
        // The indexed files' staging paths first: the override copy then has the transaction
        // to itself until it ends.
        std::vector<DownloadTask> tasks;
        tasks.reserve(downloads.size());
        for (const auto& item : downloads) {
            // A copy is redirected; `downloads` keeps the final destinations and stays in the same
            // order as `tasks`, which the lookups by position below depend on.
            DownloadTask task = item.task;
            task.destination = tx.stage_path(item.relative_path);
            tasks.push_back(std::move(task));
        }
        // Runs from here on. Until `finish` returns, this thread must not use `tx`.
        OverrideCopy copy(mrpack_path, overrides, tx);
        if (downloads.empty()) {
            copy.finish();
            Logger::info("No Modrinth pack files to download");
        } else {
            Logger::info(
                fmt::format("Starting parallel download of {} Modrinth pack files", tasks.size()));
            auto downloader = _downloader_factory(DOWNLOAD_WORKERS);
            // The callbacks refer to this object, so it has to stay alive until `download_files`
            // returns.
            WeighedProgress progress(tasks, progress_callback);
            DownloadProgressCallback on_ended;
            DownloadBytesCallback on_bytes;
            if (progress_callback) {
                on_ended = [&progress](int completed, int count, const std::string& text) {
                    progress.ended(completed, count, text);
                };
                on_bytes = [&progress](std::size_t task, std::int64_t held, std::int64_t) {
                    progress.bytes(task, held);
                };
            }
            DownloadBatchResult result =
                downloader->download_files(tasks, on_ended, false, false, true, on_bytes);
            // Comes before the results are looked at, so a copy failure takes precedence, and it
            // gives `tx` back to this thread for the record below.
            copy.finish();
            Logger::info(fmt::format("Downloaded {} files, skipped {} existing files, {} failed",
                                     result.success, result.skipped, result.failed));
            // At most five errors go to the log and into the message, however many files failed.
            const std::size_t shown_errors = std::min<std::size_t>(5, result.errors.size());
            for (std::size_t i = 0; i < shown_errors; ++i)
                Logger::warning(fmt::format("Download error: {}", result.errors[i]));
            if (result.failed > 0 || !result.errors.empty()) {
                std::string details;
                for (std::size_t i = 0; i < shown_errors; ++i)
                    details += (i ? "; " : "") + result.errors[i];
                // Covers a batch that counts failures but gives no texts for them.
                if (details.empty()) details = fmt::format("{} files failed", result.failed);
                raise_batch_failure(
                    Fail(fmt::format("Failed to install Modrinth pack files: {}", details)), tasks,
                    [&](std::size_t i) {
                        return fs::path(downloads[i].relative_path).filename().string();
                    });
            }
            for (std::size_t i = 0; i < tasks.size(); ++i)
                verify_staged(tasks[i], downloads[i].relative_path);
        }
        require_unique(managed, "managed metadata");
        const fs::path record = tx.stage_path(MANAGED_METADATA_PATH);
        // Lists the managed files but not the record itself. `read_managed_record` refuses a
        // record whose fields or version differ from these, so the two must be changed together.
        json payload = {{"managed_files", managed}, {"schema_version", MANAGED_METADATA_SCHEMA}};
        // Staged like every other file: activation syncs it with them before it goes live, so
        // its write needs no syncs of its own.
        const std::string text = dump_json(payload, json_formats::modrinth_pack);
        replace_through_temp(
            record, [&](int fd, const fs::path& temp) { write_all(fd, text, temp); },
            ReplaceSync::fast);
        if (!is_plain_file(record))
            throw Fail(fmt::format("Modrinth staged file is missing or unsafe: {}",
                                   record.filename().string()));
    };
    // Each validation looks afresh: the game version's install runs between the two.
    auto validate = [&] {
        // A new object, because `planned` remembers folders as they were before staging. Replaced
        // and stale paths are both checked again.
        Destinations now(game_path);
        for (const auto& path : replacements) now.check_safe(path);
        for (const auto& path : stale) now.check_safe(path);
    };
    // The commit key is built from the index and passed with the callback. `commit_record` matters
    // only in this branch; without a callback it is not passed on.
    if (commit_callback) {
        transaction.execute(stage, validate, before_activate, commit_callback,
                            build_commit_key(COMMIT_NAMESPACE, index), commit_record);
    } else {
        transaction.execute(stage, validate, before_activate);
    }
}

}  // namespace zv
