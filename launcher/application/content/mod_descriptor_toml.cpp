#include <toml++/toml.h>

#include <algorithm>
#include <tuple>

#include "base/text.h"
#include "launcher/application/content/mod_descriptor_parse.h"
#include "launcher/case_fold.h"

namespace zv::detail {

namespace {

using nlohmann::json;

json to_json(const toml::node& node) {
    if (const auto* text = node.as_string()) return text->get();
    if (const auto* number = node.as_integer()) return number->get();
    if (const auto* number = node.as_floating_point()) return number->get();
    if (const auto* flag = node.as_boolean()) return flag->get();
    if (const auto* array = node.as_array()) {
        json out = json::array();
        for (const auto& element : *array) out.push_back(to_json(element));
        return out;
    }
    if (const auto* table = node.as_table()) {
        json out = json::object();
        for (const auto& [key, value] : *table) out[std::string(key.str())] = to_json(value);
        return out;
    }
    return nullptr;  // dates and times count as no value here
}

std::vector<const toml::table*> tables_of(const toml::node* node) {
    std::vector<const toml::table*> out;
    if (!node) return out;
    if (const auto* table = node->as_table()) {
        out.push_back(table);
    } else if (const auto* array = node->as_array()) {
        for (const auto& element : *array)
            if (const auto* table = element.as_table()) out.push_back(table);
    }
    return out;
}

// The entries under the first key of "dependencies" (in source order; the table itself keeps
// its keys sorted) whose cleaned form is the mod's id.
const toml::node* dependencies_of(const toml::table& root, const std::string& mod_id) {
    const auto* dependencies = root.get_as<toml::table>("dependencies");
    if (!dependencies) return nullptr;
    const toml::node* chosen = nullptr;
    std::tuple<toml::source_index, toml::source_index> chosen_at{};
    for (const auto& [key, value] : *dependencies) {
        auto cleaned = clean_mod_id(std::string_view(key.str()));
        if (!cleaned || *cleaned != mod_id) continue;
        const auto& begin = key.source().begin;
        std::tuple<toml::source_index, toml::source_index> at{begin.line, begin.column};
        if (!chosen || at < chosen_at) {
            chosen = &value;
            chosen_at = at;
        }
    }
    return chosen;
}

std::string folded_text(const json* value) {
    if (!value || !value->is_string()) return {};
    return case_fold(trim_blanks(value->get_ref<const std::string&>()));
}

}  // namespace

std::vector<ModDescriptor> parse_mods_toml(std::string_view text, const DescriptorSource& source) {
    toml::table root;
    try {
        root = toml::parse(text, source.member);
    } catch (const toml::parse_error&) {
        throw InvalidDescriptor{};
    }
    std::vector<ModDescriptor> descriptors;
    for (const toml::table* mod : tables_of(root.get("mods"))) {
        const json entry = to_json(*mod);
        auto id = clean_mod_id(find_member(entry, "modId"));
        if (!id) continue;
        ConstraintGroup required, conflicts;
        for (const toml::table* dependency : tables_of(dependencies_of(root, *id))) {
            const json fields = to_json(*dependency);
            auto dependency_id = clean_mod_id(find_member(fields, "modId"));
            if (!dependency_id) continue;
            const std::string type = folded_text(find_member(fields, "type"));
            const json* mandatory = find_member(fields, "mandatory");
            auto ranges = clean_ranges(find_member(fields, "versionRange"));
            // Without brackets a version is the loaders' soft requirement: any version will do.
            if (std::any_of(ranges.begin(), ranges.end(), [](const std::string& range) {
                    return range.front() != '[' && range.front() != '(';
                })) {
                ranges.clear();
            }
            if (type == "incompatible") {
                conflicts.add(*dependency_id, std::move(ranges));
            } else if ((mandatory && mandatory->is_boolean() && mandatory->get<bool>()) ||
                       type == "required") {
                required.add(*dependency_id, std::move(ranges));
            }
        }
        descriptors.push_back(make_descriptor(source, *id,
                                              clean_id_list(find_member(entry, "provides")),
                                              required, conflicts, entry, "displayName"));
    }
    if (descriptors.empty()) throw InvalidDescriptor{};
    return descriptors;
}

}  // namespace zv::detail
