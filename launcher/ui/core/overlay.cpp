/*
 * Draws one entry of the overlay stack and decides where the keyboard goes inside it. On opening a
 * dialog the host stores the earlier focus with set_return_focus and focuses what first_focus
 * answers; after closing, it goes back there, or to return_place when that control is gone. In
 * between, focusNextPrevChild keeps Tab among the dialog's own controls.
 */
#include "launcher/ui/core/overlay.h"

#include <vector>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include "launcher/ui/core/focus.h"
#include "launcher/ui/layout/options.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

Overlay::Overlay(OverlayKind kind, QWidget* content, QWidget* parent)
    : QFrame(parent), _kind(kind) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_kind == OverlayKind::snackbar) _duration_ms = current_theme()->snackbar_duration();
    setAttribute(Qt::WA_StyledBackground, false);
    hide();
    if (content) set_content(content);
}

// An unchanged flag emits nothing, so repeating a call does not set off the listeners again.
void Overlay::set_open(bool open) {
    if (_open == open) return;
    _open = open;
    emit open_changed(open);
}

void Overlay::set_return_focus(QWidget* widget) {
    _return_focus = widget;
    _return_places.clear();
    // Stores the parents from the inside out, without the window: for a button in a row of a list,
    // the row, then the list. return_place relies on this order to find the nearest one, and a
    // deleted parent reads as null there.
    for (QWidget* up = widget ? widget->parentWidget() : nullptr; up && !up->isWindow();
         up = up->parentWidget())
        _return_places.emplace_back(up);
}

QWidget* Overlay::return_place() const {
    for (const auto& place : _return_places)
        if (place && place->isVisible()) return place;
    return nullptr;
}

void Overlay::set_content(QWidget* content) { replace_content(layout(), _content, content); }

namespace {

bool is_field(const QWidget* widget) {
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return !edit->isReadOnly();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace

void Overlay::set_keys(QAbstractButton* default_button, QAbstractButton* dismiss_button) {
    _default_button = default_button;
    _dismiss_button = dismiss_button;
}

QAbstractButton* Overlay::dismiss_button() const { return _dismiss_button; }

QWidget* Overlay::first_focus() const {
    // The dialog's controls in the order Tab visits them.
    std::vector<QWidget*> stops;
    for (QWidget* widget = nextInFocusChain(); widget && widget != this;
         widget = widget->nextInFocusChain()) {
        if (is_tab_stop_in(this, widget)) stops.push_back(widget);
    }
    for (QWidget* widget : stops) {
        if (is_field(widget)) return widget;
    }
    // A disabled or hidden default button is passed over for the dismiss button. With stops Help,
    // Cancel and OK, no field and OK as default, OK is chosen although Help comes first.
    for (QAbstractButton* button : {_default_button.data(), _dismiss_button.data()}) {
        if (button && is_tab_stop_in(this, button)) return button;
    }
    return stops.empty() ? nullptr : stops.front();
}

// Qt passes Tab from a child up through its parents' focusNextPrevChild, so the keys of the
// controls inside arrive here. Returning true ends the search before the window can move the focus
// out.
bool Overlay::focusNextPrevChild(bool next) {
    if (_kind != OverlayKind::dialog || !_open || !isVisible())
        return QFrame::focusNextPrevChild(next);
    QWidget* current = QApplication::focusWidget();
    // isAncestorOf is false for the dialog itself, so when it holds the focus on none of its
    // controls, both directions enter at first_focus.
    if (!current || !isAncestorOf(current)) {
        if (QWidget* first = first_focus()) first->setFocus(Qt::TabFocusReason);
        return true;
    }
    // The window's focus chain is a ring: walking it from the focused control comes back
    // round to the dialog's first or last control.
    for (QWidget* widget = next ? current->nextInFocusChain() : current->previousInFocusChain();
         widget && widget != current;
         widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        if (is_tab_stop_in(this, widget)) {
            widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // With a single stop the walk ends where it began and the focus stays.
    return true;
}

void Overlay::paintEvent(QPaintEvent*) {
    auto theme = current_theme();
    const auto& toolkit = theme->toolkit_theme();
    QColor background;
    int radius = 0;
    switch (_kind) {
        case OverlayKind::dialog:
        case OverlayKind::bottom_sheet:
            background = to_qcolor(toolkit.dialog.background);
            radius = toolkit.dialog.radius;
            break;
        case OverlayKind::snackbar:
            background = to_qcolor(toolkit.snackbar.background);
            radius = toolkit.snackbar.radius;
            break;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    QRectF area = rect();
    // The path runs on below the widget, where its lower curves are clipped: with radius 12 and
    // height 200 it ends at 212 and curves from 200 on.
    if (_kind == OverlayKind::bottom_sheet) area.adjust(0, 0, 0, radius);  // square bottom
    path.addRoundedRect(area, radius, radius);
    painter.fillPath(path, background);
    painter.setPen(QPen(to_qcolor(theme->border_light_color()), 1));
    painter.drawPath(path);
}

}  // namespace zv::ui
