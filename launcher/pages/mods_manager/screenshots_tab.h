#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "launcher/pages/mods_manager/content_tab_context.h"
#include "launcher/ui/core/page_tasks.h"

class QWidget;

namespace zv::ui {

class LazyListViewWidget;
class Overlay;

// One picture of a build's "screenshots" folder, with the details read when it was listed.
struct ScreenshotEntry {
    std::filesystem::path path;
    std::optional<double> size;      // bytes; absent when the file could not be read
    std::optional<double> modified;  // seconds since the epoch; absent likewise
};

// The content manager's screenshots tab: the build's pictures newest first, each with a
// thumbnail decoded on a worker at the size it is drawn (rows are built as they scroll into
// view, so only the shown ones are decoded), a preview, the system viewer and deletion.
// Listing and deleting run on workers as page tasks. UI loop only.
class ScreenshotsTab {
public:
    static constexpr int THUMBNAIL_WIDTH = 96;
    static constexpr int THUMBNAIL_HEIGHT = 54;
    static constexpr int PREVIEW_HEIGHT = 460;
    // The least the preview's box keeps in a window too low for its full height.
    static constexpr int PREVIEW_MIN_HEIGHT = 160;

    explicit ScreenshotsTab(ContentTabContext context);
    ~ScreenshotsTab();
    ScreenshotsTab(const ScreenshotsTab&) = delete;
    ScreenshotsTab& operator=(const ScreenshotsTab&) = delete;

    QWidget* view();
    // Lists the folder again on a worker and rebuilds the rows; with `update`, asks for a
    // repaint when the page is active.
    void rebuild(bool update = true);
    bool loaded() const { return screenshots_loaded; }
    void close_preview();
    // The page shows another tab: thumbnails on their way are dropped and none is applied.
    void leave();
    // The tab is shown again after leave(): its rows are built again and ask anew.
    void resume();

    // The pictures directly in `folder` (".png", ".jpg", ".jpeg" in any case), newest first;
    // a file gone by the time it is read goes last. Empty when the folder cannot be listed.
    // Touches the disk: workers only.
    static std::vector<ScreenshotEntry> scan_screenshots(const std::filesystem::path& folder);

    void open_screenshot_preview(const ScreenshotEntry& entry);
    void delete_screenshot(const std::filesystem::path& path);
    const std::vector<ScreenshotEntry>& screenshots() const { return _entries; }
    Overlay* preview_dialog() const { return _screenshot_preview_dialog; }

    bool screenshots_loaded = false;

private:
    QWidget* screenshot_card(const ScreenshotEntry& entry);
    void dismiss_preview();
    void request_repaint(bool update);
    std::filesystem::path folder() const;

    ContentTabContext _context;
    QObject _anchor;  // what late results check: it goes with the tab
    // The thumbnails' turn: stale once the tab was left.
    std::optional<SessionTaskToken> _thumbnails;
    QPointer<LazyListViewWidget> _list;
    std::vector<ScreenshotEntry> _entries;
    bool _scan_failed = false;
    QPointer<Overlay> _screenshot_preview_dialog;
};

}  // namespace zv::ui
