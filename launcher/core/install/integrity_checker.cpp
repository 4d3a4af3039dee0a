/*
 * Decides whether a game version's files are in place, without changing them. check_version first
 * asks the installed listing and stops there if the version is absent; otherwise it tests the
 * version file, jar, libraries, natives and, on request, the Java runtime, collecting issues as it
 * goes. The library test depends on the version file, so it runs only once that file has passed.
 * The listing cache and its clock belong to the process, shared by the checkers under one mutex,
 * while each checker keeps its own directory, runtime service and lister. Unreadable or malformed
 * version files give a false result, not an exception.
 */
#include "launcher/core/install/integrity_checker.h"

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/text.h"
#include "base/time_text.h"
#include "gamelib/errors.h"
#include "gamelib/rules.h"
#include "gamelib/version_file.h"
#include "gamelib/version_list.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/platform/logger.h"
#include "net/file_check.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The set is const and shared, so a lookup can go on reading it after releasing the lock, even if
// the entry is cleared or replaced meanwhile.
struct CacheEntry {
    double timestamp = 0.0;
    std::shared_ptr<const std::set<std::string>> versions;
};

// One entry per resolved game directory: a directory never answers from another's listing.
struct InstalledCache {
    // Guards both the entries and the clock. It is not recursive, so code holding it must not call
    // cache_now.
    std::mutex mutex;
    std::map<std::string, CacheEntry> entries;
    // Null means the system clock.
    IntegrityChecker::Clock clock;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
InstalledCache& installed_cache() {
    static InstalledCache cache;
    return cache;
}

// Copies the clock under the lock but calls it outside, so a clock that itself touches this cache
// cannot deadlock.
double cache_now() {
    InstalledCache& cache = installed_cache();
    IntegrityChecker::Clock clock;
    {
        std::lock_guard lock(cache.mutex);
        clock = cache.clock;
    }
    return clock ? clock() : unix_seconds(std::chrono::system_clock::now());
}

// The default lister, used when the constructor gets none. Exceptions pass through to
// is_version_installed, which has a fallback for them.
std::vector<std::string> library_listing(const GameDirectory& dir) {
    std::vector<std::string> ids;
    for (const auto& version : gamelib::get_installed_versions(dir.path()))
        ids.push_back(version.id);
    return ids;
}

// Throws when the text is not valid JSON, so callers keep it inside a try block.
json read_version_json(const fs::path& path) { return json::parse(read_file(path)); }

}  // namespace

// An empty lister is replaced here, so _lister can be called later without a test. The runtime may
// be null; check_java allows for that.
IntegrityChecker::IntegrityChecker(GameDirectory minecraft_dir,
                                   std::shared_ptr<JavaRuntimeService> runtime, Lister lister)
    : _minecraft_dir(std::move(minecraft_dir)),
      _runtime(std::move(runtime)),
      _lister(lister ? std::move(lister) : Lister(library_listing)) {}

// Lookups that already hold a set finish with it; only later ones find no entry and list again.
void IntegrityChecker::clear_installed_cache() {
    InstalledCache& cache = installed_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

// Stored timestamps are kept, so existing entries are then aged by the new clock. Clear the cache
// as well if the two clocks do not share a time base.
void IntegrityChecker::set_clock(Clock clock) {
    InstalledCache& cache = installed_cache();
    std::lock_guard lock(cache.mutex);
    cache.clock = std::move(clock);
}

// Answers from this directory's cached set while it is fresh, otherwise lists again and stores the
// result. The lock is held only around the map, never during the listing, so a slow disk does not
// block other directories. Two threads may therefore list at the same time, and the later store
// wins.
bool IntegrityChecker::is_version_installed(const std::string& version_id) const {
    InstalledCache& cache = installed_cache();
    const std::string& key = _minecraft_dir.identity_key();
    double now = cache_now();
    std::shared_ptr<const std::set<std::string>> versions;
    {
        std::lock_guard lock(cache.mutex);
        auto found = cache.entries.find(key);
        // An age of exactly the limit still counts: an entry stamped 1000 serves until 1300 and is
        // listed again at 1301.
        if (found != cache.entries.end() && now - found->second.timestamp <= INSTALLED_CACHE_TTL)
            versions = found->second.versions;
    }
    if (!versions) {
        try {
            auto fresh = std::make_shared<std::set<std::string>>();
            for (auto& id : _lister(_minecraft_dir)) {
                // Dropping empty ids means an empty version_id is never found in the set.
                if (!id.empty()) fresh->insert(std::move(id));
            }
            versions = fresh;
            std::lock_guard lock(cache.mutex);
            // Stamped with the time read before the listing began, so the time spent listing
            // counts towards the entry's age.
            cache.entries[key] = CacheEntry{now, versions};
        } catch (const std::exception& e) {
            // A failed listing is not cached, so the next call tries again. For now the existence
            // of the version's folder decides, and an error in that test means false.
            Logger::error(std::string("Failed to get installed versions: ") + e.what());
            std::error_code ec;
            return fs::is_directory(_minecraft_dir.version_dir(version_id), ec);
        }
    }
    if (versions->count(version_id)) return true;
    Logger::debug(fmt::format("Version {} not found in installed versions", version_id));
    return false;
}

// Tests that the file parses to an object with the needed fields. Their types and values are not
// looked at here; check_libraries reads the list itself.
bool IntegrityChecker::check_version_manifest(const std::string& version_id) const {
    fs::path path = _minecraft_dir.version_json(version_id);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        Logger::debug(fmt::format("Version manifest not found: {}", path.string()));
        return false;
    }
    try {
        json data = read_version_json(path);
        if (!data.is_object()) {
            Logger::debug(
                fmt::format("Failed to read version manifest: {} is not an object", path.string()));
            return false;
        }
        // Stops at the first absent field, so the log names just one even if several are missing.
        for (const char* field : {"id", "type", "mainClass", "libraries"}) {
            if (!data.contains(field)) {
                Logger::debug(fmt::format("Missing required field in manifest: {}", field));
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        Logger::debug(std::string("Failed to read version manifest: ") + e.what());
        return false;
    }
}

bool IntegrityChecker::check_jar(const std::string& version_id) const {
    fs::path jar = _minecraft_dir.version_jar(version_id);
    std::error_code ec;
    if (!fs::is_regular_file(jar, ec)) {
        Logger::debug(fmt::format("Version JAR not found: {}", jar.string()));
        return false;
    }
    // On failure file_size returns the largest value, not 0, and sets ec, so ec must be tested
    // after the call.
    if (fs::file_size(jar, ec) == 0 || ec) {
        Logger::debug(fmt::format("Version JAR is empty: {}", jar.string()));
        return false;
    }
    return true;
}

namespace {

// Rules as this system sees them; an "os.version" pattern the rules could not use is logged once
// per process, not at every check of every build that carries it.
const gamelib::RuleContext& rule_context() {
    // Built once, on first use, and then shared by all checks as a constant.
    static const gamelib::RuleContext context = [] {
        gamelib::RuleContext made = gamelib::current_rule_context();
        made.on_unusable_pattern = [](const std::string& pattern, const std::string& reason) {
            // Checks can run on several threads, so the set of logged patterns needs its own lock.
            // It is released before the logger is called.
            static std::mutex mutex;
            static std::set<std::string> logged;
            {
                std::lock_guard lock(mutex);
                // insert reports false for a pattern already in the set, which ends the repeat
                // without a log line.
                if (!logged.insert(pattern).second) return;
            }
            Logger::debug(
                fmt::format("Unusable os.version pattern {} matches nothing: {}", pattern, reason));
        };
        return made;
    }();
    return context;
}

}  // namespace

namespace {

// The file a library entry puts on the classpath, with the size and digest it names: its
// "downloads" artifact, or for maven-style entries (loader profiles list theirs as name and
// url) the file its coordinate names. None for an entry that names no file of its own.
std::optional<gamelib::Artifact> classpath_artifact(const json& entry) {
    // The presence of "downloads" settles which form the entry has. If it holds no usable artifact
    // the result is none; the coordinate in "name" is not tried instead.
    auto downloads = entry.find("downloads");
    if (downloads != entry.end()) {
        if (!downloads->is_object()) return std::nullopt;
        auto artifact = downloads->find("artifact");
        if (artifact == downloads->end() || !artifact->is_object()) return std::nullopt;
        auto path = artifact->find("path");
        if (path == artifact->end() || !path->is_string() || path->get<std::string>().empty())
            return std::nullopt;
        return gamelib::artifact_from(*artifact, {});
    }
    // Old natives-only entries name no jar of their own.
    if (entry.contains("natives")) return std::nullopt;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    gamelib::Artifact artifact;
    try {
        artifact.path = gamelib::maven_path(*name);
    } catch (const gamelib::FormatError&) {
        return std::nullopt;  // not a coordinate: no file follows from it
    }
    // Size and digest are optional in this form. Values of another type are passed over, which
    // leaves the artifact's defaults and so a looser check, not a failure.
    auto sha1 = entry.find("sha1");
    if (sha1 != entry.end() && sha1->is_string())
        artifact.sha1 = ascii_lower(sha1->get<std::string>());
    auto size = entry.find("size");
    if (size != entry.end() && size->is_number_integer()) artifact.size = *size;
    return artifact;
}

}  // namespace

// Works in two passes: the first gathers the files that the rules allow here, the second tests
// them together through net::check_files. A missing "libraries" field or another exception ends in
// the outer catch as false. A list that yields no files passes.
bool IntegrityChecker::check_libraries(const std::string& version_id, LibraryCheck check) const {
    try {
        json data = read_version_json(_minecraft_dir.version_json(version_id));
        std::vector<std::string> listed;
        std::vector<net::ExpectedFile> expected;
        for (const auto& entry : data.at("libraries")) {
            // One malformed entry fails the whole check, since the list can no longer be relied
            // on.
            if (!entry.is_object()) throw std::runtime_error("a library entry is not an object");
            auto rules = entry.find("rules");
            // An empty rule list restricts nothing, so the entry is treated as if it had no rules.
            if (rules != entry.end() && !rules->empty()) {
                try {
                    if (!gamelib::rules_allow(*rules, rule_context())) continue;
                } catch (const std::exception& e) {
                    // After a rule error the loop does not skip the entry: its file is still
                    // required, so a broken rule cannot hide a missing library.
                    std::string name = entry.value("name", std::string("<unknown>"));
                    Logger::warning(
                        fmt::format("Could not parse library rules for {}: {}", name, e.what()));
                }
            }
            std::optional<gamelib::Artifact> artifact = classpath_artifact(entry);
            if (!artifact) continue;
            // Pushed for the same entries and in the same order as `expected`, so one index serves
            // both lists. The name is kept apart because the expected path may be empty.
            listed.push_back(
                (fs::path(gamelib::LIBRARIES_DIRNAME) / artifact->path).generic_string());
            // A path that would leave the libraries folder is never a library in place: the
            // empty path matches no file.
            net::ExpectedFile file{is_safe_relative_path(artifact->path)
                                       ? _minecraft_dir.libraries() / artifact->path
                                       : fs::path(),
                                   std::nullopt,
                                   std::nullopt,
                                   {}};
            // A negative size means unknown and leaves the size untested.
            if (artifact->size >= 0) file.size = artifact->size;
            // Without the digest request, or when the entry names no digest, presence and any
            // known size decide.
            if (check == LibraryCheck::digests && !artifact->sha1.empty()) {
                file.algorithm = DigestAlgorithm::sha1;
                file.digest = artifact->sha1;
            }
            expected.push_back(std::move(file));
        }
        // The flags come back by position: in_place[i] answers for expected[i] and thus for
        // listed[i].
        std::vector<char> in_place = net::check_files(expected);
        std::vector<std::string> missing;
        for (std::size_t i = 0; i < in_place.size(); ++i)
            if (!in_place[i]) missing.push_back(listed[i]);
        if (missing.empty()) return true;
        std::string shown;
        // Keeps the log line short: with five files missing it names three and adds "+2 more".
        for (std::size_t i = 0; i < missing.size() && i < 3; ++i)
            shown += (i ? ", " : "") + missing[i];
        if (missing.size() > 3) shown += fmt::format(", +{} more", missing.size() - 3);
        Logger::warning(fmt::format("Missing libraries for {}: {}", version_id, shown));
        return false;
    } catch (const std::exception& e) {
        Logger::debug(std::string("Failed to check libraries: ") + e.what());
        return false;
    }
}

// A missing folder passes, as a version need not have one, but a folder that is there must hold
// something. One that cannot be opened yields the end iterator and counts as empty.
bool IntegrityChecker::check_natives(const std::string& version_id) const {
    fs::path natives = _minecraft_dir.natives(version_id);
    std::error_code ec;
    if (!fs::exists(natives, ec)) {
        Logger::debug(fmt::format("Natives directory not found: {}", natives.string()));
        return true;
    }
    // A file where the folder belongs holds no natives.
    if (!fs::is_directory(natives, ec) ||
        fs::directory_iterator(natives, ec) == fs::directory_iterator()) {
        Logger::debug(fmt::format("Natives directory is empty: {}", natives.string()));
        return false;
    }
    return true;
}

// A non-empty `mc` wins; otherwise the runtime service derives the game version from the id. With
// no game version or no service there is nothing to test, and the result is true.
bool IntegrityChecker::check_java(const std::string& version_id,
                                  const std::optional<std::string>& mc) const {
    std::string game_version = mc && !mc->empty() ? *mc
                               : _runtime         ? _runtime->extract_minecraft_version(version_id)
                                                  : std::string();
    if (game_version.empty()) {
        Logger::debug(
            fmt::format("Skipping Java runtime check for {} (no MC version)", version_id));
        return true;
    }
    return !_runtime || _runtime->has_runtime(version_id, game_version);
}

// A version that is not installed returns early with one issue and all components still false,
// which then means untested.
IntegrityReport IntegrityChecker::check_version(const std::string& version_id,
                                                const std::optional<std::string>& mc_version,
                                                bool check_java_runtime,
                                                LibraryCheck libraries) const {
    Logger::info(fmt::format("Checking integrity of version: {}", version_id));
    IntegrityReport report;
    if (!is_version_installed(version_id)) {
        Logger::warning(fmt::format("Version {} is not installed", version_id));
        report.issues.push_back("Version not installed: " + version_id);
        return report;
    }
    auto& c = report.components;
    c.manifest = check_version_manifest(version_id);
    if (!c.manifest)
        report.issues.push_back("Version manifest missing or corrupted: " + version_id);
    c.jar = check_jar(version_id);
    if (!c.jar) report.issues.push_back("Version JAR missing or corrupted: " + version_id);
    // With a bad manifest the libraries stay false without an issue of their own, as the manifest
    // issue already covers them.
    if (c.manifest) {
        c.libraries = check_libraries(version_id, libraries);
        if (!c.libraries) report.issues.push_back("Some libraries are missing or corrupted");
    }
    // Recorded in the component only: an empty natives folder adds no issue and so does not affect
    // `valid`.
    c.natives = check_natives(version_id);
    // Counts as in place when the caller did not ask for the runtime test.
    c.java = true;
    if (check_java_runtime) {
        c.java = check_java(version_id, mc_version);
        if (!c.java) report.issues.push_back("Java runtime missing or corrupted");
    }
    // Validity follows from the issue list alone, so a new test must add an issue if its failure
    // is to count.
    report.valid = report.issues.empty();
    if (report.valid) {
        Logger::info(fmt::format("Version {} integrity check passed", version_id));
    } else {
        std::string joined;
        for (const auto& issue : report.issues) joined += (joined.empty() ? "" : ", ") + issue;
        Logger::warning(fmt::format("Version {} has integrity issues: {}", version_id, joined));
    }
    return report;
}

}  // namespace zv
