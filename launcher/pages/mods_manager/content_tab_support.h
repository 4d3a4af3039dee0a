#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/outcome.h"
#include "launcher/models/translator.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/theme/color.h"

class QPushButton;
class QWidget;

namespace zv {
class Version;
}

namespace zv::ui {

class App;
class ContainerWidget;

// A size in B, KB, MB or GB (steps of 1024; GB is the last unit): "1023 B", "1.0 KB",
// "5120.0 GB". Absent counts as 0.
std::string format_bytes(std::optional<double> size, const Translate& trans = {});
// Seconds since the epoch as the local "%Y-%m-%d %H:%M"; 0 or absent gives "-".
std::string format_timestamp(std::optional<double> timestamp);

// The build's game directory: its path, else its key; a relative one lies under the shared
// game directory.
std::filesystem::path version_root(App& app, const Version& version);
// Whether a game started by the launcher still runs in the build's game directory; an error
// while asking counts as not running.
bool game_dir_active(App& app, const Version& version);

// A centred placeholder of the content manager's tabs: the backup icon over the text of `key`.
QWidget* empty_backups_panel(App& app, const std::string& key);
// The frame of a content row (list background, thin border, small radius).
ContainerWidget* content_card(QWidget* content, std::function<void()> on_click = {},
                              const std::string& key = {});
// A mini floating button of a content row.
QPushButton* mini_action(std::string_view icon, const std::string& tooltip,
                         std::optional<Color> foreground, std::function<void()> on_click,
                         const std::string& key);
// Hands a file or folder to the system's opener on a worker; its complaint (the path is
// gone) comes back as a warning.
void open_in_system(App& app, const std::filesystem::path& path);

namespace detail {

template <class Result>
Outcome<Result> outcome_of(const std::function<Result()>& work) {
    try {
        if constexpr (std::is_void_v<Result>) {
            work();
            return Outcome<Result>::success();
        } else {
            return Outcome<Result>::success(work());
        }
    } catch (...) {
        return Outcome<Result>::failure(std::current_exception());
    }
}

// Typed by the result alone, so the coroutine frame holds no caller's lambda type.
template <class Result>
Task<> page_work_task(PageGuard guard, std::function<Result()> work,
                      std::function<void(Outcome<Result>)> on_page) {
    // A named function, never a lambda temporary, in the awaited call: g++ 12 mishandles those.
    std::function<Outcome<Result>()> guarded = [work] { return outcome_of(work); };
    Outcome<Result> outcome = co_await run_blocking(std::move(guarded));
    if (guard.alive()) on_page(std::move(outcome));
}

}  // namespace detail

// Starts a page task that runs `work` on a worker and then, while the page is shown, the
// token current and `anchor` alive, `on_page(outcome)` on the UI loop. Hiding the page drops
// the result, never the work. False when the task could not be started (the page's tasks
// are closed or the token is stale).
template <class Work, class OnPage>
bool start_page_work(PageSessionTasks& tasks, std::optional<SessionTaskToken> token,
                     QObject* anchor, Work work, OnPage on_page) {
    using Result = std::invoke_result_t<Work&>;
    PageGuard guard = tasks.guard(token, anchor);
    std::function<Result()> run = std::move(work);
    std::function<void(Outcome<Result>)> then = std::move(on_page);
    auto started = tasks.run(
        [guard, run, then]() -> Task<> { return detail::page_work_task<Result>(guard, run, then); },
        token);
    return started.has_value();
}

// The build's name as messages show it, else its key.
std::string build_label(const Version& version);

}  // namespace zv::ui
