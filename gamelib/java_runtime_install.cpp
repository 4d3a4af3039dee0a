#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/file_download_error.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/outside_json.h"
#include "gamelib/safe_path.h"
#include "gamelib/session.h"
#include "gamelib/transfer.h"
#include "gamelib/version_file.h"
#include "gamelib/version_list.h"
#include "net/http_error.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void check_runtime_name(const std::string& name) {
    if (!is_safe_name(name)) throw UnsafePathError("Unsafe Java runtime name: " + name);
}

struct LinkPlan {
    std::string path;  // as the manifest names it
    fs::path link;
    std::string target;
};

// A link target must stay inside the runtime once taken from the link's folder.
void check_link_target(const fs::path& home, const fs::path& link, const std::string& target) {
    if (target.empty() || target.front() == '/' || target.find('\\') != std::string::npos ||
        target.find('\0') != std::string::npos || (target.size() >= 2 && target[1] == ':'))
        throw UnsafePathError("Unsafe Java runtime link target: " + target);
    fs::path resolved = (link.parent_path() / target).lexically_normal();
    if (!is_within_lexically(resolved, home.lexically_normal()))
        throw UnsafePathError("Java runtime link leaves the runtime: " + target);
}

// Where a link really lands, taken through the links already on disk; refused when its own
// place or its target leaves the runtime (an earlier link may have moved either).
void check_link_on_disk(const fs::path& real_home, const LinkPlan& plan) {
    const fs::path parent = safe_resolve(plan.link.parent_path());
    if (!is_within_lexically(parent, real_home))
        throw UnsafePathError("Java runtime link lies outside the runtime: " + plan.path);
    if (!is_within_lexically(safe_resolve(parent / plan.target), real_home))
        throw UnsafePathError("Java runtime link leaves the runtime: " + plan.path + " -> " +
                              plan.target);
}

// Takes away what stands at `path`, never following a link: a folder goes with what it holds.
void remove_entry(const fs::path& path, bool folder) {
    std::error_code ec;
    if (folder)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
    if (ec) OsError::raise(ec, path, "remove");
}

void make_link(const LinkPlan& plan) {
    std::error_code ec;
    const fs::file_status standing = fs::symlink_status(plan.link, ec);
    if (fs::is_symlink(standing)) {
        if (fs::read_symlink(plan.link, ec) == fs::path(plan.target) && !ec) return;
        ec.clear();
    }
    if (fs::exists(standing)) remove_entry(plan.link, fs::is_directory(standing));
    ensure_directory(plan.link.parent_path());
    fs::create_symlink(plan.target, plan.link, ec);
    if (ec) OsError::raise(ec, plan.link, "symlink");
}

// "<time> <size>" of a file as the listing keeps them, so that a later look at the file tells
// whether it changed.
std::string listing_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "0";
    const std::int64_t modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return std::to_string(modified) + " " + std::to_string(st.st_size);
}

// A runtime whose ".sha1" listing still matches every file needs no fetch at all.
bool listing_still_valid(const std::string& runtime_name, const fs::path& root) {
    std::string listing;
    try {
        listing = read_file(runtime_listing_path(runtime_name, root));
    } catch (const std::exception&) {
        return false;
    }
    const fs::path home = runtime_home(runtime_name, root);
    const std::vector<RuntimeListingRecord> records = parse_runtime_listing(listing);
    std::error_code ec;
    if (records.empty() || !fs::is_regular_file(home.parent_path() / ".version", ec)) return false;
    return !check_runtime_listing(home, records);
}

// Whether `path` is known to stay inside the runtime without resolving it: a walk that meets no
// link cannot leave.
bool walks_inside(ContainedJoins& joins, const std::string& path) {
    using Stop = ContainedJoins::Walk::Stop;
    if (!is_normal_relative_path(path)) return false;
    const Stop stop = joins.walk(path).stop;
    return stop != Stop::link && stop != Stop::error;
}

// Refuses (UnsafePathError, as safe_join words it) a path that, through links on disk, does not
// lie strictly inside the runtime.
void check_inside(ContainedJoins& joins, const std::string& path) {
    if (!walks_inside(joins, path)) safe_join(joins.root(), path);
}

// Refuses (UnsafePathError) a path whose folder does not lie inside the runtime; each folder is
// looked at once for the whole pass.
void check_folder_of(ContainedJoins& joins, const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string folder = path.substr(0, slash);
    check_inside(joins, folder);
}

// `home` / `path` for a path that passes the text rule; what stands on disk is looked at as
// each place is made, its folder first.
fs::path checked_place(const fs::path& home, const std::string& path) {
    if (!is_safe_relative_path(path))
        throw UnsafePathError("Unsafe path in downloaded data: " + path);
    return home / fs::path(path).relative_path();
}

// Takes away what stands at `path` unless it is what the install puts there (a folder, or a
// plain file it may keep once its digest matches): a link is removed, never followed, and a
// folder where a file belongs goes with what it holds. The caller has checked that the path's
// folder lies inside the runtime.
void clear_place(const fs::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) return;
    remove_entry(path, S_ISDIR(st.st_mode));
}

// The runtime's own folders (its folder, the platform's and the Java home) hold what the
// install puts there: a link at one (to a folder of the player's) is removed, never followed,
// and so is a file. "runtime" itself may be a link (moved to another disk) and is followed.
void clear_runtime_folders(const fs::path& runtime, const std::string& runtime_name,
                           const std::string& platform) {
    for (const fs::path& folder : {runtime / runtime_name, runtime / runtime_name / platform,
                                   runtime / runtime_name / platform / runtime_name}) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) return;  // made below with what it holds
        if (!S_ISDIR(st.st_mode)) remove_entry(folder, false);
    }
}

struct RuntimeStep {
    std::string path;              // a folder to make, or
    std::optional<LinkPlan> link;  // a link to make
};

struct RuntimePlan {
    std::vector<RuntimeStep> steps;  // in path order: a folder or link before what lies in it
    std::vector<FileJob> jobs;
    std::vector<std::string> file_paths;
    std::vector<std::string> placed_paths;  // folders and files, checked again once links stand
    std::vector<LinkPlan> links;
};

const json IMPLIED_FOLDER = {{"type", "directory"}};

// A manifest may list a folder's entries without the folder itself: each such folder is added
// (as nothing), so that it is made like a listed one. A folder listed as a file is refused.
void add_implied_folders(std::map<std::string, const json*>& entries) {
    std::vector<std::string> implied;
    for (const auto& [path, entry] : entries) {
        if (!is_safe_relative_path(path)) continue;  // refused by its own name
        for (auto slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
             slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            const auto listed = entries.find(folder);
            if (listed == entries.end()) {
                implied.push_back(folder);
                continue;
            }
            const json& kind = *listed->second;
            if (kind.is_object() && kind.contains("type") && kind["type"] == "file")
                throw FormatError("Java runtime manifest names " + folder +
                                  " both as a folder and as a file (" + path + ")");
        }
    }
    for (auto& folder : implied) entries.emplace(std::move(folder), nullptr);
}

RuntimePlan plan_runtime_files(const json& files, const fs::path& home) {
    // Every path and link target is checked as text before anything is written.
    std::map<std::string, const json*> entries;
    for (const auto& [path, entry] : files.items()) entries.emplace(path, &entry);
    add_implied_folders(entries);
    RuntimePlan plan;
    auto& [steps, jobs, file_paths, placed_paths, links] = plan;
    for (const auto& [path, listed] : entries) {
        // Text only: whatever stands at the place is replaced when the place is made.
        fs::path target = checked_place(home, path);
        const std::string what = "Java runtime entry " + path;
        // A folder implied by what lies in it is made as if it were listed.
        const json& entry = listed ? *listed : IMPLIED_FOLDER;
        std::string type = text_member(entry, "type", what);
        if (type == "directory") {
            steps.push_back({path, std::nullopt});
            placed_paths.push_back(path);
        } else if (type == "file") {
            auto downloads = entry.find("downloads");
            if (downloads == entry.end() || !downloads->is_object() || !downloads->contains("raw"))
                throw FormatError("Java runtime file " + path + " has no raw download");
            Artifact raw = artifact_from((*downloads)["raw"], path);
            jobs.push_back(
                {raw.url, target, raw.sha1, raw.size, member_or(entry, "executable", false, what)});
            file_paths.push_back(path);
            placed_paths.push_back(path);
        } else if (type == "link") {
            std::string link_target = text_member(entry, "target", "Java runtime link " + path);
            check_link_target(home, target, link_target);
            steps.push_back({{}, LinkPlan{path, target, link_target}});
            links.push_back(*steps.back().link);
        } else {
            throw FormatError("Java runtime entry " + path + " has an unknown type: " + type);
        }
    }

    return plan;
}

// Inside a handler of a failed fetch of the runtime's files: raises it again nested in one that
// names the file it concerns (its manifest path). A failed file is never left in place, so
// where the cause carries no address the first file not in place is the one.
[[noreturn]] void raise_runtime_file_failure(const std::string& runtime_name,
                                             const std::vector<FileJob>& jobs,
                                             const std::vector<std::string>& file_paths,
                                             const std::string& url, const std::exception& error) {
    std::optional<std::size_t> failed;
    for (std::size_t i = 0; i < jobs.size() && !failed && !url.empty(); ++i)
        if (jobs[i].url == url) failed = i;
    for (std::size_t i = 0; i < jobs.size() && !failed; ++i)
        if (!file_matches(jobs[i])) failed = i;
    if (!failed) throw;
    const std::string& file = file_paths[*failed];
    std::throw_with_nested(FileDownloadError(file, "Java runtime " + runtime_name + " file " +
                                                       file +
                                                       " could not be fetched: " + error.what()));
}

// Fetches the runtime's files; a file that could not be had is named. Local failures (access,
// space) pass unchanged: they decide whether the runtime goes to a folder of its own.
void fetch_runtime_files(const std::string& runtime_name, const std::vector<FileJob>& jobs,
                         const std::vector<std::string>& file_paths, const GameSession& session,
                         const CallbackSet& callbacks) {
    try {
        fetch_files(jobs, session, callbacks);
    } catch (const net::NetworkError& error) {
        raise_runtime_file_failure(runtime_name, jobs, file_paths, error.url(), error);
    } catch (const net::VerificationError& error) {
        raise_runtime_file_failure(runtime_name, jobs, file_paths, {}, error);
    } catch (const DownloadError& error) {
        raise_runtime_file_failure(runtime_name, jobs, file_paths, {}, error);
    }
}

}  // namespace

void check_runtime_manifest(const json& manifest, const fs::path& home) {
    auto files = manifest.find("files");
    if (!manifest.is_object() || files == manifest.end() || !files->is_object())
        throw FormatError("Java runtime manifest has no \"files\"");
    plan_runtime_files(*files, home);
}

std::optional<VersionRuntimeInfo> get_version_runtime_information(const std::string& version_id,
                                                                  const fs::path& dir,
                                                                  const GameSession& session) {
    try {
        return version_runtime_of(load_version(dir, version_id));
    } catch (const VersionNotFound&) {
        // Not installed (or its parent is not): ask the version list.
    }
    for (const auto& entry : get_version_list(session)) {
        if (entry.id != version_id) continue;
        if (entry.url.empty()) break;
        return version_runtime_of(parse_version_file(fetch_text(entry.url, session, entry.sha1),
                                                     "Version file " + version_id));
    }
    throw VersionNotFound(version_id);
}

void install_runtime(const std::string& runtime_name, const fs::path& root,
                     const CallbackSet& callbacks, const GameSession& session,
                     const std::string& display_name, const RuntimeInstallOptions& options) {
    check_runtime_name(runtime_name);
    callbacks.status(std::string(STATUS_INSTALLING) + " " +
                     (display_name.empty() ? runtime_name : display_name));
    const std::string platform = runtime_platform_key();
    const fs::path base = root / "runtime" / runtime_name / platform;
    // The look at each file first: a runtime that lost a file or a mode is not hashed here.
    if (!options.fresh && get_complete_executable_path(runtime_name, root) &&
        listing_still_valid(runtime_name, root))
        return;
    // No index holds this kind of machine: nothing to ask.
    if (!runtime_index_knows_platform(platform))
        throw RuntimeNotFound("Java runtime " + runtime_name + " is not offered for " + platform);
    // The runtime's service not reached, or answering with something that is not what was
    // asked (a portal's page for the index, a manifest that is not the one the index names),
    // is told apart from a file that failed; nothing is changed yet. A manifest of the wrong
    // shape is a FormatError of its own.
    const auto from_service = [&](const std::string& what, auto&& fetch) {
        try {
            return fetch();
        } catch (const net::NetworkError& error) {
            std::throw_with_nested(RuntimeServiceUnavailable(
                "Java runtime " + runtime_name + " could not be fetched: " + error.what()));
        } catch (const net::VerificationError& error) {
            std::throw_with_nested(
                RuntimeServiceUnavailable(what + " is not the one named: " + error.what()));
        }
    };
    const json index = from_service("Java runtime index", [&] {
        const std::string text =
            fetch_text(session.endpoints.java_runtime_index, session, {}, -1, options.index_bound);
        try {
            json parsed = parse_outside_json(text, "Java runtime index");
            // An empty list holds no runtime at all, like an empty object.
            if (parsed.is_array() && parsed.empty()) return json::object();
            if (!parsed.is_object()) throw FormatError("Java runtime index is not a JSON object");
            return parsed;
        } catch (const FormatError& error) {
            const std::string& url = session.endpoints.java_runtime_index;
            std::throw_with_nested(RuntimeIndexUnreadable(
                url, "Java runtime index at " + url + " is not a runtime index: " + error.what()));
        }
    });
    auto platform_entry = index.find(platform);
    if (platform_entry == index.end() || !platform_entry->is_object() ||
        !platform_entry->contains(runtime_name) || !(*platform_entry)[runtime_name].is_array() ||
        (*platform_entry)[runtime_name].empty())
        throw RuntimeNotFound("Java runtime " + runtime_name + " is not offered for " + platform);
    if (options.offered) options.offered();
    const json& offer = (*platform_entry)[runtime_name][0];
    if (!offer.is_object() || !offer.contains("manifest"))
        throw FormatError("Java runtime index entry " + runtime_name + " has no manifest");
    Artifact manifest_file = artifact_from(offer["manifest"], {});
    std::string version_name, released;
    if (auto version = offer.find("version"); version != offer.end() && version->is_object()) {
        version_name = member_or(*version, "name", std::string(), "Java runtime index version");
        released = member_or(*version, "released", std::string(), "Java runtime index version");
    }
    const std::string manifest_what = "Java runtime manifest " + runtime_name;
    const json manifest = from_service(manifest_what, [&] {
        json parsed = parse_version_file(
            fetch_text(manifest_file.url, session, manifest_file.sha1, manifest_file.size),
            manifest_what);
        auto files = parsed.find("files");
        if (files == parsed.end() || !files->is_object())
            throw FormatError(manifest_what + " has no \"files\"");
        return parsed;
    });
    const json& files = manifest["files"];
    const fs::path home = base / runtime_name;
    // Checked as text before anything of the runtime is touched.
    RuntimePlan plan = plan_runtime_files(files, home);
    auto& [steps, jobs, file_paths, placed_paths, links] = plan;

    // From here the runtime is being changed: it counts as whole again only once the new
    // listing is written, after every file and mode.
    if (options.fresh) {
        // Only what lies inside the runtime folder goes: a link on the way is never followed
        // out of it, nor anything made through it.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(base, ec)) &&
            !is_strictly_within_lexically(safe_resolve(base), safe_resolve(root / "runtime")))
            throw UnsafePathError("Java runtime folder lies outside the runtime: " + base.string());
        fs::remove_all(base, ec);
        if (ec) OsError::raise(ec, base, "remove");
    } else {
        clear_runtime_folders(root / "runtime", runtime_name, platform);
        clear_place(base / (runtime_name + ".sha1"), false);
        std::error_code ec;
        fs::remove(base / (runtime_name + ".sha1"), ec);
    }
    ensure_directory(home);

    // Links are followed on disk: each is checked against what already stands, and once all
    // stand, every entry again (a later link can move an earlier one). Nothing is fetched
    // before that. Each folder is looked at once a pass; a path through a link is resolved.
    ContainedJoins joins(home);
    const fs::path& real_home = joins.resolved_root();
    try {
        for (const auto& step : steps) {
            if (step.link) {
                // Its target is checked once every file's place is cleared below: a place may
                // still hold a planted link.
                const std::string& path = step.link->path;
                const auto slash = path.rfind('/');
                if (slash != std::string::npos && !walks_inside(joins, path.substr(0, slash)) &&
                    !is_within_lexically(safe_resolve(step.link->link.parent_path()), real_home))
                    throw UnsafePathError("Java runtime link lies outside the runtime: " + path);
                make_link(*step.link);
            } else {
                // Its folder is in place already (path order): what stands at it is inside.
                check_folder_of(joins, step.path);
                clear_place(home / step.path, true);
                ensure_directory(home / step.path);
            }
        }
        // A file's place may hold a folder or a link (left by another tool, or planted): it
        // is taken away once its folder is known to lie inside, and the file fetched anew.
        for (const auto& path : file_paths) {
            check_folder_of(joins, path);
            clear_place(home / path, false);
        }
        for (const auto& link : links) check_link_on_disk(real_home, link);
        ContainedJoins placed(home);
        for (const auto& path : placed_paths) check_inside(placed, path);
    } catch (const UnsafePathError&) {
        std::error_code ec;
        for (const auto& link : links)
            if (fs::is_symlink(fs::symlink_status(link.link, ec))) fs::remove(link.link, ec);
        throw;
    }
    fetch_runtime_files(runtime_name, jobs, file_paths, session, callbacks);

    std::string listing;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        listing += file_paths[i] + std::string(RUNTIME_LISTING_SEPARATOR) + jobs[i].sha1 + " " +
                   listing_stamp(jobs[i].dest) + "\n";
    clear_place(base / ".version", false);
    clear_place(base / ".released", false);
    write_game_file(base / ".version", version_name + "\n");
    write_game_file(base / ".released", released + "\n");
    write_game_file(base / (runtime_name + ".sha1"), listing);  // last: the runtime is whole
}

}  // namespace zv::gamelib
