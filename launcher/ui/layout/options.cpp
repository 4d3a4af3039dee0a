/*
 * Applies optional settings to widgets and swaps the widget held in a layout slot. The expand flag
 * lives on the widget as a dynamic property, so set_expand and is_expanding share no other state.
 */
#include "launcher/ui/layout/options.h"

#include <QLayout>
#include <QVariant>
#include <QWidget>

namespace zv::ui {

namespace {
constexpr const char* EXPAND_PROPERTY = "zv_expand";
}

bool is_expanding(const QWidget* widget) {
    return widget && widget->property(EXPAND_PROPERTY).toBool();
}

void set_expand(QWidget* widget, bool expand) {
    widget->setProperty(EXPAND_PROPERTY, expand);
    QSizePolicy policy = widget->sizePolicy();
    if (expand) {
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        policy.setVerticalPolicy(QSizePolicy::Expanding);
    }
    widget->setSizePolicy(policy);
}

void replace_content(QLayout* layout, QWidget*& slot, QWidget* content) {
    // Without this check, passing the current widget again would discard it and then add it back
    // while its deletion is pending.
    if (slot == content) return;
    if (slot) {
        layout->removeWidget(slot);
        discard_widget(slot);
    }
    slot = content;
    if (slot) layout->addWidget(slot);
}

void discard_widget(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    // Deletion waits for the event loop, so a widget can be discarded from its own signal handler.
    widget->deleteLater();
}

namespace detail {

void apply_control_fields(QWidget* widget, const std::optional<std::string>& key,
                          const std::optional<int>& width, const std::optional<int>& height,
                          const std::optional<bool>& expand, const std::optional<bool>& visible,
                          const std::optional<std::string>& tooltip) {
    if (key) widget->setObjectName(QString::fromStdString(*key));
    // A fixed size outlasts expand: width 200 with expand true stays 200 wide.
    if (width) widget->setFixedWidth(*width);
    if (height) widget->setFixedHeight(*height);
    if (expand) set_expand(widget, *expand);
    // True is not applied, since showing a parentless widget would open it as a window.
    if (visible && !*visible) widget->setVisible(false);
    if (tooltip) widget->setToolTip(QString::fromStdString(*tooltip));
}

}  // namespace detail

}  // namespace zv::ui
