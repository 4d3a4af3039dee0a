/*
 * Gives a dialog its Enter and Escape keys through one event filter installed on the dialog and on
 * the controls inside it. The filter swallows both keys and turns them into clicks on the confirm
 * or dismiss button.
 */
#include "launcher/ui/modals/version_dialog_keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace zv::ui {

namespace {

class VersionDialogKeys : public QObject {
public:
    VersionDialogKeys(QObject* parent, QPushButton* confirm, QPushButton* dismiss)
        : QObject(parent), _confirm(confirm), _dismiss(dismiss) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool key =
            event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
        if (!key) return QObject::eventFilter(watched, event);
        auto* press = static_cast<QKeyEvent*>(event);
        const bool enter = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
        const bool escape = press->key() == Qt::Key_Escape;
        if (!enter && !escape) return QObject::eventFilter(watched, event);
        // Accepting the override makes Qt send the key as a normal press instead of running a
        // shortcut; the click follows on that press.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        QPointer<QPushButton> target = enter ? _confirm : _dismiss;
        // The key is consumed even when the button is gone or disabled.
        if (target && target->isEnabled()) target->click();
        return true;
    }

private:
    QPointer<QPushButton> _confirm;
    QPointer<QPushButton> _dismiss;
};

}  // namespace

void bind_version_dialog_keys(QWidget* dialog, QPushButton* confirm, QPushButton* dismiss) {
    if (!dialog) return;
    // The dialog owns the filter. Controls added after this call are not covered.
    auto* keys = new VersionDialogKeys(dialog, confirm, dismiss);
    // Key events go to the focused control; every control of the dialog hands them here.
    dialog->installEventFilter(keys);
    for (QWidget* child : dialog->findChildren<QWidget*>()) child->installEventFilter(keys);
}

}  // namespace zv::ui
