#include "launcher/ui/controls/remote_image.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QImage>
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

struct Cache {
    std::mutex mutex;
    std::shared_ptr<const net::HttpClient> client;                      // guarded
    std::map<std::string, QImage> images;                               // guarded; null: failed
    std::map<std::string, std::vector<QPointer<ImageWidget>>> waiting;  // guarded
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

void deliver(const std::string& url, const QImage& image) {
    std::vector<QPointer<ImageWidget>> widgets;
    {
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        c.images[url] = image;
        widgets = std::move(c.waiting[url]);
        c.waiting.erase(url);
    }
    if (image.isNull()) return;
    const QPixmap pixmap = QPixmap::fromImage(image);
    for (const auto& widget : widgets) {
        if (widget) widget->set_pixmap(pixmap);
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
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        if (auto it = c.images.find(url); it != c.images.end()) {
            if (!it->second.isNull()) widget->set_pixmap(QPixmap::fromImage(it->second));
            return;
        }
        auto& queue = c.waiting[url];
        queue.emplace_back(widget);
        if (queue.size() > 1) return;  // already on its way
    }
    QCoreApplication* app = QCoreApplication::instance();
    run_detached("remote-image", [url, guard = QPointer<QCoreApplication>(app)] {
        QImage image;
        try {
            image = fetch(url);
            if (image.isNull()) Logger::debug("Image at " + url + " could not be decoded");
        } catch (...) {
            Logger::debug("Image download failed for " + url + ": " +
                          exception_text(std::current_exception()));
        }
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard, [url, image] { deliver(url, image); }, Qt::QueuedConnection);
    });
}

}  // namespace zv::ui
