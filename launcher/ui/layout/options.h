#pragma once

#include <optional>
#include <string>

class QLayout;
class QWidget;

namespace zv::ui {

// The options every control takes, appended to each options struct so that callers write
// one flat designated initializer. `key` becomes the control's objectName.
#define ZV_CONTROL_FIELDS             \
    std::optional<std::string> key{}; \
    std::optional<int> width{};       \
    std::optional<int> height{};      \
    std::optional<bool> expand{};     \
    std::optional<bool> visible{};    \
    std::optional<std::string> tooltip{};

enum class MainAxisAlignment { start, center, end, space_between, space_around, space_evenly };
enum class CrossAxisAlignment { start, center, end, stretch };
enum class ImageFit { none, contain, cover, fill, fit_width, fit_height, scale_down };

namespace detail {
void apply_control_fields(QWidget* widget, const std::optional<std::string>& key,
                          const std::optional<int>& width, const std::optional<int>& height,
                          const std::optional<bool>& expand, const std::optional<bool>& visible,
                          const std::optional<std::string>& tooltip);
}  // namespace detail

template <class Options>
void apply_control_options(QWidget* widget, const Options& o) {
    detail::apply_control_fields(widget, o.key, o.width, o.height, o.expand, o.visible, o.tooltip);
}

// Whether a control asked to take the free space of its column or row.
bool is_expanding(const QWidget* widget);
void set_expand(QWidget* widget, bool expand);

// Puts `content` in `slot` and in the layout, in place of the old content, which is discarded.
void replace_content(QLayout* layout, QWidget*& slot, QWidget* content);

// Takes a replaced widget off the screen and out of its parent at once, and deletes it a loop
// turn later (its own click may be what replaced it). Until then it would still be painted.
void discard_widget(QWidget* widget);

}  // namespace zv::ui
