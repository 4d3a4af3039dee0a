/*
 * Finds, checks, installs and mends the Java runtimes that game versions need inside the shared
 * game directory. A version id is reduced to a game version, that to a runtime name, and the name
 * to an executable. A runtime stands either in the normal "runtime" folder or in an isolated root
 * under "runtime/.generations", which counts while a marker file in "runtime/.active" points at
 * it. Install and repair requests all go through install_with_repair, which tries the normal
 * folder first and falls back to a new generation when files there seem blocked or stay
 * incomplete. The remaining shared state is also on disk: notes of runtimes the index did not
 * offer, which stand in for its answer when it cannot be asked.
 */
#include "launcher/application/install/java_runtime_service.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <fmt/format.h>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "base/random.h"
#include "base/text.h"
#include "gamelib/errors.h"
#include "gamelib/version_list.h"
#include "launcher/platform/logger.h"
#include "net/file_check.h"
#include "net/http_error.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// In order of preference. find_java_executable walks the whole tree once per name, so a "java.exe"
// deep in the folder wins over a "javaw.exe" near its top.
constexpr const char* EXECUTABLE_NAMES[] = {"java.exe", "java", "javaw.exe", "MinecraftJava.exe"};

// Empty text is refused, which is what makes is_version_number reject "1..2" and a trailing dot as
// in "1.20.".
bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// \d+(\.\d+)+(-snapshot-\d+)? matching the whole text.
bool is_version_number(std::string_view text) {
    // 10 is the length of "-snapshot-". "1.21-snapshot-3" has its "3" checked here, and only
    // "1.21" goes on to the loop below.
    if (auto snapshot = text.find("-snapshot-"); snapshot != std::string_view::npos) {
        if (!is_digits(text.substr(snapshot + 10))) return false;
        text = text.substr(0, snapshot);
    }
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // For the last part `dot` is npos, which substr takes as "to the end"; npos - start is not
        // needed there.
        if (!is_digits(text.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // One number alone is not a version: "1.20.1" counts 3 parts and passes, "21" counts 1 and
    // fails.
    return parts >= 2;
}

// \d{2}w\d{2}[a-z] matching the whole text.
bool is_weekly_snapshot(std::string_view text) {
    // Accepts "23w13a". The size is tested first, so the fixed indexes after it stay in range.
    return text.size() == 6 && is_digits(text.substr(0, 2)) && text[2] == 'w' &&
           is_digits(text.substr(3, 2)) && text[5] >= 'a' && text[5] <= 'z';
}

// The leftmost tail of `rest`, at its start or right after a "-", that `matches` accepts.
std::optional<std::string> tail_matching(const std::string& rest,
                                         bool (*matches)(std::string_view)) {
    // For "0.15.7-1.20.1" the whole text fails, since its third part is "7-1", and the tail after
    // the dash, "1.20.1", is returned. `start` may equal the size after a trailing dash; substr
    // allows that and gives an empty tail.
    for (std::size_t start = 0; start <= rest.size();) {
        if (matches(std::string_view(rest).substr(start))) return rest.substr(start);
        std::size_t dash = rest.find('-', start);
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return std::nullopt;
}

// Lower case lets calls_for_isolation look for its phrases whatever case the system wrote them in.
std::string lower_text(std::exception_ptr error) { return ascii_lower(exception_message(error)); }

// A failure that came from the network: another try at once would ask the same service again
// for nothing.
bool is_network_failure(std::exception_ptr error) {
    return nests_error<net::NetworkError>(std::move(error));
}

}  // namespace

// Binds the library's functions to one directory and one session, so the service below calls them
// without knowing either.
JavaRuntimeLibrary JavaRuntimeLibrary::of(const GameDirectory& minecraft_dir,
                                          gamelib::GameSession session) {
    if (!session.client) session = gamelib::make_game_session(session.endpoints);
    // The lambdas outlive this call and may be copied along with the library; shared ownership
    // keeps one session alive for all of them.
    auto shared = std::make_shared<const gamelib::GameSession>(std::move(session));
    JavaRuntimeLibrary library;
    fs::path dir = minecraft_dir.path();
    library.runtime_info = [dir, shared](const std::string& version) {
        return gamelib::get_version_runtime_information(version, dir, *shared);
    };
    library.executable = [](const std::string& name, const fs::path& root) {
        return gamelib::get_executable_path(name, root);
    };
    library.install = [shared](const std::string& name, const fs::path& root,
                               const gamelib::CallbackSet& callbacks,
                               const gamelib::RuntimeInstallOptions& options) {
        gamelib::install_runtime(name, root, callbacks, *shared, {}, options);
    };
    library.short_index_bound = shared->runtime_index_short_bound;
    // Asks for the version list anew at each call and lets a failure through;
    // extract_minecraft_version catches it.
    library.game_versions = [shared] {
        std::vector<std::string> ids;
        for (const auto& entry : gamelib::get_version_list(*shared)) ids.push_back(entry.id);
        return ids;
    };
    return library;
}

JavaRuntimeService::JavaRuntimeService(GameDirectory minecraft_dir, JavaRuntimeLibrary library)
    : _minecraft_dir(std::move(minecraft_dir)), _library(std::move(library)) {}

// `minecraft_dir` feeds both arguments, whose order of evaluation is unspecified, so it is copied;
// moving it into the first could leave the second an emptied value.
JavaRuntimeService::JavaRuntimeService(GameDirectory minecraft_dir, gamelib::GameSession session)
    : JavaRuntimeService(minecraft_dir, JavaRuntimeLibrary::of(minecraft_dir, std::move(session))) {
}

// Works on the text alone, and `known` matters only for Fabric and Quilt ids, where the loader's
// version comes before the game's. "fabric-loader-0.15.7-1.20.1" gives "1.20.1", as does
// "1.20.1-forge-47.2.0"; an id with no dash comes back whole.
std::string JavaRuntimeService::extract_minecraft_version(const std::string& version_id,
                                                          const std::vector<std::string>& known) {
    for (std::string_view prefix : {"fabric-loader-", "quilt-loader-"}) {
        if (!version_id.starts_with(prefix)) continue;
        std::string rest = version_id.substr(prefix.size());
        std::vector<std::string> ids;
        for (const auto& id : known) {
            std::string trimmed = trim_blanks(id);
            if (!trimmed.empty()) ids.push_back(std::move(trimmed));
        }
        // Longest first: when two known ids both fit the end of the text, as "a-b" and "b" do, the
        // fuller one must be met before the shorter.
        std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
            return a.size() > b.size();
        });
        for (const auto& id : ids) {
            // The dash in front keeps an id from matching inside a number: "1.2" does not fit
            // "0.16.0-21.2", though the text ends with it.
            if (rest == id || rest.ends_with("-" + id)) return id;
        }
        // Patterns serve when no known id fits, for example because the list is empty. Numbers are
        // tried before weekly snapshots: "0.14.22-23w13a" has no tail that is a plain number, so
        // the next line finds "23w13a".
        if (auto number = tail_matching(rest, is_version_number)) return *number;
        if (auto weekly = tail_matching(rest, is_weekly_snapshot)) return *weekly;
        break;
    }
    if (auto at = version_id.find("-forge-"); at != std::string::npos)
        return version_id.substr(0, at);
    if (version_id.starts_with("neoforge-")) return version_id.substr(9);
    return version_id.substr(0, version_id.find('-'));
}

// Fetches the list of game versions only for the ids whose parsing uses it; other ids are split
// without asking the library.
std::string JavaRuntimeService::extract_minecraft_version(const std::string& version_id) const {
    std::vector<std::string> known;
    if ((version_id.starts_with("fabric-loader-") || version_id.starts_with("quilt-loader-")) &&
        _library.game_versions) {
        try {
            known = _library.game_versions();
        } catch (const std::exception&) {
            // A failed list costs only the exact match; the patterns still get their try with an
            // empty list.
            known.clear();
        }
    }
    return extract_minecraft_version(version_id, known);
}

// Returns the first regular file with a preferred name anywhere below `folder`, or nothing when
// the folder is not there.
std::optional<fs::path> JavaRuntimeService::find_java_executable(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    for (const char* name : EXECUTABLE_NAMES) {
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code inner;
            if (it->path().filename() == name && it->is_regular_file(inner)) return it->path();
        }
        // An error ends the walk for this name only; the next name starts over with a clear code.
        ec.clear();
    }
    return std::nullopt;
}

// No information, an empty runtime name and a thrown failure all end as nullopt. Callers read that
// as "no managed runtime to deal with", so a failed lookup does not stop them.
std::optional<gamelib::VersionRuntimeInfo> JavaRuntimeService::get_runtime_info(
    const std::string& game_version) const {
    try {
        auto info = _library.runtime_info(game_version);
        if (!info || info->name.empty()) return std::nullopt;
        return info;
    } catch (const std::exception& e) {
        Logger::warning(
            fmt::format("Could not get runtime info for {}: {}", game_version, e.what()));
        return std::nullopt;
    }
}

std::optional<std::string> JavaRuntimeService::get_runtime_name(
    const std::string& game_version) const {
    auto info = get_runtime_info(game_version);
    if (!info) return std::nullopt;
    return info->name;
}

// The marker's text is a generation's path relative to the game directory. This and the two
// functions below only build paths from the name; callers check it with is_safe_name before
// touching the disk there.
fs::path JavaRuntimeService::marker_path(const std::string& name) const {
    return _minecraft_dir.runtime() / ".active" / (name + ".txt");
}

// Each folder in here is a root laid out like the game directory, with its own "runtime/<name>"
// inside.
fs::path JavaRuntimeService::generations_dir(const std::string& name) const {
    return _minecraft_dir.runtime() / ".generations" / name;
}

fs::path JavaRuntimeService::not_offered_mark(const std::string& name) const {
    // Per machine kind: one game directory may serve machines of several kinds.
    return _minecraft_dir.runtime() / ".not-offered" / gamelib::runtime_platform_key() / name;
}

// The note's presence is the whole answer; its text is not read.
bool JavaRuntimeService::noted_not_offered(const std::string& name) const {
    if (!is_safe_name(name)) return false;
    std::error_code ec;
    return fs::is_regular_file(not_offered_mark(name), ec);
}

void JavaRuntimeService::forget_not_offered_when_whole(const std::string& game_version) const {
    std::error_code ec;
    // Most machines hold no note at all: nothing is read then.
    if (!fs::exists(_minecraft_dir.runtime() / ".not-offered", ec)) return;
    auto runtime = get_runtime_info(game_version);
    // From cheap to costly: the note is looked for before the runtime on disk is examined, and
    // only a whole runtime makes the note go.
    if (!runtime || !noted_not_offered(runtime->name) || !whole_executable(runtime->name)) return;
    fs::remove(not_offered_mark(runtime->name), ec);
}

// For callers that hold a runtime name and no game version to look it up by.
gamelib::VersionRuntimeInfo JavaRuntimeService::get_named_runtime_info(
    const std::string& runtime_name) const {
    return {runtime_name, gamelib::known_runtime_java(runtime_name, runtime_root(runtime_name),
                                                      _minecraft_dir.path())};
}

// A generation counts only if it holds an executable; otherwise the normal root is named. Unlike
// get_executable_path, this leaves the marker alone.
fs::path JavaRuntimeService::runtime_root(const std::string& name) const {
    if (auto generation = active_generation(name)) {
        if (executable_in_root(name, *generation)) return *generation;
    }
    return _minecraft_dir.path();
}

std::optional<fs::path> JavaRuntimeService::whole_executable(
    const std::string& runtime_name) const {
    if (!is_safe_name(runtime_name)) return std::nullopt;
    return gamelib::get_complete_executable_path(runtime_name, runtime_root(runtime_name));
}

// Tells which managed runtime a Java path belongs to, from the path's text and without asking
// whether the file exists. Paths outside "runtime", or below it but not in a runtime's home, give
// nullopt.
std::optional<std::string> JavaRuntimeService::managed_runtime_of(const fs::path& java) const {
    // Taken as written: a "runtime" folder that is a link to another disk is still the managed
    // one, while a path that only resolves into it is not.
    const fs::path runtime = _minecraft_dir.runtime().lexically_normal();
    const fs::path path = java.lexically_normal();
    if (!is_strictly_within_lexically(path, runtime)) return std::nullopt;
    const fs::path relative = path.lexically_relative(runtime);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    std::size_t at = 0;
    fs::path root = _minecraft_dir.path();
    if (!parts.empty() && parts[0] == ".generations") {
        // .generations/<name>/<root>/runtime/<name>/...
        if (parts.size() < 5 || parts[3] != "runtime" || parts[1] != parts[4]) return std::nullopt;
        // For ".generations/x/ab12/runtime/x/bin/java" the root is the "ab12" folder and the name
        // is part 4. Both places for the name had to agree above, so a path mixing two runtimes is
        // refused.
        root = generations_dir(parts[1]) / parts[2];
        at = 4;
    }
    // The leading dot rules out the service's own folders beside the runtimes, such as ".active"
    // and ".not-offered".
    if (parts.size() <= at || !is_safe_name(parts[at]) || parts[at].front() == '.')
        return std::nullopt;
    const std::string& name = parts[at];
    // The runtime's own Java at its place, not any file below its folder.
    const fs::path expected = gamelib::runtime_home(name, root);
    if (!is_strictly_within_lexically(path, expected.lexically_normal())) return std::nullopt;
    return name;
}

// The library's answer comes first and the search by file name second, so a runtime with an
// unexpected layout can still be found.
std::optional<fs::path> JavaRuntimeService::executable_in_root(const std::string& name,
                                                               const fs::path& root) const {
    try {
        if (auto found = _library.executable(name, root); found && !found->empty()) return found;
    } catch (const std::exception&) {
        // Taken as no answer: the folder search below decides.
    }
    // From here the name becomes part of a path to walk, so an unsafe one ends the search.
    if (!is_safe_name(name)) return std::nullopt;
    return find_java_executable(root / "runtime" / name);
}

// Reads the marker and accepts it only if it still leads to an existing folder. An empty marker or
// any failure on the way means there is no active generation, and the callers turn to the normal
// root.
std::optional<fs::path> JavaRuntimeService::active_generation(const std::string& name) const {
    try {
        if (!is_safe_name(name)) return std::nullopt;
        std::string text = trim_blanks(read_file(marker_path(name)));
        if (text.empty()) return std::nullopt;
        // Both sides are resolved before they are compared, so that links in the game directory do
        // not make a valid generation look foreign.
        fs::path generation = safe_resolve(_minecraft_dir.path() / fs::path(text));
        fs::path runtime = safe_resolve(_minecraft_dir.runtime());
        fs::path generations = safe_resolve(generations_dir(name));
        // The marker's text is not taken on trust: it must lead below this runtime's own
        // generations folder. Being that folder itself is not enough, nor is a generation of
        // another runtime.
        if (!is_within_lexically(generation, runtime) ||
            !is_strictly_within_lexically(generation, generations))
            return std::nullopt;
        std::error_code ec;
        if (!fs::is_directory(generation, ec)) return std::nullopt;
        return generation;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Prefers the active generation over the normal folder. Though const, it can change the disk: a
// marker whose generation holds no Java is removed, so later calls go straight to the normal
// folder.
std::optional<fs::path> JavaRuntimeService::get_executable_path(
    const std::string& runtime_name) const {
    if (auto generation = active_generation(runtime_name)) {
        if (auto java = executable_in_root(runtime_name, *generation)) return java;
        std::error_code ec;
        fs::remove(marker_path(runtime_name), ec);
        if (ec)
            Logger::warning(fmt::format("Could not clear active Java runtime marker {}: {}",
                                        runtime_name, ec.message()));
    }
    return executable_in_root(runtime_name, _minecraft_dir.path());
}

// Finds the runtime's folder and its manifest by walking up from the executable. With
// "runtime/x/linux/x/bin/java", the first folder named "x" that has "x.sha1" beside it is taken,
// and both paths are returned.
std::optional<std::pair<fs::path, fs::path>> JavaRuntimeService::manifest_of(
    const std::string& runtime_name, const fs::path& java) const {
    // Inside the shared game directory as the launcher names it: its "runtime" folder may be a
    // link to a folder elsewhere (moved by the player), which its files then resolve into.
    const fs::path path = java.lexically_normal();
    if (!is_within_lexically(path, _minecraft_dir.path().lexically_normal())) return std::nullopt;
    std::error_code ec;
    // The climb ends at the root of the path, where no relative part is left.
    for (fs::path folder = path.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (folder.filename() == runtime_name &&
            fs::is_regular_file(folder.parent_path() / (runtime_name + ".sha1"), ec)) {
            if (!fs::is_directory(folder, ec)) return std::nullopt;
            return std::make_pair(folder, folder.parent_path() / (runtime_name + ".sha1"));
        }
    }
    return std::nullopt;
}

// Checks the files on disk against the runtime's manifest. Without a given path it looks up the
// executable in use; no executable, no manifest or an unreadable one all count as incomplete.
bool JavaRuntimeService::runtime_is_complete(const std::string& runtime_name,
                                             const std::optional<fs::path>& java_path) const {
    std::optional<fs::path> java = java_path ? java_path : get_executable_path(runtime_name);
    if (!java) return false;
    auto found = manifest_of(runtime_name, *java);
    if (!found) return false;
    const fs::path manifest = found->second;
    fs::path runtime_folder;
    try {
        runtime_folder = safe_resolve(found->first);
    } catch (const std::exception&) {
        return false;
    }
    std::string text;
    try {
        text = read_file(manifest);
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Could not read Java runtime manifest {}: {}",
                                    manifest.string(), e.what()));
        return false;
    }
    const auto fault =
        gamelib::check_runtime_listing(runtime_folder, gamelib::parse_runtime_listing(text));
    // No fault means the listing held. Otherwise the kind of fault only chooses the log text; each
    // one makes the runtime incomplete.
    if (!fault) return true;
    switch (fault->kind) {
        case gamelib::RuntimeListingFault::Kind::unsafe_path:
            Logger::warning(
                fmt::format("Unsafe Java runtime manifest path ignored: {}", fault->path));
            break;
        case gamelib::RuntimeListingFault::Kind::missing:
            Logger::warning(fmt::format("Java runtime file missing: {}", fault->path));
            break;
        case gamelib::RuntimeListingFault::Kind::mismatch:
            Logger::warning(fmt::format("Java runtime file checksum mismatch: {}", fault->path));
            break;
    }
    return false;
}

// The caller's game version wins over parsing the id; an empty string counts as not given.
std::string JavaRuntimeService::game_version_of(
    const std::string& version_id, const std::optional<std::string>& mc_version) const {
    if (mc_version && !mc_version->empty()) return *mc_version;
    return extract_minecraft_version(version_id);
}

// True also when there is nothing to install: no game version could be told, or no runtime is
// named for it. It does not start Java, which ensure_named_runtime_outcome does.
bool JavaRuntimeService::has_runtime(const std::string& version_id,
                                     const std::optional<std::string>& mc_version) const {
    std::string game_version = game_version_of(version_id, mc_version);
    if (game_version.empty()) return true;
    auto name = get_runtime_name(game_version);
    if (!name) return true;
    auto java = get_executable_path(*name);
    std::error_code ec;
    // The cheap file test comes before the check of the whole manifest.
    return java && fs::is_regular_file(*java, ec) && runtime_is_complete(*name, java);
}

// Installs without first looking at what stands. As in has_runtime, nothing to install counts as
// success.
bool JavaRuntimeService::install_runtime(const std::string& version_id,
                                         const std::optional<std::string>& mc_version,
                                         const gamelib::CallbackSet& callbacks) {
    std::string game_version = game_version_of(version_id, mc_version);
    if (game_version.empty()) return true;
    auto name = get_runtime_name(game_version);
    if (!name) return true;
    return !install_with_repair(*name, callbacks).error;
}

// An empty result can mean that no runtime is named or that the install failed;
// ensure_runtime_outcome keeps the two apart.
std::optional<fs::path> JavaRuntimeService::ensure_runtime(
    const std::string& version_id, const std::optional<std::string>& mc_version,
    const gamelib::CallbackSet& callbacks, const OnInstall& on_install) {
    return ensure_runtime_outcome(version_id, mc_version, callbacks, on_install).java;
}

JavaRuntimeService::EnsureOutcome JavaRuntimeService::ensure_runtime_outcome(
    const std::string& version_id, const std::optional<std::string>& mc_version,
    const gamelib::CallbackSet& callbacks, const OnInstall& on_install) {
    std::string game_version = game_version_of(version_id, mc_version);
    if (game_version.empty()) return {};
    auto runtime = get_runtime_info(game_version);
    // An outcome with neither runtime nor error says that no managed runtime is known for this
    // game version.
    if (!runtime) return {};
    return ensure_named_runtime_outcome(*runtime, game_version, callbacks, on_install);
}

// Returns the standing runtime if it is whole and runs, and installs it otherwise. `on_install` is
// called only when an install is about to start, so a caller can use it to announce one.
JavaRuntimeService::EnsureOutcome JavaRuntimeService::ensure_named_runtime_outcome(
    const gamelib::VersionRuntimeInfo& runtime, const std::string& game_version,
    const gamelib::CallbackSet& callbacks, const OnInstall& on_install, bool ask_once) {
    EnsureOutcome outcome;
    outcome.runtime = runtime;
    // Refers into `outcome`, so `outcome.runtime` must not be replaced while the name is in use.
    const std::string& name = outcome.runtime->name;
    std::error_code ec;
    // What stands is mended in place: the install keeps every file that matches the runtime's
    // manifest and fetches only the others, and changes nothing before the index and the
    // manifest are in hand, so a repair that cannot reach them leaves the runtime as it was.
    auto java = get_executable_path(name);
    if (java && fs::is_regular_file(*java, ec)) {
        if (!manifest_of(name, *java)) {
            Logger::warning(
                fmt::format("Java runtime {} was not installed completely, completing it", name));
        } else if (runtime_is_complete(name, java) && gamelib::can_run_java(*java)) {
            // Reached only after the files matched the manifest and Java then started; matching
            // files alone do not prove that it runs on this machine.
            outcome.java = java;
            return outcome;
        } else {
            Logger::warning(fmt::format("Java runtime {} is incomplete, reinstalling", name));
        }
    } else if (!java && is_safe_name(name) && fs::exists(_minecraft_dir.runtime() / name, ec)) {
        Logger::warning(fmt::format("Java runtime {} is incomplete, reinstalling", name));
    }
    if (on_install) on_install(name, game_version);
    Installed installed = install_with_repair(name, callbacks, ask_once);
    if (installed.error) {
        outcome.error = installed.error;
        outcome.not_offered = installed.not_offered;
        return outcome;
    }
    // Looked up again because the install may have ended in a new generation, at another path than
    // before.
    outcome.java = get_executable_path(name);
    return outcome;
}

// Installs even when the runtime looks whole, and asks for a fresh install instead of completing
// what stands. An empty result covers both no runtime named and a failed install.
std::optional<fs::path> JavaRuntimeService::repair_runtime(
    const std::string& version_id, const std::optional<std::string>& mc_version,
    const gamelib::CallbackSet& callbacks, const OnInstall& on_install) {
    std::string game_version = game_version_of(version_id, mc_version);
    if (game_version.empty()) return std::nullopt;
    auto name = get_runtime_name(game_version);
    if (!name) return std::nullopt;
    Logger::info(fmt::format("Repairing Java runtime {}", *name));
    if (on_install) on_install(*name, game_version);
    if (install_with_repair(*name, callbacks, false, true).error) return std::nullopt;
    return get_executable_path(*name);
}

// Removes the generations except `keep`; an empty `keep` removes them all. Errors are ignored, so
// a folder that cannot be removed stays until a later call.
void JavaRuntimeService::remove_generations(const std::string& name, const fs::path& keep) const {
    if (!is_safe_name(name)) return;
    std::error_code ec;
    if (keep.empty()) {
        fs::remove_all(generations_dir(name), ec);
        return;
    }
    for (fs::directory_iterator it(generations_dir(name), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename() == keep.filename()) continue;
        std::error_code inner;
        fs::remove_all(it->path(), inner);
    }
}

// Tries the normal folder, then a generation if the error calls for one, and keeps the not-offered
// notes in step with the result. Failures come back in `error` and are not thrown.
JavaRuntimeService::Installed JavaRuntimeService::install_with_repair(
    const std::string& name, const gamelib::CallbackSet& callbacks, bool ask_once, bool fresh) {
    // Read before the install, because the outcome below may write or remove the note.
    const bool noted = noted_not_offered(name);
    gamelib::RuntimeInstallOptions options;
    options.fresh = fresh;
    // The note is an earlier answer to fall back on: the index is not waited for long.
    if (noted) options.index_bound = _library.short_index_bound;
    // Set through a callback during the install. It separates failures after the runtime was found
    // on offer from failures to learn that, and only the latter may fall back on the note.
    bool offered = false;
    Installed installed;
    installed.error =
        install_at(name, _minecraft_dir.path(), false, callbacks, options, ask_once, &offered);
    if (!installed.error) {
        // The marker goes before the generations do, so it is not left pointing at folders already
        // deleted. Without it, lookups use the normal folder just completed.
        forget_install_marks(name);
        remove_generations(name);
        return installed;
    }
    if (is_runtime_not_offered(installed.error)) {
        installed.not_offered = true;
        if (is_safe_name(name)) {
            // Kept so that a start without the index can still tell the runtime is not offered.
            try {
                atomic_write_text(not_offered_mark(name), gamelib::runtime_platform_key() + "\n");
            } catch (const std::exception& e) {
                Logger::warning(fmt::format(
                    "Could not note that Java runtime {} is not offered: {}", name, e.what()));
            }
        }
    } else if (noted && !offered) {
        // The index could not be had in time (offline, an error status, no answer, not an
        // index): its last answer stands, and the runtime as it was.
        Logger::warning(fmt::format(
            "Java runtime index could not be asked about {} ({}); it was not offered for {} "
            "when last asked",
            name, exception_message(installed.error), gamelib::runtime_platform_key()));
        // `error` stays set next to this flag, so callers still see a failed install, now with the
        // earlier answer as its reason.
        installed.not_offered = true;
        return installed;
    }
    if (calls_for_isolation(installed.error)) {
        Logger::warning(fmt::format("Installing Java runtime {} in an isolated directory: {}", name,
                                    exception_message(installed.error)));
        std::exception_ptr isolated = install_generation(name, callbacks);
        if (!isolated) {
            // false keeps the active marker, which install_generation has just written; removing
            // it would hide the new generation.
            forget_install_marks(name, false);
            installed.error = nullptr;
            installed.not_offered = false;
            return installed;
        }
        installed.error = isolated;
    }
    Logger::error(fmt::format("Failed to install Java runtime {}: {}", name,
                              exception_message(installed.error)));
    return installed;
}

// Drops the not-offered note after a success, and with `active` the marker as well.
void JavaRuntimeService::forget_install_marks(const std::string& name, bool active) const {
    if (!is_safe_name(name)) return;
    std::error_code ec;
    if (active) fs::remove(marker_path(name), ec);
    fs::remove(not_offered_mark(name), ec);
}

// Runs the library's install into `root` up to INSTALL_ATTEMPTS times and returns the last error,
// or null on success. With `generation` the root is deleted between tries, so it must never be the
// game directory then.
std::exception_ptr JavaRuntimeService::install_at(const std::string& name, const fs::path& root,
                                                  bool generation,
                                                  const gamelib::CallbackSet& callbacks,
                                                  const gamelib::RuntimeInstallOptions& options,
                                                  bool ask_once, bool* offered) {
    gamelib::RuntimeInstallOptions attempt_options = options;
    // The callback writes through the caller's pointer, which has to stay valid until the install
    // returns; null means nobody asked.
    attempt_options.offered = [offered] {
        if (offered) *offered = true;
    };
    std::exception_ptr error;
    for (int attempt = 1; attempt <= INSTALL_ATTEMPTS; ++attempt) {
        try {
            _library.install(name, root, callbacks, attempt_options);
            auto java = executable_in_root(name, root);
            std::error_code ec;
            // A library call that returns without throwing is not enough: Java must be found and
            // the files must match the manifest.
            if (java && fs::is_regular_file(*java, ec) && runtime_is_complete(name, java))
                return nullptr;
            // calls_for_isolation looks for the words "incomplete after install" in this message;
            // rewording it would stop incomplete installs from falling back to a generation.
            error = std::make_exception_ptr(
                Error(fmt::format("Java runtime {} is incomplete after install", name)));
        } catch (...) {
            error = std::current_exception();
        }
        // Its service not reached or not usable (after the download engine's own tries): a
        // second try at once would only ask it again.
        if (attempt == INSTALL_ATTEMPTS || is_network_failure(error) ||
            nests_error<gamelib::RuntimeServiceUnavailable>(error) ||
            (ask_once && is_runtime_not_offered(error)))
            break;
        Logger::warning(fmt::format("Retrying Java runtime installation {}: {}", name,
                                    exception_message(error)));
        // A generation is a fresh root of its own; the normal install is completed over what
        // stands, which the library checks file by file against the manifest.
        if (generation) {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    }
    return error;
}

// Builds a complete runtime in a root of its own and only then points the marker at it, so a
// failure before that leaves the previous choice active. Returns null on success.
std::exception_ptr JavaRuntimeService::install_generation(const std::string& name,
                                                          const gamelib::CallbackSet& callbacks) {
    if (!is_safe_name(name))
        return std::make_exception_ptr(InvalidArgument("Unsafe Java runtime name: " + name));
    // A random folder name keeps the new root apart from a generation that may still be in use.
    fs::path root = generations_dir(name) / secure_random_hex(16);
    std::exception_ptr error = install_at(name, root, true, callbacks, {});
    if (error) {
        std::error_code ec;
        fs::remove_all(root, ec);
        return error;
    }
    try {
        // Stored relative to the game directory, the form active_generation joins back on. Both
        // sides are resolved first so that they share the same spelling.
        fs::path relative =
            safe_resolve(root).lexically_relative(safe_resolve(_minecraft_dir.path()));
        atomic_write_text(marker_path(name), relative.generic_string());
    } catch (...) {
        std::error_code ec;
        // Without a marker nothing would lead to this root, so it is not kept.
        fs::remove_all(root, ec);
        return std::current_exception();
    }
    // Older generations go last, once the marker no longer names them.
    remove_generations(name, root);
    return nullptr;
}

bool is_runtime_not_offered(std::exception_ptr error) {
    return nests_error<gamelib::RuntimeNotFound>(std::move(error));
}

// Decides whether a failure looks like blocked or locked files, which another folder may get
// around. The error's type and code are tried first, then its text.
bool calls_for_isolation(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const PermissionError&) {
        return true;
    } catch (const OsError& e) {
        // 32 is the Windows sharing violation; on POSIX it is EPIPE and says nothing of access.
        bool sharing = current_platform()->os() == OsKind::windows && e.code() == 32;
        if (e.code() == EACCES || e.code() == EBUSY || sharing) return true;
    } catch (...) {
    }
    // Also reached by an OsError with another code, since the catch above only falls through. The
    // text covers errors that carry no code, such as install_at's own report of an incomplete
    // runtime.
    std::string text = lower_text(error);
    for (const char* phrase : {"incomplete after install", "permission denied", "access is denied",
                               "being used by another process", "process cannot access the file"}) {
        if (text.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace zv
