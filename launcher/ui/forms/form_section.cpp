/*
 * Builds the themed widgets of settings-like forms: framed sections, switch rows, a search box and
 * a button. Sizes and colours are read from the current theme when a widget is built. Typically a
 * control gets its column span from wrap_control() and then goes to section(), whose responsive
 * row reads that span to place it. FormSection holds no state, so a temporary one serves as well
 * as a kept one.
 */
#include "launcher/ui/forms/form_section.h"

#include <QTimer>

#include "launcher/ui/controls/icons.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

QWidget* ToggleField(const std::string& label, bool value, std::function<void(bool)> on_change) {
    auto theme = current_theme();
    TextOptions text;
    text.size = theme->tokens().text_size_xs;
    text.color = theme->text_color();
    text.weight = theme->tokens().font_weight_medium;
    ContainerOptions label_box;
    // The label box takes the spare width, which pushes the switch to the far end of the row.
    label_box.expand = true;
    SwitchOptions toggle;
    toggle.value = value;
    toggle.on_change = std::move(on_change);
    RowOptions row;
    row.alignment = MainAxisAlignment::space_between;
    row.vertical_alignment = CrossAxisAlignment::center;
    ContainerOptions frame;
    // The same height token as inputs, so the switch row lines up with fields beside it.
    frame.height = theme->input_height();
    frame.bgcolor = UiTheme::overlay(theme->alpha_input(), theme->bg_list());
    frame.border_color = theme->border_color();
    frame.border_width = 1;
    frame.border_radius = theme->radius_sm();
    frame.padding = theme->field_shell_padding();
    frame.alignment = Qt::AlignCenter;
    frame.key = "toggle_field";
    return Container(Row({Container(Text(label, text), label_box), Switch(toggle)}, row), frame);
}

QWidget* FormSection::section(const std::string& title, const Controls& controls,
                              const std::optional<std::string>& description) const {
    auto theme = current_theme();
    Controls parts;
    parts.push_back(
        Text(title,
             {.size = theme->tokens().text_size_xl, .color = theme->text_color(), .weight = 700}));
    // A missing and an empty description are treated alike: no text is added, so the column leaves
    // no gap for one.
    if (description && !description->empty()) {
        parts.push_back(Text(*description, {.size = theme->tokens().text_size_sm,
                                            .color = theme->text_secondary()}));
    }
    ResponsiveRowOptions row;
    // wrap_control() relies on this count: its default span of 12 fills a whole row.
    row.columns = 12;
    row.alignment = MainAxisAlignment::start;
    row.vertical_alignment = CrossAxisAlignment::start;
    parts.push_back(ResponsiveRow(controls, row));
    ColumnOptions column;
    column.spacing = theme->spacing_md();
    column.horizontal_alignment = CrossAxisAlignment::stretch;
    ContainerOptions frame;
    frame.bgcolor = theme->bg_list();
    frame.border_color = theme->border_color();
    frame.border_width = 1;
    frame.border_radius = theme->radius_md();
    frame.padding = Insets::all(theme->section_padding());
    frame.key = "form_section";
    return Container(Column(parts, column), frame);
}

QWidget* FormSection::wrap_control(QWidget* control, std::optional<ColSpan> col) const {
    ContainerOptions cell;
    cell.padding = Insets{0, 4, 0, 4};
    QWidget* wrapped = Container(control, cell);
    // The span is set on the wrapper, not on the control inside, because the responsive row looks
    // at its direct children.
    set_col(wrapped, col.value_or(ColSpan{{}, 12, {}, {}, {}, {}}));
    return wrapped;
}

QWidget* FormSection::toggle_field(const std::string& label, bool value,
                                   std::function<void(bool)> on_change) const {
    return ToggleField(label, value, std::move(on_change));
}

// Undoes a fixed width, which Qt stores as equal minimum and maximum widths; both have to be reset
// before the Expanding policy can take effect. Null entries are skipped.
void FormSection::expand_controls(const Controls& controls) const {
    for (QWidget* control : controls) {
        if (!control) continue;
        control->setMinimumWidth(0);
        control->setMaximumWidth(QWIDGETSIZE_MAX);
        // sizePolicy() returns a copy, so the change counts only once it is set back. The vertical
        // policy stays as it was.
        QSizePolicy policy = control->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        policy.setHorizontalStretch(1);
        control->setSizePolicy(policy);
    }
}

// Returns both the field, for reading or changing its text, and the row that holds it, for placing
// in a page.
SearchFieldParts build_search_field(const std::string& label, const SearchFieldOptions& options) {
    auto theme = current_theme();
    TextFieldOptions field;
    field.hint_text = label;
    field.value = options.value;
    field.on_submit = options.on_submit;
    field.on_change = options.on_change;
    field.height = options.height.value_or(theme->search_input_height());
    field.expand = true;
    field.border_color = UiTheme::overlay(0.92, theme->border_light_color());
    field.focused_border_color = theme->primary();
    field.bgcolor = UiTheme::overlay(0.98, theme->bg_list());
    field.content_padding = Insets{10, 0, 10, 0};
    field.prefix_icon = std::string(icons::SEARCH);
    field.key = "search_field";
    SearchFieldParts parts;
    parts.field = TextField(field);
    // Lifts width limits on the field so that it can fill the row.
    FormSection().expand_controls({parts.field});
    if (options.autofocus) {
        QPointer<QWidget> editor = parts.field->editor();
        // The field is not yet in its row or a window here, so focus waits for the next turn of
        // the event loop. The timer is dropped if the field is destroyed first, and the QPointer
        // covers an editor that went away on its own.
        QTimer::singleShot(0, parts.field, [editor] {
            if (editor) editor->setFocus();
        });
    }
    RowOptions row;
    row.spacing = 0;
    parts.row = Row({parts.field}, row);
    return parts;
}

// `text` replaces whatever options.text held. What a click does comes from the caller's options;
// nothing here opens a picker.
QPushButton* FileInputTrigger(const std::string& text, ButtonOptions options) {
    options.text = text;
    return Button(options);
}

}  // namespace zv::ui
