/*
 * Describes the visible named widgets as lines of text and keeps a file up to date with them. A
 * timer on the UI thread builds the text by walking the widget tree and offers it to a writer,
 * which drops repeats and passes the rest to a single worker thread. The writer and its jobs share
 * a mutex-guarded state with room for one waiting map, so a slow disk costs skipped maps and not a
 * growing queue.
 */
#include "launcher/ui/core/widget_map.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include "base/atomic_write.h"
#include "base/background.h"
#include "base/exception_text.h"
#include "base/platform.h"
#include "launcher/platform/logger.h"

namespace zv::ui {

namespace {

constexpr int WRITE_INTERVAL_MS = 150;

// Tabs and line breaks would split a line of the map.
std::string one_line(const QString& text) {
    QString flat = text;
    flat.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ');
    return flat.toStdString();
}

// What a user reads on the control; never the text of a hidden-entry field.
QString shown_text(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* field = qobject_cast<const QLineEdit*>(widget)) {
        return field->echoMode() == QLineEdit::Normal ? field->text() : QString();
    }
    if (auto* bar = qobject_cast<const QProgressBar*>(widget)) return QString::number(bar->value());
    return {};
}

// Walks the tree depth first, so a parent's line comes before its children's. A hidden widget ends
// its branch. An unnamed one writes no line and passes its parent's path on: a button "play" in an
// unnamed box under "main" becomes "main/play". A named widget that is wholly clipped also gets no
// line, yet its name still counts in its children's paths.
void add_widget(const QWidget* widget, const std::string& parent_path, std::string& out) {
    if (!widget->isVisible()) return;
    std::string path = parent_path;
    const QString name = widget->objectName();
    if (!name.isEmpty()) {
        path += (path.empty() ? "" : "/") + one_line(name);
        const QRect visible = widget->visibleRegion().boundingRect();
        if (!visible.isEmpty()) {
            // Qt gives logical coordinates, so position and size are both multiplied by the ratio:
            // at 1.5, a visible part at (100, 40) of 80 by 20 is written as 150, 60, 120, 30.
            const qreal scale = widget->devicePixelRatioF();
            const QPoint at = widget->mapToGlobal(visible.topLeft());
            out += path + '\t' + std::to_string(qRound(at.x() * scale)) + '\t' +
                   std::to_string(qRound(at.y() * scale)) + '\t' +
                   std::to_string(qRound(visible.width() * scale)) + '\t' +
                   std::to_string(qRound(visible.height() * scale)) + '\t' +
                   (widget->isEnabled() ? "1" : "0") + '\t' +
                   one_line(widget->property("action").toString()) + '\t' +
                   one_line(shown_text(widget)) + '\n';
        }
    }
    for (const QObject* child : widget->children()) {
        if (auto* child_widget = qobject_cast<const QWidget*>(child)) {
            // A child that is a window of its own is already among the top-level widgets, so
            // following it here would list it twice.
            if (!child_widget->isWindow()) add_widget(child_widget, path, out);
        }
    }
}

// A rename of a fully written file: a reader sees the old map or the new one, never a part.
void replace_map_file(const std::filesystem::path& path, std::string_view map) {
    replace_through_temp(
        path, [&](int fd, const std::filesystem::path& temp) { write_all(fd, map, temp); },
        ReplaceSync::fast);
}

}  // namespace

std::string widget_map_text() {
    std::string out;
    for (const QWidget* window : QApplication::topLevelWidgets()) add_widget(window, {}, out);
    return out;
}

// Runs on the calling thread, outside any WidgetMapWriter's queue, and a failed write reaches the
// caller as an exception.
void write_widget_map(const std::filesystem::path& path) {
    replace_map_file(path, widget_map_text());
}

struct WidgetMapWriter::State {
    State(std::filesystem::path file, Write how) : path(std::move(file)), write(std::move(how)) {
        if (!write) write = replace_map_file;
    }
    const std::filesystem::path path;
    Write write;
    mutable std::mutex mutex;
    mutable std::condition_variable written;
    std::optional<std::string> pending;  // guarded: the map the next job writes
    bool writing = false;                // guarded
    bool failed = false;                 // guarded: the last write failed, so write again
    WorkerPool worker{"widget-map", 1};  // one thread: the writes keep their order
};

WidgetMapWriter::WidgetMapWriter(std::filesystem::path path, Write write)
    : _state(std::make_shared<State>(std::move(path), std::move(write))) {}

WidgetMapWriter::~WidgetMapWriter() = default;

// With map A being written, offering B queues a job and offering C only replaces B, so the worker
// writes A and then C. After a failed write even an equal map is queued again, since the file does
// not hold it.
bool WidgetMapWriter::offer(std::string map) {
    std::unique_lock lock(_state->mutex);
    if (!_state->failed && _last == map) return false;
    _state->failed = false;
    _last = map;
    // A map still pending means its job has not taken it yet, and that job will pick up the
    // replacement, so no second job is posted.
    const bool job_queued = _state->pending.has_value();
    _state->pending = std::move(map);
    lock.unlock();
    if (job_queued) return true;
    // The job holds the state, not the writer: a late job of a writer that is gone still ends.
    _state->worker.post([weak = std::weak_ptr<State>(_state)] {
        const auto state = weak.lock();
        if (!state) return;
        std::unique_lock held(state->mutex);
        if (!state->pending) return;
        const std::string text = std::move(*state->pending);
        state->pending.reset();
        // Set under the same lock that empties pending, so wait_written can't wake between the two
        // and take the map for written.
        state->writing = true;
        held.unlock();
        bool ok = true;
        try {
            state->write(state->path, text);
        } catch (...) {
            ok = false;
            Logger::debug("Widget map not written: " + exception_text(std::current_exception()));
        }
        held.lock();
        state->writing = false;
        // The flag stays up until the next offer, which clears it and retries. The error goes no
        // further than the log.
        if (!ok) state->failed = true;
        held.unlock();
        state->written.notify_all();
    });
    return true;
}

void WidgetMapWriter::wait_written() const {
    std::unique_lock lock(_state->mutex);
    // Both halves are needed: pending covers a map not yet taken by the worker, writing covers the
    // one on its way to the disk.
    _state->written.wait(lock, [&] { return !_state->pending && !_state->writing; });
}

void start_widget_map_if_asked(QObject* owner) {
    const auto file = current_platform()->env_nonempty(WIDGET_MAP_ENV);
    if (!file) return;
    Logger::info("Writing the widget map to " + *file);
    auto writer = std::make_shared<WidgetMapWriter>(std::filesystem::path(*file));
    auto* timer = new QTimer(owner);
    // The connection holds the only lasting reference to the writer, so the writer lives as long
    // as the timer and its owner do. Exceptions are caught inside because they must not pass
    // through Qt's signal delivery.
    QObject::connect(timer, &QTimer::timeout, owner, [writer] {
        try {
            writer->offer(widget_map_text());
        } catch (...) {
            Logger::debug("Widget map not built: " + exception_text(std::current_exception()));
        }
    });
    timer->start(WRITE_INTERVAL_MS);
}

}  // namespace zv::ui
