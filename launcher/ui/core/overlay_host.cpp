#include "launcher/ui/core/overlay_host.h"

#include <algorithm>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>

#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

// The dimmed backdrop under one dialog or sheet.
class Scrim : public QWidget {
public:
    Scrim(QWidget* parent, std::function<void()> on_click)
        : QWidget(parent), _on_click(std::move(on_click)) {
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), to_qcolor(current_theme()->toolkit_theme().dialog.barrier));
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (_on_click) _on_click();
    }

private:
    std::function<void()> _on_click;
};

SnackbarSpan snackbar_span(int window_width, const Insets& margins, int min_width) {
    int left = std::max(0, margins.left);
    int right = std::max(0, margins.right);
    int width = window_width - left - right;
    if (width >= min_width) return {left, width};
    int sides = left + right;
    int room = std::max(0, window_width - min_width);  // what the margins may still take
    int new_left = sides > 0 ? static_cast<int>(static_cast<long long>(room) * left / sides) : 0;
    int new_right = sides > 0 ? room - new_left : 0;
    return {new_left, std::max(0, window_width - new_left - new_right)};
}

OverlayHost::OverlayHost(QWidget* window) : QWidget(window) {
    setObjectName("overlay_host");
    _snackbar_layer = new QWidget(window);
    _snackbar_layer->setObjectName("snackbar_layer");
    _snackbar_layer->hide();
    _snackbar_timer = new QTimer(this);
    _snackbar_timer->setSingleShot(true);
    connect(_snackbar_timer, &QTimer::timeout, this, [this]() {
        if (_timed_snackbar) close(_timed_snackbar);
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this]() { escape_pressed(); });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { focus_changed(now); });
    window->installEventFilter(this);
    setGeometry(window->rect());
    hide();
    // A dialog takes the press keys only from a hold that began once it was shown.
    follow_press_keys();
}

OverlayHost::~OverlayHost() {
    // The entries go with the host's children, after this: their focus changes find no host.
    disconnect(qApp, nullptr, this, nullptr);
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) relayout();
    // An entry whose content changed its size (a longer status line, a control shown) is
    // fitted again, so its controls are not squeezed into the old rectangle.
    if (event->type() == QEvent::LayoutRequest && watched != parentWidget()) {
        auto* entry = qobject_cast<Overlay*>(watched);
        if (entry && entry->is_open() && contains(entry)) relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayHost::prune() {
    for (std::size_t i = 0; i < _stack.size();) {
        if (!_stack[i]) {
            if (_scrims[i]) _scrims[i]->deleteLater();
            _stack.erase(_stack.begin() + static_cast<std::ptrdiff_t>(i));
            _scrims.erase(_scrims.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

bool OverlayHost::contains(const Overlay* overlay) const {
    return overlay && std::any_of(_stack.begin(), _stack.end(),
                                  [overlay](const auto& entry) { return entry == overlay; });
}

std::vector<Overlay*> OverlayHost::stack() const {
    std::vector<Overlay*> out;
    for (const auto& entry : _stack) {
        if (entry) out.push_back(entry);
    }
    return out;
}

Overlay* OverlayHost::top_dialog() const {
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        Overlay* entry = *it;
        if (entry && entry->is_open() && entry->kind() != OverlayKind::snackbar) return entry;
    }
    return nullptr;
}

void OverlayHost::open(Overlay* overlay) {
    if (!overlay) return;
    QWidget* before = QApplication::focusWidget();
    prune();
    remove(overlay);
    if (overlay->kind() == OverlayKind::snackbar) {
        // A new notice takes the place of the one shown: left open beneath it, the older one
        // would come back once the newer one timed out, as if it had just happened.
        for (Overlay* shown : stack()) {
            if (shown->kind() == OverlayKind::snackbar && shown->is_open()) close(shown);
        }
        overlay->setParent(_snackbar_layer);
    } else {
        overlay->setParent(this);
    }
    QPointer<Overlay> guarded(overlay);
    auto* scrim = new Scrim(this, [this, guarded]() {
        if (guarded) scrim_clicked(guarded);
    });
    _stack.emplace_back(overlay);
    _scrims.emplace_back(scrim);
    disconnect(overlay, &Overlay::open_changed, this, nullptr);
    connect(overlay, &Overlay::open_changed, this, [this, guarded](bool open) {
        if (guarded) on_open_changed(guarded, open);
    });
    overlay->removeEventFilter(this);
    overlay->installEventFilter(this);
    overlay->set_open(true);
    relayout();
    if (overlay->kind() == OverlayKind::dialog && overlay == keyboard_dialog()) {
        if (!before || !overlay->isAncestorOf(before)) overlay->set_return_focus(before);
        if (QWidget* first = overlay->first_focus()) {
            first->setFocus(Qt::OtherFocusReason);
        } else {
            overlay->setFocus(Qt::OtherFocusReason);
        }
    }
}

bool OverlayHost::remove(Overlay* overlay) {
    for (std::size_t i = 0; i < _stack.size(); ++i) {
        if (_stack[i] == overlay) {
            // Hidden at once: it is deleted only when the loop next gets to it.
            if (_scrims[i]) {
                _scrims[i]->hide();
                _scrims[i]->deleteLater();
            }
            _stack.erase(_stack.begin() + static_cast<std::ptrdiff_t>(i));
            _scrims.erase(_scrims.begin() + static_cast<std::ptrdiff_t>(i));
            if (overlay) overlay->hide();
            relayout();
            return true;
        }
    }
    return false;
}

bool OverlayHost::close(Overlay* overlay) {
    if (!overlay) return false;
    QWidget* focus = QApplication::focusWidget();
    const bool held = focus && overlay->isAncestorOf(focus);
    bool removed = remove(overlay);
    overlay->set_open(false);
    // remove() has already hidden the overlay and laid the stack out again.
    if (!removed) {
        overlay->hide();
        relayout();
    }
    settle_focus(overlay, held);
    return removed;
}

bool OverlayHost::pop_top() {
    Overlay* top = top_dialog();
    if (!top) return false;
    return close(top);
}

void OverlayHost::on_open_changed(Overlay* overlay, bool open) {
    QWidget* focus = QApplication::focusWidget();
    const bool held = !open && focus && overlay->isAncestorOf(focus);
    relayout();
    if (!open) settle_focus(overlay, held);
}

Overlay* OverlayHost::keyboard_dialog() const {
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it) {
        Overlay* entry = *it;
        if (!entry || !entry->is_open() || entry->kind() == OverlayKind::snackbar) continue;
        // A sheet on top (the progress of an install) leaves the keyboard as it was.
        return entry->kind() == OverlayKind::dialog && entry->isVisible() ? entry : nullptr;
    }
    return nullptr;
}

void OverlayHost::focus_changed(QWidget* now) {
    Overlay* dialog = keyboard_dialog();
    if (!dialog) return;
    if (!now) {
        // The focused control went away or was disabled (a dialog that loads disables its
        // fields): the dialog itself keeps the keys, and Tab goes on inside it, unless the
        // focus found its place meanwhile (a disabled control's).
        QWidget* placed = QApplication::focusWidget();
        if (placed && dialog->isAncestorOf(placed)) return;
        if (window() && window()->isActiveWindow()) dialog->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Another window (a dropdown's open list) is left alone.
    if (now->window() != window() || dialog->isAncestorOf(now)) return;
    focus_into(dialog);
}

void OverlayHost::focus_into(Overlay* dialog) {
    // Back to the control it had, else to the one it starts with.
    QWidget* target = dialog->focusWidget();
    if (!target || target == dialog || !dialog->isAncestorOf(target) || !target->isVisible() ||
        !target->isEnabled()) {
        target = dialog->first_focus();
    }
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
    } else {
        dialog->setFocus(Qt::OtherFocusReason);
    }
}

void OverlayHost::settle_focus(Overlay* closed, bool held_focus) {
    if (Overlay* top = keyboard_dialog()) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus == top || !top->isAncestorOf(focus)) focus_into(top);
        return;
    }
    if (!held_focus || !closed) return;
    QWidget* back = closed->return_focus();
    if (!back) {
        // Gone with what the dialog did (its row made again): the part that held it keeps the
        // keys, none of its controls, so the next key presses nothing the player did not pick.
        if (QWidget* place = closed->return_place(); place && place->window() == window())
            place->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (back->window() != window() || !back->isVisible()) return;
    if (back->isEnabled()) {
        back->setFocus(Qt::OtherFocusReason);
    } else {
        // Disabled by what the dialog did (an install it began): its place keeps the keys.
        keep_focus_place(back);
    }
}

void OverlayHost::scrim_clicked(Overlay* overlay) {
    if (overlay != top_dialog() || overlay->is_modal()) return;
    close(overlay);
    emit overlay->dismissed();
}

void OverlayHost::escape_pressed() {
    Overlay* top = top_dialog();
    if (!top) return;
    // Escape presses the top dialog's own dismiss action (else its Close or Cancel), modal or
    // not, so the dialog's handler runs as for a click; a dialog without one is dismissed as
    // its scrim would be.
    if (QAbstractButton* own = top->dismiss_button(); own && own->isVisible() && own->isEnabled()) {
        own->click();
        return;
    }
    for (const char* name : {"close", "cancel"}) {
        for (auto* button : top->findChildren<QAbstractButton*>(name)) {
            if (button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    scrim_clicked(top);
}

void OverlayHost::relayout() {
    prune();
    QWidget* window = parentWidget();
    if (!window) return;
    auto theme = current_theme();
    const int inset = theme->toolkit_theme().dialog.inset;
    setGeometry(window->rect());
    bool any_dialog = false;
    Overlay* snackbar = nullptr;
    for (std::size_t i = 0; i < _stack.size(); ++i) {
        Overlay* entry = _stack[i];
        Scrim* scrim = _scrims[i];
        if (entry->kind() == OverlayKind::snackbar) {
            if (entry->is_open()) snackbar = entry;
            entry->hide();
            continue;
        }
        if (!entry->is_open()) {
            entry->hide();
            if (scrim) scrim->hide();
            continue;
        }
        any_dialog = true;
        if (scrim) {
            scrim->setGeometry(rect());
            scrim->show();
            scrim->raise();
        }
        QSize hint = entry->sizeHint().expandedTo(entry->minimumSizeHint());
        int max_width = std::max(1, width() - 2 * inset);
        // The width the entry will take, its own bounds included, so that it is centred on
        // the rectangle it really fills.
        int w = std::clamp(std::min(hint.width(), max_width), entry->minimumWidth(),
                           std::max(entry->minimumWidth(), entry->maximumWidth()));
        int h = entry->hasHeightForWidth() ? entry->heightForWidth(w) : hint.height();
        h = std::clamp(h, entry->minimumHeight(),
                       std::max(entry->minimumHeight(), entry->maximumHeight()));
        if (entry->kind() == OverlayKind::bottom_sheet) {
            w = width();
            h = entry->hasHeightForWidth() ? entry->heightForWidth(w) : hint.height();
            h = std::min(h, height());
            entry->setGeometry(0, height() - h, w, h);
        } else {
            h = std::min(h, std::max(1, height() - 2 * inset));
            entry->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
        }
        entry->show();
        entry->raise();
    }
    setVisible(any_dialog);
    if (any_dialog) raise();

    if (snackbar) {
        QSize hint = snackbar->sizeHint();
        int x = 0, w = 0, bottom = theme->footer_height();
        if (const auto& margins = snackbar->margins()) {
            SnackbarSpan span = snackbar_span(window->width(), *margins, SNACKBAR_MIN_WIDTH);
            x = span.left;
            w = std::max(1, span.width);
            bottom = margins->bottom;
        } else {
            const int margin = theme->padding_lg();
            w = std::min(std::max(hint.width(), 240), std::max(1, window->width() - 2 * margin));
            x = (window->width() - w) / 2;
        }
        int h = snackbar->hasHeightForWidth() ? snackbar->heightForWidth(w) : hint.height();
        _snackbar_layer->setGeometry(x, window->height() - bottom - h, w, h);
        snackbar->setGeometry(0, 0, w, h);
        snackbar->show();
        _snackbar_layer->show();
        // Above every dialog's scrim too: a notice is never dimmed.
        _snackbar_layer->raise();
        if (_timed_snackbar != snackbar) {
            _timed_snackbar = snackbar;
            _snackbar_timer->start(snackbar->duration_ms());
        }
    } else {
        _snackbar_layer->hide();
        _timed_snackbar = nullptr;
        _snackbar_timer->stop();
    }
}

}  // namespace zv::ui
