/*
 * Builds dialogs, snackbars and bottom sheets as Overlay widgets, styled from the theme that is
 * current at the call. Each builder wraps the caller's controls, fills unset options with theme
 * values or non-modal defaults, and returns the overlay without opening it, so showing it is left
 * to the caller. Dismiss handlers of dialogs and sheets go through one helper that keeps their
 * exceptions out of Qt's signal delivery.
 */
#include "launcher/ui/feedback/overlays.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

namespace {

// The overlay is also the connection's context object, so the handler and whatever it captures go
// away with the overlay. An empty handler is not connected, since calling it would throw.
void connect_dismiss(Overlay* overlay, std::function<void()> on_dismiss) {
    if (!on_dismiss) return;
    QObject::connect(overlay, &Overlay::dismissed, overlay, [on_dismiss = std::move(on_dismiss)]() {
        try {
            on_dismiss();
        } catch (...) {
            // Nothing unwinds through the event loop; the handler logs what it must.
        }
    });
}

// Integer halving drops the odd unit: elevation 5 gives blur 10 and offset 2. The widget takes
// ownership of the effect.
void add_shadow(QWidget* widget, int elevation) {
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(elevation * 2);
    shadow->setOffset(0, elevation / 2);
    shadow->setColor(QColor(0, 0, 0, 110));
    widget->setGraphicsEffect(shadow);
}

}  // namespace

namespace {

// alert_dialog_width_for and AlertDialog's margins share this inset, so a computed width fits its
// content: with an actions_padding of 16 the inset is 24, and content 400 wide needs 400 + 2 * 24
// = 448.
int dialog_side_inset() { return current_theme()->toolkit_theme().dialog.actions_padding + 8; }

}  // namespace

int alert_dialog_width_for(int content_width) { return content_width + 2 * dialog_side_inset(); }

Overlay* AlertDialog(std::optional<std::string> title, const AlertDialogOptions& o) {
    auto theme = current_theme();
    const auto& dialog = theme->toolkit_theme().dialog;
    auto* body = new QWidget();
    auto* column = new QVBoxLayout(body);
    const int inset = dialog.actions_padding;
    const int side = dialog_side_inset();
    column->setContentsMargins(side, inset + 8, side, inset);
    column->setSpacing(theme->spacing_md());
    if (o.icon) column->addWidget(o.icon, 0, Qt::AlignHCenter);
    QWidget* title_control = o.title;
    if (!title_control && title) {
        title_control = Text(*title, {.size = dialog.title.size,
                                      .color = dialog.title.color,
                                      .weight = dialog.title.weight});
    }
    if (title_control) column->addWidget(title_control);
    if (o.content) column->addWidget(o.content);
    if (!o.actions.empty()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(theme->spacing_sm());
        row->addStretch(1);
        for (QWidget* action : o.actions) row->addWidget(action);
        column->addLayout(row);
    }
    auto* overlay = new Overlay(OverlayKind::dialog, body);
    overlay->set_modal(o.modal.value_or(false));
    int width = o.width.value_or(theme->modal_width());
    // Equal minimum and maximum pin the width, whatever the content asks for.
    overlay->setMinimumWidth(width);
    overlay->setMaximumWidth(width);
    if (o.key) overlay->setObjectName(QString::fromStdString(*o.key));
    connect_dismiss(overlay, o.on_dismiss);
    return overlay;
}

Overlay* SnackBar(QWidget* content, const SnackBarOptions& o) {
    auto theme = current_theme();
    auto* overlay = new Overlay(OverlayKind::snackbar, content);
    overlay->set_duration_ms(o.duration_ms.value_or(theme->snackbar_duration()));
    overlay->set_margins(o.margin);
    add_shadow(overlay, theme->snackbar_elevation());
    if (o.key) overlay->setObjectName(QString::fromStdString(*o.key));
    return overlay;
}

Overlay* BottomSheet(QWidget* content, const BottomSheetOptions& o) {
    auto* overlay = new Overlay(OverlayKind::bottom_sheet, content);
    overlay->set_modal(o.modal.value_or(false));
    if (o.key) overlay->setObjectName(QString::fromStdString(*o.key));
    connect_dismiss(overlay, o.on_dismiss);
    return overlay;
}

}  // namespace zv::ui
