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

// Shows the picture kept under `key`, or queues the widget and starts `produce` on a worker
// when no one has asked for the key yet.
void load_late(ImageWidget* widget, const std::string& key, const char* thread_name,
               std::function<QImage()> produce) {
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
            guard, [key, image] { deliver(key, image); }, Qt::QueuedConnection);
    });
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
    load_late(widget, key, "local-image",
              [path, shown, fit] { return read_local_image(path, shown, fit); });
}

void set_image_file_open_observer(std::function<void(const std::string& path)> observer) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.open_observer = std::move(observer);
}

}  // namespace zv::ui
