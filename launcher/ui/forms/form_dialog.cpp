#include "launcher/ui/forms/form_dialog.h"

#include <algorithm>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

FormDialog::FormDialog(UiAppContext& app, std::string title, std::vector<Field> fields,
                       Submit on_submit, FormDialogOptions options)
    : _app(app), _on_submit(std::move(on_submit)), _on_close(std::move(options.on_close)) {
    std::vector<FieldSpec> built;
    for (auto& field : fields) {
        if (auto* typed = std::get_if<FieldSpec>(&field)) {
            built.push_back(std::move(*typed));
        } else {
            built.push_back(field_spec_from_json(std::get<nlohmann::json>(field)));
        }
    }
    auto theme = current_theme();
    const int width = options.modal_width.value_or(theme->modal_width());
    const int height = options.modal_height.value_or(theme->modal_height() / 2);

    Controls controls;
    for (const auto& field : built) {
        // The value is read from the control itself on Done; the handler keeps the stored
        // control of the key current.
        std::string key = field.key;
        QWidget* control =
            build_field(field, [this, key](QWidget* changed) { _controls[key] = changed; });
        apply_field_width(control, width);
        if (!_controls.count(key)) _order.push_back(key);
        _controls[key] = control;
        controls.push_back(control);
    }
    ColumnOptions column;
    column.spacing = theme->spacing_md();
    column.horizontal_alignment = CrossAxisAlignment::stretch;
    column.width = width;
    _content = Column(controls, column);
    // At least the form's height, and as tall as its fields need: a fixed column cut them.
    _content->setFixedHeight(std::max(height, _content->sizeHint().height()));

    ButtonOptions done;
    done.text = app.trans("done");
    done.key = "done";
    done.on_click = [this] { submit(); };
    ButtonOptions cancel;
    cancel.text = app.trans("cancel");
    cancel.key = "cancel";
    cancel.variant = "outline";
    cancel.tone = "neutral";
    cancel.on_click = [this] { close(); };

    AlertDialogOptions dialog;
    dialog.modal = true;
    dialog.content = _content;
    QPushButton* done_button = Button(done);
    QPushButton* cancel_button = Button(cancel);
    dialog.actions = {done_button, cancel_button};
    dialog.key = "form_dialog";
    dialog.width = alert_dialog_width_for(width);  // the content column fits inside
    // The dialog draws the title in the theme's dialog title style, as every dialog's.
    _dialog = AlertDialog(std::move(title), dialog);
    bind_dialog_keys(_dialog, done_button, cancel_button);
}

void FormDialog::open() {
    Page* page = _app.page();
    if (!page || !_dialog) return;
    show_dialog(*page, _dialog);
    _app.schedule_update();
}

FormDialog::~FormDialog() {
    if (!_dialog) return;
    if (Page* page = _app.page()) {
        if (_dialog->is_open()) close_dialog(*page, _dialog);
        discard_closed_dialog(*page, _dialog);
    }
    _dialog->deleteLater();
}

void FormDialog::close() {
    if (Page* page = _app.page(); page && _dialog) {
        close_dialog(*page, _dialog);
        // Off the window's dialog stack; the object itself goes with this form.
        discard_closed_dialog(*page, _dialog);
    }
    _app.schedule_update();
    if (_on_close) _on_close();
}

nlohmann::json FormDialog::values() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& key : _order) {
        auto it = _controls.find(key);
        out[key] = it != _controls.end() && it->second ? field_value(it->second) : nullptr;
    }
    return out;
}

void FormDialog::submit() {
    nlohmann::json submitted = values();
    close();
    if (!_on_submit) return;
    Submit handler = _on_submit;
    Page* page = _app.page();
    if (!page) {
        handler(submitted);
        return;
    }
    // One loop turn later, so the dialog is gone before the handler's work begins.
    run_task(*page, [handler, submitted]() -> Task<> {
        co_await next_turn();
        handler(submitted);
    });
}

}  // namespace zv::ui
