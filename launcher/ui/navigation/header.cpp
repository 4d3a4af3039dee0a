/*
 * Builds the bars above and below a page. The header is made anew by each view() call from the
 * stored parameters, and the page's own action controls are lent to it, so release_actions must
 * take them back before the old bar is deleted. While a header is too narrow, an event filter
 * reduces its text actions to icons. The footer works the other way round: it keeps one root with
 * three slots and refills them whenever its parameters change. In both, dynamic properties on the
 * widgets record who owns them and what was altered.
 */
#include "launcher/ui/navigation/header.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// Set by Header::view() on each control the page supplied; release_actions() uses it to tell them
// from the bar's own widgets.
constexpr const char* PAGE_ACTION = "zv_page_action";
// A text action shown as its icon alone: the text it had, and whether its tooltip is ours.
constexpr const char* FOLDED_TEXT = "zv_folded_text";
constexpr const char* FOLDED_TIP = "zv_folded_tip";

// A button needs an icon, or folding would leave it blank. One that is already folded has no text
// left, so its saved text counts instead.
bool foldable(const QPushButton* button) {
    return !button->icon().isNull() &&
           (!button->text().isEmpty() || button->property(FOLDED_TEXT).isValid());
}

void fold(QPushButton* button) {
    // Folding twice would overwrite the saved text with the empty one and lose it.
    if (button->property(FOLDED_TEXT).isValid()) return;
    const QString text = button->text();
    button->setProperty(FOLDED_TEXT, text);
    // A tooltip the page has set is kept. Only a borrowed one is marked, so that unfold() knows to
    // remove it.
    if (button->toolTip().isEmpty()) {
        button->setToolTip(text);
        button->setProperty(FOLDED_TIP, true);
    }
    button->setText(QString());
}

void unfold(QPushButton* button) {
    const QVariant text = button->property(FOLDED_TEXT);
    if (!text.isValid()) return;
    button->setText(text.toString());
    if (button->property(FOLDED_TIP).toBool()) button->setToolTip(QString());
    // Setting an invalid QVariant removes a dynamic property, so the button counts as unfolded
    // again and can be folded anew.
    button->setProperty(FOLDED_TEXT, QVariant());
    button->setProperty(FOLDED_TIP, QVariant());
}

// Shows the page's text actions as their icons alone (the text as tooltip) while the bar is
// narrower than its title and actions need, so a narrow window keeps every action in reach;
// the title is cut with an ellipsis only when even that is not enough.
class ActionFit : public QObject {
public:
    // The bar is the parent, so the filter goes when the bar goes. The buttons belong to the page
    // and may be deleted earlier, which is why they are held by guarded pointers.
    ActionFit(QWidget* bar, std::vector<QPushButton*> buttons)
        : QObject(bar), _bar(bar), _buttons(buttons.begin(), buttons.end()) {
        bar->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A resize changes the room there is; a layout request reports that the contents may need
        // a different width.
        if (watched == _bar &&
            (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            fit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit() {
        QLayout* row = _bar->layout();
        // Changing the buttons can bring further events for the bar, so a call made while one is
        // at work is dropped.
        if (!row || _fitting) return;
        _fitting = true;
        // The width the bar needs with every text shown, measured while they are.
        if (!_folded) _full_width = row->sizeHint().width();
        // While folded, the last full width is kept, because the bar of icons would ask for less
        // and make the state flip back and forth. With a full width of 640, a bar of 600 folds; at
        // 630 it stays folded, and at 640 it unfolds.
        const bool fold_now = _bar->width() < _full_width;
        if (fold_now != _folded) {
            _folded = fold_now;
            for (const auto& button : _buttons) {
                if (!button) continue;
                if (_folded) {
                    // Actions without an icon keep their text even in a narrow bar.
                    if (foldable(button)) fold(button);
                } else {
                    unfold(button);
                }
            }
            // Lays the row out at once with the new button sizes instead of waiting for the next
            // layout request.
            row->activate();
        }
        _fitting = false;
    }

    QWidget* _bar;
    std::vector<QPointer<QPushButton>> _buttons;
    int _full_width = 0;
    bool _folded = false;
    bool _fitting = false;
};

// The common base of both bars: a parentless widget of fixed height that the caller must place.
// The translucent colour goes into the Window role of the palette, which is painted only because
// automatic background fill is on.
QWidget* bar(const char* name) {
    auto theme = current_theme();
    auto* root = new QWidget;
    root->setObjectName(name);
    root->setFixedHeight(theme->header_height());
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    QColor colour = to_qcolor(theme->bg_header_footer());
    colour.setAlphaF(theme->alpha_header_footer());
    palette.setColor(QPalette::Window, colour);
    root->setPalette(palette);
    return root;
}

// Marks the buttons the footer makes itself; only these are deleted when a slot is emptied.
constexpr const char* FOOTER_OWN = "zv_footer_own";

// Empties a slot without deleting what others own. Our own buttons go at the next loop turn:
// their click may be what is refilling the slot.
void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detaching keeps a control supplied by the page from being deleted along with the
            // slot.
            widget->setParent(nullptr);
            if (widget->property(FOOTER_OWN).toBool()) widget->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting it does not delete the widget it
        // held.
        delete item;
    }
}

}  // namespace

Header::Header(std::function<void()> go_home, std::function<QWidget*()> ring_slot,
               std::function<QWidget*()> ring)
    : _go_home(std::move(go_home)), _ring_slot(std::move(ring_slot)), _ring(std::move(ring)) {}

void Header::set_params(HeaderParams params) { _params = std::move(params); }

void Header::release_actions(QWidget* old_bar) {
    if (!old_bar) return;
    // findChildren() returns a finished list, so taking children out of the bar inside the loop
    // does not disturb it.
    for (QWidget* child : old_bar->findChildren<QWidget*>()) {
        if (child->property(PAGE_ACTION).toBool()) {
            // The next bar measures them with their texts.
            if (auto* button = qobject_cast<QPushButton*>(child)) unfold(button);
            child->hide();
            child->setParent(nullptr);
        }
    }
}

QWidget* Header::view() {
    auto theme = current_theme();
    QWidget* root = bar("header");
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(theme->padding_md(), 0, theme->padding_md(), 0);
    row->setSpacing(theme->spacing_sm());

    if (_params.show_back_btn) {
        // The action is chosen now and copied into the click handler, so a later set_params() does
        // not change what this bar's button does.
        auto back_action = _params.back_action ? _params.back_action : _go_home;
        IconButtonOptions back;
        back.icon = std::string(icons::ARROW_BACK);
        back.width = theme->shell_action_height();
        back.height = theme->shell_action_height();
        back.key = "header.back";
        back.on_click = [back_action] {
            if (back_action) back_action();
        };
        row->addWidget(IconButton(back));
    }
    if (!_params.title.empty()) {
        auto* block = new QWidget;
        block->setObjectName("header.titles");
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(_params.show_back_btn ? theme->padding_sm() : 0, 0, 0, 0);
        lines->setSpacing(0);
        // One line: a wrapped label in a row asks for little width and breaks short titles.
        QLabel* title = Text(_params.title, {.size = theme->text_size_lg(),
                                             .color = theme->text_color(),
                                             .weight = theme->font_weight_bold(),
                                             .ellipsis = true});
        title->setObjectName("header.title");
        // Its whole text while there is room; cut only in a bar too narrow for it.
        title->setSizePolicy(QSizePolicy::Preferred, title->sizePolicy().verticalPolicy());
        lines->addWidget(title);
        if (!_params.subtitle.empty()) {
            QLabel* subtitle = Text(_params.subtitle, {.size = theme->tokens().text_size_xs,
                                                       .color = theme->text_secondary(),
                                                       .weight = theme->tokens().font_weight_medium,
                                                       .ellipsis = true});
            subtitle->setObjectName("header.subtitle");
            subtitle->setSizePolicy(QSizePolicy::Preferred,
                                    subtitle->sizePolicy().verticalPolicy());
            lines->addWidget(subtitle);
        }
        row->addWidget(block);
    }
    // The stretch takes the spare width and pushes whatever follows to the right end.
    row->addStretch(1);
    // The ring is held by a slot the overlay takes it back from when the bar goes: last, or
    // where the page listed the ring itself.
    QWidget* ring = _ring ? _ring() : nullptr;
    std::vector<QPushButton*> text_actions;
    bool ring_placed = false;
    // Adds the holder at most once, wherever it is called first. Actions {a, ring, b} give a,
    // holder, b; with {a, b} the call after the loop puts the holder last.
    auto place_ring = [&] {
        if (ring_placed || !_ring_slot) return;
        ring_placed = true;
        if (QWidget* slot = _ring_slot()) row->addWidget(slot);
    };
    for (const auto& action : _params.actions) {
        // The page may have deleted a control since the parameters were set; its guarded pointer
        // is then null.
        if (!action) continue;
        if (ring && action.data() == ring) {
            place_ring();
            continue;
        }
        action->setProperty(PAGE_ACTION, true);
        row->addWidget(action);
        // release_actions() hid the control when it left the previous bar, so it has to be shown
        // again.
        action->show();
        if (auto* button = qobject_cast<QPushButton*>(action.data()))
            text_actions.push_back(button);
    }
    place_ring();
    // The bar owns this filter. Only push buttons are handed to it; other controls keep their form
    // at any width.
    if (!text_actions.empty()) new ActionFit(root, std::move(text_actions));
    return root;
}

Footer::Footer(FooterSources sources) : _sources(std::move(sources)) {}

void Footer::set_params(FooterParams params) {
    _params = std::move(params);
    // Before the first view() there is nothing to fill, so the parameters just wait for it.
    if (_root) refill();
}

QWidget* Footer::view() {
    // The root is a guarded pointer: if its owner has deleted it, the slots went with it and the
    // whole footer is built again here.
    if (!_root) {
        auto theme = current_theme();
        QWidget* root = bar("footer");
        // Two layers in one cell: the ends row, and above it the centre, which takes only its
        // own size so the end buttons stay clickable.
        auto* layers = new QGridLayout(root);
        layers->setContentsMargins(0, 0, 0, 0);
        auto* ends = new QWidget;
        auto* row = new QHBoxLayout(ends);
        row->setContentsMargins(theme->padding_md(), 0, theme->padding_md(), 0);
        // Makes one named slot. Its layout is what refill() empties and fills, so the slot widget
        // itself stays in place.
        auto slot = [&](const char* name, Qt::Alignment alignment) {
            auto* widget = new QWidget;
            widget->setObjectName(name);
            auto* inner = new QHBoxLayout(widget);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(theme->spacing_sm());
            inner->setAlignment(alignment | Qt::AlignVCenter);
            return widget;
        };
        _left = slot("footer.left", Qt::AlignLeft);
        _right = slot("footer.right", Qt::AlignRight);
        row->addWidget(_left);
        row->addStretch(1);
        row->addWidget(_right);
        _center = slot("footer.center", Qt::AlignHCenter);
        layers->addWidget(ends, 0, 0);
        layers->addWidget(_center, 0, 0, Qt::AlignCenter);
        _root = root;
    }
    refill();
    return _root;
}

QWidget* Footer::solid_button(const std::string& icon, const std::string& tooltip_key,
                              std::function<void()> on_click, const char* name) {
    auto theme = current_theme();
    IconButtonOptions options;
    options.icon = icon;
    options.variant = "solid";
    options.width = theme->shell_action_height();
    options.height = theme->shell_action_height();
    options.key = name;
    if (!tooltip_key.empty()) {
        // Without a translator the key itself becomes the tooltip. An empty key, as the centre
        // button passes, sets none.
        options.tooltip = _sources.trans ? _sources.trans(tooltip_key) : tooltip_key;
    }
    options.on_click = [on_click = std::move(on_click)] {
        if (on_click) on_click();
    };
    QWidget* button = IconButton(options);
    button->setProperty(FOOTER_OWN, true);
    return button;
}

void Footer::refill() {
    if (!_left || !_right || !_center) return;
    // All three slots are emptied before any is filled, so a button that is no longer wanted
    // disappears and none is added twice.
    for (QWidget* slot : {_left.data(), _right.data(), _center.data()}) {
        clear_layout(slot->layout());
    }
    if (_params.left_btn) {
        _left->layout()->addWidget(solid_button(std::string(icons::SETTINGS), "settings_title",
                                                _sources.open_settings, "footer.left_btn"));
    }
    if (_params.right_btn) {
        _right->layout()->addWidget(solid_button(std::string(icons::SUPERVISED_USER_CIRCLE),
                                                 "profile_title", _sources.open_profiles,
                                                 "footer.right_btn"));
    }
    if (_params.center_control) {
        _center->layout()->addWidget(_params.center_control);
        // Emptying the slot has hidden and detached this control if it was already here, so it
        // must be shown again even when the same one is set twice in a row.
        _params.center_control->show();
    } else if (_params.center_btn && !_params.center_btn->empty()) {
        _center->layout()->addWidget(solid_button(
            _params.center_btn->icon, "", _params.center_btn->on_click, "footer.center_btn"));
    }
}

}  // namespace zv::ui
