#include "launcher/ui/feedback/dialog_keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace zv::ui {

namespace {

class DialogKeys : public QObject {
public:
    DialogKeys(QObject* parent, QPushButton* primary, QPushButton* dismiss)
        : QObject(parent), _primary(primary), _dismiss(dismiss) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool key =
            event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
        if (!key) return QObject::eventFilter(watched, event);
        auto* press = static_cast<QKeyEvent*>(event);
        const bool enter = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
        const bool escape = press->key() == Qt::Key_Escape;
        QPointer<QPushButton> target = enter ? _primary : escape ? _dismiss : nullptr;
        if (!target) return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (target->isEnabled() && target->isVisible()) target->click();
        return true;
    }

private:
    QPointer<QPushButton> _primary;
    QPointer<QPushButton> _dismiss;
};

}  // namespace

void bind_dialog_keys(QWidget* dialog, QPushButton* primary, QPushButton* dismiss) {
    if (!dialog) return;
    dialog->installEventFilter(new DialogKeys(dialog, primary, dismiss));
    QWidget* focus = primary ? static_cast<QWidget*>(primary) : dismiss;
    if (primary) primary->setDefault(true);
    // Key events reach the filter only from inside the dialog.
    if (focus) {
        focus->setFocusPolicy(Qt::StrongFocus);
        focus->setFocus(Qt::OtherFocusReason);
    } else {
        dialog->setFocusPolicy(Qt::StrongFocus);
        dialog->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace zv::ui
