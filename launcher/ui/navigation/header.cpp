#include "launcher/ui/navigation/header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

constexpr const char* PAGE_ACTION = "zv_page_action";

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

// Empties a slot without deleting what others own.
void clear_layout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->setParent(nullptr);
        delete item;
    }
}

}  // namespace

Header::Header(std::function<void()> go_home, std::function<QWidget*()> ring_slot)
    : _go_home(std::move(go_home)), _ring_slot(std::move(ring_slot)) {}

void Header::set_params(HeaderParams params) { _params = std::move(params); }

void Header::release_actions(QWidget* old_bar) {
    if (!old_bar) return;
    for (QWidget* child : old_bar->findChildren<QWidget*>()) {
        if (child->property(PAGE_ACTION).toBool()) {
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
        QLabel* title = Text(_params.title, {.size = theme->text_size_lg(),
                                             .color = theme->text_color(),
                                             .weight = theme->font_weight_bold()});
        title->setObjectName("header.title");
        lines->addWidget(title);
        if (!_params.subtitle.empty()) {
            QLabel* subtitle =
                Text(_params.subtitle, {.size = theme->tokens().text_size_xs,
                                        .color = theme->text_secondary(),
                                        .weight = theme->tokens().font_weight_medium});
            subtitle->setObjectName("header.subtitle");
            lines->addWidget(subtitle);
        }
        row->addWidget(block);
    }
    row->addStretch(1);
    for (const auto& action : _params.actions) {
        if (!action) continue;
        action->setProperty(PAGE_ACTION, true);
        row->addWidget(action);
        action->show();
    }
    // The ring is held by a slot the overlay takes it back from when the bar goes.
    if (_ring_slot) {
        if (QWidget* slot = _ring_slot()) row->addWidget(slot);
    }
    return root;
}

void Footer::set_params(FooterParams params) {
    _params = std::move(params);
    if (_root) refill();
}

QWidget* Footer::view() {
    if (!_root) {
        auto theme = current_theme();
        QWidget* root = bar("footer");
        auto* stack = new QStackedLayout(root);
        stack->setStackingMode(QStackedLayout::StackAll);
        auto* ends = new QWidget;
        auto* row = new QHBoxLayout(ends);
        row->setContentsMargins(theme->padding_md(), 0, theme->padding_md(), 0);
        _left = new QWidget;
        _left->setObjectName("footer.left");
        new QHBoxLayout(_left);
        _right = new QWidget;
        _right->setObjectName("footer.right");
        new QHBoxLayout(_right);
        row->addWidget(_left);
        row->addStretch(1);
        row->addWidget(_right);
        _center = new QWidget;
        _center->setObjectName("footer.center");
        _center->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        auto* centre = new QHBoxLayout(_center);
        centre->setAlignment(Qt::AlignCenter);
        stack->addWidget(_center);
        stack->addWidget(ends);
        _root = root;
    }
    refill();
    return _root;
}

void Footer::refill() {
    for (auto [slot, control] :
         {std::pair{_left, _params.left_btn}, std::pair{_right, _params.right_btn},
          std::pair{_center, _params.center_control}}) {
        if (!slot) continue;
        clear_layout(slot->layout());
        if (control) {
            slot->layout()->addWidget(control);
            control->show();
        }
    }
}

}  // namespace zv::ui
