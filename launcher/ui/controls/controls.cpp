/*
 * Builds the launcher's controls from option structs: a factory or constructor fills absent
 * options from the current theme, turns them into a style sheet or painting values, connects the
 * caller's handlers, and hands the common options on to shared helpers. Buttons, fields and
 * progress bars are Qt widgets dressed by a style sheet, so they keep the colours read when they
 * were styled; the checkbox, switch, ring, icon, image and label classes paint themselves. Widgets
 * are created without a parent here and get an owner when they are put into a layout or parent.
 * The set_value methods of the input controls block signals, so a value set by the program does
 * not come back through on_change.
 */
#include "launcher/ui/controls/controls.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/controls/wheel_focus.h"
#include "launcher/ui/core/painting.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Doubled braces are fmt's escape for the literal braces of the style sheet. The pressed face
// deliberately equals the hover face here, and the disabled text colour is passed in because it
// comes from the theme and not from the ButtonStyle.
std::string button_css(const ButtonStyle& s, const Color& disabled_text) {
    return fmt::format(
        "QPushButton {{ background-color: {bg}; color: {fg}; border: {bw}px solid {border}; "
        "border-radius: {r}px; padding: {pt}px {pr}px {pb}px {pl}px; {font} }}\n"
        "QPushButton:hover {{ background-color: {hover}; }}\n"
        "QPushButton:pressed {{ background-color: {hover}; }}\n"
        "QPushButton:disabled {{ background-color: {disabled}; color: {dfg}; }}\n"
        // The window's focus mark shows the focus; the style's own rectangle would cut the face.
        "QPushButton:focus {{ outline: none; }}\n",
        fmt::arg("bg", s.background.css()), fmt::arg("fg", s.text_color.css()),
        fmt::arg("bw", s.border_width), fmt::arg("border", s.border_color.css()),
        fmt::arg("r", s.radius), fmt::arg("pt", s.padding.top), fmt::arg("pr", s.padding.right),
        fmt::arg("pb", s.padding.bottom), fmt::arg("pl", s.padding.left),
        fmt::arg("font", text_style_css(s.text)), fmt::arg("hover", s.hover_background.css()),
        fmt::arg("disabled", s.disabled_background.css()), fmt::arg("dfg", disabled_text.css()));
}

// One sheet for the combo box, the one-line and the multi-line editor, told apart by `selector`.
// The focus rule changes only the border's colour and keeps its 1px width, so the text does not
// shift when the field gets the focus.
std::string field_css(const char* selector, const Color& bg, const Color& text, const Color& border,
                      const Color& focused, int radius, const Insets& pad, const TextStyle& font) {
    return fmt::format(
        "{sel} {{ background-color: {bg}; color: {fg}; border: 1px solid {border}; "
        "border-radius: {r}px; padding: {pt}px {pr}px {pb}px {pl}px; {font} "
        "selection-background-color: {sel_bg}; selection-color: {sel_fg}; }}\n"
        "{sel}:focus {{ border: 1px solid {focused}; }}\n",
        fmt::arg("sel", selector), fmt::arg("bg", bg.css()), fmt::arg("fg", text.css()),
        fmt::arg("border", border.css()), fmt::arg("r", radius), fmt::arg("pt", pad.top),
        fmt::arg("pr", pad.right), fmt::arg("pb", pad.bottom), fmt::arg("pl", pad.left),
        fmt::arg("font", text_style_css(font)),
        // The theme's text on a dim accent: selected text reads as plain text does.
        fmt::arg("sel_bg", overlay(0.35, current_theme()->primary()).css()),
        fmt::arg("sel_fg", current_theme()->text_color().css()),
        fmt::arg("focused", focused.css()));
}

// Returns null for an absent or empty text, so the caller adds no row and no spacing for it. The
// format is plain text: a label holding something like "<b>" is shown as written and not read as
// markup.
QLabel* field_label(const std::optional<std::string>& text, const TextStyle& style) {
    if (!text || text->empty()) return nullptr;
    auto* label = new QLabel(qs(*text));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(qs(text_style_css(style)));
    return label;
}

// Left and right go to the nearest pixel, top and bottom always down, so rounding never takes
// height from the text: 12, 10.9, 12, 10.9 becomes 12, 10, 12, 10.
Insets round_insets(const InputPadding& p) {
    return Insets{static_cast<int>(std::lround(p.left)), static_cast<int>(std::floor(p.top)),
                  static_cast<int>(std::lround(p.right)), static_cast<int>(std::floor(p.bottom))};
}

}  // namespace

// Takes 1.3 times the text size as the height of a line and splits what is left evenly above and
// below. A height of 40 with text of 14 gives (40 - 18.2) / 2 = 10.9; a field lower than its line
// gives 0, never a negative padding.
InputPadding calc_input_padding(double total_height, double text_size) {
    double vertical = std::max(total_height - 1.3 * text_size, 0.0) / 2.0;
    return InputPadding{12.0, vertical, 12.0, vertical};
}

// Works on a new button and on one already in use: it replaces the sheet, focus radius and height,
// and leaves text, enabled state and handlers alone. The icon is replaced only when the options
// name one, so a restyle without it keeps the old icon in its old colour.
void restyle_button(QPushButton* button, const ButtonOptions& o) {
    auto theme = current_theme();
    const std::string size = o.size.value_or("md");
    ButtonStyle style =
        theme->button_style(o.variant.value_or("filled"), o.tone.value_or("primary"), size);
    // A background of the caller's own also serves as the hover colour, so the theme's hover
    // colour does not show up on a button of another colour. The button then looks the same under
    // the pointer; only the disabled face is derived, at 0.25.
    if (o.bgcolor) {
        style.background = *o.bgcolor;
        style.hover_background = *o.bgcolor;
        style.disabled_background = overlay(0.25, *o.bgcolor);
    }
    // The text style carries a colour of its own and is written into the same rule as
    // `text_color`, so both have to change together. The icon keeps the theme's colour unless
    // icon_color is given as well.
    if (o.color) {
        style.text_color = *o.color;
        style.text = theme->text_style(style.text.size, *o.color, style.text.weight);
    }
    if (o.icon_color) style.icon_color = *o.icon_color;

    button->setStyleSheet(qs(button_css(style, theme->text_disabled())));
    // The focus ring takes the face's own corners.
    button->setProperty("zv_focus_radius", style.radius);
    if (o.icon) {
        // The icon gets its disabled colour here too, since the style sheet colours only the text
        // and the face.
        button->setIcon(make_icon(*o.icon, style.icon_size, to_qcolor(style.icon_color),
                                  to_qcolor(theme->text_disabled())));
        button->setIconSize(QSize(style.icon_size, style.icon_size));
    }
    // An explicit height wins; otherwise it comes from the same size name that chose the style
    // above, "md" when none was given.
    button->setFixedHeight(o.height.value_or(theme->button_height_for_size(size)));
}

// The click handler receives the button itself. The button is also the context of the connection,
// so the connection ends with it and the captured pointer is never used after the button is gone.
QPushButton* Button(const ButtonOptions& o) {
    auto* button = new QPushButton(qs(o.text.value_or("")));
    button->setCursor(Qt::PointingHandCursor);
    restyle_button(button, o);
    if (o.disabled) button->setEnabled(!*o.disabled);
    // An empty wrapped handler makes no connection; the button can still be pressed and simply
    // does nothing.
    if (auto handler = wrap_click_handler(o.on_click)) {
        QObject::connect(button, &QPushButton::clicked, button,
                         [button, handler]() { handler(button); });
    }
    press_on_return(button);
    // Comes last, so whatever the common options set stands over what the styling above chose.
    apply_control_options(button, o);
    return button;
}

CheckboxWidget::CheckboxWidget(const std::string& label, TextStyle label_style)
    : QCheckBox(qs(label)), _label_style(std::move(label_style)) {
    // The font is set on the widget because both sizeHint() and paintEvent() measure and draw with
    // font(); the colour of the label style is used only when painting.
    setFont(to_qfont(_label_style));
    setCursor(Qt::PointingHandCursor);
}

// Blocks every signal of the box for the change, the toggled signal included. The repaint does not
// depend on signals, so the new state still shows.
void CheckboxWidget::set_value(bool value) {
    QSignalBlocker blocker(this);
    setChecked(value);
}

// Must agree with paintEvent(): an 18px box, an 8px gap before the text and 2px to spare. A label
// 100px wide asks for 18 + 108 + 2 = 128px; without a label there is no gap either.
QSize CheckboxWidget::sizeHint() const {
    QFontMetrics metrics(font());
    int box = 18;
    int label = text().isEmpty() ? 0 : 8 + metrics.horizontalAdvance(text());
    return QSize(box + label + 2, std::max(box, metrics.height()) + 4);
}

void CheckboxWidget::paintEvent(QPaintEvent*) {
    auto theme = current_theme();
    const auto& t = theme->toolkit_theme().checkbox;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int box = 18;
    // The indicator is 17px wide and starts on a half pixel, so that a 1px border, which is drawn
    // centred on its path, covers whole pixels instead of blurring over two. At a height of 22 the
    // top is (22 - 18) / 2 + 0.5 = 2.5.
    QRectF indicator(1.5, (height() - box) / 2.0 + 0.5, box - 1, box - 1);
    // Caps the corner radius at 18 / 3 = 6px, so a theme with very round corners does not turn the
    // box into a circle that looks like a radio button.
    const double radius = std::min<double>(t.radius, box / 3.0);
    QPainterPath path;
    path.addRoundedRect(indicator, radius, radius);
    painter.fillPath(path, to_qcolor(isChecked() ? t.selected_fill : t.fill));
    // The hover tint lies over the fill but under the border and the check mark, which therefore
    // keep their own colours.
    if (underMouse()) painter.fillPath(path, to_qcolor(t.hover_overlay));
    // The border is drawn only for the empty box; a checked one is shown by its fill and mark
    // alone.
    if (!isChecked()) {
        painter.setPen(QPen(to_qcolor(t.border), t.border_width));
        painter.drawPath(path);
    } else {
        QPen pen(to_qcolor(t.check), 2.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // The three points of the mark are fixed offsets from the indicator's corner and fit its
        // 17px side, so a change of the box size needs new offsets.
        QPointF o = indicator.topLeft();
        painter.drawPolyline(
            QPolygonF({o + QPointF(4, 9), o + QPointF(7.5, 12.5), o + QPointF(13.5, 5)}));
    }
    // Only the label is dimmed when the box is disabled. The text starts at 18 + 8 = 26px, the
    // same gap that sizeHint() counts.
    if (!text().isEmpty()) {
        painter.setPen(to_qcolor(isEnabled() ? _label_style.color : theme->text_disabled()));
        painter.setFont(font());
        painter.drawText(QRect(box + 8, 0, width() - box - 8, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

CheckboxWidget* Checkbox(const CheckboxOptions& o) {
    auto theme = current_theme();
    TextStyle style = o.label_style.value_or(
        theme->text_style(theme->text_size_sm(), theme->text_color(), theme->font_weight_medium()));
    auto* box = new CheckboxWidget(o.label.value_or(""), style);
    box->set_value(o.value.value_or(false));
    if (o.disabled) box->setEnabled(!*o.disabled);
    if (o.on_change) {
        auto handler = o.on_change;
        // `clicked` is sent for a press and not for setChecked(), and it comes after the state has
        // changed, so `checked` is the new value.
        QObject::connect(box, &QCheckBox::clicked, box,
                         [handler](bool checked) { handler(checked); });
    }
    apply_control_options(box, o);
    return box;
}

// The column holds an optional label and the combo box. The order inside matters: the options are
// filled in before the value is looked up among them, and the handler is connected after both, so
// building the control reports no change.
DropdownWidget::DropdownWidget(const DropdownOptions& o) {
    auto theme = current_theme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme->spacing_xs());
    if (auto* label =
            field_label(o.label, theme->text_style(theme->text_size_xs(), theme->text_secondary(),
                                                   theme->font_weight_medium()))) {
        layout->addWidget(label);
    }
    _combo = new QComboBox();
    _combo->setObjectName("dropdown_combo");
    // A small field is 4px lower than the theme's input height, for example 36 instead of 40. An
    // explicit height replaces either one, also for a small field.
    _field_height = theme->input_height() - (o.size.value_or("md") == "sm" ? 4 : 0);
    if (o.height) _field_height = *o.height;
    // Only the left and right padding survive: the vertical part is set to zero below, whether it
    // was computed or given by the caller.
    Insets pad = o.content_padding.value_or(
        round_insets(calc_input_padding(_field_height, theme->text_size_sm())));
    pad.top = pad.bottom = 0;  // the box centres its text itself
    _combo->setStyleSheet(qs(field_css("QComboBox", overlay(theme->alpha_input(), theme->bg_list()),
                                       theme->text_color(), overlay(0.6, theme->text_tertiary()),
                                       theme->primary_light(), theme->radius_sm(), pad,
                                       theme->text_style(theme->text_size_sm())) +
                             "QComboBox::drop-down { border: none; width: 24px; }\n"));
    _combo->setFixedHeight(_field_height);
    _combo->setCursor(Qt::PointingHandCursor);
    take_wheel_only_when_focused(_combo);
    // The hint shows while no entry is selected, that is, while the index is -1.
    if (o.hint_text) _combo->setPlaceholderText(qs(*o.hint_text));
    layout->addWidget(_combo);
    // set_options() keeps the current choice, and there is none yet, so the box is left without a
    // selection until set_value() picks one.
    set_options(o.options);
    set_value(o.value);
    // Disables the whole column, so the label and the combo box go together.
    if (o.disabled) setEnabled(!*o.disabled);
    if (o.on_change) {
        auto handler = o.on_change;
        // `activated` comes only from the player's choice, never from setCurrentIndex(). It also
        // comes when the entry already selected is chosen again, so the handler may receive an
        // unchanged key.
        connect(_combo, &QComboBox::activated, this, [this, handler](int index) {
            handler(_combo->itemData(index).toString().toStdString());
        });
    }
    // A fixed height from the options sizes the box, not the labelled column.
    detail::apply_control_fields(this, o.key, o.width, std::nullopt, o.expand, o.visible,
                                 o.tooltip);
}

// Answers the key kept as the entry's data, not the text shown for it. Nothing selected gives an
// absent value, which differs from an entry whose key is empty.
std::optional<std::string> DropdownWidget::value() const {
    if (_combo->currentIndex() < 0) return std::nullopt;
    return _combo->currentData().toString().toStdString();
}

// A key that is not among the options clears the selection, because findData() answers -1 for it,
// the same index an absent key sets. With duplicate keys the first entry is taken.
void DropdownWidget::set_value(const std::optional<std::string>& key) {
    QSignalBlocker blocker(_combo);
    _combo->setCurrentIndex(key ? _combo->findData(qs(*key)) : -1);
}

void DropdownWidget::set_options(const std::vector<DropdownOption>& options) {
    QSignalBlocker blocker(_combo);
    // Has to be read before clear(), which drops the entries and the selection with them. The key
    // is remembered and not the index, so the choice survives a new order of the options.
    auto current = value();
    _combo->clear();
    for (const auto& option : options) {
        // An option without a text of its own shows its key.
        _combo->addItem(qs(option.text.value_or(option.key)), qs(option.key));
    }
    // Set even when nothing was chosen before: a combo box may select its first entry by itself
    // while it is being filled, and -1 undoes that. A key missing from the new options also ends
    // as no selection.
    _combo->setCurrentIndex(current ? _combo->findData(qs(*current)) : -1);
}

DropdownWidget* Dropdown(const DropdownOptions& options) { return new DropdownWidget(options); }

QPushButton* FloatingActionButton(const FloatingActionButtonOptions& o) {
    auto theme = current_theme();
    const auto& fab = theme->toolkit_theme().fab;
    Color background = o.bgcolor.value_or(fab.background);
    Color foreground = o.foreground_color.value_or(fab.foreground);
    // The theme's minimum can only enlarge the button: mini with a minimum of 48 gives 48, not 40.
    // Everything round about the button is derived from this size.
    int size = std::max(o.mini.value_or(false) ? 40 : 56, fab.min_size);
    auto* button = new QPushButton(qs(o.text.value_or("")));
    button->setStyleSheet(qs(fmt::format(
        "QPushButton {{ background-color: {bg}; color: {fg}; border: none; border-radius: {r}px; "
        "padding: 0 {p}px; {font} }}\nQPushButton:hover {{ background-color: {hover}; }}\n",
        fmt::arg("bg", background.css()), fmt::arg("fg", foreground.css()), fmt::arg("r", size / 2),
        fmt::arg("p", o.text ? theme->padding_lg() : 0),
        fmt::arg("font",
                 text_style_css(theme->text_style(fab.label.size, foreground, fab.label.weight))),
        fmt::arg("hover", fab.hover.css()))));
    // Unlike restyle_button(), the icon is made in the foreground colour alone, with no separate
    // colour for a disabled state.
    if (o.icon) {
        button->setIcon(make_icon(*o.icon, theme->icon_size_lg(), to_qcolor(foreground)));
        button->setIconSize(QSize(theme->icon_size_lg(), theme->icon_size_lg()));
    }
    button->setFixedHeight(size);
    button->setMinimumWidth(size);
    // Half the size is the radius used in the sheet as well, so the focus ring follows the round
    // face.
    button->setProperty("zv_focus_radius", size / 2);
    // Without a text the width equals the height, which makes a circle. With a text the button may
    // grow from that minimum width into a pill.
    if (!o.text) button->setFixedWidth(size);
    button->setCursor(Qt::PointingHandCursor);
    if (auto handler = wrap_click_handler(o.on_click)) {
        QObject::connect(button, &QPushButton::clicked, button,
                         [button, handler]() { handler(button); });
    }
    press_on_return(button);
    apply_control_options(button, o);
    return button;
}

// The pixmap is not made here but on the first paint, when the pixel ratio of the screen is known.
IconWidget::IconWidget(std::string name, int size, Color color)
    : _name(std::move(name)), _size(size), _color(color) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconWidget::set_icon(std::string name) {
    _name = std::move(name);
    // Clearing the cached pixmap is what makes the next paint render the icon anew; with update()
    // alone the old one would be drawn again. set_color() does the same.
    _pixmap = QPixmap();
    update();
}

void IconWidget::set_color(Color color) {
    _color = color;
    _pixmap = QPixmap();
    update();
}

void IconWidget::paintEvent(QPaintEvent*) {
    const double ratio = devicePixelRatioF();
    // The pixel ratio is part of what the cache depends on: a window moved to a screen of another
    // scale gets a newly rendered icon instead of a stretched one.
    if (_pixmap.isNull() || _pixmap.devicePixelRatio() != ratio) {
        _pixmap = icon_pixmap(_name, _size, to_qcolor(_color), ratio);
    }
    QPainter painter(this);
    painter.drawPixmap(QRect((width() - _size) / 2, (height() - _size) / 2, _size, _size), _pixmap);
}

IconWidget* Icon(std::string_view name, const IconOptions& o) {
    auto theme = current_theme();
    // A size of zero or less counts as not given and falls back to the theme's icon size.
    int size = o.size && *o.size > 0 ? *o.size : theme->icon_size();
    auto* icon = new IconWidget(std::string(name), size, o.color.value_or(theme->text_color()));
    apply_control_options(icon, o);
    return icon;
}

QToolButton* IconButton(const IconButtonOptions& o) {
    auto theme = current_theme();
    IconButtonStyle style = theme->icon_button_style(o.selected.value_or(false));
    // "solid" replaces both backgrounds, also those a selected button got from the theme; any
    // other variant keeps the theme's style as it is.
    if (o.variant.value_or("ghost") == "solid") {
        style.background = overlay(0.12, theme->primary());
        style.hover_background = overlay(0.2, theme->primary());
    }
    if (o.icon_color) style.icon_color = *o.icon_color;
    int icon_size = o.icon_size && *o.icon_size > 0 ? *o.icon_size : theme->icon_size();
    auto* button = new QToolButton();
    // One padding serves all four sides, and it is the style's top value; the other three sides of
    // the style are not used.
    button->setStyleSheet(qs(fmt::format(
        "QToolButton {{ background-color: {bg}; border: none; border-radius: {r}px; "
        "padding: {p}px; }}\nQToolButton:hover {{ background-color: {hover}; }}\n",
        fmt::arg("bg", style.background.css()), fmt::arg("r", style.radius),
        fmt::arg("p", style.padding.top), fmt::arg("hover", style.hover_background.css()))));
    if (o.icon) button->setIcon(make_icon(*o.icon, icon_size, to_qcolor(style.icon_color)));
    button->setIconSize(QSize(icon_size, icon_size));
    button->setCursor(Qt::PointingHandCursor);
    // Records the selected state on the widget as a property, false included, so it can be read
    // without the options.
    button->setProperty("zv_active", o.selected.value_or(false));
    if (o.disabled) button->setEnabled(!*o.disabled);
    if (auto handler = wrap_click_handler(o.on_click)) {
        QObject::connect(button, &QToolButton::clicked, button,
                         [button, handler]() { handler(button); });
    }
    press_on_return(button);
    apply_control_options(button, o);
    return button;
}

ImageWidget::ImageWidget(QPixmap pixmap, std::string source, ImageFit fit, int radius,
                         double opacity)
    : _pixmap(std::move(pixmap)),
      _source(std::move(source)),
      _fit(fit),
      _radius(radius),
      _opacity(opacity) {}

// A picture that arrives after a failure clears the failed state, so the fallback icon gives way
// to it.
void ImageWidget::set_pixmap(QPixmap pixmap) {
    _pixmap = std::move(pixmap);
    _failed = false;
    // A widget of fixed size keeps it: laying its list out again for each late picture would
    // cost the loop more than the picture does.
    if (minimumSize() != maximumSize()) updateGeometry();
    update();
}

// Drops the picture shown so far, so a failed reload does not leave the old one standing. Without
// a fallback icon the widget then stays blank.
void ImageWidget::set_failed() {
    _pixmap = QPixmap();
    _failed = true;
    update();
}

// The icon appears after a failure in any case; `while_loading` shows it also while there is no
// picture yet.
void ImageWidget::set_fallback(std::string icon, Color color, bool while_loading) {
    _fallback_icon = std::move(icon);
    _fallback_color = color;
    _fallback_while_loading = while_loading;
    update();
}

// Answers in logical pixels: a pixmap 200px wide with a pixel ratio of 2 asks for 100. Without a
// picture the widget asks for no room.
QSize ImageWidget::sizeHint() const {
    return _pixmap.isNull() ? QSize(0, 0) : _pixmap.deviceIndependentSize().toSize();
}

void ImageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Either the fallback or the picture is painted, never both. An image still waiting without
    // `while_loading` goes on to the picture branch with an empty pixmap.
    if (_failed || (_fallback_while_loading && _pixmap.isNull())) {
        if (_fallback_icon.empty()) return;
        // The icon is a square of the shorter side, centred: in a widget of 120 by 80 it is 80px
        // wide and starts at x = 20.
        const int side = std::min(width(), height());
        const QPixmap icon =
            make_icon(_fallback_icon, side, to_qcolor(_fallback_color.value_or(Color())))
                .pixmap(QSize(side, side), devicePixelRatioF());
        painter.drawPixmap(QPoint((width() - side) / 2, (height() - side) / 2), icon);
        return;
    }
    // The clip rounds the corners of the widget, not those of the picture. A picture fitted inside
    // with room left at its sides may not reach them and then keeps square corners.
    if (_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), _radius, _radius);
        painter.setClipPath(clip);
    }
    draw_fitted_pixmap(painter, _pixmap, QRectF(rect()), _fit, _opacity);
}

namespace {

// Base64 with the characters outside its alphabet skipped; absent when it does not decode.
std::optional<QByteArray> decode_image_base64(std::string_view text) {
    QByteArray filtered;
    for (char c : text) {
        // Line breaks and spaces inside the data are dropped here. So are '-' and '_' of the
        // URL-safe alphabet, which are not translated to '+' and '/'.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') {
            filtered.push_back(c);
        }
    }
    auto result = QByteArray::fromBase64Encoding(filtered, QByteArray::AbortOnBase64DecodingErrors);
    // The length after filtering must be a multiple of 4, so missing padding is refused: "TWFu"
    // gives three bytes, "TWF" gives nothing.
    if (filtered.size() % 4 != 0 || !result) return std::nullopt;
    return *result;
}

// The bytes of a "data:" address, or absent for any other text.
std::optional<QByteArray> decode_data_url(const std::string& source) {
    // Absent means "not a data address", and the caller goes on to treat the text as another kind
    // of source. A data address that is broken gives empty bytes instead, which then fail to load
    // as a picture and are never tried as a path.
    if (source.rfind("data:", 0) != 0) return std::nullopt;
    const auto comma = source.find(',');
    if (comma == std::string::npos) return QByteArray();
    // Skips the five characters of "data:". For "data:image/png;base64,TWFu" the comma is at 21,
    // so the head is "image/png;base64" and its last seven characters choose the Base64 branch.
    // The comparison is case-sensitive.
    const std::string head = source.substr(5, comma - 5);
    const std::string body = source.substr(comma + 1);
    if (head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0) {
        return decode_image_base64(body).value_or(QByteArray());
    }
    // Without the ";base64" ending the body is percent-encoded bytes.
    return QByteArray::fromPercentEncoding(QByteArray::fromStdString(body));
}

}  // namespace

// The first source that applies wins: a ready picture, then src_base64, then a data address, a
// remote address and last a local file. A source that cannot be shown still gives a widget, in its
// failed state, so callers never receive null.
ImageWidget* Image(const ImageOptions& o) {
    std::string source = o.src.value_or("");
    std::optional<QByteArray> data;
    // A ready picture needs no loading, so this branch returns before the fallback icon is
    // considered; `source` is only kept with the widget.
    if (o.picture) {
        auto* image = new ImageWidget(*o.picture, source, o.fit.value_or(ImageFit::contain),
                                      o.border_radius.value_or(0), o.opacity.value_or(1.0));
        apply_control_options(image, o);
        return image;
    }
    if (o.src_base64) {
        // Data that does not decode is taken as a source of its own.
        data = decode_image_base64(*o.src_base64);
        // Decoded data is named by its byte count, such as "base64:2048", so the widget does not
        // carry the whole text along as its source.
        source = data ? "base64:" + std::to_string(data->size()) : *o.src_base64;
    } else {
        data = decode_data_url(source);
    }
    const ImageFit fit = o.fit.value_or(ImageFit::contain);
    auto* image = new ImageWidget(QPixmap(), source, fit, o.border_radius.value_or(0),
                                  o.opacity.value_or(1.0));
    if (o.fallback_icon) {
        image->set_fallback(*o.fallback_icon,
                            o.fallback_color.value_or(current_theme()->text_tertiary()),
                            o.fallback_while_loading.value_or(false));
    }
    apply_control_options(image, o);
    // The size the picture is drawn at, in device pixels; absent sizes decode in full.
    QSize shown;
    // Both sides are needed, otherwise the size stays invalid. Rounding goes up so the decoded
    // picture is never smaller than its place: 33 at a ratio of 1.5 is 49.5 and becomes 50. The
    // ratio is the application's, as the widget is on no screen yet.
    if (o.width && o.height) {
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        shown = QSize(static_cast<int>(std::ceil(*o.width * ratio)),
                      static_cast<int>(std::ceil(*o.height * ratio)));
    }
    const auto fail = [image] {
        image->set_failed();
        return image;
    };
    // Inline data is handled before the mode is looked at, so it is shown in every mode. Empty
    // bytes from a broken data address end in the failed state here.
    if (data) {
        QPixmap pixmap;
        if (!pixmap.loadFromData(*data)) return fail();
        image->set_pixmap(pixmap);
        return image;
    }
    if (source.empty()) return image;  // nothing to show, nothing refused
    // Also comes before the mode check: remote pictures are loaded in every mode. The widget is
    // returned at once and filled later.
    if (is_remote_image_source(source)) {
        load_remote_image(image, source);  // empty until the picture arrives
        return image;
    }
    if (o.mode.mode == ImageMode::outside_data) return fail();  // never a file from outside
    std::string path = source;
    if (source.rfind("file://", 0) == 0) {
        path = QUrl(QString::fromStdString(source)).toLocalFile().toStdString();
    }
    // A user's file is handed to the loader together with the widget it is to fill, while in the
    // remaining mode the file is read right here and the caller waits for it.
    if (o.mode.mode == ImageMode::user_file) {
        load_local_image(image, path, shown, fit, o.wanted);
        return image;
    }
    QImage decoded = read_local_image(path, shown, fit);
    if (decoded.isNull()) return fail();
    image->set_pixmap(QPixmap::fromImage(decoded));
    return image;
}

QProgressBar* ProgressBar(const ProgressBarOptions& o) {
    auto theme = current_theme();
    const auto& t = theme->toolkit_theme().progress;
    // The theme's minimum height wins over a smaller bar_height.
    int bar = std::max(o.bar_height.value_or(t.linear_min_height), t.linear_min_height);
    auto* progress = new QProgressBar();
    progress->setTextVisible(false);
    // The bar counts in whole numbers, so the fraction is spread over 0 to 1000: 0.1234 becomes
    // 123, and values outside 0 to 1 are clamped. An absent value sets the range 0 to 0, which Qt
    // shows as a busy bar.
    if (o.value) {
        progress->setRange(0, 1000);
        progress->setValue(static_cast<int>(std::lround(std::clamp(*o.value, 0.0, 1.0) * 1000)));
    } else {
        progress->setRange(0, 0);
    }
    progress->setFixedHeight(bar);
    // Half the bar's height already gives fully round ends, so a larger theme radius is cut to
    // that: a 5px bar takes at most 2.
    int radius = std::min(t.radius, bar / 2);
    progress->setStyleSheet(qs(fmt::format(
        "QProgressBar {{ background-color: {track}; border: none; border-radius: {r}px; }}\n"
        "QProgressBar::chunk {{ background-color: {color}; border-radius: {r}px; }}\n",
        fmt::arg("track", o.bgcolor.value_or(t.linear_track).css()), fmt::arg("r", radius),
        fmt::arg("color", o.color.value_or(t.color).css()))));
    apply_control_options(progress, o);
    return progress;
}

// A ring with a value shows a still arc; one without spins. The timer is a child of the ring and
// goes with it, and its 16ms interval is about one frame at 60 per second.
ProgressRingWidget::ProgressRingWidget(std::optional<double> value, int stroke_width, Color color,
                                       Color track)
    : _value(value), _stroke(stroke_width), _color(color), _track(track) {
    _spin = new QTimer(this);
    _spin->setInterval(16);
    connect(_spin, &QTimer::timeout, this, [this]() { spin_step(); });
    // The timer starts when the ring is shown: a hidden ring must not wake the loop.
}

// Passing an absent value turns the ring into a spinning one and passing a number stops it, so
// update_spin() has to run after `_value` is stored.
void ProgressRingWidget::set_value(std::optional<double> value) {
    _value = value;
    update_spin();
    update();
}

bool ProgressRingWidget::spinning() const { return _spin->isActive(); }

// The one place that starts the timer, called when the value or the visibility changes. Calling it
// again is harmless: a running timer is not restarted, so the animation does not stumble.
void ProgressRingWidget::update_spin() {
    // isVisible() is false while any ancestor is hidden.
    const bool spin = !_value && isVisible();
    if (spin && !_spin->isActive()) {
        _spin->start();
    } else if (!spin) {
        _spin->stop();
        // A ring at rest must not keep the opaque flag: its paint no longer draws the backdrop
        // once it has a value, and Qt has to paint what lies beneath again.
        drop_backdrop();
    }
}

void ProgressRingWidget::spin_step() {
    // Eight degrees a step make a full turn in 45 steps, about 720ms at the 16ms interval.
    _angle = (_angle + 8) % 360;
    // The picture of what lies beneath is taken when there is none and again after BACKDROP_FRAMES
    // steps, so changes under the ring show up with a delay. The counter moves only while a
    // backdrop exists.
    if (_backdrop.isNull() || ++_backdrop_frames >= BACKDROP_FRAMES) take_backdrop();
    update();
}

// Keeps a picture of what lies under the ring and draws it first in each frame. The ring then
// counts as opaque, and the widgets beneath need not be painted again for every step of the
// animation. When no picture can be taken the ring spins on without one.
void ProgressRingWidget::take_backdrop() {
    QWidget* top = window();
    // A ring that is a window itself has nothing beneath it to take a picture of.
    if (!top || top == this) return;
    // Under an effect (the ring fading in) the ring is drawn through it, and an effect that
    // draws nothing yet would leave the area of an opaque ring unpainted.
    for (const QWidget* widget = this; widget && widget != top; widget = widget->parentWidget()) {
        // The walk starts at the ring itself and stops before the window. One widget with an
        // effect is enough to do without a backdrop, and the next step checks again, so the
        // backdrop returns once the effect is gone.
        if (widget->graphicsEffect()) {
            drop_backdrop();
            return;
        }
    }
    // The ring draws nothing into its own backdrop, and while it counts as opaque the widgets
    // beneath would not draw there either.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // grab() paints the window at once, this ring included, and the flag makes paintEvent() return
    // without drawing. It has to enclose exactly the grab; left set, the ring would stay
    // invisible.
    _taking_backdrop = true;
    _backdrop = top->grab(QRect(mapTo(top, QPoint(0, 0)), size()));
    _taking_backdrop = false;
    _backdrop_frames = 0;
    // Opaque promises Qt that the ring fills its whole area, which only the backdrop does. With an
    // empty grab the flag must stay off.
    setAttribute(Qt::WA_OpaquePaintEvent, !_backdrop.isNull());
}

// The pixmap and the opaque flag always change together: the flag without a pixmap would leave the
// area around the ring unpainted.
void ProgressRingWidget::drop_backdrop() {
    _backdrop = QPixmap();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ProgressRingWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The picture belongs to the old place. The next step of a spinning ring takes a new one;
    // until then Qt paints the widgets beneath as usual. A resize needs the same.
    drop_backdrop();
}

void ProgressRingWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    drop_backdrop();
}

void ProgressRingWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The start of the animation for a ring built without a value, as its timer was left idle when
    // it was made.
    update_spin();
}

void ProgressRingWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Also for a minimised window, which stays "visible" to isVisible().
    _spin->stop();
    drop_backdrop();
}

void ProgressRingWidget::paintEvent(QPaintEvent*) {
    // Leaves the ring out of its own backdrop while take_backdrop() grabs the window.
    if (_taking_backdrop) return;
    QPainter painter(this);
    // Has to come before the track and the arc, which lie on top of it.
    if (!_value && !_backdrop.isNull()) painter.drawPixmap(0, 0, _backdrop);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the circle is smaller by one stroke: in a 32px ring with a
    // stroke of 4 the box is 28 and the outer edge just reaches 32.
    double side = std::min(width(), height()) - _stroke;
    QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPen track(to_qcolor(_track), _stroke);
    painter.setPen(track);
    painter.drawEllipse(box);
    QPen pen(to_qcolor(_color), _stroke);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    if (_value) {
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The start of
        // 90 * 16 is therefore the top and the negative span runs clockwise: 0.25 gives -1440, a
        // quarter turn.
        painter.drawArc(box, 90 * 16, static_cast<int>(-std::clamp(*_value, 0.0, 1.0) * 360 * 16));
    } else {
        // An arc of fixed 100 degrees whose start moves; the minus sign makes the growing angle
        // turn clockwise.
        painter.drawArc(box, -_angle * 16, 100 * 16);
    }
}

ProgressRingWidget* ProgressRing(const ProgressRingOptions& o) {
    auto theme = current_theme();
    auto* ring = new ProgressRingWidget(
        o.value, o.stroke_width.value_or(theme->toolkit_theme().progress.stroke_width),
        o.color.value_or(theme->primary()), theme->toolkit_theme().progress.circular_track);
    // Width and height fall back to the theme separately. If they differ, the ring stays a circle
    // of the shorter side, centred in the widget.
    ring->setFixedSize(o.width.value_or(theme->progress_ring_size()),
                       o.height.value_or(theme->progress_ring_size()));
    apply_control_options(ring, o);
    return ring;
}

SwitchWidget::SwitchWidget(const std::string& label, TextStyle label_style, double scale)
    : _label_style(std::move(label_style)), _scale(scale) {
    // A plain abstract button does not hold a state; without this the switch would never turn on.
    setCheckable(true);
    setText(qs(label));
    setFont(to_qfont(_label_style));
    setCursor(Qt::PointingHandCursor);
    // The switch keeps to its size hint in both directions and is not stretched by a layout.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchWidget::set_value(bool value) {
    QSignalBlocker blocker(this);
    setChecked(value);
}

// Mirrors the measures of paintEvent(): a track of 52 by 32 times the scale, rounded up, and a
// 10px gap before the text. A scale of 0.7 gives 36.4 by 22.4, so 37 by 23.
QSize SwitchWidget::sizeHint() const {
    int track_w = static_cast<int>(std::ceil(52 * _scale));
    int track_h = static_cast<int>(std::ceil(32 * _scale));
    QFontMetrics metrics(font());
    int text_w = text().isEmpty() ? 0 : 10 + metrics.horizontalAdvance(text());
    return QSize(track_w + text_w + 2, std::max(track_h, metrics.height()) + 2);
}

void SwitchWidget::paintEvent(QPaintEvent*) {
    auto theme = current_theme();
    const auto& t = theme->toolkit_theme().switch_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double track_w = 52 * _scale, track_h = 32 * _scale;
    QRectF track(1, (height() - track_h) / 2.0, track_w, track_h);
    QPainterPath path;
    path.addRoundedRect(track, track_h / 2, track_h / 2);
    const bool on = isChecked();
    painter.fillPath(path, to_qcolor(on ? t.selected_track : t.track));
    if (underMouse()) painter.fillPath(path, to_qcolor(t.hover_overlay));
    painter.setPen(QPen(to_qcolor(t.track_outline), t.track_outline_width));
    painter.drawPath(path);
    // The thumb grows when the switch is on, and the inset follows so that it stays centred in
    // height. At scale 1 an on thumb is 24 with an inset of 4 and starts at 53 - 4 - 24 = 25; an
    // off thumb is 16 with an inset of 8 and starts at 9.
    const double thumb = (on ? 24 : 16) * _scale;
    const double inset = (track_h - thumb) / 2;
    double x = on ? track.right() - inset - thumb : track.left() + inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(to_qcolor(on ? theme->primary() : t.thumb));
    painter.drawEllipse(QRectF(x, track.top() + inset, thumb, thumb));
    // The inner dot is 0.4 of the thumb with 0.3 left on either side, so it sits in the middle:
    // 9.6px in a 24px thumb.
    if (on) {
        painter.setBrush(to_qcolor(t.selected_thumb));
        painter.drawEllipse(
            QRectF(x + thumb * 0.3, track.top() + inset + thumb * 0.3, thumb * 0.4, thumb * 0.4));
    }
    if (!text().isEmpty()) {
        painter.setPen(to_qcolor(isEnabled() ? _label_style.color : theme->text_disabled()));
        painter.setFont(font());
        painter.drawText(QRectF(track.right() + 10, 0, width() - track.right() - 10, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

SwitchWidget* Switch(const SwitchOptions& o) {
    auto theme = current_theme();
    TextStyle style =
        o.label_style.value_or(theme->text_style(theme->text_size_sm(), theme->text_color()));
    auto* control =
        new SwitchWidget(o.label.value_or(""), style, o.scale.value_or(theme->switch_scale()));
    // Set before the handler is connected, and set_value() blocks signals besides, so the starting
    // state is not reported as a change.
    control->set_value(o.value.value_or(false));
    if (o.disabled) control->setEnabled(!*o.disabled);
    if (o.on_change) {
        auto handler = o.on_change;
        QObject::connect(control, &QAbstractButton::clicked, control,
                         [handler](bool checked) { handler(checked); });
    }
    apply_control_options(control, o);
    return control;
}

ElidedLabel::ElidedLabel(const QString& text) : QLabel(text) { setProperty("elided", true); }

// A layout may shrink the label to the width of the ellipsis alone; the minimum of a plain label
// would hold the row open for the whole text.
QSize ElidedLabel::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")),
                 QLabel::minimumSizeHint().height());
}

// The text is shortened only for painting, to the width of the moment. text() keeps it whole, so
// more of it appears when the label grows.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

namespace {

// The lines of `text` at `width`, broken between words and inside a word too long for a line,
// at most `limit` of them: each line's start and length.
std::vector<std::pair<int, int>> wrapped_lines(const QString& text, const QFont& font, int width,
                                               int limit) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> lines;
    layout.beginLayout();
    // Stops at the limit or when the text is used up, whichever comes first. The result does not
    // say which, so a caller compares the end of the last line with the length of the text.
    while (static_cast<int>(lines.size()) < limit) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width may come out as zero or negative once margins are taken off; a line is given
        // at least 1px.
        line.setLineWidth(std::max(1, width));
        lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// QTextLayout breaks a line at this separator, not at '\n'. One character replaces one, so the
// positions wrapped_lines() returns fit the original text too.
QString with_line_separators(QString text) {
    text.replace('\n', QChar::LineSeparator);
    return text;
}

}  // namespace

// A max_lines of 0 means no limit, and a negative one is taken as 0.
WrappedLabel::WrappedLabel(const QString& text, int max_lines, bool break_words)
    : QLabel(text), _max_lines(std::max(0, max_lines)), _break_words(break_words) {
    setWordWrap(true);
    // A label of a few lines ends with an ellipsis by design.
    if (_max_lines > 0) setProperty("elided", true);
    if (_break_words) setProperty("breaks_words", true);
}

// Everything the measures depend on is compared, and one difference throws them all away. It has
// to run before anything in `_measured` is read. The maximum width is not among them; sizeHint()
// checks that itself.
void WrappedLabel::forget_stale_measures() const {
    if (_measured.text == text() && _measured.font == font() &&
        _measured.margins == contentsMargins() && _measured.margin == margin())
        return;
    _measured = Measured{text(), font(), contentsMargins(), margin(), 0, std::nullopt, {}};
}

// The lines at a text width without margins, measured once per width. The reference points into
// the cache and holds only until a later call adds, drops or resets entries.
const WrappedLabel::Lines& WrappedLabel::lines_at(int across) const {
    forget_stale_measures();
    for (const auto& [width, lines] : _measured.lines)
        if (width == across) return lines;
    // A few widths are enough: the row's and the column's guesses, and the one it gets.
    if (_measured.lines.size() >= 4) _measured.lines.erase(_measured.lines.begin());
    const int limit = _max_lines > 0 ? _max_lines : std::numeric_limits<int>::max();
    _measured.lines.emplace_back(
        across, wrapped_lines(with_line_separators(text()), font(), across, limit));
    return _measured.lines.back().second;
}

QSize WrappedLabel::sizeHint() const {
    forget_stale_measures();
    // The hint also depends on the maximum width, which can change without text or font changing,
    // so it is compared here.
    if (_measured.hint && _measured.max_width == maximumWidth()) return *_measured.hint;
    const QMargins m = contentsMargins();
    const int extra = m.left() + m.right() + 2 * margin();
    int widest = 0;
    // Each paragraph is measured by itself and the widest one counts, since '\n' always starts a
    // new line.
    for (const QString& paragraph : text().split('\n')) {
        // The widest of the ways the label measures a line (advance, drawn box, laid-out
        // line), and a pixel more, so that the line it asks for never wraps when it gets it.
        QTextLayout layout(paragraph, font());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // A width this large stands for no limit, so the natural width is that of the unbroken
        // paragraph.
        if (line.isValid()) line.setLineWidth(1.0e6);
        const double laid_out = line.isValid() ? line.naturalTextWidth() : 0.0;
        layout.endLayout();
        widest = std::max({widest, fontMetrics().horizontalAdvance(paragraph),
                           fontMetrics().boundingRect(paragraph).width(),
                           static_cast<int>(std::ceil(laid_out))});
    }
    widest += 1;
    // The whole text on one line, unless the label may not be that wide.
    const int width = std::min(widest + extra, maximumWidth());
    // Where the maximum width cuts the hint short, the text wraps, and the height is that of the
    // wrapped lines.
    const QSize hint(width, heightForWidth(width));
    _measured.hint = hint;
    _measured.max_width = maximumWidth();
    return hint;
}

QSize WrappedLabel::minimumSizeHint() const {
    QSize least = QLabel::minimumSizeHint();
    // A label of a few lines, or one that breaks words, breaks inside a long word: it never
    // holds its row wider than the room it is given.
    if (own_lines()) {
        least.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")));
        least.setHeight(fontMetrics().lineSpacing());
    }
    // The minimum never exceeds the hint: a text narrower than an ellipsis asks for its own small
    // width.
    least.setWidth(std::min(least.width(), sizeHint().width()));
    return least;
}

// For lines laid out here the height is their count times the line spacing, plus both kinds of
// margin: three lines at 18 without margins give 54. At least one line is counted.
int WrappedLabel::heightForWidth(int width) const {
    if (!own_lines()) return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int across = width - m.left() - m.right() - 2 * margin();
    const int count = std::max<int>(1, static_cast<int>(lines_at(across).size()));
    return m.top() + m.bottom() + 2 * margin() + count * fontMetrics().lineSpacing();
}

void WrappedLabel::paintEvent(QPaintEvent* event) {
    if (!own_lines()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Takes off the same margins as heightForWidth(), so the lines painted are the ones the height
    // was worked out for and usually come from the cache.
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    const QString content = with_line_separators(text());
    // A copy, not a reference into the cache, so the loop does not depend on the cache staying as
    // it is.
    const Lines lines = lines_at(room.width());
    const int spacing = metrics.lineSpacing();
    const int block = static_cast<int>(lines.size()) * spacing;
    int top = room.top();
    // When the lines are higher than the room the offset stays 0, so the text starts at the top
    // and its beginning remains readable.
    if (alignment() & Qt::AlignVCenter) top += std::max(0, (room.height() - block) / 2);
    if (alignment() & Qt::AlignBottom) top += std::max(0, room.height() - block);
    const int across = static_cast<int>(alignment() & Qt::AlignHorizontal_Mask);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto [start, length] = lines[i];
        QString shown = content.mid(start, length);
        // True only for the last line when text is left over, which happens when the line limit
        // cut it off. The elision starts from everything after that line's start; eliding the line
        // alone would find that it fits and add no ellipsis.
        if (i + 1 == lines.size() && start + length < content.size()) {
            // More text than lines: the last line ends with an ellipsis.
            QString rest = content.mid(start);
            rest.replace(QChar::LineSeparator, ' ');
            shown = metrics.elidedText(rest, Qt::ElideRight, room.width());
        }
        // A line's length can include the separator that ended it. It becomes a space and
        // trimmed() removes it, so centred and right-aligned lines are not pushed aside by it.
        shown.replace(QChar::LineSeparator, ' ');
        const QRect line_room(room.left(), top + static_cast<int>(i) * spacing, room.width(),
                              spacing);
        style()->drawItemText(&painter, line_room, across | Qt::AlignVCenter, palette(),
                              isEnabled(), shown.trimmed(), foregroundRole());
    }
}

// Chooses among three labels: one shortened at the end, one that wraps, or a plain one. `ellipsis`
// wins over the rest, so no_wrap, max_lines and break_words have no effect with it, and the last
// two count only for a wrapping label.
QLabel* Text(std::string_view text, const TextOptions& o) {
    auto theme = current_theme();
    TextStyle style;
    style.size = o.size && *o.size > 0 ? *o.size : theme->text_size_sm();
    style.color = o.color.value_or(theme->text_color());
    style.weight = o.weight;
    style.font_family = o.font_family ? o.font_family : theme->font_family();
    // The length is passed along because a string_view need not end with a null character.
    const QString content = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const bool elide = o.ellipsis.value_or(false);
    const bool wrap = !elide && !o.no_wrap.value_or(false);
    QLabel* label =
        elide  ? new ElidedLabel(content)
        : wrap ? new WrappedLabel(content, o.max_lines.value_or(0), o.break_words.value_or(false))
               : new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(qs(text_style_css(style)));
    // It takes the room it is given, however long its text.
    if (elide) label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    if (o.selectable.value_or(false)) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (o.text_align) label->setAlignment(*o.text_align);
    apply_control_options(label, o);
    return label;
}

// Builds one of two editors: `_text` for a multi-line field, `_line` otherwise. Options such as
// password, digits_only, prefix_icon and on_submit are read only for the single line, and
// min_lines and max_lines only for the other.
TextFieldWidget::TextFieldWidget(const TextFieldOptions& o) {
    auto theme = current_theme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme->spacing_xs());
    TextStyle label_style = o.label_style.value_or(theme->text_style(
        theme->text_size_xs(), theme->text_secondary(), theme->font_weight_medium()));
    if (auto* label = field_label(o.label, label_style)) layout->addWidget(label);

    double height =
        o.height ? *o.height : theme->input_height() - (o.size.value_or("md") == "sm" ? 4 : 0);
    double text_size = o.text_size.value_or(theme->text_size_sm());
    Color text_color = o.color.value_or(theme->text_color());
    TextStyle text_style = o.text_style.value_or(
        theme->text_style(static_cast<int>(std::lround(text_size)), text_color));
    TextStyle hint_style = o.hint_style.value_or(
        theme->text_style(theme->text_size_sm(), overlay(0.75, theme->text_tertiary())));
    Color background = o.bgcolor.value_or(overlay(theme->alpha_input(), theme->bg_list()));
    // filled = false wins over a bgcolor given in the same options.
    if (!o.filled.value_or(true)) background = Color::transparent();
    Color border = o.border_color.value_or(overlay(0.6, theme->text_tertiary()));
    Color focused = o.focused_border_color.value_or(theme->primary_light());
    // A radius of zero or less counts as not given, so square corners cannot be asked for with 0.
    int radius = o.border_radius && *o.border_radius > 0 ? *o.border_radius : theme->radius_sm();
    _field_height = static_cast<int>(std::lround(height));

    QWidget* editor = nullptr;
    if (o.multiline.value_or(false)) {
        _text = new QPlainTextEdit();
        _text->setPlainText(qs(o.value.value_or("")));
        // Tab moves on, as in every other control: no field here takes a tab character.
        _text->setTabChangesFocus(true);
        Insets pad =
            o.content_padding.value_or(Insets::symmetric(theme->padding_sm(), theme->padding_xs()));
        _text->setStyleSheet(qs(field_css("QPlainTextEdit", background, text_color, border, focused,
                                          radius, pad, text_style)));
        QFontMetrics metrics(to_qfont(text_style));
        // max_lines is raised to min_lines when it is smaller or absent, so the maximum height is
        // never below the minimum.
        int min_lines = o.min_lines.value_or(1),
            max_lines = std::max(o.max_lines.value_or(min_lines), min_lines);
        // The room beyond the text lines. With a vertical padding of 4 and 4 it is 18, so two
        // lines at a spacing of 16 give a height of 50.
        int chrome = pad.top + pad.bottom + 10;
        _text->setMinimumHeight(min_lines * metrics.lineSpacing() + chrome);
        _text->setMaximumHeight(max_lines * metrics.lineSpacing() + chrome);
        if (o.read_only) _text->setReadOnly(*o.read_only);
        if (o.on_change) {
            auto handler = o.on_change;
            // `textChanged` comes for every change, the program's too, so set_value() has to block
            // it. The single line uses `textEdited`, which only the player's editing sends.
            connect(_text, &QPlainTextEdit::textChanged, this,
                    [this, handler]() { handler(_text->toPlainText().toStdString()); });
        }
        editor = _text;
    } else {
        _line = new QLineEdit(qs(o.value.value_or("")));
        // `_padding` keeps the exact fractions; the rounded copy below goes into the style sheet,
        // without its vertical part.
        _padding = o.content_padding ? InputPadding{static_cast<double>(o.content_padding->left),
                                                    static_cast<double>(o.content_padding->top),
                                                    static_cast<double>(o.content_padding->right),
                                                    static_cast<double>(o.content_padding->bottom)}
                                     : calc_input_padding(height, text_size);
        Insets pad = round_insets(_padding);
        pad.top = pad.bottom = 0;  // the fixed height centres the text
        _line->setStyleSheet(qs(field_css("QLineEdit", background, text_color, border, focused,
                                          radius, pad, text_style)));
        _line->setFixedHeight(_field_height);
        if (o.read_only) _line->setReadOnly(*o.read_only);
        if (o.password.value_or(false)) _line->setEchoMode(QLineEdit::Password);
        // The pattern also accepts an empty field. That matters for on_submit, as a line edit
        // sends returnPressed only while its validator accepts the text.
        if (o.digits_only.value_or(false)) {
            _line->setValidator(
                new QRegularExpressionValidator(QRegularExpression("[0-9]*"), _line));
        }
        if (o.prefix_icon) {
            _line->addAction(
                make_icon(*o.prefix_icon, theme->icon_size_sm(), to_qcolor(theme->text_tertiary())),
                QLineEdit::LeadingPosition);
        }
        if (o.on_change) {
            auto handler = o.on_change;
            connect(_line, &QLineEdit::textEdited, this,
                    [handler](const QString& text) { handler(text.toStdString()); });
        }
        if (o.on_submit) {
            auto handler = o.on_submit;
            connect(_line, &QLineEdit::returnPressed, this,
                    [this, handler]() { handler(_line->text().toStdString()); });
        }
        editor = _line;
    }
    // The hint takes only its colour from hint_style, through the palette, because the field's
    // sheet has no rule for the placeholder; its font is that of the field.
    if (o.hint_text) {
        QPalette palette = editor->palette();
        palette.setColor(QPalette::PlaceholderText, to_qcolor(hint_style.color));
        editor->setPalette(palette);
        if (_line) _line->setPlaceholderText(qs(*o.hint_text));
        if (_text) _text->setPlaceholderText(qs(*o.hint_text));
    }
    // Disables the column before the editor joins it; a widget added to a disabled parent becomes
    // disabled with it.
    if (o.disabled) setEnabled(!*o.disabled);
    layout->addWidget(editor);
    // The height is the field's, not the labelled column's.
    detail::apply_control_fields(this, o.key, o.width, std::nullopt, o.expand, o.visible,
                                 o.tooltip);
}

std::string TextFieldWidget::value() const {
    return _line ? _line->text().toStdString() : _text->toPlainText().toStdString();
}

// The signals of the editor itself are blocked, since that is where on_change is connected;
// blocking those of this widget would not hold them back.
void TextFieldWidget::set_value(const std::string& value) {
    if (_line) {
        QSignalBlocker blocker(_line);
        _line->setText(qs(value));
    } else {
        QSignalBlocker blocker(_text);
        _text->setPlainText(qs(value));
    }
}

QWidget* TextFieldWidget::editor() const {
    return _line ? static_cast<QWidget*>(_line) : static_cast<QWidget*>(_text);
}

TextFieldWidget* TextField(const TextFieldOptions& options) { return new TextFieldWidget(options); }

}  // namespace zv::ui
