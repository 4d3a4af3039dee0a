#include "launcher/ui/core/focus.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

namespace {

constexpr const char* MARKS_NAME = "zv_focus_marks";
constexpr const char* MARK_NAME = "focus_mark";
constexpr double RING_WIDTH = 2.0;

// Drawn over its control (a child of it, raised above the control's own children); it takes
// no input, so the control under it gets every click.
class FocusMark : public QWidget {
public:
    FocusMark() {
        setObjectName(MARK_NAME);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QWidget* control = parentWidget();
        if (!control) return;
        auto theme = current_theme();
        QRectF box(rect());
        const QRect insets = control->property("zv_focus_insets").toRect();
        box.adjust(insets.x(), insets.y(), -insets.width(), -insets.height());
        const double half = RING_WIDTH / 2.0;
        box.adjust(half, half, -half, -half);
        if (box.width() <= 0 || box.height() <= 0) return;
        const QVariant own = control->property("zv_focus_radius");
        double radius = own.isValid() ? own.toDouble() : theme->radius_sm();
        radius = std::clamp(radius - half, 0.0, std::min(box.width(), box.height()) / 2.0);
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A ring only, in the control's own shape: a tint over the label would lower its
        // contrast, most of all on a filled button, whose label is drawn for its own colour.
        painter.setPen(QPen(to_qcolor(theme->primary_light()), RING_WIDTH));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        // A dark line inside the ring keeps it apart from a filled (accent) button's face.
        const QRectF inner = box.adjusted(half + 0.5, half + 0.5, -half - 0.5, -half - 0.5);
        if (inner.width() > 2 && inner.height() > 2) {
            const double inner_radius = std::max(0.0, radius - half - 0.5);
            QPainterPath line;
            line.addRoundedRect(inner, inner_radius, inner_radius);
            painter.setPen(QPen(to_qcolor(theme->bg_primary()), 1.0));
            painter.drawPath(line);
        }
    }
};

// While the mouse leads a page or tab switch shows no focus: the control the player clicked
// keeps it, else the part itself holds it (no mark, no field's border), and the next Tab
// starts inside the part.
void rest_focus_for_mouse(QWidget* root) {
    QWidget* now = QApplication::focusWidget();
    // A place kept for a control of the page that went is no pick of the player's.
    const bool elsewhere = now && now->isVisible() && now->isEnabled() && !is_kept_place(now) &&
                           now->window() == root->window() && !root->isAncestorOf(now);
    if (!elsewhere) root->setFocus(Qt::OtherFocusReason);
}

bool takes_tab(const QWidget* widget) {
    return widget && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
           !widget->isWindow() && !widget->focusProxy();
}

// Follows the focus through the application and shows the mark while the keyboard leads.
class FocusMarks : public QObject {
public:
    bool mouse() const { return _mouse; }

    explicit FocusMarks(QApplication& app) : QObject(&app) {
        setObjectName(MARKS_NAME);
        connect(&app, &QApplication::focusChanged, this,
                [this](QWidget*, QWidget* now) { follow(now); });
    }
    ~FocusMarks() override {
        if (_mark) _mark->deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Tab || key == Qt::Key_Backtab) _mouse = false;
                if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !_keyboard) {
                    _keyboard = true;
                    // The focus may stay where it is (one stop in the window).
                    QTimer::singleShot(0, this, [this] { follow(QApplication::focusWidget()); });
                }
                break;
            }
            case QEvent::MouseButtonPress:
                _mouse = true;
                if (_keyboard) {
                    _keyboard = false;
                    if (_mark) _mark->hide();
                }
                break;
            case QEvent::Resize:
                if (_mark && watched == _mark->parentWidget()) place();
                break;
            case QEvent::ChildAdded:
                // A control filled anew while it holds the focus keeps its mark on top.
                if (_mark && watched == _mark->parentWidget() &&
                    static_cast<QChildEvent*>(event)->child() != _mark) {
                    QTimer::singleShot(0, this, [this] {
                        if (_mark) _mark->raise();
                    });
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    void follow(QWidget* now) {
        // While the mouse leads the mark stays hidden where it is: the next Tab places it.
        if (!_keyboard || !takes_tab(now) || now->window()->windowType() == Qt::Popup) {
            if (_mark) _mark->hide();
            return;
        }
        if (!_mark) _mark = new FocusMark;
        if (_mark->parentWidget() != now) _mark->setParent(now);
        place();
        _mark->show();
    }

    void place() {
        QWidget* control = _mark->parentWidget();
        if (!control) return;
        _mark->setGeometry(control->rect());
        _mark->raise();
        _mark->update();
    }

    QPointer<FocusMark> _mark;
    bool _keyboard = false;
    bool _mouse = false;  // a press came after the last Tab
};

FocusMarks* focus_marks() {
    if (!qApp) return nullptr;
    const auto found = qApp->findChildren<FocusMarks*>(MARKS_NAME, Qt::FindDirectChildrenOnly);
    return found.isEmpty() ? nullptr : found.front();
}

}  // namespace

void install_focus_marks(QApplication& app) {
    for (auto* old : app.findChildren<FocusMarks*>(MARKS_NAME, Qt::FindDirectChildrenOnly)) {
        app.removeEventFilter(old);
        old->setObjectName(QString());
        old->deleteLater();
    }
    app.installEventFilter(new FocusMarks(app));
}

bool is_press_key(const QKeyEvent* event) {
    const int key = event->key();
    const bool press = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                       key == Qt::Key_Select;
    return press && !(event->modifiers() & ~Qt::KeypadModifier);
}

bool is_tab_stop_in(const QWidget* root, const QWidget* widget) {
    return root && widget && widget != root && root->isAncestorOf(widget) && takes_tab(widget) &&
           widget->isEnabled() && widget->isVisibleTo(root);
}

QWidget* first_tab_stop(QWidget* root) {
    if (!root) return nullptr;
    if (takes_tab(root) && root->isEnabled() && root->isVisible()) return root;
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        if (is_tab_stop_in(root, w)) return w;
    }
    return nullptr;
}

void focus_first_control(QWidget* root, std::initializer_list<QWidget*> others) {
    if (!root) return;
    QPointer<QWidget> target = root;
    std::vector<QPointer<QWidget>> then(others.begin(), others.end());
    // A control of `root` that takes the focus from now on (a field that focuses itself once
    // shown) keeps it; where the focus fell while the old controls went does not count.
    auto* watch = new QObject(root);
    QObject::connect(qApp, &QApplication::focusChanged, watch,
                     [target, watch](QWidget*, QWidget* now) {
                         if (target && now && target->isAncestorOf(now))
                             watch->setProperty("placed", true);
                     });
    QTimer::singleShot(0, watch, [target, watch, then] {
        watch->deleteLater();
        if (!target || !target->isVisible()) return;
        // The player's own pick inside `root` stands, even while a dropdown's list that it
        // opened leaves no window active.
        if (watch->property("placed").toBool()) return;
        QWidget* now = QApplication::focusWidget();
        if (now && now->isVisible() && is_in_dialog(now)) return;
        if (mouse_leads()) {
            rest_focus_for_mouse(target);
            return;
        }
        QWidget* first = first_tab_stop(target);
        for (const auto& other : then) {
            if (first) break;
            first = first_tab_stop(other);
        }
        if (first) first->setFocus(Qt::OtherFocusReason);
    });
}

void rest_focus_in(QWidget* root) {
    if (!root) return;
    QPointer<QWidget> target = root;
    QTimer::singleShot(0, root, [target] {
        if (!target || !target->isVisible()) return;
        QWidget* now = QApplication::focusWidget();
        if (now && now->isVisible() && (target->isAncestorOf(now) || is_in_dialog(now))) return;
        target->setFocus(Qt::OtherFocusReason);
    });
}

QString take_focus_from(const QWidget* part) {
    QWidget* now = QApplication::focusWidget();
    if (!part || !now || !part->isAncestorOf(now)) return {};
    const QString name = now->objectName();
    now->clearFocus();
    return name;
}

void refocus_named(QWidget* part, const QString& name) {
    if (!part || name.isEmpty()) return;
    for (QWidget* candidate : part->findChildren<QWidget*>(name)) {
        if (takes_tab(candidate) && candidate->isEnabled() && candidate->isVisibleTo(part)) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

}  // namespace zv::ui

namespace zv::ui {

bool mouse_leads() {
    const FocusMarks* marks = focus_marks();
    return marks && marks->mouse();
}

bool is_in_dialog(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const OverlayHost*>(w)) return true;
    }
    return false;
}

QString focus_key_of(const QWidget* part) {
    if (!part) return {};
    const QVariant own = part->property("zv_focus_key");
    return own.isValid() ? own.toString() : part->objectName();
}

FocusPlace focus_place_in(const QWidget* part) {
    return focus_place_of(part, QApplication::focusWidget());
}

FocusPlace focus_place_of(const QWidget* part, const QWidget* control) {
    if (!part || !control || (control != part && !part->isAncestorOf(control))) return {};
    return {focus_key_of(part), control->objectName(), control->property("action").toString()};
}

QWidget* control_at(QWidget* part, const FocusPlace& place) {
    if (!part || place.empty()) return nullptr;
    auto same = [&](const QWidget* w) {
        return w->objectName() == place.name && w->property("action").toString() == place.action;
    };
    if (same(part) && takes_tab(part)) return part;
    for (QWidget* candidate : part->findChildren<QWidget*>()) {
        if (same(candidate) && takes_tab(candidate) && candidate->isVisibleTo(part))
            return candidate;
    }
    return nullptr;
}

QWidget* nearest_tab_stop(QWidget* part, const QWidget* control) {
    if (!part) return nullptr;
    std::vector<QWidget*> stops;
    int at = -1;
    for (QWidget* w = part->nextInFocusChain(); w && w != part; w = w->nextInFocusChain()) {
        if (w == control) at = static_cast<int>(stops.size());
        if (is_tab_stop_in(part, w)) stops.push_back(w);
    }
    if (at >= 0) {
        // The stop before it, else the one after.
        if (at > 0) return stops[static_cast<std::size_t>(at - 1)];
        if (at < static_cast<int>(stops.size())) return stops[static_cast<std::size_t>(at)];
    }
    if (!stops.empty()) return stops.front();
    return takes_tab(part) && part->isEnabled() ? part : nullptr;
}

}  // namespace zv::ui
