/*
 * Finds the Java executables on the machine and gives each a label to show. discover_java gathers
 * candidates from the runtime lister, the two runtime folders, the Java home variables, PATH and
 * the usual install folders, in that order. All of them go through its local add, which resolves
 * links, rejects what is not a Java executable and drops repeats, so the first source to find an
 * executable decides its label. java_label takes its text from the runtime's folder, the given
 * name or the `release` file in the Java home. The result is sorted by label at the end.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/system_service.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// The order is a preference: first_java_under takes the first of these names that a folder holds,
// so java.exe wins over javaw.exe.
constexpr std::array<std::string_view, 4> JAVA_EXECUTABLE_NAMES = {"java.exe", "javaw.exe",
                                                                   "MinecraftJava.exe", "java"};
constexpr std::array<std::string_view, 3> JAVA_HOME_VARIABLES = {"JAVA_HOME", "JDK_HOME",
                                                                 "JRE_HOME"};
constexpr int COMMON_ROOT_MAX_FOLDERS = 2000;
constexpr int COMMON_ROOT_MAX_DEPTH = 5;

bool is_java_name(const std::string& name) {
    std::string folded = ascii_lower(name);
    for (auto candidate : JAVA_EXECUTABLE_NAMES) {
        if (folded == ascii_lower(std::string(candidate))) return true;
    }
    return false;
}

// One folder's entries: its files by folded name, and its sub-folders (links to folders are
// not followed, so a link loop cannot trap the walk).
struct Listing {
    // A multimap, because on a case-sensitive file system "Java" and "java" are two files with one
    // folded name.
    std::multimap<std::string, fs::path> files;
    std::vector<fs::path> folders;
};

// A folder that is missing or cannot be read gives an empty listing, so callers need no check of
// their own. An error midway keeps the entries read so far.
Listing list_folder(const fs::path& dir) {
    Listing listing;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return listing;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code entry_ec;
        // is_directory follows links, so the link test is needed to tell a linked folder from a
        // real one. A linked folder is left out entirely, while a link to a file is kept among the
        // files.
        bool link = entry.is_symlink(entry_ec);
        if (entry.is_directory(entry_ec)) {
            if (!link) listing.folders.push_back(entry.path());
        } else {
            listing.files.emplace(ascii_lower(entry.path().filename().string()), entry.path());
        }
    }
    // The file system returns entries in no set order; sorting makes the walks, and so the first
    // hit, repeatable.
    std::sort(listing.folders.begin(), listing.folders.end());
    return listing;
}

// Walks top-down with no depth limit; the first hit, in name order, ends the search.
std::optional<fs::path> first_java_under(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    std::vector<fs::path> stack = {dir};
    while (!stack.empty()) {
        fs::path folder = stack.back();
        stack.pop_back();
        Listing listing = list_folder(folder);
        for (auto name : JAVA_EXECUTABLE_NAMES) {
            auto it = listing.files.find(ascii_lower(std::string(name)));
            if (it != listing.files.end()) return it->second;
        }
        // Reversed, so the first sub-folder is walked first.
        stack.insert(stack.end(), listing.folders.rbegin(), listing.folders.rend());
    }
    return std::nullopt;
}

// Every executable within a common root, at most 2000 folders and 5 levels deep.
std::vector<fs::path> bounded_search(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return found;
    std::vector<std::pair<fs::path, int>> stack = {{root, 0}};
    // Counted per call, so each root has its own allowance of folders.
    int visited = 0;
    while (!stack.empty()) {
        auto [folder, depth] = stack.back();
        stack.pop_back();
        if (++visited > COMMON_ROOT_MAX_FOLDERS) break;
        Listing listing = list_folder(folder);
        for (auto name : JAVA_EXECUTABLE_NAMES) {
            auto [first, last] = listing.files.equal_range(ascii_lower(std::string(name)));
            for (auto it = first; it != last; ++it) found.push_back(it->second);
        }
        // The root has depth 0. Folders at depth 5 are still searched for executables, but their
        // sub-folders are not entered. For the root "Java", "jdk-17/bin/java.exe" is found at
        // depth 2.
        if (depth >= COMMON_ROOT_MAX_DEPTH) continue;
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it) {
            stack.emplace_back(*it, depth + 1);
        }
    }
    return found;
}

// A variable that is unset or empty adds no roots, so the list is empty where none of them is set.
// The folders need not exist, as bounded_search returns nothing for a missing one.
std::vector<fs::path> common_roots() {
    auto platform = current_platform();
    std::vector<fs::path> roots;
    const std::array<std::string_view, 6> vendors = {"Java",     "Eclipse Adoptium", "Microsoft",
                                                     "BellSoft", "Azul Systems",     "Zulu"};
    for (auto variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
        if (auto base = platform->env_nonempty(variable)) {
            for (auto vendor : vendors) roots.push_back(fs::path(*base) / std::string(vendor));
        }
    }
    if (auto local = platform->env_nonempty("LOCALAPPDATA")) {
        roots.push_back(fs::path(*local) / "Programs" / "Java");
        roots.push_back(fs::path(*local) / "Programs" / "Eclipse Adoptium");
    }
    if (auto profile = platform->env_nonempty("USERPROFILE"))
        roots.push_back(fs::path(*profile) / ".jdks");
    if (auto roaming = platform->env_nonempty("APPDATA")) {
        roots.push_back(fs::path(*roaming) / ".minecraft" / "runtime");
        roots.push_back(fs::path(*roaming) / ".tlauncher" / "legacy" / "Minecraft" / "game" /
                        "runtime");
    }
    return roots;
}

// "jdk-17/bin/java.exe" gives "jdk-17"; an executable outside a "bin" folder gives the folder it
// lies in.
fs::path java_home_of(const fs::path& executable) {
    fs::path folder = executable.parent_path();
    if (ascii_lower(folder.filename().string()) == "bin") return folder.parent_path();
    return folder;
}

// Reads lines such as JAVA_VERSION="17.0.2" into a map, without the quotes. Lines without "=" are
// skipped, the first of several equal keys wins, and a missing file gives an empty map.
std::map<std::string, std::string> read_release(const fs::path& java_home) {
    std::map<std::string, std::string> entries;
    std::ifstream in(java_home / "release", std::ios::binary);
    if (!in) return entries;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim_blanks(line.substr(0, eq));
        std::string value = trim_blanks(line.substr(eq + 1));
        // A value made up only of quotes has no first other character and becomes empty; without
        // this case substr would throw.
        auto first = value.find_first_not_of('"');
        value = first == std::string::npos
                    ? std::string()
                    : value.substr(first, value.find_last_not_of('"') - first + 1);
        entries.emplace(key, value);
    }
    return entries;
}

// The name of the first folder below `root` on the way to `path`, or nothing.
std::optional<std::string> first_folder_below(const fs::path& path, const fs::path& root) {
    // Only the root is resolved here, so `path` must already be in resolved form or the comparison
    // by text can miss. For the root "runtime", "runtime/java-runtime-x/bin/java" gives
    // "java-runtime-x".
    fs::path base = safe_resolve(root);
    if (!is_within_lexically(path, base) || same_path(path, base)) return std::nullopt;
    fs::path relative = path.lexically_relative(base);
    if (relative.empty() || relative.begin() == relative.end()) return std::nullopt;
    fs::path first = *relative.begin();
    if (first == path.filename() && std::distance(relative.begin(), relative.end()) == 1) {
        return std::nullopt;  // the executable lies directly in the runtime folder
    }
    return first.string();
}

std::string split_separator() { return current_platform()->os() == OsKind::windows ? ";" : ":"; }

}  // namespace

// Links are resolved first, because a link such as "/usr/bin/java" lies outside the Java home that
// holds the `release` file. The result is empty when the path does not resolve or no version is
// given.
std::string java_release_version(const fs::path& executable) {
    std::error_code ec;
    const fs::path real = fs::canonical(executable, ec);
    if (ec) return {};
    auto release = read_release(java_home_of(real));
    auto found = release.find("JAVA_VERSION");
    return found == release.end() ? std::string() : trim_blanks(found->second);
}

// Picks the label by the best knowledge at hand: a runtime id, then the given name, then maker and
// version, then version alone, then a folder or file name. The id comes from the given name if
// that has the "java-runtime-" form, otherwise from the folder below one of the two runtime roots.
std::string java_label(const fs::path& executable, const std::string& runtime_name,
                       const LauncherPaths& paths, const Translate& trans) {
    std::optional<std::string> runtime_id;
    if (runtime_name.starts_with("java-runtime-")) {
        runtime_id = runtime_name;
    } else if (auto id = first_folder_below(executable, paths.minecraft_dir / "runtime")) {
        runtime_id = id;
    } else if (auto app_id = first_folder_below(executable, paths.app_state_dir / "runtime")) {
        runtime_id = app_id;
    }
    fs::path home = java_home_of(executable);
    auto release = read_release(home);
    std::string version =
        trim_blanks(release.contains("JAVA_VERSION") ? release["JAVA_VERSION"] : "");
    std::string implementor =
        trim_blanks(release.contains("IMPLEMENTOR") ? release["IMPLEMENTOR"] : "");
    std::string label;
    // An id found from the path takes precedence over runtime_name, so a display name shows only
    // for an executable outside both runtime folders.
    if (runtime_id) {
        label = version.empty()
                    ? translated_or(trans, "launcher_java_label_unversioned",
                                    {{"runtime", *runtime_id}}, "Launcher Java ({runtime})")
                    : translated_or(trans, "launcher_java_label",
                                    {{"version", version}, {"runtime", *runtime_id}},
                                    "Launcher Java {version} ({runtime})");
    } else if (!trim_blanks(runtime_name).empty()) {
        label = runtime_name;
    } else if (!implementor.empty() && !version.empty()) {
        label = fmt::format("{} Java {}", implementor, version);
    } else if (!version.empty()) {
        label = fmt::format("Java {}", version);
    } else {
        // The last resort is the name of the home folder, and the executable's own name when that
        // folder is a file system root and has none.
        label = home.filename().string();
        if (label.empty()) label = executable.filename().string();
    }
    return trim_blanks(label);
}

// `runtimes` may be null, in which case only the folder, variable and PATH searches run.
std::vector<JavaEntry> discover_java(const LauncherPaths& paths, JavaRuntimeLister* runtimes,
                                     const Translate& trans) {
    auto platform = current_platform();
    std::vector<JavaEntry> entries;
    std::vector<std::string> seen;

    // The one way into the result. Callers may pass guesses, because canonical fails for a path
    // that does not exist and the candidate is dropped without a message.
    auto add = [&](const std::optional<fs::path>& candidate, const std::string& runtime_name) {
        if (!candidate || candidate->empty()) return;
        std::error_code ec;
        fs::path real = fs::canonical(expand_user(*candidate), ec);
        // The name is tested after links are resolved, so a link called "java" that leads to a
        // file with another name is refused.
        if (ec || !fs::is_regular_file(real, ec) || !is_java_name(real.filename().string())) return;
        // Keyed by the resolved path in lower case, so one executable reached through two links or
        // spellings appears once. java.exe and javaw.exe in one folder remain two entries.
        std::string key = ascii_lower(real.string());
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
        seen.push_back(key);
        entries.push_back({java_label(real, runtime_name, paths, trans), real.string()});
    };

    const fs::path game_runtime = paths.minecraft_dir / "runtime";
    if (runtimes != nullptr) {
        std::vector<std::string> names;
        // A failing lister costs only its own entries; the searches below still run and may find
        // the same runtimes.
        try {
            names = runtimes->installed_runtimes(paths.minecraft_dir);
        } catch (const std::exception& e) {
            Logger::debug(fmt::format("Unable to list installed Java runtimes: {}", e.what()));
        }
        for (const auto& name : names) {
            std::optional<fs::path> executable;
            try {
                executable = runtimes->runtime_executable(name, paths.minecraft_dir);
            } catch (const std::exception&) {
                executable.reset();
            }
            // When the lister gives no executable, or throws, the runtime's folder is searched
            // instead.
            if (!executable) executable = first_java_under(game_runtime / name);
            std::string runtime_name = name;
            try {
                if (auto display = runtimes->runtime_display_name(name, paths.minecraft_dir))
                    runtime_name = *display;
            } catch (const std::exception&) {
                runtime_name = name;
            }
            add(executable, runtime_name);
        }
    }
    // Finds runtimes that the lister did not report; those already added are dropped as repeats.
    // Only sub-folders are searched, so an executable lying directly in a runtime folder is not
    // picked up here.
    for (const auto& root : {game_runtime, paths.app_state_dir / "runtime"}) {
        Listing listing = list_folder(root);
        for (const auto& folder : listing.folders) {
            add(first_java_under(folder), folder.filename().string());
        }
    }
    for (auto variable : JAVA_HOME_VARIABLES) {
        if (auto value = platform->getenv(variable); value && !value->empty()) {
            add(first_java_under(expand_user(*value)), "");
        }
    }
    if (auto path_value = platform->getenv("PATH")) {
        const std::string separator = split_separator();
        std::size_t start = 0;
        // The test is <= so that the last entry is handled even when it is empty; after it, start
        // is one past the size and the loop ends. For "a:b", of size 3, start takes the values 0,
        // 2 and 4.
        while (start <= path_value->size()) {
            std::size_t end = path_value->find(separator, start);
            if (end == std::string::npos) end = path_value->size();
            std::string entry = path_value->substr(start, end - start);
            if (!entry.empty()) {
                // Tries each name in the folder itself and does not descend, unlike the searches
                // of the home variables.
                for (auto name : JAVA_EXECUTABLE_NAMES) {
                    add(expand_user(entry) / std::string(name), "");
                }
            }
            start = end + 1;
        }
    }
    for (const auto& root : common_roots()) {
        for (const auto& executable : bounded_search(root)) add(executable, "");
    }

    // The sort is stable, so entries with equal labels stay in the order in which the sources
    // found them.
    std::stable_sort(entries.begin(), entries.end(), [](const JavaEntry& a, const JavaEntry& b) {
        return ascii_lower(a.label) < ascii_lower(b.label);
    });
    return entries;
}

}  // namespace zv
