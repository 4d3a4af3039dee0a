#include "launcher/ui/controls/wheel_focus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

namespace zv::ui {

namespace {

// Whether `widget` belongs to `control`, across the windows of its own popups.
bool owned_by(const QWidget* control, const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    for (; widget; widget = widget->parentWidget())
        if (widget == control) return true;
    return false;
}

bool over(const QWidget* control, const QPointF& global) {
    if (!control || !control->isVisible()) return false;
    return control->rect().contains(control->mapFromGlobal(global.toPoint()));
}

// The one control the player's gestures gave the wheel to, and what they did last. A press,
// a wheel step or a pointer that left it ends the gift: only gestures that stay on the control
// keep it, so a player who scrolled or clicked elsewhere and comes back meets a page that
// scrolls. Whether the last key was Tab tells a focus the player moved from one Qt moved by
// itself (a tab bar rebuilt, a dialog closed), which comes with the same reason.
class WheelGift final : public QObject {
public:
    explicit WheelGift(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                tab = false;
                if (_holder && !owned_by(_holder, watched)) end();
                break;
            case QEvent::Wheel:
                tab = false;
                // Seen once for each parent it travels up to: only where it is counts.
                if (_holder && !owned_by(_holder, watched) &&
                    !over(_holder, static_cast<QWheelEvent*>(event)->globalPosition()))
                    end();
                break;
            case QEvent::MouseMove:
                if (_holder) {
                    const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
                    if (over(_holder, at)) {
                        _pointer_on = true;
                    } else if (_pointer_on && !owned_by(_holder, watched)) {
                        end();
                    }
                }
                break;
            default:
                break;
        }
        return false;
    }

    void give(QWidget* control, bool pointer_on) {
        _holder = control;
        _pointer_on = pointer_on;
    }
    bool holds(const QWidget* control) const { return control && _holder == control; }
    void end_for(const QWidget* control) {
        if (holds(control)) end();
    }

    bool tab = false;

private:
    void end() {
        _holder = nullptr;
        _pointer_on = false;
    }

    QPointer<QWidget> _holder;
    bool _pointer_on = false;
};

WheelGift* gift() {
    static QPointer<WheelGift> tracker;
    if (!tracker && QCoreApplication::instance()) {
        tracker = new WheelGift(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(tracker);
    }
    return tracker;
}

// Hands the wheel to its control on the player's own gestures on it; focus that came with the
// window's activation, a page switch or the program's own call is not theirs.
class WheelFocusGuard final : public QObject {
public:
    explicit WheelFocusGuard(QWidget* control) : QObject(control), _control(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _control) return false;
        WheelGift* tracker = gift();
        if (!tracker) return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                tracker->give(_control, true);
                break;
            case QEvent::FocusIn:
                switch (static_cast<QFocusEvent*>(event)->reason()) {
                    case Qt::TabFocusReason:
                    case Qt::BacktabFocusReason:
                        if (tracker->tab) {
                            tracker->give(_control, over(_control, QCursor::pos()));
                        } else {
                            tracker->end_for(_control);
                        }
                        break;
                    case Qt::ShortcutFocusReason:
                        tracker->give(_control, over(_control, QCursor::pos()));
                        break;
                    case Qt::PopupFocusReason:
                    case Qt::ActiveWindowFocusReason:
                    case Qt::MouseFocusReason:  // a press says so itself
                        break;
                    default:
                        tracker->end_for(_control);
                }
                break;
            case QEvent::FocusOut:
                switch (static_cast<QFocusEvent*>(event)->reason()) {
                    case Qt::PopupFocusReason:  // its own list opened
                    case Qt::ActiveWindowFocusReason:
                        break;
                    default:
                        // Its own list takes the focus as it opens, for a reason of its own.
                        if (!owned_by(_control, QApplication::focusWidget()))
                            tracker->end_for(_control);
                }
                break;
            case QEvent::Leave:
                // Its own list opening takes the pointer for a while; it has not left.
                if (!owned_by(_control, QApplication::activePopupWidget()) &&
                    !over(_control, QCursor::pos()))
                    tracker->end_for(_control);
                break;
            case QEvent::Wheel:
                if (!tracker->holds(_control) || _control->window()->focusWidget() != _control) {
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
    QWidget* _control;
};

}  // namespace

void take_wheel_only_when_focused(QWidget* control) {
    if (!control) return;
    gift();
    // A wheel that gives focus would make a pointer passing over the control its owner.
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelFocusGuard(control));
}

}  // namespace zv::ui
