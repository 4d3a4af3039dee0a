#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/domain/action_result.h"
#include "launcher/settings_keys.h"
#include "launcher/ui/core/task.h"

namespace zv {
class Version;
}  // namespace zv

namespace zv::ui {

class App;
class Overlay;

using zv::MISSING_PROFILE_REASON;
inline constexpr std::string_view ASK_PROFILE_ON_LAUNCH_KEY = settings::ASK_PROFILE_ON_LAUNCH;

// What a page's launch task is started with. The defaults are what a plain play click means:
// no second game of a running build, the default account.
struct LaunchTaskArgs {
    std::shared_ptr<Version> version;
    bool allow_duplicate = false;
    std::optional<std::string> profile_key;

    bool operator==(const LaunchTaskArgs&) const = default;
};

// What Version::start is called with: `allow_duplicate` always, the account only when one was
// chosen (without one the launch takes the default profile).
struct LaunchStartOptions {
    bool allow_duplicate = false;
    std::optional<std::string> profile_key;

    bool operator==(const LaunchStartOptions&) const = default;
};

// Everything below runs on the UI loop.

// True only when "ask_profile_on_launch" is exactly "yes".
bool should_ask_profile_on_launch(const App& app);

LaunchTaskArgs launch_task_args(std::shared_ptr<Version> version, bool allow_duplicate = false,
                                std::optional<std::string> profile_key = std::nullopt);
LaunchStartOptions launch_start_options(bool allow_duplicate = false,
                                        std::optional<std::string> profile_key = std::nullopt);

// False when the setting does not ask (the caller goes on with its launch). Otherwise shows the
// account selector, or the profile-required dialog when there is no account, and answers true:
// the caller stops, and `on_selected(profile key)` goes on after the user's choice.
bool show_launch_profile_selector(App& app, const Version& version,
                                  std::function<void(const std::string& profile_key)> on_selected);

// Shows the outcome of Version::start: nothing for an absent or empty response, a notice on
// success, the profile-required dialog for MISSING_PROFILE_REASON, else a warning.
void handle_launch_response(App& app, const std::optional<ActionResult>& response);

// Asks the user to add an account: Microsoft or offline (both open the accounts page with that
// flow) or close.
void show_profile_required_dialog(App& app);

// The checks of a play button before its launch task starts: the busy guard, the question
// before a second game of a running build (unless `allow_duplicate`) and the account choice
// (when no `profile_key` is given). True: go on and start the task now. False: stop; where the
// user may still go on (confirming the second game, choosing an account), `again` is called
// later with the new `allow_duplicate` and profile key, and runs the checks from the start.
// The caller guards `again` when it touches its page.
using LaunchRetry =
    std::function<void(bool allow_duplicate, const std::optional<std::string>& profile_key)>;
bool check_before_launch(App& app, const std::shared_ptr<Version>& version, bool allow_duplicate,
                         const std::optional<std::string>& profile_key, LaunchRetry again);

// The launch task of a play button: Version::start on a worker thread with the task's
// options, then handle_launch_response. Answers the response (absent when the start raised,
// which is logged).
Task<std::optional<ActionResult>> run_launch_task(App& app, LaunchTaskArgs args);

}  // namespace zv::ui
