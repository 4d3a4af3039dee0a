#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/application/content/mod_jar.h"

namespace zv {

enum class ModCompatibilityIssueKind {
    corrupt_jar,
    unreadable_jar,
    missing_descriptor,
    metadata_too_large,
    invalid_metadata,
    duplicate_id,
    missing_required_dependency,
    incompatible_required_dependency_version,
    declared_conflict,
    wrong_loader,
};
std::string_view to_string(ModCompatibilityIssueKind kind);

struct ModCompatibilityIssue {
    ModCompatibilityIssueKind kind;
    std::vector<std::filesystem::path> paths;  // the jars concerned
    // The duplicate id; the declaring id and the other id; or every id of a wrong-loader jar.
    std::vector<std::string> mod_ids;
    std::optional<std::string> metadata_file;
    std::optional<std::string> expected_loader;
    std::optional<std::string> descriptor_loader;
    std::vector<std::string> version_ranges;
    std::vector<std::string> installed_versions;

    bool operator==(const ModCompatibilityIssue&) const = default;
};

struct ModCompatibilityReport {
    std::optional<std::string> loader;  // the build's loader, normalised
    std::vector<std::filesystem::path> jars;
    std::vector<ModDescriptor> descriptors;
    std::vector<ModCompatibilityIssue> issues;  // sorted

    bool compatible() const { return issues.empty(); }
};

// Checks whether the enabled jars of a mods folder can work together on the build's loader,
// reading one bounded descriptor per jar and changing nothing. A missing folder is an empty,
// compatible report; a folder that cannot be listed raises OsError; InvalidArgument for a
// limit below 1.
ModCompatibilityReport scan_mod_compatibility(
    const std::filesystem::path& mods_directory, const std::optional<std::string>& loader,
    std::int64_t max_metadata_bytes = DEFAULT_MAX_MOD_METADATA_BYTES);

// The three answers of matching versions against declared ranges.
enum class RangeMatch { yes, no, undecided };
// One version text (absent allowed) against one range text.
RangeMatch match_version_range(const std::optional<std::string>& version, std::string_view range);
// One version against any of the ranges (none: yes).
RangeMatch match_version_ranges(const std::optional<std::string>& version,
                                const std::vector<std::string>& ranges);
// Several present versions against the ranges: yes when any matches.
RangeMatch match_versions(const std::vector<std::string>& versions,
                          const std::vector<std::string>& ranges);

}  // namespace zv
