#include "launcher/ui/controls/remote_image.h"

#include <chrono>
#include <filesystem>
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

struct Cache {
    std::mutex mutex;
    std::shared_ptr<const net::HttpClient> client;                      // guarded
    std::map<std::string, QImage> images;                               // guarded; null: failed
    std::map<std::string, std::vector<QPointer<ImageWidget>>> waiting;  // guarded
    std::function<void(const std::string&)> open_observer;              // guarded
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

void deliver(const std::string& key, const QImage& image) {
    std::vector<QPointer<ImageWidget>> widgets;
    {
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        c.images[key] = image;
        widgets = std::move(c.waiting[key]);
        c.waiting.erase(key);
    }
    const QPixmap pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    for (const auto& widget : widgets) {
        if (!widget) continue;
        if (pixmap.isNull()) {
            widget->set_failed();
        } else {
            widget->set_pixmap(pixmap);
        }
    }
}

// Runs `produce` on a worker of its own and hands its picture to the widgets waiting for `key`;
// `done` runs after that on the GUI thread.
void start_worker(const std::string& key, const char* thread_name, std::function<QImage()> produce,
                  std::function<void()> done = {}) {
    QCoreApplication* app = QCoreApplication::instance();
    run_detached(thread_name, [key, produce = std::move(produce), done = std::move(done),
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
            [key, image, done] {
                deliver(key, image);
                if (done) done();
            },
            Qt::QueuedConnection);
    });
}

// Pictures from the disk decode a few at a time, the latest asked for first: a list flung past
// a thousand pictures decodes the ones it stops at, and a row gone from view before its turn
// is never decoded (its key is forgotten, so the row asks again when it is built again).
// GUI thread only.
constexpr int LOCAL_DECODERS = 2;

struct LocalJob {
    std::string key;
    std::function<QImage()> produce;
};

struct LocalQueue {
    std::vector<LocalJob> pending;  // the newest at the back
    int running = 0;
};

LocalQueue& local_queue() {
    static LocalQueue* queue = new LocalQueue;  // never destroyed, as the cache
    return *queue;
}

// Whether a widget still waits for the key; forgets the key when none does.
bool still_wanted(const std::string& key) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    auto it = c.waiting.find(key);
    if (it == c.waiting.end()) return false;
    for (const auto& widget : it->second) {
        if (widget) return true;
    }
    c.waiting.erase(it);
    return false;
}

void pump_local_queue() {
    LocalQueue& queue = local_queue();
    while (queue.running < LOCAL_DECODERS && !queue.pending.empty()) {
        LocalJob job = std::move(queue.pending.back());
        queue.pending.pop_back();
        if (!still_wanted(job.key)) continue;
        ++queue.running;
        try {
            start_worker(job.key, "local-image", std::move(job.produce), [] {
                --local_queue().running;
                pump_local_queue();
            });
        } catch (...) {
            --queue.running;
            throw;
        }
    }
}

// Shows the picture kept under `key`, or queues the widget and starts `produce` (on a worker
// of its own, or through the local queue) when no one has asked for the key yet.
void load_late(ImageWidget* widget, const std::string& key, const char* thread_name,
               std::function<QImage()> produce, bool queued = false) {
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
        queue.emplace_back(widget);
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
    {
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        if (c.open_observer) c.open_observer(path);
    }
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

void load_local_image(ImageWidget* widget, const std::string& path, QSize shown, ImageFit fit) {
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
        true);
}

void set_image_file_open_observer(std::function<void(const std::string& path)> observer) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.open_observer = std::move(observer);
}

}  // namespace zv::ui
