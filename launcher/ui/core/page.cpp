/*
 * Holds what one window's UI shares: the overlay host, the loop handle, attached services and the
 * link opener. The constructor stores the page in a dynamic property of the window, and of() finds
 * it again by walking up from a widget. Services are kept as QPointers, so one deleted elsewhere
 * turns null in the list instead of dangling.
 */
#include "launcher/ui/core/page.h"

#include <algorithm>

#include <QDesktopServices>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include "launcher/platform/logger.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/qt_loop.h"

namespace zv::ui {

namespace {
constexpr const char* PAGE_PROPERTY = "zv_page";
}

Page::Page(QWidget* window)
    : QObject(window),
      _window(window),
      _overlays(new OverlayHost(window)),
      _loop(QtLoop::create(this)) {
    window->setProperty(PAGE_PROPERTY, QVariant::fromValue(static_cast<QObject*>(this)));
}

Page::~Page() {
    // The page is the window's child, so it may be going because the window is; the QPointer then
    // reads null and there is nothing to clear.
    if (_window) _window->setProperty(PAGE_PROPERTY, QVariant());
}

std::vector<QObject*> Page::services() const {
    std::vector<QObject*> out;
    for (const auto& service : _services) {
        if (service) out.push_back(service);
    }
    return out;
}

bool Page::add_service(QObject* service) {
    if (!service) return false;
    auto found = std::find(_services.begin(), _services.end(), service);
    if (found != _services.end()) return false;
    _services.emplace_back(service);
    return true;
}

bool Page::remove_service(QObject* service) {
    auto before = _services.size();
    // Entries whose service was deleted elsewhere are swept out in the same pass.
    _services.erase(
        std::remove_if(_services.begin(), _services.end(),
                       [service](const auto& entry) { return !entry || entry == service; }),
        _services.end());
    return _services.size() != before;
}

void Page::update() {
    if (_window) _window->update();
}

bool Page::launch_url(const std::string& url) {
    QUrl link(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = link.scheme().toLower();
    // A link without a host, such as "https:", is refused even though its scheme passes.
    if (!link.isValid() || (scheme != "http" && scheme != "https") || link.host().isEmpty()) {
        Logger::warning("Link not opened, only http and https links are: " + url);
        return false;
    }
    if (_url_opener) return _url_opener(link);
    return QDesktopServices::openUrl(link);
}

Page* Page::of(const QWidget* widget) {
    if (!widget) return nullptr;
    const QWidget* window = widget->window();
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(PAGE_PROPERTY);
        if (value.isValid()) return qobject_cast<Page*>(value.value<QObject*>());
        // The window itself is still asked before the walk stops, and nothing above it is.
        if (w == window) break;
    }
    return nullptr;
}

}  // namespace zv::ui
