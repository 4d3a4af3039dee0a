/*
 * Turns the text of a TOML mod descriptor into ModDescriptor values. Raw line breaks inside
 * one-line strings are escaped first, then the strict TOML parser runs, and each table under
 * "mods" is converted to JSON so that the cleaning helpers written for JSON values can read it.
 * The dependency tables of a mod are looked up in the same root by its cleaned id and sorted into
 * required and conflicting constraints. Text that does not parse and a result without a single mod
 * both end in InvalidDescriptor, while a mod or dependency without a usable id is merely skipped.
 */
#include <toml++/toml.h>

#include <algorithm>
#include <tuple>

#include "base/text.h"
#include "launcher/application/content/mod_descriptor_parse.h"
#include "launcher/case_fold.h"

namespace zv::detail {

namespace {

using nlohmann::json;

// Recursion copies nested arrays and tables whole, so the result does not point into the TOML
// tree.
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

// Takes a single table and an array of tables alike, so [mods] and [[mods]] both work. Array
// elements that are not tables are dropped, and a null node or another kind of value gives an
// empty list. The pointers refer into the parsed tree, which must outlive them.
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

// An absent or non-string value gives an empty text, which equals neither "incompatible" nor
// "required" in the caller.
std::string folded_text(const json* value) {
    if (!value || !value->is_string()) return {};
    return case_fold(trim_blanks(value->get_ref<const std::string&>()));
}

// Length of the run of `quote` at `at`.
std::size_t quote_run(std::string_view text, std::size_t at, char quote) {
    std::size_t end = at;
    while (end < text.size() && text[end] == quote) ++end;
    return end - at;
}

// The text with each raw line feed or carriage return inside a one-line basic string written as
// its escape, as working mods ship them and the loaders read them; tabs are TOML already.
// Comments, literal and multi-line strings pass unchanged, so the strict parse judges the rest.
std::string escape_basic_string_breaks(std::string_view text) {
    enum class State { plain, comment, basic, literal, multi_basic, multi_literal };
    std::string out;
    out.reserve(text.size());
    State state = State::plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        std::size_t taken = 1;  // bytes copied as they are from `i` on
        switch (state) {
            case State::plain:
                if (ch == '#') {
                    state = State::comment;
                } else if (ch == '"' || ch == '\'') {
                    // A run of two is an empty one-line string: the first quote opens it and the
                    // next round closes it.
                    const bool multi = quote_run(text, i, ch) >= 3;
                    state = ch == '"' ? (multi ? State::multi_basic : State::basic)
                                      : (multi ? State::multi_literal : State::literal);
                    if (multi) taken = 3;
                }
                break;
            case State::comment:
                if (ch == '\n') state = State::plain;
                break;
            case State::basic:
                if (ch == '\n' || ch == '\r') {
                    out += ch == '\n' ? "\\n" : "\\r";
                    // The escape just written stands in for the raw break, so nothing is copied
                    // from the source.
                    taken = 0;
                } else if (ch == '\\') {
                    // Taking the backslash together with its follower keeps an escaped quote from
                    // ending the string.
                    taken = 2;  // an escape, whatever it is
                } else if (ch == '"') {
                    state = State::plain;
                }
                break;
            case State::literal:
                if (ch == '\'') state = State::plain;
                break;
            case State::multi_basic:
            case State::multi_literal:
                if (state == State::multi_basic && ch == '\\') {
                    taken = 2;
                } else if (const std::size_t run =
                               quote_run(text, i, state == State::multi_basic ? '"' : '\'');
                           run >= 3) {
                    // Up to two quotes before the closing three belong to the string.
                    taken = std::min<std::size_t>(run, 5);
                    state = State::plain;
                }
                break;
        }
        // A backslash at the very end of the text asks for two bytes where only one is left.
        taken = std::min(taken, text.size() - i);
        out.append(text.substr(i, taken));
        // The loop itself moves on by one, so only the extra bytes are skipped here. With `taken`
        // at 0 the replaced break is still passed.
        if (taken > 1) i += taken - 1;
    }
    return out;
}

}  // namespace

std::vector<ModDescriptor> parse_mods_toml(std::string_view text, const DescriptorSource& source) {
    toml::table root;
    try {
        root = toml::parse(escape_basic_string_breaks(text), source.member);
    } catch (const toml::parse_error&) {
        throw InvalidDescriptor{};
    }
    std::vector<ModDescriptor> descriptors;
    for (const toml::table* mod : tables_of(root.get("mods"))) {
        // Kept in a named local because the pointers find_member returns are used while the entry
        // is being read.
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
            // clean_ranges leaves no empty text, which the front() calls below rely on.
            auto ranges = clean_ranges(find_member(fields, "versionRange"));
            // Without brackets a version is the loaders' soft requirement: any version will do.
            if (std::any_of(ranges.begin(), ranges.end(), [](const std::string& range) {
                    return range.front() != '[' && range.front() != '(';
                })) {
                // One bare version drops the whole list: "[1.0,2.0)" together with "1.5" leaves no
                // range, and the id is then added as unconstrained.
                ranges.clear();
            }
            // Tested first, so an "incompatible" entry is a conflict even when it also says
            // mandatory = true. An entry that is neither mandatory nor "required" goes into
            // neither group.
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
