#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QSlider>

#include "launcher/ui/layout/options.h"

namespace zv::ui {

struct SliderOptions {
    std::optional<double> min{};     // default 0
    std::optional<double> max{};     // default 1
    std::optional<int> divisions{};  // steps between min and max; absent: 100
    std::optional<double> value{};   // default min
    // The value shown beside the handle while it moves; "{value}" is replaced.
    std::optional<std::string> label{};
    // Every step the user takes, dragging included.
    std::function<void(double value)> on_change{};
    // Once the user settles: the handle released, or a step by key or click.
    std::function<void(double value)> on_change_end{};
    std::optional<bool> disabled{};
    ZV_CONTROL_FIELDS
};

// A horizontal slider over `divisions` equal steps from min to max. GUI thread only.
class SliderWidget : public QSlider {
    Q_OBJECT
public:
    explicit SliderWidget(const SliderOptions& options);
    double value_at() const;
    // Programmatic change: no callbacks.
    void set_value(double value);
    double min_value() const { return _min; }
    double max_value() const { return _max; }

private:
    double value_of(int step) const;
    int step_of(double value) const;
    void show_label();

    double _min;
    double _max;
    int _divisions;
    std::string _label;
};

SliderWidget* Slider(const SliderOptions& options = {});

}  // namespace zv::ui
