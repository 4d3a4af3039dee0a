#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gamelib/callbacks.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/models/translator.h"

namespace zv {

// Turns the library's progress callbacks into the status and progress of one feedback
// operation: the library's English phrases become translated texts, steps become percent.
// Each status starts a step whose bar starts empty and never goes back. The callbacks run on
// the installing thread. Thread-safe.
class InstallCallback : public std::enable_shared_from_this<InstallCallback> {
public:
    InstallCallback(Translate translate, std::optional<OperationHandle> operation);

    // The set to hand to the library; it holds this object.
    gamelib::CallbackSet get_install_callbacks();
    void set_status(const std::string& text);
    void set_progress(std::int64_t value);
    void set_max(std::int64_t value);
    // Dispatches "setStatus", "setProgress" and "setMax"; any other action is ignored.
    void handle_installation_progress(const std::string& action, const std::string& text,
                                      std::int64_t value,
                                      std::optional<std::int64_t> max_value = std::nullopt);

    // The library's phrases replaced by their translations in one pass over `text`.
    std::string translate_status(const std::string& text) const;
    std::int64_t current_max() const;

private:
    Translate _translate;
    std::optional<OperationHandle> _operation;
    mutable std::mutex _mutex;
    std::int64_t _current_max = 0;
    double _shown = 0;  // percent the current step has shown
};

// Makes the callback of one install: the strategies call it with the operation they report
// under (AppContext::install_callback; tests put in their own).
using InstallCallbackFactory = std::function<std::shared_ptr<InstallCallback>(
    Translate translate, std::optional<OperationHandle> operation)>;
InstallCallbackFactory default_install_callback_factory();

}  // namespace zv
