/*
 * Shows the installed builds as a scrolling list of cards, each with a picture, a name and buttons
 * to launch, copy, manage and open the build. The constructor sets up the header and an empty
 * list; view() then rereads the stored builds and gives the list their count, and the list asks
 * version_row() for a widget by index, so _versions and the item count have to change together.
 * Pictures are decoded once and kept in the page, because rows can be built again and again. A
 * launch marks its build as pending until the task reports back, and work that may outlive the
 * page reaches it only through the _shown guard. Dialogs opened from here are held by the page
 * until they close.
 */
#include "launcher/pages/versions/versions_page.h"

#include <cmath>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "base/exception_text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/case_fold.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/pages/launch/launch_actions.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/patterns/version_card.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// Pixels built beyond each edge of the list: a fling shows built rows, not empty space.
constexpr int LIST_CACHE_EXTENT = 700;

// Joins client and game version with a space, "Fabric" and "1.20.1" giving "Fabric 1.20.1". When
// one is missing the other stands alone without a stray space, and when both are missing the
// result is empty.
std::string subtitle_of(const Version& version) {
    std::string client = version.client().value_or("");
    std::string game = version.version().value_or("");
    if (client.empty()) return game;
    if (game.empty()) return client;
    return client + " " + game;
}

// The picture cut to a square of `side` device pixels, as cover fit shows it, so a row paints
// it without scaling.
QPixmap cover_square(const QPixmap& source, int side) {
    // A null source or a side of zero or less comes back unchanged, since there is nothing to
    // scale.
    if (source.isNull() || side <= 0) return source;
    QPixmap scaled =
        source.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Scaling by expanding makes the shorter edge equal to `side`, and the overhang of the longer
    // edge is cut evenly from both ends. A 300x200 picture with side 100 becomes 150x100, and the
    // copy starts at x = 25, y = 0.
    return scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side);
}

// Turns a logical side into device pixels, rounding up so the pixmap is never smaller than the
// area it covers: 41 at a ratio of 1.5 is 61.5 and gives 62. Without an application object the
// ratio counts as 1.
int device_side(int side) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    return static_cast<int>(std::ceil(side * ratio));
}

// The task behind a play button: the launch, its response, a repaint, then `done` (the
// page's part, guarded by the caller) whatever happened.
Task<> play_task(App& app, LaunchTaskArgs args, std::function<void()> done) {
    try {
        co_await run_launch_task(app, std::move(args));
    } catch (...) {
        // Runs before the rethrow, so a failed launch also gives the row its button back, while
        // the exception still travels on to whoever runs the task.
        done();
        throw;
    }
    app.schedule_update();
    done();
}

}  // namespace

// Order matters at the end: the guard is tied to the list widget, so the list has to exist before
// _shown is made. Without a page there are no tasks, and _shown keeps its default state.
VersionsPage::VersionsPage(App& app, VersionsPageDialogs dialogs)
    : _app(app), _dialogs(std::move(dialogs)) {
    auto theme = current_theme();
    if (Page* page = app.page()) _tasks = std::make_shared<PageSessionTasks>(*page);
    struct HeaderAction {
        const char* key;
        std::string_view icon;
        std::function<void()> action;
    };
    const HeaderAction actions[] = {
        {"add_version", icons::ADD, [this] { _app.show_version_create_page(); }},
        {"minecraft_components_nav", icons::CONSTRUCTION,
         [this] { _app.show_minecraft_components_page(); }},
        {"modpacks_title", icons::WEBHOOK, [this] { _app.show_modpacks_page(); }},
        {"import_curseforge", icons::UPLOAD_FILE,
         [this] {
             // The opened dialog is handed to keep(), which holds its object while it is open; the
             // hook is optional, and without it the button does nothing.
             if (_dialogs.curseforge_import) keep(_dialogs.curseforge_import(_app));
         }},
    };
    HeaderParams header;
    header.title = app.trans("builds_title");
    for (const auto& action : actions) {
        QPushButton* button = Button({.text = app.trans(action.key),
                                      .icon = std::string(action.icon),
                                      .size = "sm",
                                      .on_click = action.action,
                                      .key = action.key});
        // The page remembers the button as well as passing it to the header, so the destructor can
        // delete it. Its click handler captures this page and must not outlive it.
        _header_actions.emplace_back(button);
        header.actions.emplace_back(button);
    }
    if (app.header()) app.header()->set_params(std::move(header));
    if (app.footer()) app.footer()->set_params({});

    if (app.versions) _versions = app.versions->all();
    const Insets inset = theme->version_content_padding();
    // Starts with no items; rebuild_versions_list() sets the real count when the page is shown.
    // The item builder captures this page and reads _versions at the moment a row is built.
    _lv = LazyListView(
        {.item_builder = [this](int index) { return version_row(index); },
         .item_count = 0,
         .cache_extent = LIST_CACHE_EXTENT,
         .spacing = 0,
         .padding = Insets{inset.left, theme->padding_sm(), inset.right, theme->padding_sm()},
         .key = "versions_list",
         .expand = true});
    if (_tasks) _shown = _tasks->guard(std::nullopt, _lv);
}

VersionsPage::~VersionsPage() {
    // before_hide() closes the tasks too, so close() can be called twice on the same object.
    if (_tasks) _tasks->close();
    // A button that was already destroyed elsewhere reads as null here, and deleting null does
    // nothing.
    for (auto& button : _header_actions) delete button.data();
    // A list that was placed in a parent belongs to that parent under Qt's ownership rules. Only
    // one that was never placed, or was taken out again, is deleted here.
    if (_lv && !_lv->parent()) delete _lv.data();
}

LazyListViewWidget* VersionsPage::list() const { return _lv; }

QWidget* VersionsPage::view() {
    rebuild_versions_list();
    return _lv;
}

void VersionsPage::before_hide() {
    if (_tasks) _tasks->close();
}

void VersionsPage::rebuild_versions_list() {
    if (!_lv) return;
    // Replaced before the count is set, because the list may ask version_row() for rows as soon as
    // it knows the new count. Without a version store the list becomes empty.
    _versions = _app.versions ? _app.versions->all() : std::vector<std::shared_ptr<Version>>{};
    _lv->set_item_count(static_cast<int>(_versions.size()));
}

void VersionsPage::focus_build(const std::string& key) {
    if (!_lv) return;
    // After the page switch has placed its own first focus, which this one replaces.
    QTimer::singleShot(0, _lv, [this, key] {
        // The search runs when the timer fires, so it uses the builds and indexes valid at that
        // moment. A key that matches no build leaves the focus where it is. The list is the
        // timer's context object, so the call is dropped if the list is destroyed first.
        for (std::size_t i = 0; i < _versions.size(); ++i) {
            if (_versions[i]->version_id() == key) _lv->focus_item(static_cast<int>(i));
        }
    });
}

// Looks for a known loader name anywhere in the case-folded client text, and the first match in
// table order wins. "neoforge" has to stay ahead of "forge": it contains that word, so in the
// reverse order a NeoForge build would get the Forge icon. A missing or unknown client gets the
// general game icon.
std::string_view VersionsPage::get_version_icon(const std::optional<std::string>& client) {
    const std::string text = case_fold(client.value_or(""));
    static constexpr std::pair<std::string_view, std::string_view> ICONS[] = {
        {"vanilla", icons::LAYERS},  {"neoforge", icons::CONSTRUCTION},
        {"forge", icons::BUILD},     {"fabric", icons::EXTENSION},
        {"quilt", icons::GRID_VIEW}, {"didezuvivo", icons::ROCKET_LAUNCH},
    };
    for (const auto& [part, icon] : ICONS) {
        if (text.find(part) != std::string::npos) return icon;
    }
    return icons::VIDEOGAME_ASSET;
}

QWidget* VersionsPage::version_row(int index) {
    // An index outside the current builds yields no widget rather than a read past the end of
    // _versions.
    if (index < 0 || index >= static_cast<int>(_versions.size())) return nullptr;
    // A copy of the shared pointer, which the click handlers below capture in turn. They keep
    // their build alive even after rebuild_versions_list() has replaced _versions.
    const std::shared_ptr<Version> version = _versions[static_cast<std::size_t>(index)];
    auto theme = current_theme();
    const std::string key = version->version_id();

    QLabel* name = Text(version->name(), {.size = theme->text_size_medium(),
                                          .color = theme->text_color(),
                                          .weight = theme->font_weight_semibold(),
                                          .ellipsis = true,
                                          .key = "version_name"});
    QLabel* subtitle = Text(subtitle_of(*version), {.size = theme->text_size_xs(),
                                                    .color = theme->text_secondary(),
                                                    .ellipsis = true,
                                                    .key = "version_subtitle"});
    BoxWidget* texts = Column({name, subtitle}, {.spacing = 2, .expand = true});
    // A long name gives way to the actions: it is cut, they stay.
    BoxWidget* left =
        Row({visual(*version), texts}, {.spacing = theme->spacing_sm(), .expand = true});

    struct RowAction {
        std::string_view icon;
        const char* tooltip;
        std::function<void()> action;
    };
    // Play must stay first: the pending check below disables buttons.front(). The tooltip key also
    // serves as the "action" property, and set_play_enabled() looks for the value "play".
    const RowAction actions[] = {
        {icons::PLAY_ARROW, "play", [this, version] { handle_play(version); }},
        {icons::COPY, "copy", [this, version] { copy_version(version); }},
        {icons::EXTENSION, "manage_mods", [this, version] { manage_mods(version); }},
        {icons::FOLDER, "open_directory", [this, version] { open_directory(version); }},
    };
    Controls buttons;
    for (const auto& action : actions) {
        QToolButton* button = IconButton({.icon = std::string(action.icon),
                                          .icon_size = 18,
                                          .variant = "solid",
                                          .on_click = action.action,
                                          .key = key,
                                          .tooltip = _app.trans(action.tooltip)});
        // Round: as wide as high, the corners half of that.
        const int side = button->sizeHint().height();
        button->setFixedSize(side, side);
        button->setStyleSheet(button->styleSheet() +
                              QString("QToolButton { border-radius: %1px; }").arg(side / 2));
        button->setProperty("zv_focus_radius", side / 2);
        // The role beside the build's key, so a test or a screenshot can tell them apart.
        button->setProperty("action", action.tooltip);
        buttons.push_back(button);
    }
    // A row can be built while its launch is still running, for example after scrolling back to
    // it. It then starts with the button disabled, as set_play_enabled() reaches only rows that
    // exist at the time.
    if (launch_pending(key)) buttons.front()->setEnabled(false);
    BoxWidget* right = Row(buttons, {.spacing = theme->spacing_xs()});
    BoxWidget* row = Row({left, right}, {.alignment = MainAxisAlignment::space_between});
    ContainerWidget* card = Container(row, {.bgcolor = theme->bg_list(),
                                            .padding = Insets::all(theme->padding_md()),
                                            .margin = Insets{6, 0, 6, 4},
                                            .border_radius = theme->radius_sm(),
                                            .border_color = theme->border_color(),
                                            .border_width = 1,
                                            .on_click = [this, version] { manage_mods(version); }});
    card->setObjectName(QString::fromStdString("version_row." + key));
    return card;
}

// Picks the picture by what the record offers. No image or an empty source gives the icon box, a
// mode other than outside_data the default picture, a remote address a loading widget, and the
// rest is tried as embedded image data, with the default picture if that cannot be decoded.
QWidget* VersionsPage::visual(const Version& version) {
    auto theme = current_theme();
    const int side = theme->version_image_size_compact();
    const std::optional<CardImage> image = version_card_image(version);
    if (!image || image->source.empty()) return icon_box(version, side);
    if (image->mode.mode != ImageMode::outside_data) return default_image(version, side);
    const std::string& source = image->source;
    if (is_remote_image_source(source)) {
        // Fetched on a worker and kept per address by the image loader.
        ImageWidget* remote =
            Image({.mode = ImageMode::outside_data,
                   .src = source,
                   .fit = ImageFit::cover,
                   .border_radius = theme->radius_sm(),
                   .fallback_icon = std::string(get_version_icon(version.client())),
                   .fallback_color = theme->text_secondary(),
                   .key = "version_image",
                   .width = side,
                   .height = side});
        return remote;
    }
    const CachedImage& own = own_image(version, source, side);
    // Anything else a record may name (a path on this disk) is never opened: the default.
    if (own.pixmap.isNull()) return default_image(version, side);
    // The pixmap is already cut to the square, so the widget has nothing to decode.
    auto* picture = new ImageWidget(own.pixmap, own.source, ImageFit::cover, theme->radius_sm(), 1);
    picture->setObjectName("version_image");
    picture->setFixedSize(side, side);
    return picture;
}

// Returns the build's decoded picture from a cache keyed by version id. An entry counts only while
// its source text equals the current one, so a changed image is decoded again and replaces the old
// entry. The reference points into the cache and should be used before that build's entry is
// replaced.
const VersionsPage::CachedImage& VersionsPage::own_image(const Version& version,
                                                         const std::string& source, int side) {
    auto found = _images.find(version.version_id());
    if (found != _images.end() && found->second.source == source) return found->second;
    ImageOptions options{.mode = ImageMode::outside_data};
    // A data URI goes in whole as the source; other text is handed over as bare base64.
    if (source.rfind("data:", 0) == 0) {
        options.src = source;
    } else {
        options.src_base64 = source;
    }
    // Decoded once here; the widget only carries the decoding out.
    std::unique_ptr<ImageWidget> decoded(Image(options));
    ++_images_decoded;
    CachedImage entry{source, QPixmap()};
    // A failed decode is stored as well, with a null pixmap, so a broken image costs one attempt
    // and not one for each time its row is built.
    if (!decoded->failed() && !decoded->pixmap().isNull()) {
        entry.pixmap = cover_square(decoded->pixmap(), device_side(side));
        // Tells Qt that the pixmap holds device pixels. With side 40 and a ratio of 1.25 it is 50
        // pixels wide and still paints as 40 logical ones.
        entry.pixmap.setDevicePixelRatio(qApp ? qApp->devicePixelRatio() : 1.0);
    }
    return _images.insert_or_assign(version.version_id(), std::move(entry)).first->second;
}

QWidget* VersionsPage::default_image(const Version& version, int side) {
    auto theme = current_theme();
    if (!_default_pixmap) {
        // Set to an empty pixmap before the read, so a failure is remembered too and later rows go
        // straight to the icon box. Once read, the same pixmap serves every row, in the size
        // requested by the first.
        _default_pixmap = QPixmap();
        Version plain(version.version_id());
        if (auto packaged = plain.get_image()) {
            std::unique_ptr<ImageWidget> read(Image({.mode = ImageMode::own_file,
                                                     .src = *packaged,
                                                     .fit = ImageFit::cover,
                                                     .width = side,
                                                     .height = side}));
            if (!read->failed()) *_default_pixmap = read->pixmap();
        }
    }
    if (_default_pixmap->isNull()) return icon_box(version, side);
    auto* picture =
        new ImageWidget(*_default_pixmap, "default", ImageFit::cover, theme->radius_sm(), 1);
    picture->setObjectName("version_image_default");
    picture->setFixedSize(side, side);
    return picture;
}

QWidget* VersionsPage::icon_box(const Version& version, int side) {
    auto theme = current_theme();
    IconWidget* icon = Icon(get_version_icon(version.client()),
                            {.color = theme->text_secondary(), .size = 20, .key = "version_icon"});
    return Container(icon, {.bgcolor = theme->bg_card(),
                            .border_radius = theme->radius_sm(),
                            .border_color = theme->border_color(),
                            .border_width = 1,
                            .alignment = Qt::AlignCenter,
                            .width = side,
                            .height = side});
}

// Finds the buttons by object name, which is the version id shared by all actions of a row, then
// picks the play button by its "action" property. Rows that are not built at the moment are
// skipped; version_row() sets their state when it creates them.
void VersionsPage::set_play_enabled(const std::string& version_id, bool enabled) {
    if (!_lv) return;
    for (std::size_t i = 0; i < _versions.size(); ++i) {
        if (_versions[i]->version_id() != version_id) continue;
        QWidget* row = _lv->item_widget(static_cast<int>(i));
        if (!row) continue;
        for (auto* button : row->findChildren<QToolButton*>(QString::fromStdString(version_id))) {
            if (button->property("action").toString() == "play") button->setEnabled(enabled);
        }
    }
}

// Starts a launch, or leaves it to check_before_launch() to hold it back. That check receives
// `again`, which re-enters this method with the duplicate flag and profile it is given. The build
// is marked pending only after the check passes; marked earlier, its own mark would stop the
// repeated call.
void VersionsPage::handle_play(const std::shared_ptr<Version>& version, bool allow_duplicate,
                               const std::optional<std::string>& profile_key) {
    if (!version) return;
    const std::string key = version->version_id();
    // One launch per row at a time: the button comes back with the response.
    if (launch_pending(key)) return;
    auto again = _shown.wrap([this, version](bool duplicate, std::optional<std::string> chosen) {
        handle_play(version, duplicate, chosen);
    });
    if (!check_before_launch(_app, version, allow_duplicate, profile_key, again)) return;
    Page* page = _app.page();
    if (!page) return;
    _launching.insert(key);
    set_play_enabled(key, false);
    // Wrapped by the guard because the launch can end after the page is gone, when neither
    // _launching nor the list may be touched.
    auto done = _shown.wrap([this, key] {
        _launching.erase(key);
        set_play_enabled(key, true);
    });
    try {
        // The coroutine takes its arguments and `done` by value, so its frame owns them and does
        // not depend on this lambda or on the page.
        run_task(*page,
                 [app = &_app, args = launch_task_args(version, allow_duplicate, profile_key),
                  done]() { return play_task(*app, args, done); });
    } catch (...) {
        // When starting the task throws, the mark and the button are restored on the spot. Doing
        // this after `done` has already run would be harmless, as erasing an absent key does
        // nothing.
        _launching.erase(key);
        set_play_enabled(key, true);
        _app.feedback->info(_app.trans("installation_already_running"));
        throw;
    }
}

void VersionsPage::copy_version(const std::shared_ptr<Version>& version) {
    if (version && _dialogs.copy_version) keep(_dialogs.copy_version(_app, version));
}

void VersionsPage::manage_mods(const std::shared_ptr<Version>& version) {
    if (version) _app.show_mods_manager_page(version);
}

void VersionsPage::open_directory(const std::shared_ptr<Version>& version) {
    if (!version) return;
    std::string target = version->path().value_or("");
    // A build without a stored path is opened by its id, which then stands as a relative path.
    if (target.empty()) target = version->version_id();
    // The opener looks at the disk (a network folder may be slow): on a worker.
    auto feedback = _app.feedback;
    std::filesystem::path shown(target);
    // Only the failure message uses this full path; the opener receives the target as it was
    // recorded.
    if (shown.is_relative()) shown = _app.paths->minecraft_dir / shown;
    std::string failed = _app.trans("open_path_failed", {{"path", shown.string()}});
    _app.run_blocking_with(
        [target] { return util().open_mc_dir({target}); },
        [feedback, failed](Outcome<std::optional<std::string>> answer) {
            // The callback captures the feedback service and the text but not the page, so the
            // result can still be reported after the user has left. A failed call gives the
            // warning, a returned message is shown as information, and an empty answer shows
            // nothing.
            if (!answer.ok()) {
                Logger::error("Opening the build folder failed: " + exception_text(answer.error()));
                if (feedback) feedback->warning(failed);
                return;
            }
            const auto& message = answer.value();
            if (message && feedback) feedback->info(*message);
        });
}

// Takes ownership of a dialog's object for as long as the dialog is open. An object without an
// open dialog is not stored and is released on return. _dialog_watch is the context of both the
// connection and the timer, so neither calls into the page once that member is destroyed.
void VersionsPage::keep(OpenedDialog opened) {
    drop_closed_dialogs();
    if (!opened.object || !opened.dialog || !opened.dialog->is_open()) return;
    // The signal comes from inside the dialog's own close: the object goes a loop turn later.
    QObject::connect(opened.dialog, &Overlay::open_changed, &_dialog_watch, [this](bool open) {
        if (!open) QTimer::singleShot(0, &_dialog_watch, [this] { drop_closed_dialogs(); });
    });
    _dialog_objects.push_back(std::move(opened));
}

void VersionsPage::drop_closed_dialogs() {
    // A dialog pointer that has become null counts as closed, so its object is released too.
    std::erase_if(_dialog_objects, [](const OpenedDialog& opened) {
        return !opened.dialog || !opened.dialog->is_open();
    });
}

}  // namespace zv::ui
