#include "launcher/ui/controls/remote_image.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QImageReader>
#include <QPixmap>
#include <QPointer>

#include "base/background.h"
#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zv::ui {

namespace {

namespace fs = std::filesystem;

// One widget waiting for a picture, with what its asker checks before it is touched.
struct Waiter {
    QPointer<ImageWidget> widget;
    std::function<bool()> wanted;  // empty: as long as the widget lives

    // GUI thread.
    bool live() const { return widget && (!wanted || wanted()); }
};

struct Cache {
    std::mutex mutex;
    std::shared_ptr<const net::HttpClient> client;          // guarded
    std::map<std::string, QImage> images;                   // guarded; null: failed
    // Guarded; changed on the GUI thread only, so that thread may read it unlocked.
    std::map<std::string, std::vector<Waiter>> waiting;
    std::function<void(const std::string&)> open_observer;  // guarded
};

Cache& cache() {
    static Cache* instance = new Cache;  // never destroyed: workers may finish at exit
    return *instance;
}

std::shared_ptr<const net::HttpClient> client() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (!c.client) c.client = net::make_client(net::Endpoints{});
    return c.client;
}

QImage fetch(const std::string& url) {
    std::string body;
    net::Request request = net::make_request(url);
    client()->stream(
        request, [](const net::ResponseHead&) {},
        [&body](std::string_view piece) {
            if (body.size() + piece.size() > REMOTE_IMAGE_MAX_BYTES) {
                throw Error("The image is larger than 5 MiB");
            }
            body.append(piece);
        });
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(body.data()), static_cast<int>(body.size()));
    return image;
}

// GUI thread. A waiter whose asker is gone (a tab that was left) is not touched; the picture
// is kept all the same.
void deliver(const std::string& key, const QImage& image) {
    std::vector<Waiter> waiters;
    {
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        c.images[key] = image;
        waiters = std::move(c.waiting[key]);
        c.waiting.erase(key);
    }
    QPixmap pixmap;
    for (const auto& waiter : waiters) {
        if (!waiter.live()) continue;
        if (image.isNull()) {
            waiter.widget->set_failed();
            continue;
        }
        if (pixmap.isNull()) pixmap = QPixmap::fromImage(image);
        waiter.widget->set_pixmap(pixmap);
    }
}

// Runs `produce` on a worker of its own and hands its picture to the widgets waiting for `key`.
void start_worker(const std::string& key, const char* thread_name, std::function<QImage()> produce) {
    QCoreApplication* app = QCoreApplication::instance();
    run_detached(thread_name, [key, produce = std::move(produce),
                               guard = QPointer<QCoreApplication>(app)] {
        QImage image;
        try {
            image = produce();
        } catch (...) {
            Logger::debug("Image " + key + " failed: " + exception_text(std::current_exception()));
        }
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard,
            [key, image] { deliver(key, image); },
            Qt::QueuedConnection);
    });
}

// Pictures from the disk decode a few at a time on a fixed set of threads, the latest asked
// for first: a list flung past a thousand pictures decodes the ones it stops at, and a row
// gone from view (or a tab left) before its turn is never decoded (its key is forgotten, so
// the row asks again when it is built again). Finished pictures come back to the loop a few
// per turn, already at their size and in the screen's format. GUI thread only, but for
// `finished`.
constexpr int LOCAL_DECODERS = 2;
constexpr std::size_t DELIVERY_BATCH = 4;

struct LocalJob {
    std::string key;
    std::function<QImage()> produce;
};

struct LocalQueue {
    std::vector<LocalJob> pending;  // the newest at the back
    int running = 0;
    std::mutex mutex;
    std::vector<std::pair<std::string, QImage>> finished;  // guarded; from the decoders
    bool drain_posted = false;                             // guarded
};

LocalQueue& local_queue() {
    static LocalQueue* queue = new LocalQueue;  // never destroyed, as the cache
    return *queue;
}

WorkerPool& local_decoders() {
    static WorkerPool* pool = new WorkerPool("image-decode", LOCAL_DECODERS);  // as the cache
    return *pool;
}

// The decoded picture in the format the screen's pixmaps use, so making the pixmap on the
// loop copies it and converts nothing. Any thread.
QImage display_ready(QImage image) {
    if (image.isNull()) return image;
    const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32;
    return image.format() == format ? image : image.convertToFormat(format);
}

// Whether a widget still waits for the key and its asker still wants it; forgets the key
// when none does.
bool still_wanted(const std::string& key) {
    Cache& c = cache();
    auto it = c.waiting.find(key);
    if (it == c.waiting.end()) return false;
    for (const auto& waiter : it->second) {
        if (waiter.live()) return true;
    }
    std::lock_guard lock(c.mutex);
    c.waiting.erase(key);
    return false;
}

void pump_local_queue();

void post_drain(const QPointer<QCoreApplication>& app);

// GUI thread: hands a few finished pictures to their widgets, then lets the loop turn before
// the next few.
void drain_finished(const QPointer<QCoreApplication>& app) {
    LocalQueue& queue = local_queue();
    std::vector<std::pair<std::string, QImage>> batch;
    bool more = false;
    {
        std::lock_guard lock(queue.mutex);
        const auto count = std::min(DELIVERY_BATCH, queue.finished.size());
        std::move(queue.finished.begin(), queue.finished.begin() + count, std::back_inserter(batch));
        queue.finished.erase(queue.finished.begin(), queue.finished.begin() + count);
        more = !queue.finished.empty();
        queue.drain_posted = more;
    }
    if (more) post_drain(app);
    for (const auto& [key, image] : batch) {
        deliver(key, image);
        --queue.running;
    }
    pump_local_queue();
}

void post_drain(const QPointer<QCoreApplication>& app) {
    if (!app) return;
    QMetaObject::invokeMethod(app, [app] { drain_finished(app); }, Qt::QueuedConnection);
}

// A decoder thread: the picture of the job joins the finished ones.
void decode_local(LocalJob& job, const QPointer<QCoreApplication>& app) {
    QImage image;
    try {
        image = display_ready(job.produce());
    } catch (...) {
        Logger::debug("Image " + job.key + " failed: " + exception_text(std::current_exception()));
    }
    LocalQueue& queue = local_queue();
    bool post = false;
    {
        std::lock_guard lock(queue.mutex);
        queue.finished.emplace_back(std::move(job.key), std::move(image));
        post = !queue.drain_posted;
        queue.drain_posted = true;
    }
    if (post) post_drain(app);
}

void pump_local_queue() {
    LocalQueue& queue = local_queue();
    QPointer<QCoreApplication> app(QCoreApplication::instance());
    while (queue.running < LOCAL_DECODERS && !queue.pending.empty()) {
        auto job = std::make_shared<LocalJob>(std::move(queue.pending.back()));
        queue.pending.pop_back();
        if (!still_wanted(job->key)) continue;
        ++queue.running;
        try {
            local_decoders().post([job, app] { decode_local(*job, app); });
        } catch (...) {
            --queue.running;
            throw;
        }
    }
}

// Shows the picture kept under `key`, or queues the widget and starts `produce` (on a worker
// of its own, or through the local queue) when no one has asked for the key yet.
void load_late(ImageWidget* widget, const std::string& key, const char* thread_name,
               std::function<QImage()> produce, bool queued = false,
               std::function<bool()> wanted = {}) {
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (auto it = c.images.find(key); it != c.images.end()) {
            if (it->second.isNull()) {
                widget->set_failed();
            } else {
                widget->set_pixmap(QPixmap::fromImage(it->second));
            }
            return;
        }
        auto& queue = c.waiting[key];
        queue.push_back({widget, std::move(wanted)});
        if (queue.size() > 1) return;  // already on its way
    }
    if (!queued) {
        start_worker(key, thread_name, std::move(produce));
        return;
    }
    local_queue().pending.push_back({key, std::move(produce)});
    pump_local_queue();
}

Qt::AspectRatioMode aspect_of(ImageFit fit) {
    switch (fit) {
        case ImageFit::cover:
            return Qt::KeepAspectRatioByExpanding;
        case ImageFit::fill:
            return Qt::IgnoreAspectRatio;
        default:
            return Qt::KeepAspectRatio;
    }
}

}  // namespace

bool is_remote_image_source(std::string_view source) {
    return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

RemoteImageState remote_image_state(const std::string& url) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (auto it = c.images.find(url); it != c.images.end()) {
        return it->second.isNull() ? RemoteImageState::failed : RemoteImageState::loaded;
    }
    return c.waiting.count(url) ? RemoteImageState::loading : RemoteImageState::unknown;
}

void set_remote_image_client(std::shared_ptr<const net::HttpClient> http) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.client = std::move(http);
}

void load_remote_image(ImageWidget* widget, const std::string& url) {
    load_late(widget, url, "remote-image", [url] {
        QImage image = fetch(url);
        if (image.isNull()) Logger::debug("Image at " + url + " could not be decoded");
        return image;
    });
}

QImage read_local_image(const std::string& path, QSize shown, ImageFit fit) {
    // A FIFO or a device would block or never end: only plain files are opened.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    std::function<void(const std::string&)> observer;
    {
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        observer = c.open_observer;
    }
    if (observer) observer(path);  // outside the lock: it may take its time
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (shown.isValid() && full.isValid() && fit != ImageFit::none) {
        const QSize scaled = full.scaled(shown, aspect_of(fit));
        if (scaled.width() < full.width() && scaled.height() < full.height()) {
            reader.setScaledSize(scaled);
        }
    }
    return reader.read();
}

void load_local_image(ImageWidget* widget, const std::string& path, QSize shown, ImageFit fit,
                      std::function<bool()> wanted) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) {
        widget->set_failed();
        return;
    }
    // A changed file has a new time, so it is decoded anew.
    const std::string key = "file:" + path + "@" +
                            std::to_string(modified.time_since_epoch().count()) + "/" +
                            std::to_string(shown.width()) + "x" + std::to_string(shown.height()) +
                            "/" + std::to_string(static_cast<int>(fit));
    load_late(
        widget, key, "local-image", [path, shown, fit] { return read_local_image(path, shown, fit); },
        true, std::move(wanted));
}

void set_image_file_open_observer(std::function<void(const std::string& path)> observer) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.open_observer = std::move(observer);
}

}  // namespace zv::ui
