/*
 * Builds the dialog that shows a sign-in code with its web address, and puts a Page behind the
 * DeviceCodeDisplay interface. The builder turns the texts and handlers of the content into an
 * Overlay and wires the buttons, the keys and the dismissal. QtDeviceCodeDisplay shows that
 * overlay and returns a handle to it, which the caller passes back to close the dialog. Both the
 * handle and the display hold weak pointers, so a page or an overlay that has gone is detected
 * before use. Exceptions from the content's handlers are swallowed here and do not reach Qt's
 * event loop.
 */
#include "launcher/ui/modals/device_code_dialog.h"

#include <QClipboard>
#include <QGuiApplication>

#include "base/error.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

constexpr std::string_view LOCK_OPEN_ROUNDED = "LOCK_OPEN_ROUNDED";
constexpr std::string_view CONTENT_COPY_ROUNDED = "CONTENT_COPY_ROUNDED";
constexpr std::string_view OPEN_IN_BROWSER_ROUNDED = "OPEN_IN_BROWSER_ROUNDED";
constexpr std::string_view LINK_ROUNDED = "LINK_ROUNDED";

// The concrete type behind the handle that callers see as DeviceCodeDialog. It does not own the
// overlay: dropping the handle leaves the dialog on screen, and the pointer turns null once the
// overlay is destroyed.
struct ShownDialog final : DeviceCodeDialog {
    QPointer<Overlay> overlay;
};

// A handler from the core, guarded: nothing unwinds through the event loop.
ClickHandler guarded(std::function<void()> handler) {
    // The handler is moved into the closure, so the button keeps it for as long as it keeps the
    // click handler. An empty one makes the click do nothing, and a thrown error is dropped
    // without a log entry.
    return [handler = std::move(handler)]() {
        try {
            if (handler) handler();
        } catch (...) {
        }
    };
}

}  // namespace

// Returns the overlay without showing it; it is created with no parent, so the caller has to put
// it on a page. The content is copied from, not moved, because several widgets and closures below
// take parts of it.
Overlay* build_device_code_dialog(DeviceCodeDialogContent content) {
    auto theme = current_theme();
    auto* overlay = new Overlay(OverlayKind::dialog);
    overlay->setObjectName("microsoft_auth_device_code_dialog");
    overlay->set_modal(true);
    // Lets the cancel handler find out whether the overlay survived the callback it has just run.
    QPointer<Overlay> self(overlay);

    auto label = [&](const std::string& text) {
        return Text(text, {.size = theme->text_size_xs(),
                           .color = theme->text_tertiary(),
                           .weight = theme->font_weight_medium()});
    };
    // The shared frame of the code and the address; the two differ in border colour and padding.
    auto boxed = [&](QWidget* inner, Color border, Insets padding) {
        return Container(inner,
                         {.bgcolor = UiTheme::overlay(theme->alpha_input(), theme->bg_list()),
                          .padding = padding,
                          .border_radius = theme->radius_sm(),
                          .border_color = border,
                          .border_width = 1,
                          .alignment = Qt::AlignCenter});
    };

    // The padding of 14 on both sides leaves 76 - 2 * 14 = 48 for the icon of 30, which is centred
    // in it.
    QWidget* tile = Container(Icon(LOCK_OPEN_ROUNDED, {.color = theme->primary(), .size = 30}),
                              {.bgcolor = UiTheme::overlay(0.16, theme->primary()),
                               .padding = Insets::all(14),
                               .border_radius = theme->radius_md(),
                               .alignment = Qt::AlignCenter,
                               .width = 76,
                               .height = 76});
    // Selectable, so the code can still be copied by hand when the copy handler fails, an error
    // that guarded() hides.
    QWidget* code = boxed(Text(content.user_code, {.size = theme->text_size_xl(),
                                                   .color = theme->text_color(),
                                                   .weight = theme->font_weight_bold(),
                                                   .selectable = true,
                                                   .text_align = Qt::AlignCenter,
                                                   .key = "microsoft_auth_device_code_user_code"}),
                          theme->border_light_color(), Insets::symmetric(16, 14));
    // Kept on one line and selectable, so that the address can be copied by hand in one piece.
    QWidget* link =
        boxed(Text(content.verify_url, {.size = theme->text_size_sm(),
                                        .color = theme->text_secondary(),
                                        .selectable = true,
                                        .no_wrap = true,
                                        .text_align = Qt::AlignCenter,
                                        .key = "microsoft_auth_device_code_verify_url"}),
              theme->border_color(), Insets::symmetric(14, 12));
    // Both buttons expand, so they share the width of the row.
    QWidget* buttons = Row({Button({.text = content.copy_code,
                                    .icon = std::string(CONTENT_COPY_ROUNDED),
                                    .on_click = guarded(content.on_copy_code),
                                    .key = "microsoft_auth_device_code_copy_code",
                                    .height = theme->button_height(),
                                    .expand = true}),
                            Button({.text = content.open_url,
                                    .icon = std::string(OPEN_IN_BROWSER_ROUNDED),
                                    .on_click = guarded(content.on_open_url),
                                    .key = "microsoft_auth_device_code_open_url",
                                    .height = theme->button_height(),
                                    .expand = true})},
                           {.spacing = theme->spacing_sm()});

    QWidget* body = Column(
        {Row({tile}, {.alignment = MainAxisAlignment::center}),
         Text(content.waiting, {.size = theme->text_size_medium(),
                                .color = theme->text_secondary(),
                                .text_align = Qt::AlignCenter}),
         Text(content.browser_hint, {.size = theme->text_size_sm(),
                                     .color = theme->text_tertiary(),
                                     .text_align = Qt::AlignCenter}),
         label(content.code_label), code, buttons, label(content.url_label), link},
        {.spacing = theme->spacing_md(), .horizontal_alignment = CrossAxisAlignment::stretch});

    // Copied out so that the cancel closure holds this one handler and not the whole content.
    auto on_cancel = content.on_cancel;
    QWidget* actions = Row({Button({.text = content.copy_url,
                                    .icon = std::string(LINK_ROUNDED),
                                    .variant = "outline",
                                    .tone = "neutral",
                                    .on_click = guarded(content.on_copy_url),
                                    .key = "microsoft_auth_device_code_copy_url",
                                    .height = theme->button_height()}),
                            Button({.text = content.cancel,
                                    .variant = "outline",
                                    .tone = "neutral",
                                    .on_click =
                                        [self, on_cancel]() {
                                            // The try block covers the callback alone: the dialog
                                            // is closed below even when the callback throws.
                                            // Wrapping the whole closure in guarded() would skip
                                            // the closing in that case.
                                            try {
                                                if (on_cancel) on_cancel();
                                            } catch (...) {
                                            }
                                            // The callback may have destroyed the overlay, or
                                            // taken it off its page; in either case there is
                                            // nothing left to close here.
                                            if (!self) return;
                                            if (Page* page = Page::of(self)) {
                                                close_dialog(*page, self);
                                                page->update();
                                            }
                                        },
                                    .key = "microsoft_auth_device_code_cancel",
                                    .height = theme->button_height()})},
                           {.spacing = theme->spacing_sm(), .alignment = MainAxisAlignment::end});

    QWidget* card = Container(
        Column(
            {Text(content.title, {.size = theme->text_size_xl(),
                                  .color = theme->text_color(),
                                  .weight = theme->font_weight_bold()}),
             Container(body, {.width = theme->modal_width_md()}), actions},
            {.spacing = theme->spacing_md(), .horizontal_alignment = CrossAxisAlignment::stretch}),
        {.bgcolor = UiTheme::overlay(theme->alpha_modal_bg(), theme->bg_card()),
         .padding = Insets::all(theme->padding_2xl()),
         .border_radius = theme->radius_md()});
    // The card has to be inside the overlay before the keys are bound, because findChild searches
    // the overlay's descendants by object name, which is the `key` given to each button.
    overlay->set_content(card);
    // Return copies the code, the dialog's first need; Escape cancels the sign-in.
    bind_dialog_keys(overlay,
                     overlay->findChild<QPushButton*>("microsoft_auth_device_code_copy_code"),
                     overlay->findChild<QPushButton*>("microsoft_auth_device_code_cancel"));

    // Dismissed by any means: the flow stops polling.
    auto on_dismiss = content.on_dismiss;
    // Follows the open state and not one button, so it does not matter what closed the dialog; the
    // change to open is ignored. With the overlay as context object, the connection ends when the
    // overlay is destroyed.
    QObject::connect(overlay, &Overlay::open_changed, overlay, [on_dismiss](bool open) {
        if (open || !on_dismiss) return;
        try {
            on_dismiss();
        } catch (...) {
        }
    });
    return overlay;
}

QtDeviceCodeDisplay::QtDeviceCodeDisplay(Page* page) : _page(page) {}

std::shared_ptr<DeviceCodeDialog> QtDeviceCodeDisplay::show_device_code_dialog(
    DeviceCodeDialogContent content) {
    // Throws instead of returning an empty handle, so a caller that gets a handle knows the dialog
    // was put on a page.
    if (!_page) throw StateError("The page is gone.");
    Overlay* overlay = build_device_code_dialog(std::move(content));
    show_dialog(*_page, overlay);
    auto shown = std::make_shared<ShownDialog>();
    shown->overlay = overlay;
    return shown;
}

// Accepts a null handle, one of another type, or one whose overlay is gone: the cast or the weak
// pointer is then null and the call does nothing.
void QtDeviceCodeDisplay::close_device_code_dialog(
    const std::shared_ptr<DeviceCodeDialog>& dialog) {
    auto shown = std::dynamic_pointer_cast<ShownDialog>(dialog);
    if (!shown || !shown->overlay || !_page) return;
    // The dialog may have been closed already, by Cancel for example; it still has to be discarded
    // and deleted.
    if (shown->overlay->is_open()) close_dialog(*_page, shown->overlay);
    discard_closed_dialog(*_page, shown->overlay);
    // Deferred to the event loop, since this call may come from a click handler of a button inside
    // this very overlay.
    shown->overlay->deleteLater();
    _page->update();
}

bool QtDeviceCodeDisplay::launch_url(const std::string& url) {
    // Gives false when the page is gone, without trying to open anything.
    return _page && _page->launch_url(url);
}

void QtDeviceCodeDisplay::set_clipboard(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Unlike launch_url, this has no result to report failure with, so it throws.
    if (!clipboard) throw StateError("No clipboard.");
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace zv::ui
