#include "launcher/ui/feedback/dialog_keys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

namespace zv::ui {

namespace {

class DialogKeys : public QObject {
public:
    DialogKeys(QObject* parent, QPointer<QPushButton> done, QPointer<QPushButton> cancel)
        : QObject(parent), _done(std::move(done)), _cancel(std::move(cancel)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool key =
            event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
        if (!key) return QObject::eventFilter(watched, event);
        auto* press = static_cast<QKeyEvent*>(event);
        const bool enter = press->key() == Qt::Key_Return || press->key() == Qt::Key_Enter;
        const bool escape = press->key() == Qt::Key_Escape;
        if (!enter && !escape) return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        QPointer<QPushButton> target = enter ? _done : _cancel;
        if (target && target->isEnabled()) target->click();
        return true;
    }

private:
    QPointer<QPushButton> _done;
    QPointer<QPushButton> _cancel;
};

}  // namespace

void bind_dialog_keys(QWidget* scope, QPointer<QPushButton> done, QPointer<QPushButton> cancel) {
    if (!scope) return;
    auto* keys = new DialogKeys(scope, std::move(done), std::move(cancel));
    // Key events go to the focused control first: every control that can take the focus.
    scope->installEventFilter(keys);
    for (auto* child : scope->findChildren<QWidget*>()) {
        if (child->focusPolicy() != Qt::NoFocus) child->installEventFilter(keys);
    }
}

}  // namespace zv::ui
