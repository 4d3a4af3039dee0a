#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/application/content/mod_jar.h"

// The descriptor formats and the cleaning rules they share; inside the jar inspection only.
namespace zv::detail {

// Raised by a parser for a descriptor the format rules reject.
struct InvalidDescriptor {};

// Where a descriptor came from, copied into every descriptor it gives.
struct DescriptorSource {
    std::filesystem::path path;
    std::string member;
    std::string loader;
};

// A text id trimmed and folded, of ASCII letters, digits, "_", "." and "-" only.
std::optional<std::string> clean_mod_id(const nlohmann::json* value);
std::optional<std::string> clean_mod_id(std::string_view text);
// A text trimmed; empty counts as absent.
std::optional<std::string> clean_display_text(const nlohmann::json* value);
// One value or a list of id texts or maps with an "id": cleaned, unique, sorted.
std::vector<std::string> clean_id_list(const nlohmann::json* value);
// One value or a list of range texts: trimmed, without "" and "*", unique, sorted.
std::vector<std::string> clean_ranges(const nlohmann::json* value);
void sort_ranges(std::vector<std::string>& ranges);

const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);

// Constraints merged per id: an entry without ranges leaves its id unconstrained for good.
class ConstraintGroup {
public:
    void add(const std::string& mod_id, std::vector<std::string> ranges);
    std::vector<ModVersionConstraint> finish() const;

private:
    struct Entry {
        bool unconstrained = false;
        std::vector<std::string> ranges;
    };
    std::map<std::string, Entry> _entries;
};

// A descriptor with the fields every format fills the same way.
ModDescriptor make_descriptor(const DescriptorSource& source, std::string mod_id,
                              std::vector<std::string> provides, const ConstraintGroup& required,
                              const ConstraintGroup& conflicts);
// The same, with the name (under `name_key`), version and description read from `entry`.
ModDescriptor make_descriptor(const DescriptorSource& source, std::string mod_id,
                              std::vector<std::string> provides, const ConstraintGroup& required,
                              const ConstraintGroup& conflicts, const nlohmann::json& entry,
                              std::string_view name_key);

std::vector<ModDescriptor> parse_fabric_descriptor(const nlohmann::json& root,
                                                   const DescriptorSource& source);
std::vector<ModDescriptor> parse_quilt_descriptor(const nlohmann::json& root,
                                                  const DescriptorSource& source);
std::vector<ModDescriptor> parse_mcmod_info(const nlohmann::json& root,
                                            const DescriptorSource& source);
// Both TOML formats; parses the text itself.
std::vector<ModDescriptor> parse_mods_toml(std::string_view text, const DescriptorSource& source);

}  // namespace zv::detail
