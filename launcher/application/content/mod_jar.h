#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/application/content/mod_identity.h"

namespace zv {

// One declared dependency or conflict: a cleaned mod id and its version ranges (sorted; empty
// means any version).
struct ModVersionConstraint {
    std::string mod_id;
    std::vector<std::string> ranges;
    auto operator<=>(const ModVersionConstraint&) const = default;
};

// One mod as a jar's descriptor file declares it.
struct ModDescriptor {
    std::filesystem::path path;
    std::string metadata_file;  // the archive member it was read from
    std::string loader;         // loader family of that member, not the build's loader
    std::string mod_id;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::vector<std::string> provides;               // cleaned, unique, sorted, not mod_id
    std::vector<std::string> required_dependencies;  // ids of the constraints, in their order
    std::vector<std::string> conflicts;
    std::vector<ModVersionConstraint> required_dependency_constraints;  // sorted by id
    std::vector<ModVersionConstraint> conflict_constraints;
};

enum class ModInspectionErrorKind {
    corrupt_jar,
    unreadable_jar,
    missing_descriptor,
    metadata_too_large,
    invalid_metadata,
};
std::string_view to_string(ModInspectionErrorKind kind);

struct ModJarInspection {
    std::filesystem::path path;
    std::vector<ModDescriptor> descriptors;  // empty on failure
    std::optional<ModInspectionErrorKind> error_kind;
    std::optional<std::string> metadata_file;  // the member chosen, when one was

    const ModDescriptor* primary_descriptor() const {
        return descriptors.empty() ? nullptr : &descriptors.front();
    }
};

// The descriptor members a jar may hold, in their fixed order, with their loader families.
struct ModDescriptorMember {
    std::string_view name;
    std::string_view loader;
};
inline constexpr std::array<ModDescriptorMember, 5> MOD_DESCRIPTOR_MEMBERS = {{
    {"fabric.mod.json", "fabric"},
    {"quilt.mod.json", "quilt"},
    {"META-INF/neoforge.mods.toml", "neoforge"},
    {"META-INF/mods.toml", "forge"},
    {"mcmod.info", "forge"},
}};

// Reads what a jar declares about itself from one bounded descriptor member, extracting
// nothing. `loader` (the build's) only decides among several members. Never raises for a bad
// jar: every failure is an error kind in the answer. InvalidArgument for a limit below 1.
ModJarInspection inspect_mod_jar(const std::filesystem::path& path,
                                 const std::optional<std::string>& loader = std::nullopt,
                                 std::int64_t max_metadata_bytes = DEFAULT_MAX_MOD_METADATA_BYTES);

}  // namespace zv
