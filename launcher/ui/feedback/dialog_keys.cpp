#include "launcher/ui/feedback/dialog_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/core/overlay.h"

namespace zv::ui {

namespace {

// Text that takes Return as a new line.
bool keeps_return(const QWidget* widget) {
    if (auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    return false;
}

class DialogKeys : public QObject {
public:
    DialogKeys(QWidget* dialog, QAbstractButton* primary, QAbstractButton* dismiss)
        : QObject(dialog), _dialog(dialog), _primary(primary), _dismiss(dismiss) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool override_event = event->type() == QEvent::ShortcutOverride;
        if (!override_event && event->type() != QEvent::KeyPress) return false;
        auto* press = static_cast<QKeyEvent*>(event);
        const bool enter = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
        const bool escape = press->key() == Qt::Key_Escape;
        if ((!enter && !escape) || (press->modifiers() & ~Qt::KeypadModifier)) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!_dialog || !widget) return false;
        if (widget->window() != _dialog->window()) {
            // A dropdown's open list is a window of its own: it picks its entry or closes
            // itself, and the key goes no further, to no shortcut of the window behind.
            if (override_event && widget->isVisible()) event->accept();
            return false;
        }
        // The control the key was sent to; a key that a control left to its parents is the
        // focused control's.
        QWidget* focus = widget;
        if (widget->focusPolicy() == Qt::NoFocus) {
            QWidget* focused = QApplication::focusWidget();
            if (focused && _dialog->isAncestorOf(focused)) focus = focused;
        }
        if (focus->window() != _dialog->window()) return false;
        QAbstractButton* target = nullptr;
        if (escape) {
            target = _dismiss;
        } else if (QAbstractButton* focused = pressable_button(focus)) {
            target = focused;
        } else if (keeps_return(focus)) {
            return false;
        } else {
            target = _primary;
        }
        if (!target) return false;
        if (override_event) {
            event->accept();
            return true;
        }
        // A held key presses once.
        if (begins_press(press) && target->isEnabled() && target->isVisible()) target->click();
        return true;
    }

private:
    QPointer<QWidget> _dialog;
    QPointer<QAbstractButton> _primary;
    QPointer<QAbstractButton> _dismiss;
};

Overlay* dialog_of(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* overlay = qobject_cast<Overlay*>(at)) return overlay;
    }
    return nullptr;
}

}  // namespace

void bind_dialog_keys(QWidget* dialog, QAbstractButton* primary, QAbstractButton* dismiss) {
    if (!dialog) return;
    follow_press_keys();
    Overlay* overlay = dialog_of(dialog);
    QWidget* root = overlay ? static_cast<QWidget*>(overlay) : dialog;
    auto* keys = new DialogKeys(root, primary, dismiss);
    // A dropdown makes its list when first opened: made now, the list hands its keys here too.
    for (QComboBox* combo : root->findChildren<QComboBox*>()) combo->view();
    // Key events go to the focused control first: every control of the dialog hands them here,
    // and those added later hand on what they leave to the dialog itself.
    root->installEventFilter(keys);
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(keys);
    if (auto* button = qobject_cast<QPushButton*>(primary)) button->setDefault(true);
    if (!overlay) return;
    overlay->set_keys(primary, dismiss);
    // Opened before its keys were known: it starts where the keys say.
    if (overlay->is_open() && overlay->isVisible()) {
        if (QWidget* first = overlay->first_focus()) first->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace zv::ui
