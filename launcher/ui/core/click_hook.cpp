/*
 * Puts a click sound in front of a control's handler and stops exceptions from either, logging
 * them instead.
 */
#include "launcher/ui/core/click_hook.h"

#include "base/exception_text.h"
#include "launcher/application/foundation/ui_sound.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/core/page.h"

namespace zv::ui {

void play_click_sound(const QWidget* source) {
    if (!source) return;
    Page* page = Page::of(source);
    if (!page) return;
    auto sound = page->ui_sound();
    if (!sound) return;
    // A failing sound is swallowed here, so the handler that follows still runs.
    try {
        sound->play_click();
    } catch (...) {
        Logger::debug("UI click sound failed: " + exception_text(std::current_exception()));
    }
}

WrappedClickHandler wrap_click_handler(ClickHandler handler) {
    // Wrapping an empty handler would give a callable result, hiding from callers that there is
    // nothing to run.
    if (!handler) return {};
    return [handler = std::move(handler)](QWidget* source) {
        play_click_sound(source);
        // Nothing unwinds through Qt's event loop.
        try {
            handler();
        } catch (...) {
            Logger::error("Click handler failed: " + exception_text(std::current_exception()));
        }
    };
}

}  // namespace zv::ui
