#include "launcher/ui/controls/wheel_focus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace zv::ui {

namespace {

// Whether the player's last key or button was Tab: focus that Qt moves on by itself when the
// focused control goes (a tab bar rebuilt, a dialog closed) comes with the same reason as a
// Tab, and is no choice of theirs.
class LastInput final : public QObject {
public:
    explicit LastInput(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::Wheel:
                tab = false;
                break;
            default:
                break;
        }
        return false;
    }

    bool tab = false;
};

LastInput* last_input() {
    static QPointer<LastInput> tracker;
    if (!tracker && QCoreApplication::instance()) {
        tracker = new LastInput(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(tracker);
    }
    return tracker;
}

// Follows whether the player gave the control its focus: focus that came with the window's
// activation, a page switch or the program's own call is not theirs.
class WheelFocusGuard final : public QObject {
public:
    explicit WheelFocusGuard(QWidget* control) : QObject(control), _control(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _control) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                _given = true;
                break;
            case QEvent::FocusIn:
                switch (static_cast<QFocusEvent*>(event)->reason()) {
                    case Qt::TabFocusReason:
                    case Qt::BacktabFocusReason: {
                        const LastInput* input = last_input();
                        _given = input && input->tab;
                        break;
                    }
                    case Qt::ShortcutFocusReason:
                        _given = true;
                        break;
                    case Qt::PopupFocusReason:
                    case Qt::ActiveWindowFocusReason:
                    case Qt::MouseFocusReason:  // a press says so itself
                        break;
                    default:
                        _given = false;
                }
                break;
            case QEvent::FocusOut:
                switch (static_cast<QFocusEvent*>(event)->reason()) {
                    case Qt::PopupFocusReason:  // its own list opened
                    case Qt::ActiveWindowFocusReason:
                        break;
                    default:
                        // Its own list takes the focus as it opens, for a reason of its own.
                        if (!owns(QApplication::focusWidget())) _given = false;
                }
                break;
            case QEvent::Wheel:
                if (!_given || _control->window()->focusWidget() != _control) {
                    // Ignored, the application hands the wheel on to the parents.
                    event->ignore();
                    return true;
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    // Whether `widget` belongs to the control, across the windows of its own popups.
    bool owns(const QWidget* widget) const {
        for (; widget; widget = widget->parentWidget())
            if (widget == _control) return true;
        return false;
    }

    QWidget* _control;
    bool _given = false;
};

}  // namespace

void take_wheel_only_when_focused(QWidget* control) {
    if (!control) return;
    last_input();
    // A wheel that gives focus would make a pointer passing over the control its owner.
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelFocusGuard(control));
}

}  // namespace zv::ui
