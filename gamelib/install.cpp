/*
 * Turns a version id into files on disk. The inheritance chain is loaded one version file at a
 * time, then turned into a flat list of download jobs; only after those are fetched are jars
 * copied between levels and natives unpacked, since both steps read downloaded files. Client jars
 * are looked up level by level, while libraries, logging, assets and the Java runtime come from
 * the merged version. The three public functions share these planning helpers and differ in how
 * much of the plan they carry out.
 */
#include "gamelib/install.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "base/file_util.h"
#include "gamelib/assets.h"
#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/natives.h"
#include "gamelib/safe_path.h"
#include "gamelib/session.h"
#include "gamelib/transfer.h"
#include "gamelib/version_file.h"
#include "gamelib/version_list.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The id becomes a folder and file name under the game directory, so it is refused before a path
// is built from it.
void check_version_id(const std::string& id) {
    if (!is_safe_name(id)) throw UnsafePathError("Unsafe version id: " + id);
}

// State of one install call. It keeps references to the caller's directory and session, so it must
// not outlive them.
class InstallRun {
public:
    InstallRun(const fs::path& dir, const GameSession& session)
        : dir(dir), session(session), context(current_rule_context()) {}

    // The version file as it stands on disk, or fetched through the version list and stored.
    json obtain_version_file(const std::string& id) {
        check_version_id(id);
        std::error_code ec;
        // A file on disk wins without a look at the version list, so a version the list does not
        // know installs too. With `ec`, a failed look counts as no file.
        if (fs::is_regular_file(version_json_path(dir, id), ec)) return read_version_file(dir, id);
        const VersionListEntry* entry = find_in_list(id);
        if (!entry || entry->url.empty()) throw VersionNotFound(id);
        std::string text = fetch_text(entry->url, session, entry->sha1);
        // Parsed before it is written: text that does not parse throws here, and so is never
        // stored where the next run would take it as installed.
        json parsed = parse_version_file(text, "Version file " + id);
        write_game_file(version_json_path(dir, id), text);
        return parsed;
    }

    const fs::path& dir;
    const GameSession& session;
    RuleContext context;

private:
    // The pointer leads into `_list`, which is filled once and not changed afterwards, so it stays
    // valid as long as this object. Null when the id is not listed.
    const VersionListEntry* find_in_list(const std::string& id) {
        // Fetched on first need and kept for the later levels; when every level is on disk the
        // list is never asked for.
        if (!_list) _list = get_version_list(session);
        for (const auto& entry : *_list)
            if (entry.id == id) return &entry;
        return nullptr;
    }

    std::optional<std::vector<VersionListEntry>> _list;
};

// Takes a level's own file, not the merged one: an empty result has to mean that this very level
// names no client jar.
std::optional<FileJob> client_jar_job(const json& own, const fs::path& dir, const std::string& id) {
    auto downloads = own.find("downloads");
    if (downloads == own.end() || !downloads->is_object() || !downloads->contains("client"))
        return std::nullopt;
    Artifact client = artifact_from((*downloads)["client"], {});
    return FileJob{client.url, version_jar_path(dir, id), client.sha1, client.size, false};
}

// The first job for a destination wins. A job without a URL is dropped before it reaches `seen`,
// so a later one with a URL for the same place still counts.
void add_job(std::vector<FileJob>& jobs, std::set<fs::path>& seen, FileJob job) {
    if (job.url.empty()) return;  // made by an installer, not downloaded
    if (seen.insert(job.dest).second) jobs.push_back(std::move(job));
}

struct LibraryPlan {
    std::vector<FileJob> jobs;
    std::vector<std::pair<fs::path, std::vector<std::string>>> natives;  // archive, excludes
};

LibraryPlan plan_libraries(const json& version, const fs::path& dir, const RuleContext& context,
                           const GameSession& session, std::set<fs::path>& seen) {
    LibraryPlan plan;
    const fs::path root = dir / "libraries";
    for (const auto& library : resolve_libraries(version, context, session.endpoints.libraries)) {
        if (library.artifact) {
            const auto& a = *library.artifact;
            add_job(plan.jobs, seen, {a.url, safe_join(root, a.path), a.sha1, a.size, false});
        }
        if (library.native_archive) {
            const auto& a = *library.native_archive;
            fs::path archive = safe_join(root, a.path);
            add_job(plan.jobs, seen, {a.url, archive, a.sha1, a.size, false});
            // Recorded even when add_job dropped the download as a duplicate or for want of a URL:
            // the archive still has to be unpacked.
            plan.natives.emplace_back(archive, library.extract_exclude);
        }
    }
    return plan;
}

void extract_all(const LibraryPlan& plan, const fs::path& natives_dir) {
    for (const auto& [archive, exclude] : plan.natives)
        extract_natives(archive, natives_dir, exclude);
}

std::optional<FileJob> logging_job(const json& version, const fs::path& dir) {
    auto logging = version.find("logging");
    if (logging == version.end() || !logging->is_object()) return std::nullopt;
    auto client = logging->find("client");
    if (client == logging->end() || !client->is_object() || !client->contains("file"))
        return std::nullopt;
    const json& file = (*client)["file"];
    std::string id = text_member(file, "id", "logging file");
    Artifact artifact = artifact_from(file, id);
    // The id comes from the version file and serves as the file name, hence safe_join.
    return FileJob{artifact.url, safe_join(dir / "assets" / "log_configs", id), artifact.sha1,
                   artifact.size, false};
}

}  // namespace

void install_minecraft_version(const std::string& version_id, const fs::path& dir,
                               const CallbackSet& callbacks, const GameSession& session) {
    InstallRun run(dir, session);
    callbacks.status(std::string(STATUS_INSTALLING) + " " + version_id);

    // The version and what it inherits from, child first.
    const VersionChain chain = load_version_chain(
        version_id, [&](const std::string& id) { return run.obtain_version_file(id); });
    const json version = merge_chain(chain);

    std::set<fs::path> seen;
    std::vector<FileJob> jobs;
    for (const auto& [level_id, own] : chain)
        if (auto jar = client_jar_job(own, dir, level_id)) add_job(jobs, seen, *jar);
    LibraryPlan libraries = plan_libraries(version, dir, run.context, session, seen);
    // Appended without add_job, as plan_libraries has already filtered these through the same
    // `seen`; a second pass would drop them all.
    jobs.insert(jobs.end(), libraries.jobs.begin(), libraries.jobs.end());
    if (auto logging = logging_job(version, dir)) add_job(jobs, seen, *logging);

    callbacks.status(STATUS_DOWNLOAD);
    fetch_files(jobs, session, callbacks);

    // Levels without a jar of their own (loader versions) get the nearest ancestor's.
    std::optional<std::pair<fs::path, FileJob>> ancestor_jar;
    // The chain is child first, so walking it backwards meets ancestors before their heirs. With a
    // chain of "loader", "1.20.1", the jar of 1.20.1 is remembered first, then copied to the
    // loader's own jar path.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (auto jar = client_jar_job(it->second, dir, it->first)) {
            ancestor_jar = std::make_pair(jar->dest, *jar);
        } else if (ancestor_jar) {
            // Keeps the ancestor's size and SHA-1 and changes only the destination, so the copy is
            // held to the same digest.
            FileJob expected = ancestor_jar->second;
            expected.dest = version_jar_path(dir, it->first);
            copy_verified(ancestor_jar->first, expected);
        }
    }
    // Natives of inherited libraries also go into the folder of the version asked for, not the
    // parent's.
    extract_all(libraries, dir / "versions" / version_id / "natives");

    callbacks.status(STATUS_DOWNLOAD_ASSETS);
    install_assets(version, dir, callbacks, session);

    if (session.install_java_runtime) {
        if (auto runtime = version_runtime_of(version)) {
            try {
                install_runtime(runtime->name, dir, callbacks, session,
                                runtime_display_name(*runtime));
            } catch (const RuntimeNotFound&) {
                // This platform has no managed runtime of that name; the caller's Java is used.
            }
        }
    }
    callbacks.status(STATUS_INSTALLATION_COMPLETE);
}

void install_game_jar(const std::string& version_id, const fs::path& dir,
                      const CallbackSet& callbacks, const GameSession& session) {
    InstallRun run(dir, session);
    const VersionChain chain = load_version_chain(
        version_id, [&](const std::string& id) { return run.obtain_version_file(id); });
    // Child first, so the nearest level that names a jar is used and the rest are not looked at.
    for (const auto& [level_id, own] : chain) {
        auto jar = client_jar_job(own, dir, level_id);
        if (!jar) continue;
        callbacks.status(STATUS_DOWNLOAD);
        fetch_files({*jar}, session, callbacks);
        if (level_id != version_id) {
            FileJob expected = *jar;
            expected.dest = version_jar_path(dir, version_id);
            copy_verified(jar->dest, expected);
        }
        return;
    }
    throw FormatError("Version " + version_id + " names no client jar");
}

void install_libraries(const std::string& version_id, const json& libraries, const fs::path& dir,
                       const CallbackSet& callbacks, const GameSession& session) {
    check_version_id(version_id);
    json version = json::object();
    // The list is wrapped as a minimal version file, the shape plan_libraries reads. Anything but
    // an array counts as no libraries.
    version["libraries"] = libraries.is_array() ? libraries : json::array();
    std::set<fs::path> seen;
    LibraryPlan plan = plan_libraries(version, dir, current_rule_context(), session, seen);
    callbacks.status(STATUS_DOWNLOAD);
    fetch_files(plan.jobs, session, callbacks);
    extract_all(plan, dir / "versions" / version_id / "natives");
}

}  // namespace zv::gamelib
