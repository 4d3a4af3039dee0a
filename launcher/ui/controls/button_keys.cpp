#include "launcher/ui/controls/button_keys.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace zv::ui {

namespace {

class ReturnPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* press = static_cast<QKeyEvent*>(event);
        if (press->key() != Qt::Key_Return && press->key() != Qt::Key_Enter) return false;
        if (press->modifiers() & ~Qt::KeypadModifier) return false;
        QAbstractButton* button = pressable_button(qobject_cast<QWidget*>(watched));
        if (!button || !button->isEnabled()) return false;
        if (!press->isAutoRepeat()) button->click();
        return true;
    }
};

}  // namespace

QAbstractButton* pressable_button(QWidget* widget) {
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button;
    if (auto* button = qobject_cast<QToolButton*>(widget)) return button;
    return nullptr;
}

void press_on_return(QAbstractButton* button) {
    if (!button) return;
    // One filter for every button of the process, owned by the application.
    static QPointer<ReturnPresses> shared;
    if (!shared) shared = new ReturnPresses(QCoreApplication::instance());
    button->installEventFilter(shared);
}

}  // namespace zv::ui
