#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/ui/controls/controls.h"

class QWidget;

namespace zv::ui {

// Further options of a field's control. A set `key`, `width`, `height` or `expand` replaces
// the field's own; the label, value and change handler are the field's alone.
struct FieldProps {
    std::optional<std::string> key{};
    std::optional<int> width{};
    std::optional<int> height{};
    std::optional<bool> expand{};
    std::optional<bool> read_only{};
    std::optional<bool> multiline{};
    std::optional<int> min_lines{};
    std::optional<int> max_lines{};
    std::optional<bool> password{};
    std::optional<bool> digits_only{};
    std::optional<bool> dense{};
    std::optional<bool> disabled{};
    std::optional<std::string> hint_text{};
    std::optional<std::string> tooltip{};
};

// A dropdown choice as given: a ready option, a map with "text" and "key", or a plain value.
using FieldOption = std::variant<DropdownOption, nlohmann::json>;

// One form field.
struct FieldSpec {
    std::string type;  // "textfield", "dropdown" or "checkbox"
    std::string key;
    std::string label;
    std::optional<nlohmann::json> value{};
    std::vector<FieldOption> options{};
    std::optional<int> width{};
    std::optional<int> height{};
    std::optional<bool> expand{};
    FieldProps props{};
};

// A field from a map with the names above; raises InvalidArgument for an unknown name, a
// missing "type", "key" or "label", or a props entry that is unknown or not allowed.
FieldSpec field_spec_from_json(const nlohmann::json& map);
FieldProps field_props_from_json(const nlohmann::json& map);

// The text form of a value: a text as it is, absent or null as empty, anything else as JSON.
std::string value_text(const nlohmann::json& value);
// Dropdown options from what a field gives.
std::vector<DropdownOption> convert_options(const std::vector<FieldOption>& options);

// The themed control of a field; `on_change` gets the control after each user change. Raises
// InvalidArgument "Unsupported field spec type: {type}" for any other type.
QWidget* build_field(const FieldSpec& field, std::function<void(QWidget*)> on_change = {});
// Sets the width of a text field or a dropdown; other controls are left alone.
QWidget* apply_field_width(QWidget* control, std::optional<int> width);
// The current value of a control that build_field made: text, selected key (or null), bool.
nlohmann::json field_value(const QWidget* control);

}  // namespace zv::ui
