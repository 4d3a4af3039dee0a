/*
 * Turns a mods folder into a report of jars, descriptors and issues. Each enabled jar is inspected
 * in turn; a jar that fails inspection becomes one issue, the others add their descriptors and
 * perhaps a loader issue. Only when all descriptors are collected does the analysis index them by
 * the ids they offer and check duplicates, required dependencies and conflicts, so a mod may
 * depend on one whose jar is listed later. Jars, paths, versions and finally the issues are
 * sorted, which keeps the report independent of the order in which the folder is listed.
 */
#include "launcher/application/content/mod_compatibility.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/error.h"
#include "base/text.h"
#include "launcher/case_fold.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

using Kind = ModCompatibilityIssueKind;

// Ids that the loader, the game or Java stand for rather than a jar in the folder; dependencies
// and conflicts on them are skipped. The lookup is exact, so entries must be in lower case like
// the cleaned ids they are compared with.
const std::set<std::string, std::less<>> PLATFORM_IDS = {
    "java",        "forge",        "neoforge",     "minecraft",
    "quiltloader", "fabricloader", "quilt_loader", "fabric_loader"};

// Loader families each build loader runs; other loaders accept every family.
const std::map<std::string, std::set<std::string>, std::less<>> ACCEPTED_FAMILIES = {
    {"fabric", {"fabric"}},
    {"quilt", {"fabric", "quilt"}},
    {"forge", {"forge"}},
    {"neoforge", {"forge", "neoforge"}},
};

// The switch has no default, so a compiler can warn about an unhandled enumerator; the invalid
// metadata case leaves through the final return.
Kind issue_kind(ModInspectionErrorKind kind) {
    switch (kind) {
        case ModInspectionErrorKind::corrupt_jar:
            return Kind::corrupt_jar;
        case ModInspectionErrorKind::unreadable_jar:
            return Kind::unreadable_jar;
        case ModInspectionErrorKind::missing_descriptor:
            return Kind::missing_descriptor;
        case ModInspectionErrorKind::metadata_too_large:
            return Kind::metadata_too_large;
        case ModInspectionErrorKind::invalid_metadata:
            break;
    }
    return Kind::invalid_metadata;
}

using PathKey = std::tuple<std::string, std::string, std::string>;

// Orders by file name without regard to case, then by exact name, then by full path. The last two
// break ties, so only paths with the same text share a key.
PathKey path_key(const fs::path& path) {
    const std::string name = path.filename().string();
    return {case_fold(name), name, path.string()};
}

void sort_paths(std::vector<fs::path>& paths) {
    std::vector<std::pair<PathKey, fs::path>> keyed;
    // The key is computed before the path is moved: std::move is only a cast, and the pair is
    // constructed after both arguments have been evaluated.
    for (auto& path : paths) keyed.emplace_back(path_key(path), std::move(path));
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // One jar can be listed several times, for example when two of its descriptors offer the same
    // id; equal keys are neighbours after the sort and shrink to one.
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                keyed.end());
    paths.clear();
    for (auto& [key, path] : keyed) paths.push_back(std::move(path));
}

std::vector<std::string> sorted_versions(std::vector<std::string> versions) {
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    // The exact sort above is needed for removing duplicates, and the stable sort keeps its order
    // among texts that differ only in case: "B", "a", "b", "a" becomes "B", "a", "b" and then "a",
    // "B", "b".
    std::stable_sort(versions.begin(), versions.end(),
                     [](const auto& a, const auto& b) { return case_fold(a) < case_fold(b); });
    return versions;
}

bool issue_less(const ModCompatibilityIssue& a, const ModCompatibilityIssue& b) {
    // Kinds are ordered by their text, not by their position in the enum, so declared_conflict
    // comes before duplicate_id.
    auto kind_a = to_string(a.kind), kind_b = to_string(b.kind);
    if (kind_a != kind_b) return kind_a < kind_b;
    std::vector<PathKey> paths_a, paths_b;
    for (const auto& path : a.paths) paths_a.push_back(path_key(path));
    for (const auto& path : b.paths) paths_b.push_back(path_key(path));
    // The tuples hold references, some to temporaries made by value_or, so they must be built and
    // compared within this one expression and not kept in variables.
    return std::forward_as_tuple(paths_a, a.mod_ids, a.metadata_file.value_or(""), a.version_ranges,
                                 a.installed_versions) <
           std::forward_as_tuple(paths_b, b.mod_ids, b.metadata_file.value_or(""), b.version_ranges,
                                 b.installed_versions);
}

std::vector<fs::path> enabled_jars(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return {};
    std::vector<fs::path> jars;
    fs::directory_iterator it(dir, ec);
    if (ec) OsError::raise(ec, dir, "list");
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) OsError::raise(ec, dir, "list");
        // A separate error code keeps a single entry whose type cannot be read from looking like a
        // failure of the listing; such an entry is skipped.
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec)) continue;
        // Only the last extension counts: "A.JAR" is taken, "a.jar.disabled" is not.
        if (ascii_lower(it->path().extension().string()) != ".jar") continue;
        jars.push_back(it->path());
    }
    // A failed increment makes the iterator equal to the end, so the loop simply stops; without
    // this check a listing cut short would pass for a complete one.
    if (ec) OsError::raise(ec, dir, "list");
    std::sort(jars.begin(), jars.end(), [](const fs::path& a, const fs::path& b) {
        const std::string x = a.filename().string(), y = b.filename().string();
        return std::make_pair(case_fold(x), x) < std::make_pair(case_fold(y), y);
    });
    return jars;
}

// Descriptors without a version are left out, so the result can be shorter than the input, or
// empty.
std::vector<std::string> versions_of(const std::vector<const ModDescriptor*>& descriptors) {
    std::vector<std::string> versions;
    for (const ModDescriptor* d : descriptors)
        if (d->version) versions.push_back(*d->version);
    return versions;
}

// Holds pointers into the descriptor vector, which must not grow or be reordered while this runs.
// Issues are appended unsorted; the caller sorts them.
void analyse(const std::vector<ModDescriptor>& descriptors,
             std::vector<ModCompatibilityIssue>& issues) {
    std::map<std::string, std::vector<const ModDescriptor*>> offered;
    for (const auto& d : descriptors) {
        offered[d.mod_id].push_back(&d);
        // Provided ids count like real ones, for duplicates as well as for satisfying a
        // dependency. A descriptor's own id is removed from its provided ids when it is made, so a
        // mod does not become its own duplicate.
        for (const auto& id : d.provides) offered[id].push_back(&d);
    }
    for (const auto& [id, offering] : offered) {
        if (offering.size() < 2) continue;
        ModCompatibilityIssue issue{Kind::duplicate_id, {}, {id}, {}, {}, {}, {}, {}};
        for (const ModDescriptor* d : offering) issue.paths.push_back(d->path);
        sort_paths(issue.paths);
        issues.push_back(std::move(issue));
    }
    // Looks up with find, as the index operator would insert an entry for each unknown id; an id
    // nobody offers gives an empty list.
    auto offering_of = [&](const std::string& id) -> std::vector<const ModDescriptor*> {
        auto it = offered.find(id);
        return it == offered.end() ? std::vector<const ModDescriptor*>{} : it->second;
    };
    for (const auto& d : descriptors) {
        for (const auto& need : d.required_dependency_constraints) {
            if (PLATFORM_IDS.count(need.mod_id)) continue;
            const auto offering = offering_of(need.mod_id);
            if (offering.empty()) {
                issues.push_back({Kind::missing_required_dependency,
                                  {d.path},
                                  {d.mod_id, need.mod_id},
                                  d.metadata_file,
                                  {},
                                  {},
                                  need.ranges,
                                  {}});
                continue;
            }
            // Without ranges, the presence of the mod is enough.
            if (need.ranges.empty()) continue;
            const auto versions = versions_of(offering);
            // Only a definite no is reported. An undecided match stays silent, so a version or
            // range that cannot be judged raises no issue.
            if (match_versions(versions, need.ranges) != RangeMatch::no) continue;
            ModCompatibilityIssue issue{Kind::incompatible_required_dependency_version,
                                        {d.path},
                                        {d.mod_id, need.mod_id},
                                        d.metadata_file,
                                        {},
                                        {},
                                        need.ranges,
                                        sorted_versions(versions)};
            // The declaring jar is already in the list; sort_paths merges it with an offering jar
            // when both are the same file.
            for (const ModDescriptor* other : offering) issue.paths.push_back(other->path);
            sort_paths(issue.paths);
            issues.push_back(std::move(issue));
        }
        for (const auto& conflict : d.conflict_constraints) {
            if (PLATFORM_IDS.count(conflict.mod_id)) continue;
            std::vector<const ModDescriptor*> present;
            for (const ModDescriptor* other : offering_of(conflict.mod_id)) {
                // A mod may provide the very id it conflicts with; it is not in conflict with
                // itself.
                if (other == &d) continue;
                // Here only a definite yes counts, the mirror image of the dependency check:
                // undecided again reports nothing. A conflict without ranges applies to every
                // version.
                if (!conflict.ranges.empty() &&
                    match_version_ranges(other->version, conflict.ranges) != RangeMatch::yes)
                    continue;
                present.push_back(other);
            }
            if (present.empty()) continue;
            ModCompatibilityIssue issue{Kind::declared_conflict,
                                        {d.path},
                                        {d.mod_id, conflict.mod_id},
                                        d.metadata_file,
                                        {},
                                        {},
                                        conflict.ranges,
                                        sorted_versions(versions_of(present))};
            for (const ModDescriptor* other : present) issue.paths.push_back(other->path);
            sort_paths(issue.paths);
            issues.push_back(std::move(issue));
        }
    }
}

}  // namespace

// These texts are also the first sort key of the issues, so changing one can move its issues
// within the report.
std::string_view to_string(ModCompatibilityIssueKind kind) {
    switch (kind) {
        case Kind::corrupt_jar:
            return "corrupt_jar";
        case Kind::unreadable_jar:
            return "unreadable_jar";
        case Kind::missing_descriptor:
            return "missing_descriptor";
        case Kind::metadata_too_large:
            return "metadata_too_large";
        case Kind::invalid_metadata:
            return "invalid_metadata";
        case Kind::duplicate_id:
            return "duplicate_id";
        case Kind::missing_required_dependency:
            return "missing_required_dependency";
        case Kind::incompatible_required_dependency_version:
            return "incompatible_required_dependency_version";
        case Kind::declared_conflict:
            return "declared_conflict";
        case Kind::wrong_loader:
            break;
    }
    return "wrong_loader";
}

ModCompatibilityReport scan_mod_compatibility(const fs::path& mods_directory,
                                              const std::optional<std::string>& loader,
                                              std::int64_t max_metadata_bytes) {
    if (max_metadata_bytes < 1) throw InvalidArgument("max_metadata_bytes must be positive");
    ModCompatibilityReport report;
    report.loader = normalize_mod_loader(loader);
    // The end iterator stands for "no loader check": it results both from an absent loader and
    // from one that is not in the table.
    const auto accepted =
        report.loader ? ACCEPTED_FAMILIES.find(*report.loader) : ACCEPTED_FAMILIES.end();
    report.jars = enabled_jars(mods_directory);
    for (const auto& jar : report.jars) {
        ModJarInspection inspection = inspect_mod_jar(jar, report.loader, max_metadata_bytes);
        // A failed jar adds no descriptors, so mods that need its content are also reported with a
        // missing dependency.
        if (inspection.error_kind) {
            report.issues.push_back({issue_kind(*inspection.error_kind),
                                     {jar},
                                     {},
                                     inspection.metadata_file,
                                     {},
                                     {},
                                     {},
                                     {}});
            continue;
        }
        // Relies on an inspection without an error holding at least one descriptor; front() on an
        // empty vector is undefined. The reference is used up before the descriptors are moved
        // below.
        const ModDescriptor& first = inspection.descriptors.front();
        // The first descriptor's family decides for the whole jar: a "fabric" jar passes on
        // "quilt", a "quilt" jar on "fabric" does not.
        if (accepted != ACCEPTED_FAMILIES.end() && !accepted->second.count(first.loader)) {
            ModCompatibilityIssue issue{Kind::wrong_loader, {jar},        {}, first.metadata_file,
                                        report.loader,      first.loader, {}, {}};
            for (const auto& d : inspection.descriptors) issue.mod_ids.push_back(d.mod_id);
            report.issues.push_back(std::move(issue));
        }
        // A jar for the wrong loader still contributes its descriptors, so its ids satisfy
        // dependencies and can cause duplicates or conflicts.
        for (auto& d : inspection.descriptors) report.descriptors.push_back(std::move(d));
    }
    analyse(report.descriptors, report.issues);
    std::sort(report.issues.begin(), report.issues.end(), issue_less);
    return report;
}

}  // namespace zv
