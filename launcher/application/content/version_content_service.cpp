/*
 * Lists, toggles, backs up and deletes the mods, resource packs and shader packs of a game build,
 * and records which of its files came from Modrinth. Nothing is cached here: state is read from
 * file names ending in ".disabled", from options.txt, from the Iris properties file and from the
 * provenance JSON. A scan turns a folder into JSON items, and the toggle, backup and delete calls
 * take such an item back and act on its "path", "filename" and "enabled" fields. An item therefore
 * has to come from a recent scan, because a stale one names a file that may have moved.
 */
#include "launcher/application/content/version_content_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "launcher/application/content/game_settings_files.h"
#include "launcher/application/content/mod_identity.h"
#include "launcher/application/content/mod_jar.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/domain/version.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "net/parallel.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view DISABLED_SUFFIX = ".disabled";
constexpr std::string_view RESOURCE_PACKS_KEY = "resourcePacks";
constexpr std::string_view INCOMPATIBLE_PACKS_KEY = "incompatibleResourcePacks";

// ICU lowers letters beyond ASCII too, so names such as "Éclair" and "éclair" get the same key.
// The result serves for sorting and comparing and is not written to disk.
std::string lower_text(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower();
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The length is tested first because the subtraction is unsigned: for a text shorter than the
    // tail it would wrap round to a huge offset and substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Name patterns follow the file system's case rules.
bool has_suffix(const std::string& name, std::string_view suffix) {
    // On Windows "Sodium.JAR" matches ".jar", elsewhere it does not. Callers that then cut the
    // suffix do so by length, since its letters may differ in case.
    if (current_platform()->os() == OsKind::windows)
        return ends_with(ascii_lower(name), ascii_lower(suffix));
    return ends_with(name, suffix);
}

// Cuts one suffix at most: "a.jar.disabled" gives "a.jar", and "a.jar" comes back unchanged, so
// callers may pass either form of a name.
std::string without_disabled(std::string_view name) {
    if (ends_with(name, DISABLED_SUFFIX)) name.remove_suffix(DISABLED_SUFFIX.size());
    return std::string(name);
}

// A missing key and a value of another type both give an empty string, so a malformed item does
// not throw here; the file operation that uses the empty path fails instead.
std::string text_member(const json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

fs::path item_path(const json& item) { return fs::path(text_member(item, "path")); }
std::string item_filename(const json& item) { return text_member(item, "filename"); }

// The items in the order of their keys; equal keys keep their order.
VersionContentService::Items sorted_by(VersionContentService::Items items,
                                       const std::function<std::string(const json&)>& key_of) {
    // Sorting pairs of key and index means key_of runs once per item instead of at each
    // comparison, and the JSON values are moved once, after the order is settled. The comparison
    // looks at the key alone, so the stable sort can keep equal keys in their listed order.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key_of(items[i]), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    VersionContentService::Items sorted;
    sorted.reserve(items.size());
    for (const auto& entry : keys) sorted.push_back(std::move(items[entry.second]));
    return sorted;
}
// Mods by their name, else their file name.
VersionContentService::Items sorted_mods(VersionContentService::Items items) {
    return sorted_by(std::move(items), [](const json& item) {
        // A jar whose descriptor could not be read has no "name" member at all, because
        // read_mod_metadata returns an empty object for it. That is the case in which the file
        // name takes over.
        return lower_text(item.contains("name") ? text_member(item, "name") : item_filename(item));
    });
}
// Anything but a boolean true counts as disabled, including a missing member or the string "true".
bool item_enabled(const json& item) {
    auto it = item.find("enabled");
    return it != item.end() && it->is_boolean() && it->get<bool>();
}

// The folder's entries in the order the file system lists them; none when it cannot be read.
std::vector<fs::directory_entry> list_folder(const fs::path& dir) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // An error in mid-walk ends the loop and leaves the entries read so far. The whole list is
    // taken up front because the scans go over it two or three times.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    return entries;
}

// A link at the top of a content folder may lead anywhere (a link to "/" would be summed as a
// folder pack, a jar elsewhere read and hashed): content is never reached through one.
bool is_link(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_symlink(ec);
}

bool is_linked_folder(const fs::path& dir) {
    std::error_code ec;
    // symlink_status looks at the link itself and not at its target. A folder that does not exist
    // is no link, so it passes here and is dealt with by the caller's own directory check.
    return fs::is_symlink(fs::symlink_status(dir, ec));
}

// The same for the folder itself: what lies behind a linked folder is not the build's.
void refuse_linked_folder(const fs::path& dir) {
    if (is_linked_folder(dir)) throw LinkedContentFolderError(dir);
}

bool is_file(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec);
}

// A file gives its own size; a folder gives the sum of the regular files below it, without
// entering linked subfolders, which the iterator does not follow by default. What cannot be read
// adds 0, so the figure is for display and can be too low.
std::int64_t size_of(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_directory(ec)) {
        std::int64_t total = 0;
        for (fs::recursive_directory_iterator
                 it(entry.path(), fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            // A separate error code per file: the loop stops once `ec` is set, so one unreadable
            // file sharing it would cut the whole sum short.
            std::error_code file_ec;
            if (it->is_regular_file(file_ec)) {
                auto size = it->file_size(file_ec);
                if (!file_ec) total += static_cast<std::int64_t>(size);
            }
        }
        return total;
    }
    auto size = entry.file_size(ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Both names are links to one file: what a rename by link and unlink leaves when it is cut
// short between the two.
bool same_file_twice(const fs::path& from, const fs::path& to) {
    struct stat a {
    }, b{};
    // lstat and the regular-file test keep symbolic links out. Equal device and inode numbers then
    // prove that both names lead to one file, so dropping one name loses no data.
    return ::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && S_ISREG(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames without ever replacing what is at `to`: a ".disabled" twin must survive.
void rename_no_replace(const fs::path& from, const fs::path& to) {
    // The kernel tests for the target and renames in one step, so no other process can create `to`
    // in between, as it could after a separate existence check.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const auto finish_interrupted_move = [&] {
        // Reads the errno of the call that has just failed, so nothing may run between that call
        // and this one. Any error but EEXIST returns at once and leaves errno as it was for the
        // tests that follow. Example: a move of "a.jar" to "a.jar.disabled" stopped after the link
        // leaves both names on one inode; the next try gets EEXIST, sees this, and merely removes
        // "a.jar".
        if (errno != EEXIST || !same_file_twice(from, to)) return false;
        if (::unlink(from.c_str()) != 0)
            OsError::raise_errno(from, "rename to '" + to.string() + "'");
        return true;
    };
    if (finish_interrupted_move()) return;
    // These three codes mean that the kernel or file system does not know the call or its flag, so
    // the link method below is tried. Any other error is a real failure of the rename, an existing
    // target included.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        OsError::raise_errno(from, "rename to '" + to.string() + "'");
    // A file system without the flag: a hard link refuses an existing target as well.
    if (::link(from.c_str(), to.c_str()) != 0) {
        // Asked again because on such a file system the first call fails for its flag, and it is
        // link that reports the target left by an interrupted move.
        if (finish_interrupted_move()) return;
        OsError::raise_errno(from, "rename to '" + to.string() + "'");
    }
    if (::unlink(from.c_str()) != 0) {
        // Saved first because the unlink that follows may overwrite errno. That unlink takes the
        // new name back, so a failed move leaves the file under its old name and not under both.
        const int error = errno;
        ::unlink(to.c_str());
        OsError::raise(error, from, "rename to '" + to.string() + "'");
    }
}

void remove_file(const fs::path& path) {
    std::error_code ec;
    // fs::remove returns false without an error when there was nothing to remove. That case is
    // reported as ENOENT, so callers learn that the file was already gone.
    if (!fs::remove(path, ec)) {
        if (ec) OsError::raise(ec, path, "remove");
        OsError::raise(ENOENT, path, "remove");
    }
}

// Takes the folder beside which the file lies: "/g/resourcepacks" gives "/g/options.txt". The path
// must not end in a slash, since parent_path would then strip just the slash and stay inside the
// folder.
fs::path options_file_of(const fs::path& resourcepacks_dir) {
    return resourcepacks_dir.parent_path() / "options.txt";
}

fs::path iris_file_of(const fs::path& shaderpacks_dir) {
    return shaderpacks_dir.parent_path() / "config" /
           std::string(VersionContentService::IRIS_PROPERTIES_FILE);
}

fs::path provenance_file(const fs::path& game_dir) {
    return game_dir / std::string(VersionContentService::METADATA_DIRNAME) /
           std::string(VersionContentService::MODRINTH_METADATA_FILE);
}

// Drops all occurrences of the entry and keeps the order of the rest. The array is written back
// even when the entry was not in it.
void remove_entry(const fs::path& options, std::string_view key, const std::string& entry) {
    auto values = game_settings::read_options_array(options, key);
    std::erase(values, entry);
    game_settings::write_options_array(options, key, values);
}

// Removes a pack: a folder with everything under it and its marker file, else the file.
void delete_pack(const json& item) {
    const fs::path path = item_path(item);
    // Relies on the "_folder" ending that scan_packs gives to the type of folder packs. remove_all
    // does not complain about a folder that is already gone, whereas a missing pack file raises
    // ENOENT.
    if (ends_with(text_member(item, "type"), "_folder")) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) OsError::raise(ec, path, "remove");
        const fs::path marker = path.parent_path() / (item_filename(item) + ".disabled");
        // Tests the marker itself and not what it points to, so a marker that is a dangling link
        // is found and removed too.
        if (fs::exists(fs::symlink_status(marker))) remove_file(marker);
        return;
    }
    remove_file(path);
}

// Key of `file` below the game directory, both resolved; refuses anything outside it.
std::string strict_relative_key(const fs::path& game_dir, const fs::path& file) {
    // lexically_relative compares path text without looking at the disk, so both sides are
    // resolved first. Otherwise two spellings of one folder would give a key that starts with
    // "..". Example: "/g/mods/a.jar" below "/g" gives "mods/a.jar".
    const fs::path root = safe_resolve(game_dir);
    const fs::path target = safe_resolve(file);
    if (!is_strictly_within_lexically(target, root))
        throw InvalidArgument("Modrinth content path is outside the version directory: " +
                              file.string());
    return target.lexically_relative(root).generic_string();
}

// Key of an item's path below the game directory, taken as it is; its bare name outside it.
std::string lexical_key(const fs::path& game_dir, const fs::path& file) {
    // The lenient counterpart of strict_relative_key, for lookups: a stray path yields a key that
    // may find no record, where the strict one throws. The relative path is empty when one side is
    // absolute and the other is not, and starts with ".." when the file lies outside.
    const fs::path relative = file.lexically_relative(game_dir);
    if (relative.empty() || *relative.begin() == "..") return file.filename().string();
    return relative.generic_string();
}

nlohmann::ordered_json read_provenance(const fs::path& file) {
    // A file that cannot be read as a JSON object counts as a record without files, so neither the
    // lookup nor the batch write needs a case of its own for it.
    auto read = read_ordered_json_object(file);
    if (read.status == JsonFileStatus::ok) return std::move(read.value);
    return nlohmann::ordered_json{{"files", nlohmann::ordered_json::object()}};
}

// The transaction's stage folder that a staged output lies in, when it lies in one.
std::optional<fs::path> stage_folder_of(const fs::path& game_dir, const fs::path& output) {
    const fs::path work = safe_resolve(game_dir / std::string(SYNC_WORK_DIRNAME));
    const fs::path resolved = safe_resolve(output);
    // Climbs from the output's folder until it meets one called "stage" that lies exactly two
    // levels below the work folder: for "<work>/t1/stage/config/x.json" it returns
    // "<work>/t1/stage". The loop has to stop at the root, whose parent_path is the root itself.
    for (fs::path dir = resolved.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        if (dir.filename() == "stage" && dir.parent_path().parent_path() == work) return dir;
    }
    return std::nullopt;
}

// A missing key, or a source that is no object, becomes JSON null. Readers therefore find the
// Modrinth members present but null, not absent.
json copied(const json& source, const char* key) {
    if (!source.is_object()) return nullptr;
    auto it = source.find(key);
    return it == source.end() ? json(nullptr) : *it;
}

}  // namespace

VersionContentService::VersionContentService(GameDirectory minecraft_dir, Logger log)
    : _game(std::move(minecraft_dir)), _log(log) {}

// Matches a family name anywhere in the lowered client name, so "Fabric 1.20" counts as "fabric".
// A build without a client matches nothing and gets false.
bool VersionContentService::mods_supported(const Version& build) {
    const std::string client = ascii_lower(build.client().value_or(""));
    if (client == "minecraft") return false;
    for (const char* family : {"fabric", "forge", "neoforge", "quilt", "didezuvivo"})
        if (client.find(family) != std::string::npos) return true;
    return false;
}

// An absolute build path is used as it stands, a relative one is taken below the game directory. A
// missing or empty path gives no directory, and the callers pass that on as an empty result
// instead of throwing.
VersionContentService::Dir VersionContentService::get_version_directory(
    const Version& build) const {
    const std::string text = build.path().value_or("");
    if (text.empty()) return std::nullopt;
    fs::path path(text);
    if (path.is_absolute()) return path;
    return _game.path() / path;
}

VersionContentService::Dir VersionContentService::content_directory(const Version& build,
                                                                    std::string_view name) const {
    auto game = get_version_directory(build);
    if (!game) return std::nullopt;
    fs::path dir = *game / std::string(name);
    // The getters built on this are not pure lookups: they touch the disk, and a failure to make
    // the folder can surface from them.
    ensure_directory(dir);
    return dir;
}

VersionContentService::Dir VersionContentService::get_mods_directory(const Version& build) const {
    return content_directory(build, "mods");
}

VersionContentService::Dir VersionContentService::get_resourcepacks_directory(
    const Version& build) const {
    return content_directory(build, "resourcepacks");
}

VersionContentService::Dir VersionContentService::get_shaderpacks_directory(
    const Version& build) const {
    return content_directory(build, "shaderpacks");
}

// The base class is initialised before the member, so the message is built while `folder` still
// holds its path and the move comes afterwards.
LinkedContentFolderError::LinkedContentFolderError(fs::path folder)
    : InvalidArgument("Content folder cannot be a symbolic link: " + folder.string()),
      _folder(std::move(folder)) {}

// Counts what the scans leave out for being a link, by the same name rules, so a user can be told
// about it. The file and folder tests follow the link, so a dangling one is not counted. Linked
// ".jar.disabled" and ".zip.disabled" files are not counted either. A linked or missing folder
// gives 0 and no exception.
std::size_t VersionContentService::count_linked_content(const Dir& folder,
                                                        std::string_view content_key) const {
    std::error_code ec;
    if (!folder || is_linked_folder(*folder) || !fs::is_directory(*folder, ec)) return 0;
    const bool mods = content_key == "mods";
    std::size_t count = 0;
    for (const auto& entry : list_folder(*folder)) {
        if (!is_link(entry)) continue;
        const std::string name = entry.path().filename().string();
        if (mods) {
            if (is_file(entry) && has_suffix(name, ".jar")) ++count;
        } else if ((is_file(entry) && has_suffix(name, ".zip")) ||
                   (entry.is_directory(ec) && !name.empty() && name.front() != '.')) {
            ++count;
        }
    }
    return count;
}

VersionContentService::Dir VersionContentService::get_backup_directory(const Dir& mods_dir) const {
    if (!mods_dir) return std::nullopt;
    fs::path dir = *mods_dir / ".backups";
    // Comes before ensure_directory so that a link is refused before anything is done behind it.
    // The exception passes through create_backup and restore_backup; has_backup tests for the link
    // beforehand to avoid it.
    refuse_linked_folder(dir);
    ensure_directory(dir);
    return dir;
}

VersionContentService::Item VersionContentService::read_mod_metadata(const fs::path& jar) const {
    ModJarInspection inspection = inspect_mod_jar(jar);
    const ModDescriptor* descriptor = inspection.primary_descriptor();
    if (!descriptor) {
        const std::string reason = inspection.error_kind
                                       ? std::string(to_string(*inspection.error_kind))
                                       : std::string("missing descriptor");
        _log.debug(fmt::format("Failed to read mod metadata from {}: {}", jar.filename().string(),
                               reason));
        // An empty object, so that merging it into an item adds nothing: the mod is still listed,
        // by its file name. One broken jar thus does not fail the whole scan.
        return json::object();
    }
    return json{{"name", descriptor->name.value_or("")},
                {"version", descriptor->version.value_or("")},
                {"description", descriptor->description.value_or("")},
                {"id", descriptor->mod_id}};
}

// Lists enabled jars first, then disabled ones without an enabled twin, in file system order.
// `known` may hand back an earlier item to spare opening the jar; when it is empty, all jars are
// opened. `opened` receives the indexes of the items read from their jar, which hold good until
// the list is sorted.
VersionContentService::Items VersionContentService::read_mods(
    const Dir& mods_dir, const std::function<const Item*(const Item&)>& known,
    std::vector<std::size_t>& opened) const {
    std::error_code ec;
    if (!mods_dir) return {};
    refuse_linked_folder(*mods_dir);
    if (!fs::is_directory(*mods_dir, ec)) return {};
    auto entries = list_folder(*mods_dir);
    std::erase_if(entries, is_link);
    Items items;
    std::set<std::string> enabled_names;
    auto add = [&](const fs::directory_entry& entry, std::string filename, bool enabled) {
        json item{{"filename", std::move(filename)},
                  {"path", entry.path().string()},
                  {"size", size_of(entry)},
                  {"enabled", enabled}};
        // Taken before the jar is read: a write meanwhile makes the next look read it again.
        std::error_code time_ec;
        const auto written = fs::last_write_time(entry.path(), time_ec);
        // When the time cannot be read the member is left out, and refresh_installed_mods then
        // takes the jar for changed and reads it again.
        if (!time_ec)
            item["modified"] = static_cast<std::int64_t>(written.time_since_epoch().count());
        // A copy can keep the size and the write time (cp -p, rsync -t, an unzip), never the
        // file itself nor its change time: those tell another jar put in the same place.
        struct stat file {};
        if (::lstat(entry.path().c_str(), &file) == 0) {
            item["device"] = static_cast<std::uint64_t>(file.st_dev);
            item["inode"] = static_cast<std::uint64_t>(file.st_ino);
            // Seconds and nanoseconds are joined into one count, so two changes within a second
            // still differ: 5 s and 7 ns give 5000000007.
            item["changed"] =
                static_cast<std::int64_t>(file.st_ctim.tv_sec) * 1000000000 + file.st_ctim.tv_nsec;
        }
        // The earlier item is copied whole, with its mod metadata and Modrinth fields, and its
        // index stays out of `opened`.
        if (const Item* same = known ? known(item) : nullptr) {
            items.push_back(*same);
            return;
        }
        item.update(read_mod_metadata(entry.path()));
        // Must come before the push_back: the size at this point is the index that the new item is
        // about to take.
        opened.push_back(items.size());
        items.push_back(std::move(item));
    };
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!is_file(entry) || !has_suffix(name, ".jar")) continue;
        // This pass has to be finished before the disabled one, which looks here for enabled twins
        // whatever order the folder lists them in.
        enabled_names.insert(name);
        add(entry, name, true);
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!is_file(entry) || !has_suffix(name, ".jar.disabled")) continue;
        // The item shows "a.jar" as its filename while its path keeps "a.jar.disabled". The name
        // thus stays the same across toggles, and the path says which file to rename.
        std::string base = name.substr(0, name.size() - DISABLED_SUFFIX.size());
        if (enabled_names.count(base)) continue;  // the enabled twin is the one shown
        add(entry, std::move(base), false);
    }
    return items;
}

VersionContentService::Items VersionContentService::scan_installed_mods(const Dir& mods_dir) const {
    std::vector<std::size_t> opened;
    return sorted_mods(read_mods(mods_dir, {}, opened));
}

// Rescans the folder but opens and hashes just the jars that are new or differ from `earlier`. For
// the others the earlier item is reused, Modrinth fields included.
VersionContentService::Items VersionContentService::refresh_installed_mods(
    const Version& build, const Dir& mods_dir, const Items& earlier) const {
    std::map<std::string, const Item*, std::less<>> by_path;
    // The map points into `earlier`, so that list must stay unchanged until read_mods returns. If
    // a path occurs twice, emplace keeps the first item.
    for (const auto& item : earlier) by_path.emplace(text_member(item, "path"), &item);
    auto known = [&by_path](const Item& listed) -> const Item* {
        auto found = by_path.find(text_member(listed, "path"));
        // Without both stamps a jar cannot be proven the same. The test also protects the loop
        // below: "device" and "inode" are set together with "changed", and operator[] on a const
        // object must not be asked for a missing key.
        if (found == by_path.end() || !listed.contains("modified") || !listed.contains("changed"))
            return nullptr;
        const Item& item = *found->second;
        for (const char* key :
             {"size", "modified", "device", "inode", "changed", "enabled", "filename"}) {
            // A key that the earlier item lacks reads as null, which differs from the listed
            // value, so the jar is read again.
            if (item.value(key, json()) != listed[key]) return nullptr;
        }
        return &item;
    };
    std::vector<std::size_t> opened;
    Items items = read_mods(mods_dir, known, opened);
    Items fresh;
    fresh.reserve(opened.size());
    // The opened items are moved out, given their metadata and moved back by the same indexes.
    // This works because apply_modrinth_metadata neither reorders nor drops items. Sorting has to
    // wait until after that, since it would make the indexes wrong.
    for (std::size_t at : opened) fresh.push_back(std::move(items[at]));
    apply_modrinth_metadata(build, fresh);
    for (std::size_t k = 0; k < opened.size(); ++k) items[opened[k]] = std::move(fresh[k]);
    return sorted_mods(std::move(items));
}

// Lists zips, then disabled zips without an enabled twin, then folders. `enabled` is asked for
// zips and folders under their plain name, since their state lies in a settings file; a
// ".zip.disabled" file is off by its name and the callback is not asked.
VersionContentService::Items VersionContentService::scan_packs(
    const Dir& folder, std::string_view kind, bool toggle_supported,
    const std::function<bool(const std::string&, bool)>& enabled) const {
    std::error_code ec;
    if (!folder) return {};
    refuse_linked_folder(*folder);
    if (!fs::is_directory(*folder, ec)) return {};
    auto entries = list_folder(*folder);
    std::erase_if(entries, is_link);
    Items items;
    std::set<std::string> file_names;
    auto add = [&](const fs::directory_entry& entry, std::string filename, bool is_folder,
                   std::optional<bool> state) {
        // Settled before the item is built, because building it moves `filename` away.
        const bool on = state ? *state : enabled(filename, is_folder);
        items.push_back(json{{"filename", std::move(filename)},
                             {"path", entry.path().string()},
                             {"size", size_of(entry)},
                             {"enabled", on},
                             {"type", std::string(kind) + (is_folder ? "_folder" : "")},
                             {"content_type", std::string(kind)},
                             {"toggle_supported", toggle_supported}});
    };
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!is_file(entry) || !has_suffix(name, ".zip")) continue;
        file_names.insert(name);
        add(entry, name, false, std::nullopt);
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!is_file(entry) || !has_suffix(name, ".zip.disabled")) continue;
        std::string base = name.substr(0, name.size() - DISABLED_SUFFIX.size());
        if (file_names.count(base)) continue;
        add(entry, std::move(base), false, false);
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Folders with a leading dot are passed over as hidden, so they are neither shown nor
        // offered for deletion.
        if (!entry.is_directory(ec) || name.empty() || name.front() == '.') continue;
        add(entry, name, true, std::nullopt);
    }
    return sorted_by(std::move(items),
                     [](const json& item) { return lower_text(item_filename(item)); });
}

VersionContentService::Items VersionContentService::scan_installed_resourcepacks(
    const Dir& resourcepacks_dir) const {
    // Has to come before options_file_of, which dereferences the folder. A pack "x.zip" is on when
    // the resourcePacks array holds "file/x.zip"; its place in the array does not matter here.
    if (!resourcepacks_dir) return {};
    const auto active =
        game_settings::read_options_array(options_file_of(*resourcepacks_dir), RESOURCE_PACKS_KEY);
    const std::set<std::string> on(active.begin(), active.end());
    return scan_packs(
        resourcepacks_dir, "resourcepack", true,
        [&](const std::string& filename, bool) { return on.count("file/" + filename); });
}

VersionContentService::Items VersionContentService::scan_installed_shaderpacks(
    const Dir& shaderpacks_dir, const Dir& mods_dir) const {
    if (!shaderpacks_dir) return {};
    const fs::path mods = mods_dir ? *mods_dir : shaderpacks_dir->parent_path() / "mods";
    // Without Iris there is no settings file to switch, so the packs are still listed, but as off
    // and with "toggle_supported" false.
    if (!has_iris_mod(mods))
        return scan_packs(shaderpacks_dir, "shaderpack", false,
                          [](const std::string&, bool) { return false; });
    const auto settings = game_settings::read_properties(iris_file_of(*shaderpacks_dir));
    auto value = [&](const char* key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : trim_blanks(it->second);
    };
    // Two settings decide: the shaders must be on and the pack must be the named one. At most one
    // pack is therefore enabled, and with enableShaders=false none is, even if shaderPack names
    // one.
    const bool shaders_on = lower_text(value("enableShaders")) == "true";
    const std::string active = value("shaderPack");
    return scan_packs(shaderpacks_dir, "shaderpack", true, [&](const std::string& filename, bool) {
        return shaders_on && active == filename;
    });
}

bool VersionContentService::has_iris_mod(const Dir& mods_dir) const {
    std::error_code ec;
    if (!mods_dir || is_linked_folder(*mods_dir) || !fs::is_directory(*mods_dir, ec)) return false;
    for (const auto& entry : list_folder(*mods_dir)) {
        const std::string name = entry.path().filename().string();
        if (is_link(entry) || !is_file(entry) || !has_suffix(name, ".jar")) continue;
        const std::string lower = lower_text(name);
        // The file name is tried first because it costs no jar read: "iris-1.7.jar" matches by its
        // start, "my-iris-shaders.jar" by its middle. Other jars are opened until a descriptor
        // matches. Disabled jars do not end in ".jar" and so do not count.
        if (lower.rfind("iris", 0) == 0 || lower.find("iris-shaders") != std::string::npos)
            return true;
        const ModJarInspection inspection = inspect_mod_jar(entry.path());
        if (const ModDescriptor* descriptor = inspection.primary_descriptor()) {
            if (lower_text(descriptor->mod_id) == "iris") return true;
            if (descriptor->name && lower_text(*descriptor->name).rfind("iris shaders", 0) == 0)
                return true;
        }
    }
    return false;
}

// Changes the items in place and returns the same list. Recorded fields are copied first, then the
// files with a usable hash are checked in parallel. Items without a record are left as they are.
VersionContentService::Items& VersionContentService::apply_modrinth_metadata(const Version& build,
                                                                             Items& items) const {
    const auto game = get_version_directory(build);
    if (!game) return items;
    const auto document = read_provenance(provenance_file(*game));
    auto files = document.find("files");
    if (files == document.end() || !files->is_object()) return items;

    struct Check {
        std::size_t index;
        FileHash hash;
        fs::path path;
    };
    std::vector<Check> checks;
    for (std::size_t i = 0; i < items.size(); ++i) {
        json& item = items[i];
        const fs::path path = item_path(item);
        const std::string key = lexical_key(*game, path);
        const nlohmann::ordered_json* record = nullptr;
        // The second candidate finds a mod that was switched off after it was recorded: toggling
        // renames "mods/a.jar" to "mods/a.jar.disabled" but leaves the record under "mods/a.jar".
        for (const std::string& candidate : {key, without_disabled(key)}) {
            auto found = files->find(candidate);
            if (found != files->end() && found->is_object()) {
                record = &*found;
                break;
            }
        }
        if (!record) continue;
        const json fields = json(*record);
        item["modrinth_project_id"] = copied(fields, "project_id");
        item["modrinth_project_slug"] = copied(fields, "project_slug");
        item["modrinth_project_title"] = copied(fields, "project_title");
        item["modrinth_version_id"] = copied(fields, "version_id");
        item["modrinth_version_number"] = copied(fields, "version_number");
        // Set before the early exits below, so a record without a valid hash keeps false; the flag
        // turns true just for files whose content was checked.
        item["modrinth_provenance_authoritative"] = false;
        const json algorithm = copied(fields, "hash_algorithm");
        const json digest = copied(fields, "file_hash");
        if (!algorithm.is_string() || !digest.is_string()) continue;
        auto hash = normalize_file_hash(algorithm.get<std::string>(), digest.get<std::string>());
        if (!hash) continue;
        item["modrinth_hash_algorithm"] = hash->algorithm;
        item["modrinth_file_hash"] = hash->digest;
        checks.push_back({i, std::move(*hash), path});
    }

    // Every recorded file is hashed now, so one changed outside the launcher loses its flag.
    std::vector<char> verified(checks.size(), 0);
    // hardware_concurrency may return 0 when it does not know, which becomes 1 worker; a machine
    // with 16 threads gets 8.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    net::run_parallel(
        checks.size(), workers,
        [&](std::size_t k) {
            thread_local std::unique_ptr<char[]> buffer;
            // One buffer per thread, kept from file to file, so a long list does not allocate anew
            // for each hash. It is left uninitialised, as hashing overwrites it.
            if (!buffer) buffer.reset(new char[DEFAULT_FILE_HASH_CHUNK_SIZE]);
            // Each call writes its own slot. The vector holds char because vector<bool> packs
            // neighbouring flags into shared words, and writing those from several threads would
            // be a data race.
            verified[k] = verify_file_hash(
                checks[k].path, checks[k].hash,
                std::span<char>(buffer.get(),
                                static_cast<std::size_t>(DEFAULT_FILE_HASH_CHUNK_SIZE)));
        },
        [](std::size_t, std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    // The JSON items are touched after the parallel part has returned, on this thread alone. If
    // that part throws, the flags keep the false set above.
    for (std::size_t k = 0; k < checks.size(); ++k)
        items[checks[k].index]["modrinth_provenance_authoritative"] = verified[k] != 0;
    return items;
}

// Reads the record, applies removals and additions in memory and writes once at the end, so a path
// or hash that is refused leaves the file on disk as it was. The path returned is that of the
// provenance file even when the data went to `output_path`.
std::optional<fs::path> VersionContentService::write_modrinth_content_batch(
    const Version& build, const std::vector<ModrinthContentRecord>& records,
    const std::vector<fs::path>& removed_paths, const std::optional<fs::path>& output_path) const {
    const auto game = get_version_directory(build);
    if (!game) return std::nullopt;
    const fs::path provenance = provenance_file(*game);
    nlohmann::ordered_json document = read_provenance(provenance);
    if (!document.contains("files") || !document["files"].is_object())
        document["files"] = nlohmann::ordered_json::object();
    document["schema_version"] = MODRINTH_METADATA_SCHEMA_VERSION;
    nlohmann::ordered_json& files = document["files"];

    // Removals come before additions: when an update replaces a file at the same path, the new
    // record must be the one that stays.
    for (const auto& removed : removed_paths) {
        const std::string key = strict_relative_key(*game, removed);
        files.erase(key);
        // A disabled file may have been recorded under its enabled name, so both keys go.
        if (ends_with(key, DISABLED_SUFFIX)) files.erase(without_disabled(key));
    }

    const auto stage = output_path ? stage_folder_of(*game, *output_path) : std::nullopt;
    for (const auto& record : records) {
        const std::string key = strict_relative_key(*game, record.file_path);
        nlohmann::ordered_json entry;
        entry["content_key"] = record.content_key;
        entry["filename"] = record.install_file.filename;
        json project_id = copied(record.project, "project_id");
        // Accepts two shapes of project object: the identifier under "project_id", or else under
        // "id".
        if (project_id.is_null()) project_id = copied(record.project, "id");
        entry["project_id"] = project_id;
        entry["project_slug"] = copied(record.project, "slug");
        entry["project_title"] = copied(record.project, "title");
        entry["version_id"] = copied(record.version, "id");
        entry["version_number"] = copied(record.version, "version_number");
        const ModInstallFile& file = record.install_file;
        // One of the two fields is enough to demand a valid pair, so a half-filled hash is an
        // error. With both empty the file is recorded without a hash, and apply_modrinth_metadata
        // will not mark it authoritative.
        if (!file.hash_algorithm.empty() || !file.file_hash.empty()) {
            auto hash = normalize_file_hash(file.hash_algorithm, file.file_hash);
            if (!hash) throw InvalidArgument("Modrinth install file has an invalid content hash");
            fs::path hashed = record.file_path;
            if (stage) {
                // A file staged by the caller's transaction is checked where it waits.
                fs::path staged = *stage / fs::path(key);
                std::error_code ec;
                // With key "mods/a.jar" the staged file is "<stage>/mods/a.jar". If it is not
                // there, the file at its final path is checked instead.
                if (fs::is_regular_file(staged, ec)) hashed = staged;
            }
            if (!verify_file_hash(hashed, hash->algorithm, hash->digest))
                throw InvalidArgument("Installed Modrinth content hash does not match: " + key);
            entry["hash_algorithm"] = hash->algorithm;
            entry["file_hash"] = hash->digest;
        }
        files[key] = std::move(entry);
    }

    // With `output_path` given, the live provenance file is left alone, and putting the new one in
    // its place is up to the caller.
    atomic_write_json(output_path.value_or(provenance), document, json_formats::modrinth_content);
    return provenance;
}

// Returns the new state but leaves the item as it was, so its path and "enabled" are out of date
// after a rename and the folder must be scanned again before the item is reused. An existing file
// under the target name makes the rename throw.
bool VersionContentService::toggle_mod(Item& item) const {
    const fs::path path = item_path(item);
    if (item_enabled(item)) {
        rename_no_replace(path, fs::path(path.string() + std::string(DISABLED_SUFFIX)));
        return false;
    }
    // An item marked disabled whose path lacks the suffix needs no rename and simply reports true.
    if (ends_with(path.string(), DISABLED_SUFFIX))
        rename_no_replace(path, fs::path(without_disabled(path.string())));
    return true;
}

bool VersionContentService::has_backup(const Dir& mods_dir, std::string_view filename) const {
    // Asked while cards are drawn: a linked backup folder holds no backup of this build's.
    if (mods_dir && is_linked_folder(*mods_dir / ".backups")) return false;
    auto dir = get_backup_directory(mods_dir);
    if (!dir) return false;
    std::error_code ec;
    // Backups are named after the enabled form: "a.jar" and "a.jar.disabled" both use
    // "a.jar.backup", so toggling a mod does not part it from its backup.
    return fs::exists(*dir / (without_disabled(filename) + ".backup"), ec);
}

// False means that there is no mods folder; a linked backup folder throws instead.
bool VersionContentService::create_backup(const Dir& mods_dir, const Item& item) const {
    auto dir = get_backup_directory(mods_dir);
    if (!dir) return false;
    const std::string filename = without_disabled(item_filename(item));
    // An earlier copy killed half-way left its temporary file beside the backup.
    remove_temporaries_beside({*dir / (filename + ".backup")});
    atomic_copy_file(item_path(item), *dir / (filename + ".backup"));
    _log.info("Backup created for " + filename);
    return true;
}

void VersionContentService::restore_backup(const Dir& mods_dir, const Item& item) const {
    auto dir = get_backup_directory(mods_dir);
    if (!dir) throw FileNotFoundError(ENOENT, {}, "Backup directory is not available");
    const fs::path backup = *dir / (without_disabled(item_filename(item)) + ".backup");
    std::error_code ec;
    // Checked before the mod is touched, so a missing backup leaves the installed jar alone.
    if (!fs::is_regular_file(backup, ec))
        throw FileNotFoundError(ENOENT, backup, "Backup file was not found");
    remove_temporaries_beside({item_path(item)});
    // Copies to the item's current path, so a disabled mod is restored under its ".disabled" name
    // and stays off. The backup itself is kept.
    atomic_copy_file(backup, item_path(item));
}

// Removes the jar alone. Its backup stays, and its provenance record goes when the path is passed
// as removed to write_modrinth_content_batch.
void VersionContentService::delete_mod(const Item& item) { remove_file(item_path(item)); }

bool VersionContentService::toggle_resourcepack(const Dir& resourcepacks_dir, Item& item) const {
    if (!resourcepacks_dir)
        throw FileNotFoundError(ENOENT, {}, "Content directory is not available");
    const fs::path path = item_path(item);
    const std::string filename = item_filename(item);
    // A pack switched off by its name first gets its plain name back, since the entry in
    // options.txt refers to that name. The item's path is updated so that later calls with the
    // same item find the file.
    if (ends_with(path.string(), DISABLED_SUFFIX)) {
        const fs::path target = *resourcepacks_dir / filename;
        rename_no_replace(path, target);
        item["path"] = target.string();
    }
    const fs::path options = options_file_of(*resourcepacks_dir);
    remove_temporaries_beside({options});
    const std::string entry = "file/" + filename;
    auto active = game_settings::read_options_array(options, RESOURCE_PACKS_KEY);
    // The current state is read from options.txt and not from the item, so a change made there
    // since the scan is respected.
    if (std::find(active.begin(), active.end(), entry) != active.end()) {
        remove_entry(options, RESOURCE_PACKS_KEY, entry);
        // The entry leaves both arrays, so no mention of the pack stays behind in the incompatible
        // list.
        remove_entry(options, INCOMPATIBLE_PACKS_KEY, entry);
        return false;
    }
    active.push_back(entry);
    game_settings::write_options_array(options, RESOURCE_PACKS_KEY, active);
    return true;
}

bool VersionContentService::toggle_shaderpack(const Dir& shaderpacks_dir, const Item& item) const {
    if (!shaderpacks_dir) throw FileNotFoundError(ENOENT, {}, "Content directory is not available");
    const fs::path settings = iris_file_of(*shaderpacks_dir);
    if (item_enabled(item)) {
        // Switching off leaves shaderPack as it is. Switching on sets both keys, which also
        // replaces whichever pack was active: with "a.zip" on, toggling "b.zip" turns "a.zip" off.
        game_settings::write_properties(settings, {{"enableShaders", "false"}});
        return false;
    }
    game_settings::write_properties(
        settings, {{"enableShaders", "true"}, {"shaderPack", item_filename(item)}});
    return true;
}

void VersionContentService::delete_resourcepack(const Dir& resourcepacks_dir,
                                                const Item& item) const {
    if (resourcepacks_dir) {
        const fs::path options = options_file_of(*resourcepacks_dir);
        const std::string entry = "file/" + item_filename(item);
        // The settings are cleaned before the files go: if the deletion then fails, the pack is
        // merely off, whereas the other order could leave an entry for a pack that no longer
        // exists.
        remove_entry(options, RESOURCE_PACKS_KEY, entry);
        remove_entry(options, INCOMPATIBLE_PACKS_KEY, entry);
    }
    delete_pack(item);
}

void VersionContentService::delete_shaderpack(const Dir& shaderpacks_dir, const Item& item) const {
    // Shaders are switched off just when the deleted pack is the active one; otherwise removing an
    // unused pack would turn off another that is in use.
    if (shaderpacks_dir && item_enabled(item))
        game_settings::write_properties(iris_file_of(*shaderpacks_dir),
                                        {{"enableShaders", "false"}});
    delete_pack(item);
}

}  // namespace zv
