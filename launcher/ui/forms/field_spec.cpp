/*
 * Turns JSON descriptions of form fields into themed controls and reads the controls' values back
 * as JSON. A map is first checked and parsed into a FieldSpec, which build_field then merges with
 * its props and hands to the matching control factory. Bad input surfaces as InvalidArgument, with
 * JSON type errors translated on the way. A change handler reaches its control through a shared
 * cell, because the handler has to exist before the control does.
 */
#include "launcher/ui/forms/field_spec.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using nlohmann::json;

// The result points into the map, so it is valid only while the map lives unchanged. A name that
// is present with a null value gives a pointer to that null, not nullptr; callers that treat null
// as absent test for it themselves.
const json* member(const json& map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &*it;
}

template <class T>
std::optional<T> typed(const json& value, std::string_view name) {
    try {
        return value.get<T>();
    } catch (const json::exception&) {
        throw InvalidArgument(fmt::format("Field option {} has the wrong type", name));
    }
}

// A slot is a pointer to one of the optional members of FieldProps, and its variant alternative
// carries the value type to parse. A prop of a type other than text, int or bool needs a new
// alternative here as well as a table entry.
template <class T>
using PropMember = std::optional<T> FieldProps::*;
using PropSlot = std::variant<PropMember<std::string>, PropMember<int>, PropMember<bool>>;

// The props a map may set, by name.
const std::array<std::pair<std::string_view, PropSlot>, 14> PROP_SLOTS = {{
    {"key", &FieldProps::key},
    {"width", &FieldProps::width},
    {"height", &FieldProps::height},
    {"expand", &FieldProps::expand},
    {"read_only", &FieldProps::read_only},
    {"multiline", &FieldProps::multiline},
    {"min_lines", &FieldProps::min_lines},
    {"max_lines", &FieldProps::max_lines},
    {"password", &FieldProps::password},
    {"digits_only", &FieldProps::digits_only},
    {"dense", &FieldProps::dense},
    {"disabled", &FieldProps::disabled},
    {"hint_text", &FieldProps::hint_text},
    {"tooltip", &FieldProps::tooltip},
}};

// Where a control's key, size and growth come from.
struct Placement {
    std::optional<std::string> key;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<bool> expand;
};

// The options every control takes alike: the field's label, a change report, the props'
// state and tooltip, and the placement.
template <class Options>
Options control_options(const FieldSpec& field, const Placement& place,
                        const std::function<void()>& changed) {
    Options options;
    options.label = field.label;
    // The generic parameter lets one handler fit controls that report different value types. The
    // reported value is dropped, since the form's handler is given the control and can read the
    // value from it.
    options.on_change = [changed](const auto&) { changed(); };
    options.disabled = field.props.disabled;
    options.tooltip = field.props.tooltip;
    options.key = place.key;
    options.width = place.width;
    options.height = place.height;
    options.expand = place.expand;
    return options;
}

// Reads any JSON value as a yes or no: absent, null, false, 0, an empty text and an empty list or
// map are false. A text counts by its length alone, so "false" and "0" are both true.
bool truthy(const std::optional<json>& value) {
    if (!value || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    if (value->is_array() || value->is_object()) return !value->empty();
    return true;
}

}  // namespace

std::string value_text(const json& value) {
    if (value.is_null()) return "";
    // Texts are taken out before dump(), which would put quotes around them: the text abc stays
    // abc, while 5 becomes "5" and true becomes "true".
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

FieldProps field_props_from_json(const json& map) {
    if (!map.is_object()) throw InvalidArgument("Field props must be a map");
    FieldProps props;
    for (const auto& [name, value] : map.items()) {
        // These three belong to the field itself, so they get their own message instead of the one
        // for unknown names.
        if (name == "label" || name == "value" || name == "on_change") {
            throw InvalidArgument(fmt::format("Field props may not set {}", name));
        }
        const auto slot = std::find_if(PROP_SLOTS.begin(), PROP_SLOTS.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        if (slot == PROP_SLOTS.end())
            throw InvalidArgument(fmt::format("Unsupported field prop: {}", name));
        // The visit picks the value type from the slot. For "width" the member is an optional int,
        // so T is int and a text there raises InvalidArgument. A null entry raises too, unlike a
        // null "width" on the field itself.
        std::visit(
            [&](auto member) {
                using T = typename std::remove_reference_t<decltype(props.*member)>::value_type;
                props.*member = typed<T>(value, name);
            },
            slot->second);
    }
    return props;
}

FieldSpec field_spec_from_json(const json& map) {
    if (!map.is_object()) throw InvalidArgument("A form field must be a map");
    // Names are checked before any value is read, so a misspelt option is reported even when a
    // required one is also missing.
    for (const auto& [name, value] : map.items()) {
        static const std::vector<std::string> known = {
            "type", "key", "label", "value", "options", "width", "height", "expand", "props"};
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw InvalidArgument(fmt::format("Unknown form field option: {}", name));
        }
    }
    FieldSpec field;
    // The list order decides which missing name is reported first: type, then key, then label. An
    // empty text passes, but null fails as the wrong type.
    for (auto [name, target] : {std::pair{"type", &field.type}, std::pair{"key", &field.key},
                                std::pair{"label", &field.label}}) {
        const json* value = member(map, name);
        if (!value) throw InvalidArgument(fmt::format("A form field needs a {}", name));
        *target = typed<std::string>(*value, name).value();
    }
    // A null is stored as a JSON null, not left out. The later readers of the value treat both
    // alike.
    if (const json* value = member(map, "value")) field.value = *value;
    if (const json* options = member(map, "options"); options && !options->is_null()) {
        if (!options->is_array()) throw InvalidArgument("Field options must be a list");
        for (const auto& option : *options) field.options.emplace_back(option);
    }
    if (const json* v = member(map, "width"); v && !v->is_null())
        field.width = typed<int>(*v, "width");
    if (const json* v = member(map, "height"); v && !v->is_null()) {
        field.height = typed<int>(*v, "height");
    }
    if (const json* v = member(map, "expand"); v && !v->is_null()) {
        // Numbers are accepted here, so 0 is false and 1 is true. The "expand" inside props goes
        // through the strict bool conversion and rejects numbers.
        field.expand = v->is_number() ? v->get<double>() != 0 : typed<bool>(*v, "expand").value();
    }
    if (const json* v = member(map, "props"); v && !v->is_null()) {
        field.props = field_props_from_json(*v);
    }
    return field;
}

// Keeps the order and the number of the options; duplicates are not merged.
std::vector<DropdownOption> convert_options(const std::vector<FieldOption>& options) {
    std::vector<DropdownOption> out;
    for (const auto& option : options) {
        if (const auto* ready = std::get_if<DropdownOption>(&option)) {
            out.push_back(*ready);
            continue;
        }
        const json& value = std::get<json>(option);
        if (value.is_object()) {
            const json* text = member(value, "text");
            const json* key = member(value, "key");
            std::string label = text ? value_text(*text) : "";
            // Without a key the label serves as the key: {"text": "Blue"} gives "Blue" twice, and
            // {"text": "Blue", "key": "b"} gives key "b" with label "Blue". With a key but no text
            // the label stays empty.
            out.push_back({key ? value_text(*key) : label, label});
        } else {
            out.push_back({value_text(value), value_text(value)});
        }
    }
    return out;
}

QWidget* build_field(const FieldSpec& field, std::function<void(QWidget*)> on_change) {
    const FieldProps& props = field.props;
    // A set prop wins over the field's own value; with a field width of 200 and a props width of
    // 120, the control gets 120. Height alone has a further fallback, the theme's input height.
    const Placement place{
        props.key ? props.key : field.key,
        props.width ? props.width : field.width,
        props.height ? props.height
                     : (field.height ? field.height : current_theme()->input_height()),
        props.expand ? props.expand : field.expand,
    };
    auto notify = std::make_shared<std::function<void(QWidget*)>>(std::move(on_change));
    // Filled only after the factory returns, because the options that carry the handler are needed
    // to make the control. The handler's copies share this cell and so see the pointer once it is
    // set.
    auto holder = std::make_shared<QWidget*>(nullptr);
    const std::function<void()> changed = [notify, holder] {
        // Does nothing when no handler was given, or when a change is reported while the control
        // is still being made and the cell is still null.
        if (*notify && *holder) (*notify)(*holder);
    };

    if (field.type == "textfield") {
        auto options = control_options<TextFieldOptions>(field, place, changed);
        options.value = field.value ? value_text(*field.value) : "";
        options.read_only = props.read_only;
        options.multiline = props.multiline;
        options.min_lines = props.min_lines;
        options.max_lines = props.max_lines;
        options.password = props.password;
        options.digits_only = props.digits_only;
        options.dense = props.dense;
        options.hint_text = props.hint_text;
        *holder = TextField(options);
    } else if (field.type == "dropdown") {
        auto options = control_options<DropdownOptions>(field, place, changed);
        options.options = convert_options(field.options);
        // A null value leaves the option unset, where value_text would have turned it into an
        // empty key.
        if (field.value && !field.value->is_null()) options.value = value_text(*field.value);
        options.hint_text = props.hint_text;
        *holder = Dropdown(options);
    } else if (field.type == "checkbox") {
        // A check box takes its props alone: no key, size or growth from the field.
        auto options = control_options<CheckboxOptions>(
            field, {props.key, props.width, props.height, props.expand}, changed);
        options.value = truthy(field.value);
        *holder = Checkbox(options);
    } else {
        throw InvalidArgument(fmt::format("Unsupported field spec type: {}", field.type));
    }
    return *holder;
}

QWidget* apply_field_width(QWidget* control, std::optional<int> width) {
    if (!width) return control;
    // The cast decides by the control's class, so no field spec is needed. A null control fails
    // both casts and is returned as it came.
    if (qobject_cast<TextFieldWidget*>(control) || qobject_cast<DropdownWidget*>(control)) {
        control->setFixedWidth(*width);
    }
    return control;
}

// Types are not restored: a text field built from the number 5 was given "5" and reads back as
// text. Null stands both for a dropdown with no selected key and for a control of another kind, so
// it does not tell the two apart.
json field_value(const QWidget* control) {
    if (auto* text = qobject_cast<const TextFieldWidget*>(control)) return text->value();
    if (auto* dropdown = qobject_cast<const DropdownWidget*>(control)) {
        auto key = dropdown->value();
        return key ? json(*key) : json(nullptr);
    }
    if (auto* box = qobject_cast<const QCheckBox*>(control)) return box->isChecked();
    return nullptr;
}

}  // namespace zv::ui
