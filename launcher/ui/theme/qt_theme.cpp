/*
 * Turns a built UiTheme into the look of a running Qt application. The converters map the theme's
 * colours and text styles to Qt objects or style-sheet text, and install_toolkit_theme uses them
 * to set the style, the tooltip filter, the palette, the font and the style sheet, in that order.
 * Tooltip timing is split in two: the proxy style answers how long to wait, the event filter
 * decides how long the text stays. Installing again on the same application works because the
 * earlier filter is found by name and dropped first.
 */
#include "launcher/ui/theme/qt_theme.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>

#include <fmt/format.h>

#include "launcher/ui/core/focus.h"

namespace zv::ui {

// QColor takes its alpha as an integer from 0 to 255, hence alpha_byte() and not the raw alpha.
QColor to_qcolor(const Color& color) {
    return QColor(color.r, color.g, color.b, color.alpha_byte());
}

QFont to_qfont(const TextStyle& style) {
    // Starting from the application font means an absent family or weight keeps the one in force
    // there.
    QFont font = QApplication::font();
    if (style.font_family) font.setFamily(QString::fromStdString(*style.font_family));
    // Qt does not accept a pixel size of zero or below, so such a size becomes 13, the default of
    // TextStyle.
    font.setPixelSize(style.size > 0 ? style.size : 13);
    if (style.weight) font.setWeight(static_cast<QFont::Weight>(*style.weight));
    return font;
}

std::string text_style_css(const TextStyle& style) {
    std::string css = fmt::format("color: {}; font-size: {}px;", style.color.css(), style.size);
    // An absent weight or family adds no rule, which leaves that property to the widget's own
    // font.
    if (style.weight) css += fmt::format(" font-weight: {};", *style.weight);
    if (style.font_family) css += fmt::format(" font-family: \"{}\";", *style.font_family);
    return css;
}

namespace {

// Fusion with the theme's tooltip wait.
class ThemeStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the base style.
    ThemeStyle(QStyle* base, int wait_ms) : QProxyStyle(base), _wait_ms(wait_ms) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return _wait_ms;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    int _wait_ms;
};

// Shows tooltips for the theme's time instead of Qt's length-based one.
class TooltipTimer : public QObject {
public:
    // install_toolkit_theme looks up an earlier filter by this object name, so the two must agree.
    static constexpr const char* NAME = "zv_tooltip_timer";
    TooltipTimer(QObject* parent, int show_ms) : QObject(parent), _show_ms(show_ms) {
        setObjectName(NAME);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // An application-wide filter also sees objects that are not widgets. Those, and widgets
        // without tooltip text, keep Qt's normal handling.
        if (!widget || widget->toolTip().isEmpty()) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        // Returning true afterwards stops the event here; otherwise the widget would show the same
        // tip again with Qt's own duration.
        QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), _show_ms);
        return true;
    }

private:
    int _show_ms;
};

// Doubled braces are fmt's escape for the literal braces of the style sheet, single ones name an
// argument. Menus and dropdown popups take the tooltip's radius, which comes from radius_sm just
// as the dropdown's does.
std::string application_style_sheet(const UiTheme& theme) {
    const ToolkitTheme& t = theme.toolkit_theme();
    return fmt::format(
        "QToolTip {{ {tooltip_text} background-color: {tooltip_bg}; border: {tooltip_bw}px solid "
        "{tooltip_border}; border-radius: {radius}px; padding: {pv}px {ph}px; }}\n"
        "QMenu, QComboBox QAbstractItemView {{ background-color: {menu_bg}; border: {side_w}px "
        "solid {side}; border-radius: {radius}px; padding: {menu_pad}px; color: {text}; "
        "selection-background-color: {hover}; selection-color: {text}; outline: 0; }}\n"
        "QMenu::item:selected {{ background-color: {hover}; }}\n"
        "QScrollArea, QScrollArea > QWidget > QWidget {{ background: transparent; border: none; "
        "}}\n"
        "QScrollBar:vertical {{ background: transparent; width: 8px; margin: 0; }}\n"
        "QScrollBar:horizontal {{ background: transparent; height: 8px; margin: 0; }}\n"
        "QScrollBar::handle {{ background: {handle}; border-radius: 4px; min-height: 24px; "
        "min-width: 24px; }}\n"
        "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
        "{{ background: none; border: none; width: 0; height: 0; }}\n",
        fmt::arg("tooltip_text", text_style_css(t.tooltip.text)),
        fmt::arg("tooltip_bg", t.tooltip.background.css()),
        fmt::arg("tooltip_bw", t.tooltip.border_width),
        fmt::arg("tooltip_border", t.tooltip.border.css()), fmt::arg("radius", t.tooltip.radius),
        fmt::arg("pv", t.tooltip.padding.top), fmt::arg("ph", t.tooltip.padding.left),
        fmt::arg("menu_bg", t.dropdown.menu_background.css()),
        fmt::arg("side_w", t.dropdown.side_width), fmt::arg("side", t.dropdown.side.css()),
        fmt::arg("menu_pad", t.dropdown.padding), fmt::arg("text", t.scheme.on_surface.css()),
        fmt::arg("hover", t.hover.css()),
        fmt::arg("handle", overlay(0.35, theme.text_tertiary()).css()));
}

}  // namespace

void install_toolkit_theme(QApplication& app, const UiTheme& theme) {
    const ToolkitTheme& t = theme.toolkit_theme();
    // create() returns null for a style it does not know; the current style then stays and the
    // theme's tooltip wait has no effect. The application takes ownership of the new style.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        app.setStyle(new ThemeStyle(fusion, t.tooltip.wait_ms));
    }
    // One filter per application, replaced when a restart installs a new theme.
    for (auto* old : app.findChildren<QObject*>(TooltipTimer::NAME, Qt::FindDirectChildrenOnly)) {
        // Detached at once, so an old and a new filter do not both handle a tooltip, while
        // deleteLater leaves the deletion to the event loop.
        app.removeEventFilter(old);
        old->deleteLater();
    }
    app.installEventFilter(new TooltipTimer(&app, t.tooltip.show_ms));
    install_focus_marks(app);

    QPalette palette;
    // Writes the colour to every colour group, the disabled one included, so the loop that sets
    // the disabled text colours has to come after these calls.
    auto set = [&palette](QPalette::ColorRole role, const Color& color) {
        palette.setColor(QPalette::All, role, to_qcolor(color));
    };
    set(QPalette::Window, t.scaffold_background);
    set(QPalette::WindowText, t.scheme.on_surface);
    set(QPalette::Base, t.scheme.surface_container);
    set(QPalette::AlternateBase, t.scheme.surface_container_low);
    set(QPalette::Text, t.scheme.on_surface);
    set(QPalette::PlaceholderText, theme.text_tertiary());
    set(QPalette::Button, t.scheme.surface);
    set(QPalette::ButtonText, t.scheme.on_surface);
    set(QPalette::BrightText, t.scheme.on_error);
    set(QPalette::Highlight, t.scheme.primary);
    set(QPalette::HighlightedText, t.scheme.on_primary);
    set(QPalette::ToolTipBase, t.tooltip.background);
    set(QPalette::ToolTipText, t.tooltip.text.color);
    set(QPalette::Link, t.scheme.primary);
    set(QPalette::Light, t.scheme.outline_variant);
    set(QPalette::Midlight, t.scheme.outline_variant);
    set(QPalette::Mid, t.scheme.outline);
    set(QPalette::Dark, t.scheme.surface_container_low);
    set(QPalette::Shadow, t.scheme.shadow);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, to_qcolor(t.disabled));
    }
    app.setPalette(palette);
    // QToolTip has a palette of its own, set separately from the application's.
    QToolTip::setPalette(palette);

    app.setFont(to_qfont(t.text.body_medium));
    app.setStyleSheet(QString::fromStdString(application_style_sheet(theme)));
}

}  // namespace zv::ui
