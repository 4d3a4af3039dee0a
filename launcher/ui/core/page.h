#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

class QUrl;
class QWidget;

namespace zv {
class AppContext;
class UiSoundService;
}  // namespace zv

namespace zv::ui {

class OverlayHost;
class QtLoop;

// The window's page: its event loop, its overlay host, the non-visual services attached to
// it and its user-data slot. GUI thread only, except loop(), which workers keep.
class Page : public QObject {
    Q_OBJECT
public:
    explicit Page(QWidget* window);
    ~Page() override;

    QWidget* window() const { return _window; }
    OverlayHost* overlays() const { return _overlays; }
    // Thread-safe handle on the loop; posts are dropped once the page is gone.
    const std::shared_ptr<QtLoop>& loop() const { return _loop; }

    // The user-data slot: the application object.
    void set_app(AppContext* app) { _app = app; }
    AppContext* app() const { return _app; }
    // The click-sound service of the application object (absent: clicks are silent).
    void set_ui_sound(std::shared_ptr<UiSoundService> sound) { _ui_sound = std::move(sound); }
    std::shared_ptr<UiSoundService> ui_sound() const { return _ui_sound; }

    std::vector<QObject*> services() const;
    bool add_service(QObject* service);
    bool remove_service(QObject* service);

    // Repaint.
    void update();

    // Opens an http or https link in the system browser; false for any other scheme or when
    // the opener could not open it. GUI thread.
    bool launch_url(const std::string& url);
    // Replaces the opener (QDesktopServices by default); tests put their own in.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void set_url_opener(UrlOpener opener) { _url_opener = std::move(opener); }

    // The page whose window holds the widget, or null.
    static Page* of(const QWidget* widget);

private:
    QPointer<QWidget> _window;
    OverlayHost* _overlays;
    std::shared_ptr<QtLoop> _loop;
    AppContext* _app = nullptr;
    std::shared_ptr<UiSoundService> _ui_sound;
    std::vector<QPointer<QObject>> _services;
    UrlOpener _url_opener;
};

}  // namespace zv::ui
