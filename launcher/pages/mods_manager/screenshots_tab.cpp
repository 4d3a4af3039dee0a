/*
 * Shows the pictures of a build's screenshots folder as cards in a lazily built list and lets the
 * player preview, open or delete one. A scan runs on a worker; its result replaces _entries, and
 * the list's builder then reads that vector by index. The same list also carries the loading ring
 * and the empty or failed notice as a single row, so the loaded flag, _entries and the item count
 * have to change together. Thumbnails run under a token of their own, which leaving the tab drops
 * and returning renews without a new scan. Callbacks that arrive late are tied to _anchor because
 * they capture the tab.
 */
#include "launcher/pages/mods_manager/screenshots_tab.h"

#include <algorithm>
#include <chrono>

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/case_fold.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/content_tab_support.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace fs = std::filesystem;

namespace {

constexpr int SCREENSHOTS_CACHE_EXTENT = 700;
// The scan and the thumbnails have separate task names so that leave() can invalidate the
// thumbnails while a scan in progress still delivers its list.
constexpr const char* SCREENSHOTS_SCAN_TASK = "screenshots";
constexpr const char* SCREENSHOTS_THUMBNAILS_TASK = "screenshot_thumbnails";

// Looks at the extension alone, not the content. "A.PNG" folds to ".png" and passes, while a file
// named just ".png" has an empty extension by the filesystem rules and is left out.
bool is_screenshot_name(const fs::path& path) {
    const std::string extension = case_fold(path.extension().string());
    return extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

// The file clock's epoch depends on the platform, so the time is converted to the system clock
// first; the result then counts from the Unix epoch, with fractions kept. A read error gives no
// value instead of throwing.
std::optional<double> screenshot_modified_seconds(const fs::path& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    return std::chrono::duration<double>(since_epoch).count();
}

}  // namespace

// The thumbnail token is begun from the _context member, which works because the header declares
// _context before _thumbnails. The list starts with no rows, so nothing is built until rebuild()
// raises the count.
ScreenshotsTab::ScreenshotsTab(ContentTabContext context)
    : _context(std::move(context)), _thumbnails(_context.tasks.begin(SCREENSHOTS_THUMBNAILS_TASK)) {
    _list = LazyListView({.item_builder = [this](int index) -> QWidget* {
                              // Until the first scan has reported, the row asked for is the ring;
                              // rebuild() sets the count to 1 for it.
                              if (!screenshots_loaded) {
                                  return Container(ProgressRing({}),
                                                   {.padding = Insets::all(24),
                                                    .alignment = Qt::AlignCenter,
                                                    .key = "screenshots_loading"});
                              }
                              // An empty vector stands for two cases, told apart by _scan_failed:
                              // a scan that ended in an error, and one that found no pictures.
                              if (_entries.empty()) {
                                  return empty_backups_panel(_context.app, _scan_failed
                                                                               ? "unknown_error"
                                                                               : "screenshots_empty");
                              }
                              // _entries is replaced shortly before the new count is set, so an
                              // index from a longer old list must be turned away before the vector
                              // is read.
                              if (index < 0 || index >= static_cast<int>(_entries.size()))
                                  return nullptr;
                              return screenshot_card(_entries[static_cast<std::size_t>(index)]);
                          },
                          .item_count = 0,
                          .cache_extent = SCREENSHOTS_CACHE_EXTENT,
                          .spacing = 8,
                          .padding = Insets::all(0),
                          .key = "screenshots_list",
                          .expand = true});
}

// Both members are QPointers: if Qt has already destroyed a widget with its parent, the pointer is
// null and the delete does nothing. The list has to go with the tab, since its item builder
// captures this.
ScreenshotsTab::~ScreenshotsTab() {
    delete _screenshot_preview_dialog.data();
    delete _list.data();
}

QWidget* ScreenshotsTab::view() { return _list; }

// With no version selected the path is empty, which scan_screenshots() answers with an empty list
// rather than an error.
fs::path ScreenshotsTab::folder() const {
    std::shared_ptr<Version> version = _context.version();
    if (!version) return {};
    return version_root(_context.app, *version) / "screenshots";
}

// Invalidating makes the token held by the cards stale; clearing the member records that the tab
// was left, which is what resume() tests.
void ScreenshotsTab::leave() {
    _context.tasks.invalidate(SCREENSHOTS_THUMBNAILS_TASK);
    _thumbnails.reset();
}

// Does nothing while a token is still held, so a call without a preceding leave() does not restart
// the thumbnails.
void ScreenshotsTab::resume() {
    if (_thumbnails) return;
    _thumbnails = _context.tasks.begin(SCREENSHOTS_THUMBNAILS_TASK);
    // Cards built earlier hold guards on the old token and would stay without pictures, so the
    // rows are built again with the new one. This rebuilds widgets from _entries and does not read
    // the folder.
    if (_list) _list->rebuild();
}

void ScreenshotsTab::request_repaint(bool update) {
    if (update && _context.is_active()) _context.request_repaint();
}

// Works on its argument alone and uses no member, so a worker can run it while the UI loop keeps
// using the tab.
std::vector<ScreenshotEntry> ScreenshotsTab::scan_screenshots(const fs::path& folder) {
    std::vector<ScreenshotEntry> found;
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return found;
    // The error_code forms of the constructor and increment() report a failure in ec instead of
    // throwing, and the loop condition tests ec before the iterator is used again.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Errors of a single file go to their own code; sharing ec would end the loop and discard
        // the listing because of one unreadable file.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || !is_screenshot_name(it->path())) continue;
        ScreenshotEntry entry{it->path(), std::nullopt, std::nullopt};
        // A file that fails here stays in the list without a size; the card then shows placeholder
        // details.
        const auto size = fs::file_size(entry.path, entry_ec);
        if (!entry_ec) entry.size = static_cast<double>(size);
        entry.modified = screenshot_modified_seconds(entry.path);
        found.push_back(std::move(entry));
    }
    // A listing that broke off halfway is dropped, so a partial set of pictures is not shown as if
    // it were the folder's content.
    if (ec) return {};
    // Newest first; a file that vanished meanwhile counts as time 0.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Times 300, absent and 500 come out as 500, 300, absent. Equal times keep the order in
        // which the directory gave them, because the sort is stable.
        return a.modified.value_or(0.0) > b.modified.value_or(0.0);
    });
    return found;
}

// Shows the ring on a first load, scans on a worker, then swaps in the result. On later calls the
// old rows stay up until the new list arrives.
void ScreenshotsTab::rebuild(bool update) {
    auto token = _context.tasks.begin(SCREENSHOTS_SCAN_TASK);
    // Without a token no work may start; the rows and the loaded flag are left as they were.
    if (!token) return;
    if (!screenshots_loaded && _list && _list->item_count() == 0) _list->set_item_count(1);
    // folder() is evaluated here, when the lambda is created, so the worker gets a finished path
    // and does not touch _context or the selected version.
    start_page_work(
        _context.tasks, token, &_anchor, [dir = folder()] { return scan_screenshots(dir); },
        [this, update](Outcome<std::vector<ScreenshotEntry>> outcome) {
            _scan_failed = !outcome.ok();
            if (_scan_failed) {
                Logger::error("Screenshot scan failed: " + exception_text(outcome.error()));
                // The old rows are given up as well: the failure notice is built only when
                // _entries is empty.
                _entries.clear();
            } else {
                _entries = std::move(outcome.value());
            }
            screenshots_loaded = true;
            // Set after _entries and screenshots_loaded, because the builder reads both. No
            // pictures still gives 1 row, for the notice; 12 pictures give 12.
            if (_list) _list->set_item_count(std::max<int>(1, static_cast<int>(_entries.size())));
            request_repaint(update);
        });
}

// The click handlers keep copies of the entry or its path. A reference into _entries would dangle
// once a later scan replaces the vector while the card still exists.
QWidget* ScreenshotsTab::screenshot_card(const ScreenshotEntry& entry) {
    App& app = _context.app;
    auto theme = current_theme();
    const std::string name = entry.path.filename().string();
    const std::string open_text = app.trans("open_screenshot");
    // Decoded on a worker at the size drawn, kept per file and modification time.
    ImageWidget* picture = Image({.mode = ImageMode::user_file,
                                  .src = entry.path.string(),
                                  .fit = ImageFit::cover,
                                  .border_radius = theme->radius_sm(),
                                  .fallback_icon = std::string(icons::PHOTO_LIBRARY_OUTLINED),
                                  .wanted = [guard = _context.tasks.guard(_thumbnails, &_anchor)] {
                                      return guard.alive();
                                  },
                                  .key = "screenshot_thumbnail",
                                  .width = THUMBNAIL_WIDTH,
                                  .height = THUMBNAIL_HEIGHT});
    ContainerWidget* thumbnail =
        Container(picture, {.border_radius = theme->radius_sm(),
                            .on_click = [this, entry] { open_screenshot_preview(entry); },
                            .key = "screenshot_open_preview",
                            .width = THUMBNAIL_WIDTH,
                            .height = THUMBNAIL_HEIGHT,
                            .tooltip = open_text});
    const Translate trans = _context.app.translate();
    // Size and time are shown only as a pair. If either is missing, the line falls back to a zero
    // size and a dash, even when the other was read.
    const std::string details =
        entry.size && entry.modified
            ? format_bytes(entry.size, trans) + " • " + format_timestamp(entry.modified)
            : format_bytes(0.0, trans) + " • -";
    BoxWidget* texts = Column({Text(name, {.size = theme->text_size_medium(),
                                           .color = theme->text_color(),
                                           .weight = theme->font_weight_semibold(),
                                           .ellipsis = true,
                                           .key = "screenshot_name"}),
                               Text(details, {.size = theme->text_size_xs(),
                                              .color = theme->text_secondary(),
                                              .ellipsis = true,
                                              .key = "screenshot_details"})},
                              {.spacing = 4, .expand = true});
    const fs::path path = entry.path;
    BoxWidget* actions =
        Row({mini_action(icons::OPEN_IN_NEW, open_text, std::nullopt,
                         [&app, path] { open_in_system(app, path); }, "screenshot_open"),
             mini_action(icons::DELETE, app.trans("delete"), theme->error(),
                         [this, path] { delete_screenshot(path); }, "screenshot_delete")},
            {.spacing = 8});
    BoxWidget* row =
        Row({thumbnail, texts, actions}, {.spacing = 12,
                                          .alignment = MainAxisAlignment::space_between,
                                          .vertical_alignment = CrossAxisAlignment::center});
    return content_card(row, {}, "screenshot_card");
}

// Builds the dialog afresh for one picture. An earlier preview is closed first, since
// _screenshot_preview_dialog can track just one.
void ScreenshotsTab::open_screenshot_preview(const ScreenshotEntry& entry) {
    Page* page = _context.app.page();
    if (!page) return;
    App& app = _context.app;
    auto theme = current_theme();
    close_preview();
    const int width = theme->modal_width_md();
    const int inset = theme->padding_sm();
    const fs::path path = entry.path;
    // Takes the box's padding and its 1-pixel border on both sides off the outer height: with an
    // inset of 8, 460 - 16 - 2 leaves 442 for the picture. The width and the minimum height are
    // reduced in the same way.
    const int picture_height = PREVIEW_HEIGHT - 2 * inset - 2;
    ImageWidget* picture = Image({.mode = ImageMode::user_file,
                                  .src = path.string(),
                                  .fit = ImageFit::contain,
                                  .fallback_icon = std::string(icons::PHOTO_LIBRARY_OUTLINED),
                                  .key = "screenshot_preview_image",
                                  .width = width - 2 * inset - 2});
    // The full height while the window has room for it, less in a low window (the picture is
    // fitted to what it gets): the dialog then still shows its buttons.
    QWidget* frame = ShrinkableHeight(picture, picture_height, PREVIEW_MIN_HEIGHT - 2 * inset - 2);
    ContainerWidget* box = Container(frame, {.bgcolor = overlay(0.18, theme->bg_shell()),
                                             .padding = Insets::all(inset),
                                             .border_radius = theme->radius_sm(),
                                             .border_color = theme->border_color(),
                                             .border_width = 1,
                                             .alignment = Qt::AlignCenter,
                                             .key = "screenshot_preview_box",
                                             .width = width});
    box->setMaximumHeight(PREVIEW_HEIGHT);
    QLabel* title = Text(path.filename().string(), {.size = theme->text_size_xl(),
                                                    .color = theme->text_color(),
                                                    .weight = theme->font_weight_bold(),
                                                    .ellipsis = true,
                                                    .key = "dialog_title",
                                                    .width = width});
    QPushButton* open = Button({.text = app.trans("open_screenshot"),
                                .icon = std::string(icons::OPEN_IN_NEW),
                                .on_click = [&app, path] { open_in_system(app, path); },
                                .key = "screenshot_preview_open"});
    QPushButton* close = Button({.text = app.trans("close"),
                                 .variant = "outline",
                                 .tone = "neutral",
                                 .on_click = [this] { close_preview(); },
                                 .key = "screenshot_preview_close"});
    // The guard has no task token and depends on _anchor alone, so leaving the tab or scanning
    // again does not cut it off, but a dismissal after the tab is gone does not reach this.
    auto dismissed = _context.tasks.guard(std::nullopt, &_anchor).wrap([this] { dismiss_preview(); });
    Overlay* dialog = AlertDialog(std::nullopt, {.modal = false,
                                                 .title = title,
                                                 .content = box,
                                                 .actions = {open, close},
                                                 .width = alert_dialog_width_for(width),
                                                 .on_dismiss = dismissed,
                                                 .key = "screenshot_preview_dialog"});
    _screenshot_preview_dialog = dialog;
    try {
        show_dialog(*page, dialog);
    } catch (const std::exception& e) {
        Logger::debug("Screenshot preview not shown: " + exception_text(e));
        // The dialog was not shown, so it is destroyed at once; the QPointer turns null by itself
        // and preview_dialog() reports none.
        delete dialog;
        return;
    }
    request_repaint(true);
}

void ScreenshotsTab::close_preview() {
    Overlay* dialog = _screenshot_preview_dialog;
    if (!dialog) return;
    // Cleared before closing: should close_dialog() lead back into dismiss_preview(), that finds
    // no dialog left to handle.
    _screenshot_preview_dialog = nullptr;
    if (Page* page = _context.app.page()) close_dialog(*page, dialog);
    // The Close button inside the dialog runs this very call, so the widget must survive until
    // control is back in the event loop.
    dialog->deleteLater();
    request_repaint(true);
}

// Counterpart of close_preview() for a dialog that is already closed: it skips close_dialog() and
// schedules the deletion, because the dialog's own callback is still running.
void ScreenshotsTab::dismiss_preview() {
    // Clicked away: the host closed it; only forget it.
    if (Overlay* dialog = _screenshot_preview_dialog) dialog->deleteLater();
    _screenshot_preview_dialog = nullptr;
    request_repaint(true);
}

// Asks first, removes the file on a worker, then reports and scans again. The path and the name
// travel by value through these steps, as the card that started them may be gone by then.
void ScreenshotsTab::delete_screenshot(const fs::path& path) {
    App& app = _context.app;
    const Placeholders named{{"name", path.filename().string()}};
    auto answer = _context.tasks.guard(std::nullopt, &_anchor).wrap([this, path, named](bool yes) {
        if (!yes) return;
        // Started without a token, so the deletion is not bound to the scan task that rebuild()
        // begins afterwards.
        const bool started = start_page_work(
            _context.tasks, std::nullopt, &_anchor,
            [path] {
                std::error_code ec;
                // A file another program removed already is no error.
                fs::remove(path, ec);
                // Other errors are raised so that they reach the completion handler as a failed
                // outcome; an ignored code would be reported there as a successful deletion.
                if (ec && ec != std::errc::no_such_file_or_directory) {
                    OsError::raise(ec, path, "remove");
                }
            },
            [this, path, named](Outcome<void> outcome) {
                App& app = _context.app;
                if (!outcome.ok()) {
                    Logger::error("Failed to delete screenshot " + path.string() + ": " +
                                  exception_text(outcome.error()));
                    app.feedback->warning(app.trans("screenshot_delete_failed", named));
                    // The file may still be there, so the list is left as it is and no new scan is
                    // started.
                    return;
                }
                app.feedback->info(app.trans("screenshot_deleted", named));
                // Listed again; the rows shown stay until the new list is in.
                rebuild();
            });
        // The player has already confirmed, but no work was accepted and the file was not touched;
        // returning quietly would look like a deletion in progress.
        if (!started) throw Error("The page's tasks are closed: screenshot deletion");
    });
    app.feedback->confirm(app.trans("confirmation"), app.trans("confirm_delete_screenshot", named),
                          answer);
}

}  // namespace zv::ui
