/*
 * Maps a continuous range onto the whole-number steps of a QSlider. Values from the program are
 * clamped and rounded to a step, and steps the user takes are turned back into values for the
 * callbacks. The range and division count are fixed at construction, and both conversions rely on
 * them.
 */
#include "launcher/ui/controls/slider.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <QToolTip>

#include "launcher/ui/controls/wheel_focus.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// Whole numbers within 1e-9 lose their decimals, so rounding noise such as 3.0000000001 shows as
// 3; others keep up to six significant digits.
std::string number_text(double value) {
    if (std::abs(value - std::round(value)) < 1e-9) return fmt::format("{}", std::llround(value));
    return fmt::format("{:g}", value);
}

}  // namespace

SliderWidget::SliderWidget(const SliderOptions& o)
    : QSlider(Qt::Horizontal),
      _min(o.min.value_or(0)),
      _max(std::max(o.max.value_or(1), o.min.value_or(0))),
      _divisions(std::max(1, o.divisions.value_or(100))),
      _label(o.label.value_or("")) {
    auto theme = current_theme();
    setRange(0, _divisions);
    setSingleStep(1);
    setPageStep(1);
    // Set before the signals are connected, so the starting value reaches no callback.
    setValue(step_of(o.value.value_or(_min)));
    setEnabled(!o.disabled.value_or(false));
    setStyleSheet(QString::fromStdString(fmt::format(
        "QSlider::groove:horizontal {{ height: 4px; background: {track}; border-radius: 2px; }}\n"
        "QSlider::sub-page:horizontal {{ background: {fill}; border-radius: 2px; }}\n"
        "QSlider::handle:horizontal {{ background: {fill}; width: 16px; height: 16px; "
        "margin: -6px 0; border-radius: 8px; }}\n",
        fmt::arg("track", overlay(0.6, theme->text_tertiary()).css()),
        fmt::arg("fill", theme->primary().css()))));
    setMinimumHeight(24);
    take_wheel_only_when_focused(this);
    connect(this, &QSlider::valueChanged, this,
            [this, change = o.on_change, end = o.on_change_end](int step) {
                if (signalsBlocked()) return;
                show_label();
                if (change) change(value_of(step));
                // A drag settles on release; keys and clicks on the groove settle at once.
                if (!isSliderDown() && end) end(value_of(step));
            });
    // During a drag the valueChanged handler holds back on_change_end, so the final value is
    // reported here.
    connect(this, &QSlider::sliderReleased, this, [this, end = o.on_change_end] {
        QToolTip::hideText();
        if (end) end(value_at());
    });
    apply_control_options(this, o);
}

double SliderWidget::value_of(int step) const {
    return _min + (_max - _min) * static_cast<double>(step) / _divisions;
}

// Rounds to the nearest step: with 0 to 10 in 4 divisions, 6 gives 2.4, so step 2, which value_of
// reads back as 5.
int SliderWidget::step_of(double value) const {
    // An empty range would divide by zero below.
    if (_max <= _min) return 0;
    const double clamped = std::clamp(value, _min, _max);
    return static_cast<int>(std::lround((clamped - _min) / (_max - _min) * _divisions));
}

double SliderWidget::value_at() const { return value_of(value()); }

void SliderWidget::set_value(double value) {
    const QSignalBlocker block(this);
    setValue(step_of(value));
}

void SliderWidget::show_label() {
    // The label belongs to a drag only; key steps show none.
    if (_label.empty() || !isVisible() || !isSliderDown()) return;
    std::string text = _label;
    const std::string name = "{value}";
    if (auto at = text.find(name); at != std::string::npos)
        text.replace(at, name.size(), number_text(value_at()));
    QToolTip::showText(mapToGlobal(QPoint(width() / 2, 0)), QString::fromStdString(text), this);
}

SliderWidget* Slider(const SliderOptions& options) { return new SliderWidget(options); }

}  // namespace zv::ui
