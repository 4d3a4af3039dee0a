#include "launcher/ui/patterns/version_card.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QStackedWidget>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/click_hook.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

struct CardGeometry {
    int box_height;
    int image_size;
    int action_size;
    int icon_size;
    int title_height;
};

CardGeometry card_geometry(const UiTheme& theme) {
    const auto& t = theme.tokens();
    CardGeometry g{};
    g.box_height = std::max(t.version_image_size_compact + 2 * t.padding_md, 72);
    g.image_size = std::min(t.version_image_size_compact, g.box_height - 2 * t.padding_md);
    g.action_size =
        std::min(std::max(t.button_height + t.padding_md, t.icon_size_lg + t.padding_xl),
                 g.box_height - t.padding_md);
    g.icon_size = std::min(g.action_size - t.padding_md, t.icon_size_lg + t.padding_xs);
    g.title_height = static_cast<int>(std::lround(t.text_size_sm * 2.6));
    return g;
}

void add_shadow(QWidget* widget, int blur, const Color& colour, int dy) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(blur);
    shadow->setColor(to_qcolor(colour));
    shadow->setOffset(0, dy);
    widget->setGraphicsEffect(shadow);
}

QWidget* preview_control(const std::optional<std::string>& image, int size, const UiTheme& theme) {
    if (!image || image->empty()) {
        auto* icon = Icon(icons::IMAGE, {.color = theme.text_tertiary(), .size = size});
        icon->setObjectName("version_card.preview");
        return icon;
    }
    ImageOptions options;
    options.fit = ImageFit::contain;
    options.width = size;
    options.height = size;
    std::error_code ec;
    if (is_remote_image_source(*image) || std::filesystem::exists(*image, ec)) {
        options.src = *image;
    } else {
        options.src_base64 = *image;
    }
    QWidget* control = Image(options);
    control->setObjectName("version_card.preview");
    return control;
}

// The action surface's face: the icon, or the spinner of the launching look.
ScaledFrame* make_action_surface(QWidget* face, int size, const UiTheme& theme) {
    ContainerOptions options;
    options.width = size;
    options.height = size;
    options.bgcolor = UiTheme::overlay(0.16, theme.primary());
    options.border_color = UiTheme::overlay(0.9, theme.primary());
    options.border_width = 1;
    options.border_radius = theme.tokens().radius_lg;
    options.alignment = Qt::AlignCenter;
    QWidget* surface = Container(face, options);
    add_shadow(surface, 12, UiTheme::overlay(0.25, theme.primary()), 2);
    auto* frame = new ScaledFrame(surface, VersionCard::ACTION_HOVER_SCALE);
    const int reserved = static_cast<int>(std::ceil(size * VersionCard::ACTION_HOVER_SCALE));
    frame->setFixedSize(reserved, reserved);
    return frame;
}

}  // namespace

ScaledFrame::ScaledFrame(QWidget* content, double max_scale)
    : _content(content), _max_scale(max_scale) {
    _content->setParent(this);
    setAttribute(Qt::WA_Hover);
}

void ScaledFrame::set_scale(double scale) {
    _scale = std::clamp(scale, 1.0, _max_scale);
    place();
    update();
}

void ScaledFrame::place() {
    // At scale 1 the content leaves the margin that the largest scale needs.
    const QSizeF full = size();
    const QSizeF base(full.width() / _max_scale, full.height() / _max_scale);
    const QSizeF drawn(base.width() * _scale, base.height() * _scale);
    const QPointF origin((full.width() - drawn.width()) / 2, (full.height() - drawn.height()) / 2);
    _content->setGeometry(QRectF(origin, drawn).toRect());
}

void ScaledFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ScaledFrame::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (on_hover) on_hover(true);
}

void ScaledFrame::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (on_hover) on_hover(false);
}

void ScaledFrame::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (!on_tap) return;
    try {
        on_tap();
    } catch (...) {
        Logger::error("Card action failed: " + exception_text(std::current_exception()));
    }
}

VersionCardWidget::Shown VersionCardWidget::shown() const {
    if (!_box) return Shown::preview;
    QWidget* current = _box->currentWidget();
    if (current && current == _spinner.data()) return Shown::spinner;
    if (current && current == static_cast<QWidget*>(_action.data())) return Shown::action;
    return Shown::preview;
}

void VersionCardWidget::set_hovered(bool hovered) {
    _hovered = hovered;
    set_scale(hovered ? VersionCard::HOVER_SCALE : 1.0);
    if (_action && !_launching && _box) {
        _box->setCurrentWidget(hovered ? static_cast<QWidget*>(_action.data()) : _preview.data());
    }
}

void VersionCardWidget::tap() {
    play_click_sound(_action);
    start_launching();
    auto action = _on_action_click;
    Page* page = Page::of(this);
    if (!page || !page->loop()) {
        if (action) action();
        return;
    }
    const int delay = static_cast<int>(_timings.tap_delay.count());
    run_task(*page, [action, delay]() -> Task<> {
        co_await sleep_for(delay);
        if (action) action();
    });
}

void VersionCardWidget::start_launching() {
    _launching = true;
    auto theme = current_theme();
    const CardGeometry g = card_geometry(*theme);
    ProgressRingOptions ring;
    ring.stroke_width = theme->stroke_width_sm();
    ring.color = theme->primary_light();
    ring.width = g.icon_size;
    ring.height = g.icon_size;
    ScaledFrame* spinner = make_action_surface(ProgressRing(ring), g.action_size, *theme);
    spinner->setObjectName("version_card.spinner");
    if (_spinner) {
        _box->removeWidget(_spinner);
        _spinner->deleteLater();
    }
    _spinner = spinner;
    _box->addWidget(spinner);
    _box->setCurrentWidget(spinner);
    update();

    Page* page = Page::of(_box);
    if (!page && _action) page = Page::of(_action);
    if (!page || !page->loop()) return;  // the spinner stays
    QPointer<VersionCardWidget> self = this;
    const int wait = static_cast<int>(_timings.launching.count());
    run_task(*page, [self, wait]() -> Task<> {
        co_await sleep_for(wait);
        if (self) self->end_launching();
    });
}

void VersionCardWidget::end_launching() {
    _launching = false;
    if (!_box) return;
    _box->setCurrentWidget(_hovered && _action ? static_cast<QWidget*>(_action.data())
                                               : _preview.data());
    if (_spinner) {
        _box->removeWidget(_spinner);
        _spinner->deleteLater();
    }
    update();
}

VersionCardWidget* VersionCard::create(const std::string& title,
                                       const std::optional<std::string>& subtitle,
                                       const std::optional<std::string>& image,
                                       std::function<void()> on_action_click,
                                       const std::optional<std::string>& action_icon) const {
    auto theme = current_theme();
    const auto& t = theme->tokens();
    const CardGeometry g = card_geometry(*theme);

    auto* box = new QStackedWidget;
    box->setObjectName("version_card.preview_box");
    box->setFixedHeight(g.box_height);
    QWidget* preview = preview_control(image, g.image_size, *theme);
    ContainerOptions preview_cell;
    preview_cell.alignment = Qt::AlignCenter;
    QWidget* preview_page = Container(preview, preview_cell);
    box->addWidget(preview_page);
    ContainerOptions frame;
    frame.height = g.box_height;
    frame.bgcolor = UiTheme::overlay(0.15, theme->bg_list());
    frame.border_radius = t.radius_md;
    frame.padding = Insets::all(t.padding_xs);
    QWidget* preview_box = Container(box, frame);

    ScaledFrame* action = nullptr;
    if (on_action_click) {
        auto* icon = Icon(action_icon.value_or(std::string(icons::PLAY_ARROW_ROUNDED)),
                          {.color = theme->primary_light(), .size = g.icon_size});
        action = make_action_surface(icon, g.action_size, *theme);
        action->setObjectName("version_card.action");
        action->setCursor(Qt::PointingHandCursor);
        box->addWidget(action);
    }

    Controls body;
    TextOptions title_text;
    title_text.size = t.text_size_sm;
    title_text.weight = 700;
    title_text.color = theme->text_color();
    title_text.text_align = Qt::AlignCenter;
    QLabel* title_label = Text(title, title_text);
    title_label->setObjectName("version_card.title");
    title_label->setWordWrap(true);
    ContainerOptions title_block;
    title_block.height = g.title_height;
    title_block.alignment = Qt::AlignCenter;
    body.push_back(Container(title_label, title_block));
    if (subtitle && !subtitle->empty()) {
        TextOptions sub;
        sub.size = t.text_size_xs;
        sub.color = theme->text_secondary();
        sub.text_align = Qt::AlignCenter;
        sub.no_wrap = true;
        QLabel* label = Text(*subtitle, sub);
        label->setObjectName("version_card.subtitle");
        body.push_back(label);
    } else {
        body.push_back(Container(nullptr, {.height = 0}));
    }
    body.push_back(preview_box);
    body.push_back(Container(nullptr, {.height = t.spacing_sm}));
    ColumnOptions column;
    column.spacing = t.spacing_sm;
    column.horizontal_alignment = CrossAxisAlignment::stretch;
    ContainerOptions card;
    card.padding = Insets::all(t.card_padding);
    card.bgcolor = UiTheme::overlay(0.82, theme->bg_card());
    card.border_color = UiTheme::overlay(0.25, theme->primary());
    card.border_width = 1;
    card.border_radius = t.radius_md;
    QWidget* surface = Container(Column(body, column), card);
    add_shadow(surface, 10, UiTheme::overlay(0.2, theme->primary()), 3);

    auto* widget = new VersionCardWidget(surface, HOVER_SCALE);
    widget->setObjectName("version_card");
    widget->_box = box;
    widget->_preview = preview_page;
    widget->_action = action;
    widget->_on_action_click = std::move(on_action_click);
    widget->_timings = _timings;
    if (action) widget->setCursor(Qt::PointingHandCursor);
    QPointer<VersionCardWidget> self = widget;
    widget->on_hover = [self](bool hovered) {
        if (self) self->set_hovered(hovered);
    };
    if (action) {
        QPointer<ScaledFrame> surface_frame = action;
        action->on_hover = [surface_frame](bool hovered) {
            if (surface_frame) surface_frame->set_scale(hovered ? ACTION_HOVER_SCALE : 1.0);
        };
        action->on_tap = [self] {
            if (self && !self->_launching) self->tap();
        };
    }
    return widget;
}

}  // namespace zv::ui
