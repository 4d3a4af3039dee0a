#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QObject;

namespace zv::ui {

// For the tests that drive the real program on a display, as a user does, with the system's
// pointer and keyboard: when ZARUVAVIVEDIZ_WIDGET_MAP names a file, the window writes into it,
// several times a second, where each named control it shows sits on the screen. Nothing is
// written without that variable.
inline constexpr std::string_view WIDGET_MAP_ENV = "ZARUVAVIVEDIZ_WIDGET_MAP";

// Starts the writer, owned by `owner`, when the variable is set.
void start_widget_map_if_asked(QObject* owner);

// The map of the shown windows: a line per shown, named control, its named ancestors first, as
// "path\tx\ty\twidth\theight\tenabled\taction\ttext"; the rectangle is its visible part in
// screen pixels, and a progress bar's text is its value. UI thread only.
std::string widget_map_text();

// One write of the map into `path`, here and now.
void write_widget_map(const std::filesystem::path& path);

// Writes maps into one file on a thread of its own, in the order offered, and only a map that
// differs from the last one: the UI loop never waits for the disk. Each write is a rename of a
// fully written file, without a sync: its reader runs in the same boot. Offered from one
// thread (the UI loop's); the writes are guarded for the worker.
class WidgetMapWriter {
public:
    // How one map reaches the file; tests replace it to see where and when it runs.
    using Write = std::function<void(const std::filesystem::path&, std::string_view)>;

    explicit WidgetMapWriter(std::filesystem::path path, Write write = {});
    ~WidgetMapWriter();
    WidgetMapWriter(const WidgetMapWriter&) = delete;
    WidgetMapWriter& operator=(const WidgetMapWriter&) = delete;

    // Queues `map` unless it equals the last map queued and that one was written; a map
    // still waiting for the worker is replaced, not written twice. Answers whether it queued.
    bool offer(std::string map);
    // Waits until every queued map is written or has failed.
    void wait_written() const;

private:
    struct State;
    std::shared_ptr<State> _state;
    std::optional<std::string> _last;
};

}  // namespace zv::ui
