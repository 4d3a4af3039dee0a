#include "launcher/ui/forms/field_spec.h"

#include <fmt/format.h>

#include "base/error.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using nlohmann::json;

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
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

FieldProps field_props_from_json(const json& map) {
    if (!map.is_object()) throw InvalidArgument("Field props must be a map");
    FieldProps props;
    for (const auto& [name, value] : map.items()) {
        if (name == "label" || name == "value" || name == "on_change") {
            throw InvalidArgument(fmt::format("Field props may not set {}", name));
        }
        if (name == "key")
            props.key = typed<std::string>(value, name);
        else if (name == "width")
            props.width = typed<int>(value, name);
        else if (name == "height")
            props.height = typed<int>(value, name);
        else if (name == "expand")
            props.expand = typed<bool>(value, name);
        else if (name == "read_only")
            props.read_only = typed<bool>(value, name);
        else if (name == "multiline")
            props.multiline = typed<bool>(value, name);
        else if (name == "min_lines")
            props.min_lines = typed<int>(value, name);
        else if (name == "max_lines")
            props.max_lines = typed<int>(value, name);
        else if (name == "password")
            props.password = typed<bool>(value, name);
        else if (name == "digits_only")
            props.digits_only = typed<bool>(value, name);
        else if (name == "dense")
            props.dense = typed<bool>(value, name);
        else if (name == "disabled")
            props.disabled = typed<bool>(value, name);
        else if (name == "hint_text")
            props.hint_text = typed<std::string>(value, name);
        else if (name == "tooltip")
            props.tooltip = typed<std::string>(value, name);
        else
            throw InvalidArgument(fmt::format("Unsupported field prop: {}", name));
    }
    return props;
}

FieldSpec field_spec_from_json(const json& map) {
    if (!map.is_object()) throw InvalidArgument("A form field must be a map");
    for (const auto& [name, value] : map.items()) {
        static const std::vector<std::string> known = {
            "type", "key", "label", "value", "options", "width", "height", "expand", "props"};
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw InvalidArgument(fmt::format("Unknown form field option: {}", name));
        }
    }
    FieldSpec field;
    for (auto [name, target] : {std::pair{"type", &field.type}, std::pair{"key", &field.key},
                                std::pair{"label", &field.label}}) {
        const json* value = member(map, name);
        if (!value) throw InvalidArgument(fmt::format("A form field needs a {}", name));
        *target = typed<std::string>(*value, name).value();
    }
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
        field.expand = v->is_number() ? v->get<double>() != 0 : typed<bool>(*v, "expand").value();
    }
    if (const json* v = member(map, "props"); v && !v->is_null()) {
        field.props = field_props_from_json(*v);
    }
    return field;
}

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
            out.push_back({key ? value_text(*key) : label, label});
        } else {
            out.push_back({value_text(value), value_text(value)});
        }
    }
    return out;
}

QWidget* build_field(const FieldSpec& field, std::function<void(QWidget*)> on_change) {
    const FieldProps& props = field.props;
    const std::optional<std::string> key = props.key ? props.key : field.key;
    const std::optional<int> width = props.width ? props.width : field.width;
    const std::optional<int> height =
        props.height ? props.height
                     : (field.height ? field.height : current_theme()->input_height());
    const std::optional<bool> expand = props.expand ? props.expand : field.expand;
    auto notify = std::make_shared<std::function<void(QWidget*)>>(std::move(on_change));
    auto holder = std::make_shared<QWidget*>(nullptr);
    auto changed = [notify, holder] {
        if (*notify && *holder) (*notify)(*holder);
    };

    if (field.type == "textfield") {
        TextFieldOptions options;
        options.label = field.label;
        options.value = field.value ? value_text(*field.value) : "";
        options.on_change = [changed](const std::string&) { changed(); };
        options.read_only = props.read_only;
        options.multiline = props.multiline;
        options.min_lines = props.min_lines;
        options.max_lines = props.max_lines;
        options.password = props.password;
        options.digits_only = props.digits_only;
        options.dense = props.dense;
        options.disabled = props.disabled;
        options.hint_text = props.hint_text;
        options.tooltip = props.tooltip;
        options.key = key;
        options.width = width;
        options.height = height;
        options.expand = expand;
        *holder = TextField(options);
    } else if (field.type == "dropdown") {
        DropdownOptions options;
        options.label = field.label;
        options.options = convert_options(field.options);
        if (field.value && !field.value->is_null()) options.value = value_text(*field.value);
        options.on_change = [changed](const std::string&) { changed(); };
        options.disabled = props.disabled;
        options.hint_text = props.hint_text;
        options.tooltip = props.tooltip;
        options.key = key;
        options.width = width;
        options.height = height;
        options.expand = expand;
        *holder = Dropdown(options);
    } else if (field.type == "checkbox") {
        // A check box takes its props alone: no key, size or growth from the field.
        CheckboxOptions options;
        options.label = field.label;
        options.value = truthy(field.value);
        options.on_change = [changed](bool) { changed(); };
        options.disabled = props.disabled;
        options.tooltip = props.tooltip;
        options.key = props.key;
        options.width = props.width;
        options.height = props.height;
        options.expand = props.expand;
        *holder = Checkbox(options);
    } else {
        throw InvalidArgument(fmt::format("Unsupported field spec type: {}", field.type));
    }
    return *holder;
}

QWidget* apply_field_width(QWidget* control, std::optional<int> width) {
    if (!width) return control;
    if (qobject_cast<TextFieldWidget*>(control) || qobject_cast<DropdownWidget*>(control)) {
        control->setFixedWidth(*width);
    }
    return control;
}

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
