/*
 * Turns already parsed Fabric, Quilt and mcmod.info metadata into descriptors of one common shape.
 * Each parser finds the mod's own id, feeds its dependency and conflict entries through the
 * cleaning helpers into two constraint groups, and hands these to make_descriptor, which sorts and
 * fills the result. A missing or malformed own id rejects the metadata with InvalidDescriptor,
 * while a malformed entry in a dependency or conflict list is just skipped. The helpers pass
 * pointers into the JSON document, with null for an absent member, so the document must outlive
 * them.
 */
#include <algorithm>

#include "base/text.h"
#include "launcher/application/content/mod_descriptor_parse.h"
#include "launcher/case_fold.h"

namespace zv::detail {

namespace {

using nlohmann::json;

// Accepts ASCII only, whatever the locale, unlike std::isalnum.
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// A single value or the elements of a list.
std::vector<const json*> one_or_many(const json* value) {
    std::vector<const json*> out;
    // An absent member gives an empty list, so callers need no check of their own. A JSON null, by
    // contrast, is a single element, which the type checks of the callers drop.
    if (!value) return out;
    if (value->is_array()) {
        for (const auto& element : *value) out.push_back(&element);
    } else {
        out.push_back(value);
    }
    return out;
}

void sort_unique(std::vector<std::string>& texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// Only a JSON true counts; the text "true" or the number 1 does not.
bool is_true(const json* value) { return value && value->is_boolean() && value->get<bool>(); }

}  // namespace

// The result points into the object and is null for a missing key or a value that is no object. A
// key that holds JSON null still gives a pointer.
const json* find_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> clean_mod_id(std::string_view text) {
    // Trimmed and case folded before the check, so that ids from different jars compare equal: "
    // Sodium " becomes "sodium", while "my mod" is rejected for its inner blank.
    std::string id = case_fold(trim_blanks(text));
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_id_char)) return std::nullopt;
    return id;
}

std::optional<std::string> clean_mod_id(const json* value) {
    // The type test has to come first, as get_ref throws on a value that is not a string.
    if (!value || !value->is_string()) return std::nullopt;
    return clean_mod_id(value->get_ref<const std::string&>());
}

std::optional<std::string> clean_display_text(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string text = trim_blanks(value->get_ref<const std::string&>());
    // Blank text counts as absent, so a present name, version or description is never empty.
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<std::string> clean_id_list(const json* value) {
    std::vector<std::string> ids;
    for (const json* element : one_or_many(value)) {
        // An element may be the id itself or an object with an "id": ["B", {"id": "a"}, 3, "b"]
        // gives "a", "b".
        const json* id = element->is_object() ? find_member(*element, "id") : element;
        if (auto cleaned = clean_mod_id(id)) ids.push_back(std::move(*cleaned));
    }
    sort_unique(ids);
    return ids;
}

void sort_ranges(std::vector<std::string>& ranges) {
    // Removes exact duplicates only; ranges that differ in case are both kept. The pairs then sort
    // by folded text with the exact text as the tie-break, so the result does not depend on the
    // input order.
    sort_unique(ranges);
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(ranges.size());
    for (auto& range : ranges) keyed.emplace_back(case_fold(range), std::move(range));
    std::sort(keyed.begin(), keyed.end());
    ranges.clear();
    for (auto& [folded, range] : keyed) ranges.push_back(std::move(range));
}

std::vector<std::string> clean_ranges(const json* value) {
    std::vector<std::string> ranges;
    for (const json* element : one_or_many(value)) {
        if (!element->is_string()) continue;
        std::string range = trim_blanks(element->get_ref<const std::string&>());
        // A value of "*" alone leaves the list empty, and an empty list is how
        // ConstraintGroup::add is told that any version will do.
        if (range.empty() || range == "*") continue;
        ranges.push_back(std::move(range));
    }
    sort_ranges(ranges);
    return ranges;
}

// Merges several mentions of one id. An entry without ranges wins for good, whatever the order:
// adding "a" with ">=2", then with none, then with "<1" ends with no ranges at all.
void ConstraintGroup::add(const std::string& mod_id, std::vector<std::string> ranges) {
    Entry& entry = _entries[mod_id];
    if (ranges.empty()) {
        entry.unconstrained = true;
        entry.ranges.clear();
    } else if (!entry.unconstrained) {
        entry.ranges.insert(entry.ranges.end(), std::make_move_iterator(ranges.begin()),
                            std::make_move_iterator(ranges.end()));
    }
}

std::vector<ModVersionConstraint> ConstraintGroup::finish() const {
    std::vector<ModVersionConstraint> out;
    out.reserve(_entries.size());
    for (const auto& [id, entry] : _entries) {  // std::map: plain character order
        ModVersionConstraint constraint{
            id, entry.unconstrained ? std::vector<std::string>{} : entry.ranges};
        // Ranges may come from several add calls, so sorting and removing duplicates waits until
        // all of them are in.
        sort_ranges(constraint.ranges);
        out.push_back(std::move(constraint));
    }
    return out;
}

ModDescriptor make_descriptor(const DescriptorSource& source, std::string mod_id,
                              std::vector<std::string> provides, const ConstraintGroup& required,
                              const ConstraintGroup& conflicts) {
    ModDescriptor descriptor;
    descriptor.path = source.path;
    descriptor.metadata_file = source.member;
    descriptor.loader = source.loader;
    sort_unique(provides);
    // The mod's own id is dropped so that it is not offered twice by the same descriptor. This
    // must happen before the next line, which moves mod_id away.
    std::erase(provides, mod_id);
    descriptor.mod_id = std::move(mod_id);
    descriptor.provides = std::move(provides);
    descriptor.required_dependency_constraints = required.finish();
    descriptor.conflict_constraints = conflicts.finish();
    // The plain id lists are derived from the finished constraints, so both hold the same ids in
    // the same order.
    for (const auto& c : descriptor.required_dependency_constraints)
        descriptor.required_dependencies.push_back(c.mod_id);
    for (const auto& c : descriptor.conflict_constraints) descriptor.conflicts.push_back(c.mod_id);
    return descriptor;
}

ModDescriptor make_descriptor(const DescriptorSource& source, std::string mod_id,
                              std::vector<std::string> provides, const ConstraintGroup& required,
                              const ConstraintGroup& conflicts, const json& entry,
                              std::string_view name_key) {
    // For formats that keep name, version and description in one object; Quilt spreads them over
    // two and uses the shorter overload instead.
    ModDescriptor descriptor =
        make_descriptor(source, std::move(mod_id), std::move(provides), required, conflicts);
    descriptor.name = clean_display_text(find_member(entry, name_key));
    descriptor.version = clean_display_text(find_member(entry, "version"));
    descriptor.description = clean_display_text(find_member(entry, "description"));
    return descriptor;
}

namespace {

// "depends", "conflicts", "breaks" of fabric.mod.json: id → range or list of ranges.
void read_fabric_map(const json* value, ConstraintGroup& group) {
    // A value that is not a map adds nothing instead of rejecting the mod.
    if (!value || !value->is_object()) return;
    for (auto it = value->begin(); it != value->end(); ++it) {
        auto id = clean_mod_id(std::string_view(it.key()));
        if (!id) continue;
        // A range that is "*", blank or not text comes out empty, so the id is added for any
        // version.
        group.add(*id, clean_ranges(&it.value()));
    }
}

// Quilt dependency entries: texts, or maps with "id", "versions"/"version" and nested "all"
// (and "any", where every alternative counts: breaks).
void read_quilt_entries(const json* value, ConstraintGroup& group, bool read_any) {
    for (const json* entry : one_or_many(value)) {
        if (entry->is_string()) {
            if (auto id = clean_mod_id(entry)) group.add(*id, {});
            continue;
        }
        // An optional entry is skipped whole, its nested lists included.
        if (!entry->is_object() || is_true(find_member(*entry, "optional"))) continue;
        // An entry without a usable id is not skipped, as it may only group others: {"all": ["b",
        // {"id": "c", "versions": ">=1"}]} adds "b" for any version and "c" with ">=1".
        if (auto id = clean_mod_id(find_member(*entry, "id"))) {
            const json* versions = find_member(*entry, "versions");
            // The singular key is read only if the plural one is absent, not when it is present
            // but holds nothing usable.
            if (!versions) versions = find_member(*entry, "version");
            group.add(*id, clean_ranges(versions));
        }
        // The recursion ends by itself: a missing "all" is a null pointer, which one_or_many turns
        // into no entries.
        read_quilt_entries(find_member(*entry, "all"), group, read_any);
        // For dependencies "any" is left unread, as one alternative is enough there and adding
        // each would report the others as missing.
        if (read_any) read_quilt_entries(find_member(*entry, "any"), group, read_any);
    }
}

// One mcmod.info dependency text: [prefix:]id[@range].
struct McmodDependency {
    std::optional<std::string> prefix;
    std::string id;
    std::optional<std::string> range;
};

// Splits at the first colon, then at the first "@" of what remains: "required-after:foo@[1.0,)"
// gives prefix "required-after", id "foo" and range "[1.0,)". The parts are still untrimmed.
McmodDependency split_mcmod_dependency(std::string_view text) {
    McmodDependency out;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        out.prefix = std::string(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    if (auto at = text.find('@'); at != std::string_view::npos) {
        out.range = std::string(text.substr(at + 1));
        text = text.substr(0, at);
    }
    out.id = std::string(text);
    return out;
}

void read_mcmod_dependencies(const json* value, ConstraintGroup& group, bool required_prefix) {
    for (const json* element : one_or_many(value)) {
        if (!element->is_string()) continue;
        McmodDependency dependency = split_mcmod_dependency(element->get_ref<const std::string&>());
        if (required_prefix) {
            // With required_prefix set, a bare "foo" or an "after:foo" does not count as a
            // requirement; without it, a prefix is cut off and ignored.
            if (!dependency.prefix) continue;
            const std::string prefix = case_fold(trim_blanks(*dependency.prefix));
            if (prefix != "required-after" && prefix != "required-before") continue;
        }
        auto id = clean_mod_id(std::string_view(dependency.id));
        if (!id) continue;
        std::vector<std::string> ranges;
        if (dependency.range) {
            // Wrapped as a JSON string to reuse clean_ranges. The text stays one range, so
            // "[1.0,2.0)" is not split at its comma.
            json range = *dependency.range;
            ranges = clean_ranges(&range);
        }
        group.add(*id, std::move(ranges));
    }
}

}  // namespace

std::vector<ModDescriptor> parse_fabric_descriptor(const json& root,
                                                   const DescriptorSource& source) {
    if (!root.is_object()) throw InvalidDescriptor{};
    auto id = clean_mod_id(find_member(root, "id"));
    if (!id) throw InvalidDescriptor{};
    ConstraintGroup required, conflicts;
    read_fabric_map(find_member(root, "depends"), required);
    read_fabric_map(find_member(root, "conflicts"), conflicts);
    // Both maps go into one group: if either names an id without a range, the conflict holds for
    // any version, even when the other limits it.
    read_fabric_map(find_member(root, "breaks"), conflicts);
    return {make_descriptor(source, *id, clean_id_list(find_member(root, "provides")), required,
                            conflicts, root, "name")};
}

std::vector<ModDescriptor> parse_quilt_descriptor(const json& root,
                                                  const DescriptorSource& source) {
    // Id, version and relations are read from inside "quilt_loader"; name and description sit one
    // level deeper in "metadata", which may be missing.
    const json* loader = find_member(root, "quilt_loader");
    if (!loader || !loader->is_object()) throw InvalidDescriptor{};
    auto id = clean_mod_id(find_member(*loader, "id"));
    if (!id) throw InvalidDescriptor{};
    ConstraintGroup required, conflicts;
    read_quilt_entries(find_member(*loader, "depends"), required, false);
    read_quilt_entries(find_member(*loader, "breaks"), conflicts, true);
    ModDescriptor descriptor = make_descriptor(
        source, *id, clean_id_list(find_member(*loader, "provides")), required, conflicts);
    descriptor.version = clean_display_text(find_member(*loader, "version"));
    if (const json* metadata = find_member(*loader, "metadata");
        metadata && metadata->is_object()) {
        descriptor.name = clean_display_text(find_member(*metadata, "name"));
        descriptor.description = clean_display_text(find_member(*metadata, "description"));
    }
    return {std::move(descriptor)};
}

std::vector<ModDescriptor> parse_mcmod_info(const json& root, const DescriptorSource& source) {
    const json* entries = &root;
    // Declared outside the branch because entries may point to it until the loop below is done.
    json single;
    if (root.is_object()) {
        const json* list = find_member(root, "modList");
        if (list && list->is_array()) {
            entries = list;
        } else {
            // Accepts a lone object as a list of one. The other shapes are a plain array and an
            // object with a "modList" array.
            single = json::array({root});
            entries = &single;
        }
    } else if (!root.is_array()) {
        throw InvalidDescriptor{};
    }
    std::vector<ModDescriptor> descriptors;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        const json* id_value = find_member(entry, "modid");
        if (!id_value) id_value = find_member(entry, "modId");
        auto id = clean_mod_id(id_value);
        // One entry with a bad id rejects the whole metadata, including entries already parsed,
        // whereas an entry that is no object is passed over.
        if (!id) throw InvalidDescriptor{};
        std::vector<std::string> provides = clean_id_list(find_member(entry, "provides"));
        // Aliases count as provided ids; make_descriptor sorts the joined list and drops repeats.
        for (auto& alias : clean_id_list(find_member(entry, "aliases")))
            provides.push_back(std::move(alias));
        ConstraintGroup required, conflicts;
        read_mcmod_dependencies(find_member(entry, "requiredMods"), required, false);
        read_mcmod_dependencies(find_member(entry, "dependencies"), required, true);
        for (const char* key : {"conflicts", "incompatibleMods"})
            for (const auto& conflict : clean_id_list(find_member(entry, key)))
                conflicts.add(conflict, {});
        descriptors.push_back(
            make_descriptor(source, *id, std::move(provides), required, conflicts, entry, "name"));
    }
    // An empty array, or one without objects, is an error, so a caller can count on at least one
    // descriptor.
    if (descriptors.empty()) throw InvalidDescriptor{};
    return descriptors;
}

}  // namespace zv::detail
