#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/layout/layout.h"

class QWidget;

namespace zv::ui {

class TextFieldWidget;

// A labelled switch in a field-like frame.
QWidget* ToggleField(const std::string& label, bool value, std::function<void(bool)> on_change);

// The sections of settings-like pages. GUI thread only.
class FormSection {
public:
    // A framed block: title, optional description and a 12-column responsive row.
    QWidget* section(const std::string& title, const Controls& controls,
                     const std::optional<std::string>& description = std::nullopt) const;
    // A control in its responsive cell; absent `col`: the full row from "sm" up.
    QWidget* wrap_control(QWidget* control, std::optional<ColSpan> col = std::nullopt) const;
    QWidget* toggle_field(const std::string& label, bool value,
                          std::function<void(bool)> on_change) const;
    // Clears each control's width and lets it grow.
    void expand_controls(const Controls& controls) const;
};

struct SearchFieldParts {
    TextFieldWidget* field = nullptr;
    QWidget* row = nullptr;
};

struct SearchFieldOptions {
    std::string value{};
    std::function<void(const std::string&)> on_submit{};
    std::function<void(const std::string&)> on_change{};
    bool autofocus = false;
    std::optional<int> height{};  // default the search_input_height token
};

// The search box of the content manager and the modpack browser.
SearchFieldParts build_search_field(const std::string& label,
                                    const SearchFieldOptions& options = {});

// The button that opens a file picker.
QPushButton* FileInputTrigger(const std::string& text, ButtonOptions options = {});

}  // namespace zv::ui
