/*
 * Brings a game folder in line with the files a DidezUvivo service lists for a version.
 * download_pack_files() fetches a given list in one go, while prepare() compares the service's
 * list with the disk and returns a plan of downloads and stale files, which apply() carries out.
 * In both cases make_task() turns entries into download tasks, two tasks for the same destination
 * are refused, and the bytes go to the staging places of a FileTransaction, whose staging step
 * throws when a download fails. The sync journal under the root links the runs: when it needs
 * repair, prepare() plans all managed files again without the skip check.
 */
#include "launcher/application/packs/didezuvivo_content.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/json_text.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/text.h"
#include "launcher/application/foundation/download_preflight.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/application/packs/didezuvivo_payload_service.h"
#include "launcher/case_fold.h"
#include "launcher/core/download/batch_failure.h"
#include "launcher/platform/logger.h"
#include "launcher/service_json.h"
#include "net/file_check.h"
#include "net/parallel.h"

namespace zv {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using service_json::as_text;
using service_json::member;

namespace {

// Members whose text is itself a directory path; explicit_scope() takes the first one that is not
// blank, in this order.
constexpr std::array<std::string_view, 6> SCOPE_KEYS = {"force_update_scope", "forceUpdateScope",
                                                        "sync_root",          "syncRoot",
                                                        "sync_directory",     "syncDirectory"};
// Members read as flags: a true one points at the entry's own folder. Non-blank text in
// force_update_directory is read as a path before its turn as a flag comes.
constexpr std::array<std::string_view, 4> DIRECTORY_KEYS = {
    "force_update_directory", "forceUpdateDirectory", "force_update_folder", "forceUpdateFolder"};
constexpr std::array<std::string_view, 4> FORCE_KEYS = {"force_update", "forceUpdate",
                                                        "force_update_locked", "forceUpdateLocked"};

// Forwards the content interface to a real client, so that the install code depends on the
// interface alone. The shared pointer keeps the client alive as long as the adapter.
class ApiContent final : public DidezUvivoContentAPI {
public:
    explicit ApiContent(std::shared_ptr<const DidezUvivoAPI> api) : _api(std::move(api)) {}
    Shared get_force_update_manifest(std::string_view key,
                                     bool include_directory_files) const override {
        return _api->get_force_update_manifest(key, include_directory_files);
    }
    Shared get_version_files(std::string_view key) const override {
        return _api->get_version_files(key);
    }
    std::string relative_path(const Json& entry) const override {
        return DidezUvivoAPI::relative_path(entry);
    }
    ExpectedHash expected_hash(const Json& entry) const override {
        return DidezUvivoAPI::expected_hash(entry);
    }
    bool is_mod_file(const Json& entry) const override { return _api->is_mod_file(entry); }

private:
    std::shared_ptr<const DidezUvivoAPI> _api;
};

bool truthy_member(const Json& entry, std::string_view key) {
    return entry.is_object() && entry.contains(std::string(key)) &&
           DidezUvivoPayloadService::truthy(member(entry, key));
}

bool non_blank_text(const Json& value) {
    return value.is_string() && !trim_blanks(value.get_ref<const std::string&>()).empty();
}

// "mods/sub/a.jar" gives "mods/sub"; a path without a slash gives empty text.
std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The slash after the prefix is checked as well, so "mods/a.jar" is under "mods" but "mods2/a.jar"
// is not, and neither is "mods" itself.
bool under_directory(const std::string& path, const std::string& directory) {
    return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
           path[directory.size()] == '/';
}

// Zero and negative sizes count as unknown, so that no download is held to them.
std::optional<std::int64_t> expected_size(const Json& value) {
    auto size = json_whole_number(value);
    if (size && *size > 0) return size;
    return std::nullopt;
}

// What planning needs of one entry of the service's list.
struct EntryFacts {
    // Points into the `entries` array of prepare(), which must outlive these facts and must not
    // grow while they are in use.
    const Json* entry = nullptr;
    std::optional<std::string> path;  // safe relative path
    std::optional<std::string> folder;
    bool forced = false;
    bool locked = false;
    bool downloadable = false;
    // Set by the mere presence of a force, scope or directory key: an entry with "force_update":
    // false has it too.
    bool force_metadata = false;
};

// The entry's folder: its safe "path", else the folder of its safe relative path.
std::optional<std::string> entry_folder(const Json& entry,
                                        const std::optional<std::string>& relative) {
    const Json& folder = member(entry, "path");
    if (!folder.is_null()) {
        if (auto safe = didezuvivo_safe_path(folder, false)) return safe;
    }
    // A file directly in the root yields no folder, so it cannot turn the whole root into a
    // managed directory.
    if (relative && relative->find('/') != std::string::npos) return parent_of(*relative);
    return std::nullopt;
}

// The directory an entry asks to have managed, or nothing. The signs are tried from the plainest
// to the weakest: a path in text, a flag, a sync_scope of "directory", a folder type, a trailing
// slash on a forced entry, and last a forced entry with no download address. The first sign that
// applies decides, even if its path is then refused and nothing is returned.
std::optional<std::string> explicit_scope(const EntryFacts& facts) {
    const Json& entry = *facts.entry;
    for (std::string_view key : SCOPE_KEYS) {
        const Json& value = member(entry, key);
        if (non_blank_text(value)) return didezuvivo_safe_path(value);
    }
    {
        const Json& first = member(entry, "force_update_directory");
        const bool first_given = !first.is_null() && !(first.is_string() && first.empty());
        const Json& value = first_given ? first : member(entry, "forceUpdateDirectory");
        if (non_blank_text(value)) return didezuvivo_safe_path(value);
    }
    for (std::string_view key : DIRECTORY_KEYS)
        if (truthy_member(entry, key)) return facts.folder;
    if (ascii_lower(trim_blanks(as_text(member(entry, "sync_scope")))) == "directory")
        return facts.folder;
    const std::string type = ascii_lower(trim_blanks(as_text(member(entry, "type"))));
    // Such an entry is the directory itself, so its own path goes before the folder it sits in.
    if (type == "dir" || type == "folder" || type == "directory")
        return facts.path ? facts.path : facts.folder;
    std::string raw = trim_blanks(as_text(member(entry, "relative_path")));
    // Done before the trailing slash is looked for, so that "mods\" counts as a folder the same
    // way "mods/" does.
    std::replace(raw.begin(), raw.end(), '\\', '/');
    if (!raw.empty() && raw.back() == '/' && facts.forced) return didezuvivo_safe_path(Json(raw));
    if (!facts.downloadable && facts.forced) return facts.path ? facts.path : facts.folder;
    return std::nullopt;
}

// The managed path of a destination under the resolved root.
std::string managed_path_of(const fs::path& destination, const fs::path& root) {
    fs::path relative = destination.lexically_relative(root);
    std::string text = relative.generic_string();
    // The root itself comes out as ".", a place outside it begins with "..", and an empty path
    // means that no relative form exists, as between two Windows drives. The test is on the
    // leading text, so a first folder whose name merely begins with two dots is refused too.
    if (relative.empty() || text == "." || text.rfind("..", 0) == 0 || relative.is_absolute())
        throw DidezUvivoContentError("DidezUvivo synchronization contains an unsafe destination");
    return text;
}

// Keeps the order of the tasks: paths[i] belongs to tasks[i], and staged_tasks() and the failure
// messages rely on that.
std::vector<std::string> managed_paths(const std::vector<DownloadTask>& tasks,
                                       const fs::path& root) {
    std::vector<std::string> paths;
    std::set<std::string> folded;
    for (const DownloadTask& task : tasks) {
        std::string path = managed_path_of(task.destination, root);
        // Compared case-folded, so "mods/A.jar" and "mods/a.jar" clash: on a file system that
        // ignores case they would be one file, and one download would overwrite the other.
        if (!folded.insert(case_fold(path)).second)
            throw DidezUvivoContentError(
                "DidezUvivo synchronization contains duplicate destinations");
        paths.push_back(std::move(path));
    }
    return paths;
}

// A lower bound: a task with no known size adds nothing.
std::int64_t staged_bytes(const std::vector<DownloadTask>& tasks) {
    std::int64_t total = 0;
    for (const DownloadTask& task : tasks) total += task.expected_size.value_or(0);
    return total;
}

// The tasks once more, each aimed at its staged place in the transaction.
std::vector<DownloadTask> staged_tasks(const std::vector<DownloadTask>& tasks,
                                       const std::vector<std::string>& paths,
                                       FileTransaction& transaction) {
    std::vector<DownloadTask> staged;
    staged.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Works on a copy, so the caller's tasks keep their final destinations. The outcome fields
        // are cleared below, so the copy starts as a task that has not run.
        DownloadTask task = tasks[i];
        task.destination = transaction.stage_path(paths[i]);
        task.downloaded = false;
        task.error.reset();
        staged.push_back(std::move(task));
    }
    return staged;
}

// A directory below the root, resolved, or nothing (logged) when it is the root or leaves it.
std::optional<fs::path> managed_directory_path(const fs::path& root, const std::string& directory) {
    fs::path resolved = safe_resolve(root / fs::path(directory));
    // The root itself is refused as well: as a managed directory it would expose the whole build
    // to the search for stale files.
    if (resolved == root || !is_within(resolved, root)) {
        Logger::warning(
            fmt::format("Skipping unsafe DidezUvivo sync directory from API: {}", directory));
        return std::nullopt;
    }
    return resolved;
}

// Removes the empty folders below `directory`, deepest first; the player's stay.
void remove_empty_folders(const fs::path& root, const fs::path& directory) {
    // Collected first and removed after the walk, so that the iterator does not run over folders
    // that are vanishing under it.
    std::vector<fs::path> folders;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(directory, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code status_ec;
        // A link to a folder is passed over: it is not a folder of the pack to tidy up, and what
        // it points to may lie elsewhere.
        if (!it->is_directory(status_ec) || it->is_symlink(status_ec)) continue;
        if (is_player_path(it->path().lexically_relative(root).generic_string())) {
            // `continue` alone would still let the iterator walk down into the player's folder.
            it.disable_recursion_pending();
            continue;
        }
        folders.push_back(it->path());
    }
    // A deeper path has more parts, so "mods/a/b" is handled before "mods/a", and a parent that
    // held nothing but empty folders is empty by its own turn. `directory` itself is not in the
    // list and stays.
    std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& folder : folders) {
        std::error_code remove_ec;
        if (fs::is_empty(folder, remove_ec) && !remove_ec) fs::remove(folder, remove_ec);
    }
}

}  // namespace

std::shared_ptr<DidezUvivoContentAPI> make_content_api(std::shared_ptr<const DidezUvivoAPI> api) {
    return std::make_shared<ApiContent>(std::move(api));
}

DidezUvivoContentInstall::DidezUvivoContentInstall(std::shared_ptr<const DidezUvivoContentAPI> api,
                                                   DownloaderFactory downloader_factory,
                                                   int max_workers)
    : _api(std::move(api)),
      _downloader_factory(std::move(downloader_factory)),
      _max_workers(std::max(1, max_workers)) {
    // The members are tested, not the parameters, which have been moved from by now.
    if (!_api) throw InvalidArgument("DidezUvivo content needs a service client");
    if (!_downloader_factory) throw InvalidArgument("DidezUvivo content needs a downloader");
}

DidezUvivoContentInstall::DownloaderFactory DidezUvivoContentInstall::default_downloader_factory(
    std::shared_ptr<const net::HttpClient> http) {
    // The closure shares ownership of the HTTP client, so the factory may outlive the caller's own
    // pointer; each call makes a new downloader over that same client.
    return [http = std::move(http)](int workers) {
        return std::make_unique<AsyncDownloader>(http, download_storage_check(), workers);
    };
}

bool DidezUvivoContentInstall::needs_recovery(const fs::path& root) const {
    return FileSyncJournal(root).needs_repair();
}

// Returns false without touching anything when the journal needs no repair; otherwise the answer
// is that of the journal's own recovery.
bool DidezUvivoContentInstall::recover(const fs::path& root) const {
    FileSyncJournal journal(root);
    if (!journal.needs_repair()) return false;
    return journal.recover();
}

// Only reads the journal. No journal, no status, or a status that is not text all give false; case
// and outer blanks in the status do not matter.
bool DidezUvivoContentInstall::commit_recovery_pending(const fs::path& root) const {
    auto journal = FileSyncJournal(root).read();
    if (!journal) return false;
    auto status = journal->find("status");
    if (status == journal->end() || !status->is_string()) return false;
    return ascii_lower(trim_blanks(status->get<std::string>())) == "committing";
}

namespace {

// The download task of an entry, or nothing (an unsafe destination is logged).
std::optional<DownloadTask> make_task(const DidezUvivoContentAPI& api, const Json& entry,
                                      const fs::path& root) {
    std::string url = trim_blanks(as_text(member(entry, "download_url")));
    if (url.empty()) return std::nullopt;
    std::string relative_text = api.relative_path(entry);
    auto relative = didezuvivo_safe_path(Json(relative_text));
    if (!relative) return std::nullopt;
    // The player's worlds, screenshots and logs are never written over, whatever the service
    // lists.
    if (is_player_path(*relative)) {
        // Logged and left out, not thrown: one such entry does not stop the rest of the list.
        Logger::warning(fmt::format(
            "Skipping DidezUvivo destination that holds the player's files: {}", *relative));
        return std::nullopt;
    }
    // The path text has passed its own check; this second one looks at the resolved place, which
    // must lie below the root and not be the root itself. `root` is expected to be resolved
    // already, since the two are compared directly.
    fs::path destination = safe_resolve(root / fs::path(*relative));
    if (destination == root || !is_within(destination, root)) {
        Logger::warning(
            fmt::format("Skipping unsafe DidezUvivo destination from API: {}", *relative));
        return std::nullopt;
    }
    ExpectedHash hash = api.expected_hash(entry);
    return DownloadTask(as_text(member(entry, "download_url")), destination,
                        expected_size(member(entry, "size")), hash.digest, hash.algorithm,
                        *relative);
}

}  // namespace

// Fetches all usable entries of the list, whether or not the files are on disk already, and
// removes nothing. Entries without an address or with a refused path are left out; one failed
// download makes the whole call throw.
void DidezUvivoContentInstall::download_pack_files(const fs::path& root, const Json& files,
                                                   const Progress& progress) const {
    ensure_directory(root);
    // Resolved once the folder exists, and used from here on by make_task(), managed_paths() and
    // the transaction, which all need the same form of the root.
    const fs::path resolved = safe_resolve(root);
    std::vector<DownloadTask> tasks;
    if (files.is_array()) {
        for (const Json& entry : files) {
            if (!entry.is_object()) continue;
            if (auto task = make_task(*_api, entry, resolved)) tasks.push_back(std::move(*task));
        }
    }
    if (tasks.empty()) {
        Logger::warning("No downloadable files returned for DidezUvivo pack install");
        return;
    }
    // Throws on duplicate destinations before the transaction is set up or anything is downloaded.
    std::vector<std::string> paths = managed_paths(tasks, resolved);
    FileTransaction transaction(resolved, FileTransactionPlan("didezuvivo_install_content", paths,
                                                              {}, staged_bytes(tasks)));
    transaction.execute([&](FileTransaction& tx) {
        std::vector<DownloadTask> staged = staged_tasks(tasks, paths, tx);
        auto downloader = _downloader_factory(_max_workers);
        DownloadBatchResult result = downloader->download_files(staged, progress, false);
        if (result.failed > 0) {
            std::string details = result.errors.empty() ? "" : ": " + result.errors.front();
            // The staged tasks point at staging places, so the file name told to the user is taken
            // from the managed path with the same index.
            raise_batch_failure(
                Error(fmt::format("Failed to download {} files for DidezUvivo pack{}",
                                  result.failed, details)),
                staged, [&](std::size_t i) { return fs::path(paths[i]).filename().string(); });
        }
    });
}

// Works out what apply() has to do, in this order: get the entries and preserve rules, settle the
// managed directories, turn the managed entries into tasks, drop those whose files are already
// right, and list files in managed directories that nobody asks for. If the file list cannot be
// had, the plan is returned before api_available is set, and apply() then does nothing.
DidezUvivoContentPlan DidezUvivoContentInstall::prepare(const fs::path& root,
                                                        const std::string& version_key,
                                                        const Json* preserve_rules,
                                                        bool force) const {
    ensure_directory(root);
    DidezUvivoContentPlan plan;
    plan.root = safe_resolve(root);
    // A journal in need of repair has the same effect as `force`: the files on disk are not
    // checked, and all managed files are planned for download.
    const bool full = force || needs_recovery(plan.root);

    DidezUvivoContentAPI::Shared manifest = _api->get_force_update_manifest(version_key, true);
    // An object as answer selects manifest mode, where the listed files are managed without
    // further marks. Otherwise the plain version list is asked for, and the marks on its entries,
    // or else the mod check, decide.
    const bool manifest_mode = manifest && manifest->is_object();
    // Holds copies of the entries that are objects. It has to be complete before the facts are
    // gathered, because they keep pointers into it.
    Json entries = Json::array();
    if (manifest_mode) {
        const Json& files = member(*manifest, "files");
        if (files.is_array())
            for (const Json& item : files)
                if (item.is_object()) entries.push_back(item);
    } else {
        DidezUvivoContentAPI::Shared files = _api->get_version_files(version_key);
        if (!files) {
            Logger::warning(
                fmt::format("API files for version {} could not be retrieved", version_key));
            return plan;
        }
        if (files->is_array())
            for (const Json& item : *files)
                if (item.is_object()) entries.push_back(item);
    }
    plan.api_available = true;

    std::vector<PreserveRule> rules;
    // Rules given by the caller replace those of the manifest; the two are not merged.
    if (preserve_rules)
        rules = parse_preserve_rules(*preserve_rules);
    else if (manifest_mode)
        rules = parse_preserve_rules(member(*manifest, "preserve_rules"));

    std::set<std::string> directories;
    if (manifest_mode) {
        const Json& listed = member(*manifest, "directories");
        if (listed.is_array()) {
            for (const Json& item : listed) {
                std::string scope = ascii_lower(trim_blanks(as_text(member(item, "sync_scope"))));
                // A listed directory without a sync_scope counts as one to be managed; one with a
                // scope other than "directory" is skipped.
                if (!scope.empty() && scope != "directory") continue;
                if (auto path = didezuvivo_safe_path(member(item, "path")))
                    directories.insert(*path);
            }
        }
    }

    std::vector<EntryFacts> facts;
    bool any_force_metadata = false;
    for (const Json& entry : entries) {
        EntryFacts f;
        f.entry = &entry;
        f.path = didezuvivo_safe_path(Json(_api->relative_path(entry)));
        f.folder = entry_folder(entry, f.path);
        // Looks at presence and not at value, since a list that carries these keys at all is meant
        // to be read by them.
        for (auto keys :
             {std::vector<std::string_view>(FORCE_KEYS.begin(), FORCE_KEYS.end()),
              std::vector<std::string_view>(SCOPE_KEYS.begin(), SCOPE_KEYS.end()),
              std::vector<std::string_view>(DIRECTORY_KEYS.begin(), DIRECTORY_KEYS.end())})
            for (std::string_view key : keys)
                if (entry.contains(std::string(key))) f.force_metadata = true;
        any_force_metadata = any_force_metadata || f.force_metadata;
        f.forced = truthy_member(entry, "force_update") || truthy_member(entry, "forceUpdate");
        f.locked = truthy_member(entry, "force_update_locked") ||
                   truthy_member(entry, "forceUpdateLocked");
        f.downloadable = !trim_blanks(as_text(member(entry, "download_url"))).empty();
        if (auto scope = explicit_scope(f)) directories.insert(*scope);
        facts.push_back(std::move(f));
    }

    // Applies to the plain list only, and one entry with such a key switches the whole list over:
    // the mod check is then no longer asked, and a file is managed if it is forced or lies under a
    // managed directory.
    const bool force_metadata_mode = !manifest_mode && any_force_metadata;
    if (force_metadata_mode) {
        std::map<std::string, std::pair<bool, bool>> folders;  // all forced, all locked
        for (const EntryFacts& f : facts) {
            if (!f.downloadable || !f.path || !f.folder) continue;
            // Both flags start as true and are narrowed by each file, so a folder keeps one only
            // if all its downloadable files carry that mark.
            auto [it, inserted] = folders.emplace(*f.folder, std::pair{true, true});
            it->second.first = it->second.first && f.forced;
            it->second.second = it->second.second && f.locked;
        }
        // A folder whose files are all forced must also have them all locked to become managed,
        // except "mods", where forced is enough. Two forced files of which one is locked leave
        // "config" out but take "mods" in.
        for (const auto& [folder, state] : folders)
            if (state.first && (state.second || folder == "mods")) directories.insert(folder);
    }

    // The player's own folders never become the pack's, whatever the service says.
    for (const std::string& directory : directories) {
        if (is_player_path(directory)) {
            Logger::warning(fmt::format(
                "Skipping DidezUvivo sync directory that holds the player's files: {}", directory));
            continue;
        }
        plan.managed_directories.insert(directory);
    }

    std::vector<DownloadTask> tasks;
    std::set<std::string> expected;
    for (const EntryFacts& f : facts) {
        if (!f.downloadable || !f.path) continue;
        bool managed = manifest_mode;
        if (force_metadata_mode) {
            managed = f.forced;
            for (const std::string& directory : plan.managed_directories)
                managed = managed || under_directory(*f.path, directory);
        } else if (!manifest_mode) {
            managed = _api->is_mod_file(*f.entry);
        }
        if (!managed) continue;
        // Recorded before make_task() may refuse the entry and before the skip check, so a file
        // the service lists is not taken for stale merely because it gets no download.
        expected.insert(*f.path);
        if (auto task = make_task(*_api, *f.entry, plan.root)) tasks.push_back(std::move(*task));
    }
    managed_paths(tasks, plan.root);  // duplicates fail before anything is checked or changed

    if (full) {
        if (!tasks.empty())
            Logger::warning(fmt::format(
                "Forcing DidezUvivo managed file repair sync for version {}", version_key));
        plan.download_tasks = std::move(tasks);
    } else {
        auto downloader = _downloader_factory(_max_workers);
        // Elements of char and not of bool: std::vector<bool> packs its flags into shared words,
        // and the workers, each writing its own index, would race on them.
        std::vector<char> skip(tasks.size(), 0);
        net::run_parallel(
            tasks.size(), net::hash_workers(),
            [&](std::size_t i) { skip[i] = downloader->_should_skip(tasks[i], true) ? 1 : 0; },
            [](std::size_t, std::exception_ptr error) {
                // A failed check is raised and not read as "must be downloaded".
                if (error) std::rethrow_exception(error);
            });
        // The flags are read back in index order, so the downloads keep the order of the service's
        // list.
        for (std::size_t i = 0; i < tasks.size(); ++i)
            if (!skip[i]) plan.download_tasks.push_back(std::move(tasks[i]));
    }

    // Managed directories may be nested: with "config" and "config/sub" both managed, a file in
    // the inner one is met twice and must be listed once.
    std::set<std::string> listed;
    for (const std::string& directory : plan.managed_directories) {
        auto resolved = managed_directory_path(plan.root, directory);
        if (!resolved) continue;
        std::error_code ec;
        // A managed directory that is not on disk yet holds nothing stale.
        if (!fs::is_directory(*resolved, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(*resolved, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Relative to the root and with forward slashes, the form in which the expected paths
            // and the preserve rules are compared.
            std::string relative = it->path().lexically_relative(plan.root).generic_string();
            if (is_player_path(relative)) {
                it.disable_recursion_pending();
                continue;
            }
            std::error_code status_ec;
            // Real folders are only walked through. A link to a folder goes on to the checks below
            // and can be stale itself; the iterator does not follow it.
            if (it->is_directory(status_ec) && !it->is_symlink(status_ec)) continue;
            if (listed.count(relative) || expected.count(relative) || is_preserved(rules, relative))
                continue;
            listed.insert(relative);
            plan.stale_paths.push_back(relative);
        }
    }
    return plan;
}

// Carries out a plan made by prepare(): clears old temporary downloads, stages and verifies the
// new files, and hands both these and the stale paths to one transaction. A plan without an answer
// from the service or without changes returns at once, and then `commit` is not called either, so
// a caller must not count on it having run.
void DidezUvivoContentInstall::apply(const DidezUvivoContentPlan& plan,
                                     const std::string& version_key, const Progress& progress,
                                     const std::function<void()>& commit,
                                     const std::string& commit_key) const {
    if (!plan.api_available || !plan.has_changes()) return;
    const fs::path& root = plan.root;
    FileSyncJournal journal(root);
    std::vector<fs::path> directories;
    for (const std::string& directory : plan.managed_directories)
        directories.push_back(root / fs::path(directory));
    const std::size_t removed = journal.cleanup_temporary_downloads(directories);
    if (removed > 0)
        Logger::info(fmt::format("Removed {} stale temporary DidezUvivo download files", removed));

    // The cleanup may have taken stale files already; the journal records only what is there.
    std::vector<std::string> stale;
    for (const std::string& path : plan.stale_paths) {
        std::error_code ec;
        // Asks about the entry itself and not its target, so a link whose target is gone still
        // counts as present and can be removed.
        if (fs::exists(fs::symlink_status(root / fs::path(path), ec))) stale.push_back(path);
    }
    std::vector<std::string> paths = managed_paths(plan.download_tasks, root);
    FileTransaction transaction(root, FileTransactionPlan("didezuvivo_sync", paths, stale,
                                                          staged_bytes(plan.download_tasks)));
    auto stage = [&](FileTransaction& tx) {
        // A plan may consist of stale paths alone; then no downloader is made.
        if (plan.download_tasks.empty()) return;
        Logger::info(fmt::format("Downloading {} managed files into verified staging",
                                 plan.download_tasks.size()));
        std::vector<DownloadTask> staged = staged_tasks(plan.download_tasks, paths, tx);
        auto downloader = _downloader_factory(_max_workers);
        DownloadBatchResult result = downloader->download_files(staged, progress, false);
        Logger::info(fmt::format("Download results: {} success, {} failed, {} skipped",
                                 result.success, result.failed, result.skipped));
        std::vector<std::string> first;
        // At most five messages are logged and quoted, so that a large failed batch stays
        // readable: of seven errors the first five appear, joined by "; ".
        for (std::size_t i = 0; i < result.errors.size() && i < 5; ++i) {
            Logger::error(fmt::format("Download error: {}", result.errors[i]));
            first.push_back(result.errors[i]);
        }
        // An error message alone is enough to fail, even with a failed count of zero. Throwing
        // here, inside staging, keeps an incomplete set from being taken as ready.
        if (result.failed > 0 || !result.errors.empty()) {
            std::string details = first.empty() ? fmt::format("{} files failed", result.failed)
                                                : fmt::format("{}", fmt::join(first, "; "));
            throw Error(fmt::format("Failed to synchronize DidezUvivo files: {}", details));
        }
    };
    // Tidies up the folders first and calls the caller's commit last, so whatever that records
    // comes after this function's own work on the folders is done.
    auto commit_step = [&] {
        for (const std::string& directory : plan.managed_directories) {
            fs::path resolved = safe_resolve(root / fs::path(directory));
            std::error_code ec;
            // The same test as in managed_directory_path(), made anew on the current state of the
            // disk and without logging, since prepare() has already warned about these
            // directories.
            if (resolved == root || !is_within(resolved, root) || !fs::is_directory(resolved, ec))
                continue;
            remove_empty_folders(root, resolved);
        }
        if (commit) commit();
    };
    transaction.execute(stage, {}, {}, commit_step, commit_key);
    Logger::info(
        fmt::format("Managed files synchronization complete for version: {}", version_key));
}

}  // namespace zv
