#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QPointer>
#include <nlohmann/json.hpp>

#include "launcher/ui/core/overlay.h"
#include "launcher/ui/forms/field_spec.h"

class QWidget;

namespace zv::ui {

class UiAppContext;

struct FormDialogOptions {
    std::optional<int> modal_width{};   // default the modal_width token
    std::optional<int> modal_height{};  // default half the modal_height token
    std::function<void()> on_close{};
};

// A modal dialog of form fields with Done and Cancel. Done closes it and hands the values by
// key to `on_submit` one loop turn later; no validation takes place. The dialog lives as long
// as this object: drop the form once it closed. GUI thread only.
class FormDialog {
public:
    using Field = std::variant<FieldSpec, nlohmann::json>;
    // The values by key: text for text fields, the selected key or null, a bool. A handler
    // with work to await starts its own page task.
    using Submit = std::function<void(nlohmann::json values)>;

    // Raises InvalidArgument for a field map that is not a field (see field_spec_from_json).
    FormDialog(UiAppContext& app, std::string title, std::vector<Field> fields, Submit on_submit,
               FormDialogOptions options = {});
    ~FormDialog();
    FormDialog(const FormDialog&) = delete;
    FormDialog& operator=(const FormDialog&) = delete;

    void open();
    void close();
    Overlay* dialog() const { return _dialog; }
    QWidget* content() const { return _content; }
    // The values as they stand, in field order.
    nlohmann::json values() const;

private:
    void submit();

    UiAppContext& _app;
    Submit _on_submit;
    std::function<void()> _on_close;
    std::vector<std::string> _order;
    std::map<std::string, QPointer<QWidget>> _controls;
    QPointer<Overlay> _dialog;
    QPointer<QWidget> _content;
};

}  // namespace zv::ui
