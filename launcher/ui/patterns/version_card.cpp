/*
 * Draws a clickable card with a title, an optional subtitle and a box that switches between
 * preview, action icon and spinner. VersionCard::create puts the box into a painted CardFace and
 * that into a VersionCardWidget, whose ScaledFrame base enlarges the content and paints the
 * shadow. Pointer and focus go through set_hovered, which scales the card and shows the action
 * page; a click or key press goes through tap, which shows the spinner and runs the callback.
 * While _launching is set, further taps are ignored and hovering does not switch the page. Delayed
 * work and stored handlers reach the card through QPointer, as it may be gone by then.
 */
#include "launcher/ui/patterns/version_card.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>

#include "base/exception_text.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/click_hook.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/core/motion.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// Pixel sizes worked out from the theme's tokens. The face, the preview, the action surface and
// minimum_height all take them from card_geometry, so they agree as long as the theme does not
// change in between.
struct CardGeometry {
    int box_height;
    int image_size;
    int action_size;
    int icon_size;
    int title_height;
};

// The box height comes first, and the picture and the action surface are capped by it, the icon in
// turn by the action surface. With an image token of 40 and a padding of 12 the box is max(64, 72)
// = 72 and the picture min(40, 48) = 40.
CardGeometry card_geometry(const UiTheme& theme) {
    const auto& t = theme.tokens();
    CardGeometry g{};
    g.box_height = std::max(t.version_image_size_compact + 2 * t.padding_md, 72);
    g.image_size = std::min(t.version_image_size_compact, g.box_height - 2 * t.padding_md);
    g.action_size =
        std::min(std::max(t.button_height + t.padding_md, t.icon_size_lg + t.padding_xl),
                 g.box_height - t.padding_md);
    g.icon_size = std::min(g.action_size - t.padding_md, t.icon_size_lg + t.padding_xs);
    // Depends on the text size alone, not on the number of title lines, so the boxes of
    // neighbouring cards line up. A text size of 12 gives 31.2, rounded to 31.
    g.title_height = static_cast<int>(std::lround(t.text_size_sm * 2.6));
    return g;
}

// Chooses how the image text is read: as an address, data URI or path it goes to src, otherwise it
// is taken as base64. No image or an empty source gives the plain icon.
QWidget* preview_control(const std::optional<CardImage>& image, int size, const UiTheme& theme) {
    if (!image || image->source.empty()) {
        auto* icon = Icon(icons::IMAGE, {.color = theme.text_tertiary(), .size = size});
        icon->setObjectName("version_card.preview");
        return icon;
    }
    ImageOptions options{.mode = image->mode};
    options.picture = image->picture;
    options.fit = ImageFit::contain;
    options.width = size;
    options.height = size;
    options.fallback_icon = std::string(icons::IMAGE);
    options.fallback_color = theme.text_tertiary();
    const std::string& source = image->source;
    // rfind with position 0 matches only at the very start, so "data:" further inside the text
    // does not count.
    bool as_source = is_remote_image_source(source) || source.rfind("data:", 0) == 0;
    if (!as_source && image->mode.mode != ImageMode::outside_data) {
        // Only a source from the user or the program may name a path; outside data is not
        // even looked up on disk.
        std::error_code ec;
        // The overload with an error code returns false where the other would throw, for example
        // on text that is too long for a path; such a source is then read as base64.
        as_source = source.rfind("file://", 0) == 0 || std::filesystem::exists(source, ec);
    }
    if (as_source) {
        options.src = source;
    } else {
        options.src_base64 = source;
    }
    QWidget* control = Image(options);
    // picture() finds the control by this name, so the two must change together.
    control->setObjectName("version_card.preview");
    return control;
}

// One page of the preview box: its control in the middle, placed without a layout (a card
// is built for every row that scrolls into view).
class Centred : public QWidget {
public:
    explicit Centred(QWidget* control) : _control(control) { control->setParent(this); }

protected:
    void resizeEvent(QResizeEvent*) override {
        // Equal minimum and maximum sizes mean a fixed-size control, which keeps its size even on
        // a smaller page. Others get their size hint, limited to the page. A 48 by 48 control on a
        // 100 by 80 page lands at (26, 16). As there is no layout, the position is worked out
        // again only when the page is resized.
        const QSize own = _control->minimumSize() == _control->maximumSize()
                              ? _control->minimumSize()
                              : _control->sizeHint().boundedTo(size());
        _control->setGeometry(
            QRect(QPoint((width() - own.width()) / 2, (height() - own.height()) / 2), own));
    }

private:
    QWidget* _control;
};

QWidget* box_page(QWidget* control) { return new Centred(control); }

// The lines of `text` that fit `width`: at most `lines`, the last cut with an ellipsis, a
// word too long for a line cut where it must.
QStringList fitted_lines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    QStringList shown;
    QString rest = text;
    for (int line = 0; line < lines && !rest.isEmpty(); ++line) {
        // elidedText leaves a text that fits unchanged, so one branch serves both a short
        // remainder and the last permitted line.
        if (line == lines - 1 || metrics.horizontalAdvance(rest) <= width) {
            shown << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        int cut = static_cast<int>(rest.size());
        // Steps back to the previous space while the line is too wide, and by single characters
        // once no space is left. In "Forge Test Build" with room for "Forge Test", cut goes from
        // 16 to 10. It stops at 1, so even a width narrower than a character uses up some text and
        // the outer loop moves on.
        while (cut > 1 && metrics.horizontalAdvance(rest.left(cut)) > width) {
            const int space = static_cast<int>(rest.lastIndexOf(' ', cut - 1));
            cut = space > 0 ? space : cut - 1;
        }
        shown << rest.left(cut).trimmed();
        rest = rest.mid(cut).trimmed();
    }
    return shown;
}

// The card's face, painted in one widget: background and border, the title (at most two lines,
// centred in a block of fixed height), the subtitle (one line) and the preview box's frame,
// over which the box's pages are placed. One widget instead of a column of framed controls,
// since a long grid builds a card for every row that scrolls into view.
class CardFace : public QWidget {
public:
    CardFace(const std::string& title, const std::optional<std::string>& subtitle,
             QStackedWidget* box)
        : _title(QString::fromStdString(title)),
          _subtitle(subtitle ? QString::fromStdString(*subtitle) : QString()),
          _box(box) {
        // Sizes, fonts and colours are copied here and not read again, so a card built before a
        // theme change keeps its old look until it is replaced.
        auto theme = current_theme();
        const auto& t = theme->tokens();
        _g = card_geometry(*theme);
        _padding = t.card_padding;
        _gap = t.spacing_sm;
        _inset = t.padding_xs;
        _radius = t.radius_md;
        TextStyle title_style;
        title_style.size = t.text_size_sm;
        title_style.weight = 700;
        title_style.font_family = theme->font_family();
        _title_font = to_qfont(title_style);
        TextStyle sub;
        sub.size = t.text_size_xs;
        sub.font_family = theme->font_family();
        _subtitle_font = to_qfont(sub);
        _title_colour = to_qcolor(theme->text_color());
        _subtitle_colour = to_qcolor(theme->text_secondary());
        _fill = to_qcolor(UiTheme::overlay(0.82, theme->bg_card()));
        _border = to_qcolor(UiTheme::overlay(0.25, theme->primary()));
        _box_fill = to_qcolor(UiTheme::overlay(0.15, theme->bg_list()));
        // The face becomes the box's parent and owner; resizeEvent places it over the painted
        // frame.
        box->setParent(this);
        // The painted title may be cut, so the whole text stays reachable here.
        setToolTip(_title);
    }

    QRect inner() const {
        // The 1 is the border's width, which lies outside the padding.
        return rect().adjusted(1 + _padding, 1 + _padding, -1 - _padding, -1 - _padding);
    }
    QRect title_rect() const {
        const QRect r = inner();
        return QRect(r.left(), r.top(), r.width(), _g.title_height);
    }
    QRect subtitle_rect() const {
        const int height = _subtitle.isEmpty() ? 0 : QFontMetrics(_subtitle_font).height();
        // QRect::bottom() is top + height - 1, hence the added 1. With a padding of 8, a title
        // height of 31 and a gap of 8, the title starts at 9, its bottom() is 39 and the subtitle
        // starts at 48. Without a subtitle the height is 0 but both gaps remain.
        return QRect(inner().left(), title_rect().bottom() + 1 + _gap, inner().width(), height);
    }
    QRect box_rect() const {
        return QRect(inner().left(), subtitle_rect().top() + subtitle_rect().height() + _gap,
                     inner().width(), _g.box_height);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The inset leaves the painted frame visible around the pages.
        _box->setGeometry(box_rect().adjusted(_inset, _inset, -_inset, -_inset));
    }
    void paintEvent(QPaintEvent*) override {
        // Drawn once per size: a scrolled grid paints its cards on every frame.
        const qreal ratio = devicePixelRatioF();
        // Text, fonts and colours do not change after construction, so size and pixel ratio are
        // all that can make the picture stale. The ratio changes when the window moves to a screen
        // with another scale.
        if (_picture.isNull() || _picture.size() != size() * ratio ||
            !qFuzzyCompare(_picture.devicePixelRatio(), ratio)) {
            _picture = QPixmap(size() * ratio);
            _picture.setDevicePixelRatio(ratio);
            _picture.fill(Qt::transparent);
            QPainter painter(&_picture);
            draw(painter);
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, _picture);
    }

    void draw(QPainter& painter) const {
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inward puts the one-pixel pen on pixel centres, so the border is sharp and
        // none of it falls outside the widget.
        const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(_border, 1));
        painter.setBrush(_fill);
        painter.drawRoundedRect(face, _radius, _radius);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_box_fill);
        painter.drawRoundedRect(QRectF(box_rect()), _radius, _radius);

        painter.setFont(_title_font);
        painter.setPen(_title_colour);
        const QFontMetrics title_metrics(_title_font);
        const QRect block = title_rect();
        const QStringList lines = fitted_lines(_title, title_metrics, block.width(), 2);
        // Centres the lines in the fixed block: with a height of 31 and lines of 15, one line
        // starts 8 below the top and two lines start at 0.
        const int top =
            block.top() +
            (block.height() - title_metrics.height() * static_cast<int>(lines.size())) / 2;
        for (int i = 0; i < lines.size(); ++i) {
            painter.drawText(QRect(block.left(), top + i * title_metrics.height(), block.width(),
                                   title_metrics.height()),
                             Qt::AlignHCenter | Qt::AlignVCenter, lines[i]);
        }
        if (!_subtitle.isEmpty()) {
            painter.setFont(_subtitle_font);
            painter.setPen(_subtitle_colour);
            const QRect line = subtitle_rect();
            painter.drawText(
                line, Qt::AlignHCenter | Qt::AlignVCenter,
                QFontMetrics(_subtitle_font).elidedText(_subtitle, Qt::ElideRight, line.width()));
        }
    }

private:
    QString _title;
    QString _subtitle;
    // Owned through the Qt parent set in the constructor, so there is no delete here.
    QStackedWidget* _box;
    CardGeometry _g{};
    int _padding = 0, _gap = 0, _inset = 0, _radius = 0;
    QFont _title_font, _subtitle_font;
    QColor _title_colour, _subtitle_colour, _fill, _border, _box_fill;
    QPixmap _picture;
};

// The shadow of a rounded face, blurred once for its size and colour.
QPixmap shadow_picture(QSize size, qreal ratio, const FrameShadow& s) {
    // Holds what affects the blurred picture. Ratio and opacities become whole numbers, 1.25 as
    // 125 and 0.82 as 820, so that nearly equal doubles find the same entry. The shadow's offset
    // is left out because it only moves the finished picture. The defaulted comparison provides
    // the ordering that std::map needs.
    struct Key {
        int w, h, ratio, blur, radius, fill, border;
        QRgb colour;
        auto operator<=>(const Key&) const = default;
    };
    // The map is never destroyed, so its pixmaps are not released during static destruction, after
    // the QApplication has gone.
    static auto* pictures = new std::map<Key, QPixmap>;  // GUI thread only
    const Key key{size.width(),
                  size.height(),
                  static_cast<int>(std::lround(ratio * 100)),
                  s.blur,
                  s.radius,
                  static_cast<int>(std::lround(s.fill_opacity * 1000)),
                  static_cast<int>(std::lround(s.border_opacity * 1000)),
                  s.colour.rgba()};
    if (auto it = pictures->find(key); it != pictures->end()) return it->second;
    // The whole cache is dropped at once. Pictures already handed out stay valid, since QPixmap
    // copies share their data by reference count.
    if (pictures->size() > 64) pictures->clear();  // sizes change with the window

    // Room for the blur to spread on each side: a 200 by 100 face with a blur of 10 gives a 220 by
    // 120 picture. ScaledFrame::paintEvent subtracts the same margin when it places the picture.
    const int margin = s.blur;
    const QSize logical(size.width() + 2 * margin, size.height() + 2 * margin);
    QImage face(logical * ratio, QImage::Format_ARGB32_Premultiplied);
    face.setDevicePixelRatio(ratio);
    face.fill(Qt::transparent);
    {
        // The enclosing block ends the painter before the image is read below.
        QPainter painter(&face);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF rect(margin, margin, size.width(), size.height());
        QColor fill = s.colour;
        // The opacity multiplies the colour's own alpha: 0.2 with a fill opacity of 0.82 gives
        // 0.164.
        fill.setAlphaF(s.colour.alphaF() * s.fill_opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, s.radius, s.radius);
        if (s.border_opacity > 0) {
            QColor edge = s.colour;
            edge.setAlphaF(s.colour.alphaF() * s.border_opacity);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(edge, 1));
            painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
        }
    }
    // The toolkit's own blur, the one its drop-shadow effect applies.
    QGraphicsScene scene;
    auto* item = scene.addPixmap(QPixmap::fromImage(face));
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(s.blur);
    // The item takes ownership of the effect and the scene that of the item, so both go when the
    // scene leaves scope.
    item->setGraphicsEffect(blur);
    // Fixes the scene to the picture's size, so that source and target rectangles in render() are
    // equal and the blurred image is not rescaled.
    scene.setSceneRect(QRectF(QPointF(0, 0), QSizeF(logical)));
    QImage out(logical * ratio, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(logical)), scene.sceneRect());
    }
    QPixmap picture = QPixmap::fromImage(out);
    (*pictures)[key] = picture;
    return picture;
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
    auto* frame = new ScaledFrame(surface, VersionCard::ACTION_HOVER_SCALE);
    frame->set_shadow(FrameShadow{.blur = 12,
                                  .colour = to_qcolor(UiTheme::overlay(0.25, theme.primary())),
                                  .offset = QPoint(0, 2),
                                  .radius = theme.tokens().radius_lg,
                                  .fill_opacity = 0.16,
                                  .border_opacity = 0.9});
    // The frame reserves the largest size it can grow to, as a child is clipped at its parent's
    // edge. A surface of 48 with a scale of 1.1 would need 52.8, so 53.
    const int reserved = static_cast<int>(std::ceil(size * VersionCard::ACTION_HOVER_SCALE));
    frame->setFixedSize(reserved, reserved);
    return frame;
}

}  // namespace

// Takes ownership of the content through the Qt parent. max_scale must be at least 1: set_scale
// clamps between 1 and it, and place() divides by it.
ScaledFrame::ScaledFrame(QWidget* content, double max_scale)
    : _content(content), _max_scale(max_scale) {
    _content->setParent(this);
    setAttribute(Qt::WA_Hover);
}

void ScaledFrame::set_scale(double scale) {
    const double target = std::clamp(scale, 1.0, _max_scale);
    // Compared after clamping, so a request beyond the limit does not restart the animation once
    // the limit is the target.
    if (target == _scale) return;
    _scale = target;
    // A hidden frame jumps straight to the target, as there is nothing to animate on screen.
    if (!isVisible()) {
        _drawn_scale = target;
        place();
        return;
    }
    // The frame grows and shrinks over the fast duration; scale() already names the target.
    QPointer<ScaledFrame> self = this;
    const std::chrono::milliseconds duration(current_theme()->animation_duration_fast());
    // Starts from the scale drawn at the moment, not from the previous target, so a pointer that
    // leaves halfway through the growth shrinks the frame without a jump.
    tween(this, "scale", _drawn_scale, target, duration, [self](double value) {
        if (!self) return;
        self->_drawn_scale = value;
        self->place();
        self->update();
    });
}

void ScaledFrame::place() {
    // At scale 1 the content leaves the margin that the largest scale needs.
    const QSizeF full = size();
    // A frame 110 wide with a maximum scale of 1.1 has a base of 100. At scale 1 the content sits
    // 5 from each side, at 1.1 it fills the frame.
    const QSizeF base(full.width() / _max_scale, full.height() / _max_scale);
    const QSizeF drawn(base.width() * _drawn_scale, base.height() * _drawn_scale);
    const QPointF origin((full.width() - drawn.width()) / 2, (full.height() - drawn.height()) / 2);
    _content->setGeometry(QRectF(origin, drawn).toRect());
}

void ScaledFrame::set_shadow(std::optional<FrameShadow> shadow) {
    _shadow = std::move(shadow);
    update();
}

// Paints beneath the content, because Qt draws child widgets after their parent. The shadow
// follows the content's current geometry, so during an animation each new size asks shadow_picture
// for its own entry.
void ScaledFrame::paintEvent(QPaintEvent*) {
    if (!_shadow) return;
    const QRect face = _content->geometry();
    if (face.isEmpty()) return;
    QPainter painter(this);
    const QPixmap picture = shadow_picture(face.size(), devicePixelRatioF(), *_shadow);
    // The picture carries a margin as wide as the blur, so its corner lies that much up and left
    // of the face. A face at (5, 5) with offset (0, 3) and blur 10 is drawn from (-5, -2).
    painter.drawPixmap(face.topLeft() + _shadow->offset - QPoint(_shadow->blur, _shadow->blur),
                       picture);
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
    // Only a left-button release inside the frame counts, so letting go outside it cancels the
    // tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    if (!on_tap) return;
    // An exception must not escape from a Qt event handler, so a failing action is logged and ends
    // here.
    try {
        on_tap();
    } catch (...) {
        Logger::error("Card action failed: " + exception_text(std::current_exception()));
    }
}

// Derived from the page the stack really shows, not from _launching or _hovered. current is tested
// for null first because a page that does not exist is a null pointer too, and the two would
// compare equal.
VersionCardWidget::Shown VersionCardWidget::shown() const {
    if (!_box) return Shown::preview;
    QWidget* current = _box->currentWidget();
    if (current && current == _spinner_page.data()) return Shown::spinner;
    if (current && current == _action_page.data()) return Shown::action;
    return Shown::preview;
}

// Returns an empty pixmap when the preview is the plain icon, since the search accepts nothing but
// an ImageWidget of that name.
QPixmap VersionCardWidget::picture() const {
    if (!_preview) return {};
    auto* image = _preview->findChild<ImageWidget*>("version_card.preview");
    return image ? image->pixmap() : QPixmap();
}

// Returns the existing surface or builds it on demand. The result is null for a card without a
// callback or whose box is gone, so callers have to check it.
ScaledFrame* VersionCardWidget::action_surface() {
    if (_action || !_on_action_click || !_box) return _action;
    // Made at the first hover: most cards of a long grid are never pointed at.
    auto theme = current_theme();
    const CardGeometry g = card_geometry(*theme);
    auto* icon = Icon(_action_icon, {.color = theme->primary_light(), .size = g.icon_size});
    ScaledFrame* action = make_action_surface(icon, g.action_size, *theme);
    action->setObjectName("version_card.action");
    action->setCursor(Qt::PointingHandCursor);
    _action_page = box_page(action);
    _box->addWidget(_action_page);
    _action = action;
    QPointer<ScaledFrame> surface_frame = action;
    action->on_hover = [surface_frame](bool hovered) {
        if (surface_frame)
            surface_frame->set_scale(hovered ? VersionCard::ACTION_HOVER_SCALE : 1.0);
    };
    QPointer<VersionCardWidget> self = this;
    action->on_tap = [self] {
        // A tap during the launching look is dropped, so the callback is not started twice.
        if (self && !self->_launching) self->tap();
    };
    return _action;
}

void VersionCardWidget::set_hovered(bool hovered) {
    // Recorded even while launching, when the page is left alone: end_launching reads it to decide
    // which page to return to.
    _hovered = hovered;
    set_scale(hovered ? VersionCard::HOVER_SCALE : 1.0);
    // Built only on entering; a card that was never hovered or focused has no action page to
    // switch to or from.
    if (hovered) action_surface();
    if (_action && !_launching && _box) {
        _box->setCurrentWidget(hovered ? _action_page.data() : _preview.data());
    }
}

void VersionCardWidget::keyPressEvent(QKeyEvent* event) {
    if (!_on_action_click || !is_press_key(event)) {
        ScaledFrame::keyPressEvent(event);
        return;
    }
    // Accepted before the checks, so a press key that leads to nothing, such as one during
    // launching, does not travel on to the parent widget.
    event->accept();
    // action_surface() is called here as well because tap() uses _action, which a key press cannot
    // take for granted.
    if (!begins_press(event) || _launching || !action_surface()) return;
    tap();
}

void VersionCardWidget::focusInEvent(QFocusEvent* event) {
    ScaledFrame::focusInEvent(event);
    // Keyboard focus gives the same look as the pointer, so the action is visible before a key
    // triggers it.
    if (_on_action_click) set_hovered(true);
}

void VersionCardWidget::focusOutEvent(QFocusEvent* event) {
    ScaledFrame::focusOutEvent(event);
    // A card that loses focus while the pointer is still over it keeps the hovered look.
    if (_on_action_click) set_hovered(underMouse());
}

// Shows the spinner first and then runs the callback, after tap_delay when the card sits on a page
// with a loop and at once otherwise.
void VersionCardWidget::tap() {
    play_click_sound(_action);
    start_launching();
    // A copy, so the delayed task can still run the action when the card has been destroyed in the
    // meantime.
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

// Sets _launching before touching the box, then puts up a newly built spinner page. How long it
// stays is decided by _timings.launching, not by when the callback finishes.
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
    // removeWidget only takes a page out of the stack and does not delete it, so an earlier
    // spinner is disposed of separately.
    if (_spinner_page) {
        _box->removeWidget(_spinner_page);
        _spinner_page->deleteLater();
    }
    _spinner_page = box_page(spinner);
    _box->addWidget(_spinner_page);
    _box->setCurrentWidget(_spinner_page);
    update();

    Page* page = Page::of(_box);
    if (!page && _action) page = Page::of(_action);
    // With no timer to call end_launching, _launching stays set as well and the card accepts no
    // more taps.
    if (!page || !page->loop()) return;  // the spinner stays
    QPointer<VersionCardWidget> self = this;
    const int wait = static_cast<int>(_timings.launching.count());
    run_task(*page, [self, wait]() -> Task<> {
        co_await sleep_for(wait);
        // The card may have been rebuilt during the wait, in which case the pointer is null and
        // nothing is left to restore.
        if (self) self->end_launching();
    });
}

void VersionCardWidget::end_launching() {
    _launching = false;
    if (!_box) return;
    // Switches before the spinner is removed, so the stack does not pick a page by itself. A card
    // still hovered returns to the action, another to its preview.
    _box->setCurrentWidget(_hovered && _action_page ? _action_page.data() : _preview.data());
    if (_spinner_page) {
        _box->removeWidget(_spinner_page);
        _spinner_page->deleteLater();
    }
    update();
}

// Adds two paddings, two border pixels, title, one subtitle line, box and four gaps. CardFace
// itself uses two of the gaps, the others are spare height. The sum is multiplied by HOVER_SCALE
// because ScaledFrame shows its content at the frame's size divided by that scale: a face of 150
// at 1.05 would need 157.5, so 158.
int VersionCard::minimum_height() {
    auto theme = current_theme();
    const auto& t = theme->tokens();
    const CardGeometry g = card_geometry(*theme);
    TextStyle sub;
    sub.size = t.text_size_xs;
    sub.font_family = theme->font_family();
    const int subtitle = QFontMetrics(to_qfont(sub)).height();
    const int face = 2 * t.card_padding + 2 + g.title_height + subtitle + g.box_height +
                     t.spacing_sm + 3 * t.spacing_sm;
    return static_cast<int>(std::ceil(face * HOVER_SCALE));
}

// The returned card has no parent; the caller places it and takes ownership. The const builder
// keeps no reference to it.
VersionCardWidget* VersionCard::create(const std::string& title,
                                       const std::optional<std::string>& subtitle,
                                       const std::optional<CardImage>& image,
                                       std::function<void()> on_action_click,
                                       const std::optional<std::string>& action_icon) const {
    auto theme = current_theme();
    const auto& t = theme->tokens();
    const CardGeometry g = card_geometry(*theme);

    auto* box = new QStackedWidget;
    box->setObjectName("version_card.preview_box");
    QWidget* preview_page = box_page(preview_control(image, g.image_size, *theme));
    // The first page added to a QStackedWidget becomes the current one, so the card starts with
    // its preview.
    box->addWidget(preview_page);
    auto* surface = new CardFace(title, subtitle, box);
    surface->setObjectName("version_card.face");

    auto* widget = new VersionCardWidget(surface, HOVER_SCALE);
    // The shadow follows the face's own opacity, as a shadow of its pixels would.
    widget->set_shadow(FrameShadow{.blur = 10,
                                   .colour = to_qcolor(UiTheme::overlay(0.2, theme->primary())),
                                   .offset = QPoint(0, 3),
                                   .radius = t.radius_md,
                                   .fill_opacity = 0.82,
                                   .border_opacity = 0.25});
    widget->setObjectName("version_card");
    widget->_box = box;
    widget->_preview = preview_page;
    widget->_on_action_click = std::move(on_action_click);
    widget->_action_icon = action_icon.value_or(std::string(icons::PLAY_ARROW_ROUNDED));
    // Copied, so the card does not depend on the VersionCard that created it.
    widget->_timings = _timings;
    // Without a callback the card only displays: it keeps the hover scaling but takes no focus,
    // shows no hand cursor and never builds an action surface.
    if (widget->_on_action_click) {
        widget->setCursor(Qt::PointingHandCursor);
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->setProperty("zv_focus_radius", t.radius_md);
        follow_press_keys();
    }
    QPointer<VersionCardWidget> self = widget;
    widget->on_hover = [self](bool hovered) {
        if (self) self->set_hovered(hovered);
    };
    return widget;
}

// The version's own image comes first and is marked as outside data, so preview_control does not
// look it up as a path on disk. An empty one counts as none and falls through to the packaged
// image, which may name a file. With neither, the card shows the generic icon.
std::optional<CardImage> version_card_image(const Version& version) {
    if (auto own = version.image(); own && !own->empty()) {
        return CardImage{*own, ImageMode::outside_data};
    }
    if (auto packaged = version.get_image()) return CardImage{*packaged, ImageMode::own_file};
    return std::nullopt;
}

}  // namespace zv::ui
