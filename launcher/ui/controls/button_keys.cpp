#include "launcher/ui/controls/button_keys.h"

#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

namespace zv::ui {

namespace {

// A press this soon after its key's release is the window system's repeat of a held key: a
// player's finger takes longer to come back down. Window-system time, in milliseconds.
constexpr unsigned long REPEAT_GAP_MS = 30;

bool is_press_code(int key) {
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
           key == Qt::Key_Select;
}

// Text typed (Space) or a new line (Return in multi-line text) rather than a press.
bool takes_as_text(const QWidget* widget, int key) {
    if (auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (key != Qt::Key_Space) return false;
    auto* edit = qobject_cast<const QLineEdit*>(widget);
    return edit && !edit->isReadOnly();
}

// Holds the focus in the place of a control that was disabled or hidden while it had it: it
// takes no Tab and draws nothing, press keys on it do nothing, Tab and Shift+Tab go on from the
// control's place, and the control gets the focus back once it is shown and enabled again.
class FocusKeeper : public QWidget {
public:
    static constexpr const char* NAME = "focus_keeper";

    FocusKeeper(QWidget* control, QWidget* parent) : QWidget(parent), _control(control) {
        setObjectName(NAME);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        control->installEventFilter(this);
        QPointer<FocusKeeper> self(this);
        // Holding the focus, the place outlives its control: the keys stay where they were.
        connect(control, &QObject::destroyed, this, [self] {
            if (self && !self->hasFocus()) self->deleteLater();
        });
    }

    QWidget* control() const { return _control; }

    // Takes the focus where the control is.
    void hold() {
        if (!_control) return;
        setGeometry(QRect(_control->mapTo(parentWidget(), QPoint(0, 0)), QSize(0, 0)));
        // Qt links into the Tab chain only what takes Tab: the place sits right after its
        // control, and Tab never stops at it.
        setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(_control, this);
        setFocusPolicy(Qt::NoFocus);
        show();
        setFocus(Qt::OtherFocusReason);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != _control) return false;
        if (event->type() == QEvent::EnabledChange || event->type() == QEvent::Show) hand_back();
        return false;
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        // Given back to this place (a dialog that closed) after the control came back.
        QTimer::singleShot(0, this, [this] { hand_back(); });
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        if (!_control) deleteLater();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Other keys go on to the page (its scrolling).
        if (is_press_code(event->key())) {
            event->accept();
        } else {
            event->ignore();
        }
    }
    void keyReleaseEvent(QKeyEvent* event) override { keyPressEvent(event); }

private:
    void hand_back() {
        if (!hasFocus() || !_control || !_control->isEnabled() || !_control->isVisible()) return;
        _control->setFocus(Qt::OtherFocusReason);
    }

    QPointer<QWidget> _control;
};

class PressKeys : public QObject {
public:
    static constexpr const char* NAME = "zv_press_keys";

    explicit PressKeys(QApplication& app) : QObject(&app) {
        setObjectName(NAME);
        connect(&app, &QApplication::focusChanged, this,
                [this](QWidget* old, QWidget* now) { focus_moved(old, now); });
    }

    bool begins(const QKeyEvent* event) const {
        auto found = _holds.find(event->key());
        if (found != _holds.end() && found->second.last == event &&
            found->second.last_type == event->type())
            return found->second.last_begins;
        return event->type() == QEvent::KeyPress && !event->isAutoRepeat();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::FocusOut:
                _focus_out_reason = static_cast<QFocusEvent*>(event)->reason();
                return false;
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
                break;
            default:
                return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // The window system's window hands the same event on to the focused control.
        if (!widget || !is_press_code(key->key())) return false;
        if (passes(widget, key)) return false;
        event->accept();
        return true;
    }

private:
    struct Hold {
        bool down = false;
        // The press of this stretch of the hold reached its control (so may its release).
        bool delivered = false;
        // Window-system time of the key's last release; 0 when unknown (a key sent by the
        // program itself carries no time, and is taken as it comes).
        unsigned long released_at = 0;
        // The focus turn in which the hold began; 0 when it began out of sight.
        unsigned long long began = 0;
        // The event decided last and what was decided: a key a control leaves to its parents
        // comes by again on its way up.
        const QEvent* last = nullptr;
        QEvent::Type last_type = QEvent::None;
        bool last_begins = false;
        bool last_passes = true;
    };

    bool passes(const QWidget* widget, const QKeyEvent* key) {
        Hold& hold = _holds[key->key()];
        if (hold.last == key && hold.last_type == key->type() && !key->isAutoRepeat())
            return hold.last_passes;
        hold.last = key;
        hold.last_type = key->type();
        const unsigned long stamp = key->timestamp();
        bool begins = false;
        bool passes = false;
        if (key->type() == QEvent::KeyPress && key->isAutoRepeat()) {
            if (!hold.down) hold.began = 0;
            hold.down = true;
            passes = takes_as_text(widget, key->key()) && hold.began == _focus_turn;
            // A flagged repeat goes on with the stretch: the release its press is owed (a
            // button acts on it) still reaches the control, whatever the next repeats' flags.
            if (passes) hold.delivered = true;
        } else if (key->type() == QEvent::KeyPress) {
            if (hold.down || !hold.released_at || !stamp || stamp < hold.released_at ||
                       stamp - hold.released_at > REPEAT_GAP_MS) {
                // A press while the key is down means its release went to another window.
                begins = true;
                hold.began = _focus_turn;
            }
            hold.down = true;
            passes = begins || (takes_as_text(widget, key->key()) && hold.began == _focus_turn);
            hold.delivered = passes;
        } else if (key->isAutoRepeat()) {
            passes = hold.delivered && takes_as_text(widget, key->key());
        } else {
            passes = hold.delivered;
            hold.down = false;
            hold.delivered = false;
            hold.released_at = stamp;
        }
        hold.last_begins = begins;
        hold.last_passes = passes;
        return passes;
    }

    void focus_moved(QWidget* old, QWidget* now) {
        ++_focus_turn;
        // Qt hands the focus of a control that was disabled or hidden to the next one (a Tab
        // of its own, which may wrap round to the sidebar) or to nothing; a click or another
        // window taking it is the player's own move.
        const bool moved_by_qt = _focus_out_reason == Qt::TabFocusReason ||
                                 _focus_out_reason == Qt::BacktabFocusReason ||
                                 _focus_out_reason == Qt::OtherFocusReason;
        if (!old || !moved_by_qt) return;
        // Disabled in place, or hidden itself in a part still shown (a footer filled anew); a
        // control that went with its whole page or dialog leaves the focus to what replaced it.
        const bool disabled = !old->isEnabled() && old->isVisible();
        const bool hidden = old->isHidden() && old->parentWidget() && old->parentWidget()->isVisible();
        if (old->window()->windowType() == Qt::Popup) return;
        if (now && now->window() != old->window()) return;
        if ((disabled || hidden) && !dynamic_cast<FocusKeeper*>(old)) {
            keep_place_of(old);
            return;
        }
        if (!old->isVisible()) stay_in_part_of(old, now);
    }

    // The control went with a part of what held it (a list's row made again): Qt's next stop
    // may lie outside that, wrapped round to the sidebar. The part still shown that held it
    // keeps the keys then, none of its controls, and Tab goes on inside it.
    static void stay_in_part_of(QWidget* old, QWidget* now) {
        QWidget* part = old->parentWidget();
        while (part && !part->isVisible()) part = part->parentWidget();
        if (!part || part->isWindow() || (now && part->isAncestorOf(now))) return;
        part->setFocus(Qt::OtherFocusReason);
    }

public:
    static void keep_place_of(QWidget* control) {
        QWidget* parent = control->parentWidget();
        while (parent && (!parent->isEnabled() || !parent->isVisible()))
            parent = parent->parentWidget();
        if (!parent) return;
        FocusKeeper* keeper = nullptr;
        for (auto* child :
             parent->findChildren<QWidget*>(FocusKeeper::NAME, Qt::FindDirectChildrenOnly)) {
            auto* found = dynamic_cast<FocusKeeper*>(child);
            if (found && found->control() == control) keeper = found;
        }
        if (!keeper) keeper = new FocusKeeper(control, parent);
        keeper->hold();
    }

private:
    std::map<int, Hold> _holds;
    unsigned long long _focus_turn = 1;
    Qt::FocusReason _focus_out_reason = Qt::NoFocusReason;
};

PressKeys* press_keys() {
    // One for the process, owned by the application.
    static QPointer<PressKeys> model;
    if (!model) {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app) return nullptr;
        model = new PressKeys(*app);
        app->installEventFilter(model);
    }
    return model;
}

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
        if (begins_press(press)) button->click();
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
    follow_press_keys();
    // One filter for every button of the process, owned by the application.
    static QPointer<ReturnPresses> shared;
    if (!shared) shared = new ReturnPresses(QCoreApplication::instance());
    button->installEventFilter(shared);
}

void follow_press_keys() { press_keys(); }

QWidget* control_of_kept_place(const QWidget* widget) {
    auto* keeper = dynamic_cast<const FocusKeeper*>(widget);
    return keeper ? keeper->control() : nullptr;
}

bool is_kept_place(const QWidget* widget) { return dynamic_cast<const FocusKeeper*>(widget); }

void keep_focus_place(QWidget* control) {
    if (!control || control->isEnabled() || !press_keys()) return;
    PressKeys::keep_place_of(control);
}

bool begins_press(const QKeyEvent* event) {
    if (PressKeys* model = press_keys()) return model->begins(event);
    return event->type() == QEvent::KeyPress && !event->isAutoRepeat();
}

}  // namespace zv::ui
