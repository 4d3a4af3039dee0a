/*
 * Shows the home grid of local builds, adds remote packs when the setting allows, and turns a
 * click on a card into a launch or an install. view() fills _cards and the grid, then
 * load_remote() fetches the packs on a worker and appends them; build_item() reads _cards by
 * index, so a change in its size must be followed by set_item_count(). A click goes to
 * start_version(), which sends a local build to play_version() and a remote one through the
 * confirmation dialog to start_install(). Page callbacks run under guards from _tasks, which is
 * closed when the page hides. Installs and launches capture the application instead of the page,
 * so they go on after it is left.
 */
#include "launcher/pages/home/home_page.h"

#include <QLabel>
#include <QPushButton>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/version_creation_catalog_service.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/api/didezuvivo_catalog_service.h"
#include "launcher/domain/version.h"
#include "launcher/models/shown_error.h"
#include "launcher/pages/launch/launch_actions.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/resource_service.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/build_keys.h"
#include "launcher/storage/config.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/patterns/version_card.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using Json = nlohmann::ordered_json;

// Enough tries for any real store; a title whose key can never be a folder name ends here.

bool show_didezuvivo(const App& app) {
    // With no configuration the remote packs are shown. Otherwise only the exact string "yes"
    // turns them on: a JSON true or any other text counts as off.
    if (!app.config) return true;
    const Json value = app.config->get(std::string(settings::SHOW_DIDEZUVIVO_VERSIONS), "yes");
    return value.is_string() && value.get<std::string>() == "yes";
}

std::string card_subtitle(const Version& version) {
    std::vector<std::string> parts;
    if (auto client = version.client(); client && !client->empty()) parts.push_back(*client);
    if (auto game = version.version(); game && !game->empty()) parts.push_back(*game);
    // Empty parts were left out above, so the join leaves no stray blank: "fabric" and "1.20" give
    // "fabric 1.20", the version alone gives "1.20", and neither gives an empty subtitle.
    return fmt::format("{}", fmt::join(parts, " "));
}

// A remote card shows the service's picture only as a web address or image data; anything
// else (a path on this machine, say) gets the packaged picture and is never looked up.
std::optional<CardImage> remote_card_image(const Version& version) {
    if (auto own = version.image(); own && !own->empty()) {
        // rfind with position 0 can match only at the start of the text, which makes it a prefix
        // test. The outside_data mode also matters later: create_card() caches pictures under
        // different keys by mode.
        if (is_remote_image_source(*own) || own->rfind("data:", 0) == 0) {
            return CardImage{*own, ImageMode::outside_data};
        }
    }
    // A record without a picture of its own answers the packaged one.
    static const std::optional<std::string> packaged = Version::create("default")->get_image();
    // The packaged picture is looked up once, by the first card that needs it, and the answer is
    // kept for the rest of the run, an empty one included.
    if (packaged) return CardImage{*packaged, ImageMode::own_file};
    return std::nullopt;
}

// Takes the build's own description first. It is trimmed before the test, so one made of blanks
// falls through to the "description" option. An option that is not a string gives an empty result,
// for which the dialog shows its "unavailable" text.
std::string description_of(const Version& version) {
    std::string text = trim_blanks(version.description());
    if (!text.empty()) return text;
    const Json option = version.option("description");
    if (option.is_string()) return trim_blanks(option.get<std::string>());
    return {};
}

}  // namespace

// The one identity of a card: the remote pack id, then the build's id, then its version, or empty
// when all three are. The card's object name, the install request and the removal of pending cards
// all rely on it, so a change in this order changes which cards they match.
std::string card_pack_id(const Version& version) {
    if (auto remote = version.remote_pack_id(); remote && !remote->empty()) return *remote;
    if (std::string id = version.id(); !id.empty()) return id;
    return version.version().value_or("");
}

Home::Home(App& app) : _app(app) {
    // Without a page there is no task session, so _tasks can be null. The other methods test it
    // before use and fall back to an empty PageGuard or do nothing.
    if (Page* page = app.page()) _tasks = std::make_shared<PageSessionTasks>(*page);
    if (app.header()) {
        HeaderParams header;
        header.title = app.trans("home_title");
        app.header()->set_params(std::move(header));
    }
    if (app.footer()) app.footer()->set_params({});
}

Home::~Home() {
    if (_tasks) _tasks->close();
    close_install_confirmation();
    // A grid that was put into a widget tree is deleted by its parent; only one that never got a
    // parent is deleted here. The QPointer reads as null if the grid is already gone, which
    // prevents a second delete.
    if (_grid && !_grid->parent()) delete _grid.data();
}

LazyGridViewWidget* Home::grid() const { return _grid; }

// Ends the page's own work: the fetch of remote packs and the open question. An install that was
// already confirmed does not hang on _tasks and goes on.
void Home::before_hide() {
    if (_tasks) _tasks->close();
    close_install_confirmation();
}

QWidget* Home::view() {
    auto theme = current_theme();
    const bool show = show_didezuvivo(_app);
    // _local holds the filtered local builds alone, while _cards starts as a copy of it and later
    // grows by the remote stubs. Both are set before the grid is made, because the item count and
    // the builder read _cards.
    _local = DidezUvivoCatalogService::filter_local_versions(
        _app.versions ? _app.versions->all() : DidezUvivoCatalogService::Builds{}, show);
    _cards = _local;
    _grid = LazyGridView({.item_builder = [this](int index) { return build_item(index); },
                          .item_count = static_cast<int>(_cards.size()),
                          .max_extent = theme->home_card_size(),
                          .child_aspect_ratio = 0.84,
                          // A narrow tile keeps the card's whole height rather than cut it.
                          .min_tile_height = VersionCard::minimum_height(),
                          .spacing = theme->home_spacing(),
                          .run_spacing = theme->home_run_spacing(),
                          .key = "home_grid",
                          .expand = true});
    // Must come after the grid is assigned: load_remote() returns at once without one, and its
    // guard is tied to it.
    if (show) load_remote();
    return _grid;
}

void Home::set_item_count() {
    if (!_grid) return;
    // The loading ring takes one slot after the last card. With 5 cards and a fetch under way the
    // count is 6, and index 5 falls through build_item() to loading_card().
    const int placeholder = _remote_loading ? 1 : 0;
    _grid->set_item_count(static_cast<int>(_cards.size()) + placeholder);
}

QWidget* Home::build_item(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < _cards.size()) {
        return create_card(_cards[static_cast<std::size_t>(index)]);
    }
    // Reached for an index outside _cards, normally the one extra slot of the loading ring. A
    // stale index after cards were removed also ends here instead of reading past the vector.
    return loading_card();
}

QWidget* Home::loading_card() const {
    auto theme = current_theme();
    ProgressRingWidget* ring = ProgressRing({.stroke_width = theme->stroke_width_sm(),
                                             .color = theme->primary_light(),
                                             .width = 28,
                                             .height = 28});
    return Container(ring, {.bgcolor = UiTheme::overlay(0.5, theme->bg_card()),
                            .margin = Insets::all(6),
                            .border_radius = theme->radius_md(),
                            .border_color = UiTheme::overlay(0.25, theme->primary()),
                            .border_width = 1,
                            .alignment = Qt::AlignCenter,
                            .key = "home_remote_loading"});
}

QWidget* Home::create_card(const std::shared_ptr<Version>& version) {
    const bool remote = version->is_remote();
    std::optional<CardImage> image =
        remote ? remote_card_image(*version) : version_card_image(*version);
    // A picture is decoded once: image data once per build, the program's own file once for
    // every card that shows it; a later build of the card reuses the picture.
    std::string picture_key;
    // Three cases decide the cache key. A packaged file is keyed by its path, so cards showing the
    // same file share one picture; image data is keyed by the build and its pack id; a web address
    // gets no key and is not kept in _pictures.
    if (image && image->mode.mode == ImageMode::own_file) {
        picture_key = "own:" + image->source;
    } else if (image && !is_remote_image_source(image->source)) {
        picture_key = "build:" + version->version_id() + "#" + card_pack_id(*version);
    }
    if (!picture_key.empty()) {
        // A non-empty key implies that image holds a value, since both branches above test it
        // first, so image can be dereferenced here and below.
        if (auto it = _pictures.find(picture_key); it != _pictures.end()) {
            image->picture = it->second;
        }
    }
    // The click handler holds the build weakly, so a card widget does not keep alive a build that
    // has left _cards. A click does nothing if the build is gone or the guard is no longer alive.
    std::weak_ptr<Version> weak = version;
    QPointer<QWidget> anchor = _grid.data();
    VersionCardWidget* card = _app.version_card().create(
        version->name(), card_subtitle(*version), image,
        [this, weak, guard = _tasks ? _tasks->guard(std::nullopt, _grid) : PageGuard()] {
            auto target = weak.lock();
            if (!target || !guard.alive()) return;
            start_version(target);
        },
        std::string(remote ? icons::DOWNLOAD_ROUNDED : icons::PLAY_ARROW_ROUNDED));
    // Only a first successful decode is stored. A null pixmap is left out, so the next build of
    // the card tries again instead of reusing an empty picture.
    if (!picture_key.empty() && !image->picture) {
        QPixmap decoded = card->picture();
        if (!decoded.isNull()) _pictures.emplace(picture_key, std::move(decoded));
    }
    // Remote cards carry their pack id in the object name, which lets a single card be found in
    // the widget tree. A card without an id keeps the name it was created with.
    if (remote) {
        const std::string pack_id = card_pack_id(*version);
        if (!pack_id.empty()) {
            card->setObjectName(
                QString::fromStdString(std::string(REMOTE_CARD_KEY_PREFIX) + pack_id));
        }
    }
    return card;
}

void Home::load_remote() {
    if (!_grid || !_tasks || !_app.didezuvivo_api) return;
    // The flag goes up before the recount, since set_item_count() reads it to add the slot for the
    // ring.
    _remote_loading = true;
    set_item_count();
    // Blocks for up to three tries of 20 s: a worker's job. The ring goes once it answers.
    _tasks->guard(std::nullopt, _grid)
        .run_blocking([api = _app.didezuvivo_api] { return api->list_versions(); },
                      [this](Outcome<DidezUvivoAPI::Shared>& outcome) {
                          // Cleared before the outcome is read, so the recount after the try block
                          // drops the ring on failure as well. outcome.value() rethrows what the
                          // worker threw; it is logged, and the local cards stay as they are.
                          _remote_loading = false;
                          try {
                              DidezUvivoAPI::Shared packs = outcome.value();
                              if (packs) add_remote_cards(*packs);
                          } catch (...) {
                              Logger::error("Failed to fetch DidezUvivo versions: " +
                                            exception_text(std::current_exception()));
                          }
                          set_item_count();
                      });
}

void Home::add_remote_cards(const Json& packs) {
    if (!packs.is_array()) return;
    // Starts from all builds and not from the filtered _local, so a pack that is installed but not
    // shown is still not offered again as a download.
    const auto all = _app.versions ? _app.versions->all() : DidezUvivoCatalogService::Builds{};
    std::set<std::string> excluded = DidezUvivoCatalogService::local_pack_ids(all);
    // Packs now being installed are held back too. Otherwise a page opened again during an install
    // would show the download card that was just taken away.
    for (const auto& id : pending_pack_ids(_app)) excluded.insert(id);
    bool added = false;
    for (const Json& pack : packs) {
        if (!pack.is_object()) continue;
        const std::string id = DidezUvivoCatalogService::pack_id(pack);
        // The same pack can come twice in one answer or in a later call; _seen_pack_ids lets only
        // the first through. For the ids A, B, A and an empty one, with B installed, a single card
        // for A is added.
        if (id.empty() || excluded.count(id) || _seen_pack_ids.count(id)) continue;
        _seen_pack_ids.insert(id);
        _cards.push_back(DidezUvivoCatalogService::build_stub(pack, id));
        added = true;
    }
    // The item count is left to the caller: load_remote() calls set_item_count() right after this
    // returns.
    if (added) _app.schedule_update();
}

void Home::hide_pending_didezuvivo_pack(const std::string& pack_id) {
    // The mark is set before the grid is tested, so the pack counts as pending even when this page
    // has no grid to update.
    mark_pending(_app, pack_id);
    if (!_grid) return;
    const auto before = _cards.size();
    // Only remote cards are removed. A local build with the same pack id stays playable.
    std::erase_if(_cards, [&](const std::shared_ptr<Version>& card) {
        return card->is_remote() && card_pack_id(*card) == pack_id;
    });
    if (_cards.size() != before) set_item_count();
    _app.schedule_update();
}

// A remote card leads to the install question, where allow_duplicate and profile_key are dropped;
// they matter only for a local build.
void Home::start_version(const std::shared_ptr<Version>& version, bool allow_duplicate,
                         std::optional<std::string> profile_key) {
    if (!version) return;
    if (version->is_remote()) {
        install_didezuvivo(version);
        return;
    }
    play_version(_app, version, allow_duplicate, std::move(profile_key));
}

void Home::install_didezuvivo(const std::shared_ptr<Version>& card) {
    // Asked before the dialog opens, so the player does not confirm an install that cannot begin.
    // start_install() asks again, because another operation may have started while the dialog was
    // open.
    if (_app.feedback->is_busy()) {
        _app.feedback->info(_app.trans("installation_already_running"));
        return;
    }
    const std::string pack_id = trim_blanks(card_pack_id(*card));
    if (pack_id.empty()) {
        _app.feedback->warning(_app.trans("version_not_found"));
        return;
    }
    const auto all = _app.versions ? _app.versions->all() : DidezUvivoCatalogService::Builds{};
    // The pack may have been installed after this card was made. In that case the click plays the
    // installed build instead of downloading the pack a second time.
    if (auto installed = DidezUvivoCatalogService::find_local(all, pack_id)) {
        start_version(installed);
        return;
    }
    open_install_confirmation(card->name(), pack_id, description_of(*card));
}

void Home::open_install_confirmation(const std::string& name, const std::string& pack_id,
                                     const std::string& description) {
    // At most one confirmation is open at a time. This call also clears _install_target, which is
    // why the new target is stored further down and not before it.
    close_install_confirmation();
    Page* page = _app.page();
    if (!page) return;
    auto theme = current_theme();
    const int width = theme->modal_width();
    QLabel* title = Text(_app.trans("didezuvivo_install_confirm_title", {{"version", name}}),
                         {.size = theme->text_size_xl(),
                          .color = theme->text_color(),
                          .weight = theme->font_weight_bold(),
                          .key = "didezuvivo_install_confirm_title"});
    title->setWordWrap(true);
    QLabel* message =
        Text(_app.trans("didezuvivo_install_confirm_message"),
             {.color = theme->text_secondary(), .key = "didezuvivo_install_confirm_message"});
    message->setWordWrap(true);
    // A wrapped label takes the height of its lines at the width it is given.
    message->setFixedWidth(width);
    QLabel* heading = Text(_app.trans("didezuvivo_description_title"),
                           {.color = theme->text_color(), .weight = theme->font_weight_semibold()});
    QLabel* text =
        Text(description.empty() ? _app.trans("didezuvivo_description_unavailable") : description,
             {.size = theme->text_size_sm(),
              .color = theme->text_secondary(),
              .key = "didezuvivo_description"});
    text->setWordWrap(true);
    // The inner width of the panel: its full width less the padding on both sides and the two
    // 1-pixel borders. At a width of 400 with a padding of 12 that is 400 - 24 - 2 = 374.
    text->setFixedWidth(width - 2 * theme->padding_md() - 2);
    QWidget* panel =
        Container(Column({heading, text}, {.spacing = theme->spacing_sm()}),
                  {.bgcolor = UiTheme::overlay(theme->alpha_input(), theme->bg_shell()),
                   .padding = Insets::all(theme->padding_md()),
                   .border_radius = theme->radius_md(),
                   .border_color = theme->border_color(),
                   .border_width = 1,
                   .key = "didezuvivo_description_panel",
                   .width = width});
    QWidget* content = Column({message, panel}, {.spacing = theme->spacing_md(), .width = width});

    QPointer<QPushButton> install =
        Button({.text = _app.trans("install"),
                .variant = "filled",
                .tone = "primary",
                .on_click =
                    [this, guard = _tasks ? _tasks->guard() : PageGuard()] {
                        // An empty target means the question was already closed, so a second click
                        // on the button starts nothing.
                        if (!guard.alive() || !_install_target) return;
                        // Copied first, because closing the confirmation resets _install_target
                        // and the install still needs the name and the id.
                        InstallTarget target = *_install_target;
                        close_install_confirmation();
                        start_install(target.name, target.pack_id);
                    },
                .key = "install"});
    QPointer<QPushButton> cancel =
        Button({.text = _app.trans("cancel"),
                .variant = "outline",
                .tone = "neutral",
                .on_click =
                    [this, guard = _tasks ? _tasks->guard() : PageGuard()] {
                        if (guard.alive()) close_install_confirmation();
                    },
                .key = "cancel"});
    // Install is the default button and also gets the focus once the dialog is shown, so the
    // keyboard can confirm without the mouse.
    install->setDefault(true);
    _install_dialog = AlertDialog(std::nullopt, {.modal = true,
                                                 .title = title,
                                                 .content = content,
                                                 .actions = {install.data(), cancel.data()},
                                                 .width = alert_dialog_width_for(width),
                                                 .key = "didezuvivo_install_confirm"});
    _install_target = InstallTarget{name, pack_id};
    show_dialog(*page, _install_dialog);
    bind_dialog_keys(_install_dialog, install, cancel);
    install->setFocus(Qt::OtherFocusReason);
    _app.schedule_update();
}

// May be called at any time, also with no dialog open; the target is dropped either way.
void Home::close_install_confirmation() {
    _install_target.reset();
    if (!_install_dialog) return;
    Overlay* dialog = _install_dialog;
    // The member is cleared before the dialog closes, so a call that comes back here while it is
    // closing finds nothing left to close.
    _install_dialog = nullptr;
    if (Page* page = _app.page()) close_dialog(*page, dialog);
    _app.schedule_update();
}

namespace {

// The home page's launch task; its frame holds its own copy of the arguments.
Task<> home_launch_task(App& app, LaunchTaskArgs args) {
    co_await run_launch_task(app, std::move(args));
}

// The account choice after a finished install, then the start: a play button's last steps,
// without its busy guard and duplicate question (the launch checks them itself).
void launch_installed(App& app, const std::shared_ptr<Version>& build) {
    // A true result means the account choice has taken over: the launch then goes on in the
    // callback through play_version() with the chosen key, and nothing may be started here.
    if (show_launch_profile_selector(app, *build, [app = &app, build](const std::string& key) {
            play_version(*app, build, false, key);
        })) {
        return;
    }
    app.run_blocking_with([build] { return build->start(); },
                          [app = &app](Outcome<ActionResult> outcome) {
                              // Stays empty when the start throws. handle_launch_response() is
                              // called in both cases and has to cope with an empty response.
                              std::optional<ActionResult> response;
                              try {
                                  response = outcome.value();
                              } catch (...) {
                                  Logger::error("Launch failed to start: " +
                                                exception_text(std::current_exception()));
                              }
                              handle_launch_response(*app, response);
                          });
}

}  // namespace

void Home::start_install(const std::string& name, const std::string& pack_id) {
    App& app = _app;
    app.feedback->info(app.trans("version_not_installed_message", {{"version", name}}));
    // The pack is marked and its card removed before any work is queued, so the same card cannot
    // be clicked again while the install is being set up.
    mark_pending(app, pack_id);
    hide_pending_didezuvivo_pack(pack_id);
    if (app.feedback->is_busy()) {
        // The pending mark has to come off wherever the attempt ends: here when the program is
        // busy, in done after success or failure, and below when the work cannot be queued. A mark
        // left behind would keep the pack off the grid in add_remote_cards().
        unmark_pending(app, pack_id);
        app.feedback->info(app.trans("installation_already_running"));
        return;
    }
    OperationHandle operation = app.feedback->begin_operation(
        app.trans("installation_started"), "install", app.trans("installation_started"));

    // Not a page task: the install and the start that follows go on when the page is left.
    auto versions = app.versions;
    // The worker gets copies of the store handle, the directory, the name and the id. It touches
    // neither the page nor the application object, which belong to the UI loop.
    const std::filesystem::path games_dir = app.paths->games_dir;
    auto work = [versions, games_dir, name, pack_id]() -> std::shared_ptr<Version> {
        // The name under which the build is stored is chosen here and can differ from the one on
        // the card, so the search after the install uses chosen.name and not name.
        const NewBuildName chosen = new_maker_build_name(*versions, games_dir, name);
        Json data = {{"name", chosen.name}, {"version", pack_id}, {"client", "didezuvivo"}};
        auto build = versions->prepare(Version::create(chosen.key, data));
        build->install();
        // The store is read again after the install and its own record is preferred: first by pack
        // id, then by the chosen name. The object prepared above is returned only when neither is
        // found.
        const auto all = versions->all();
        if (auto installed = DidezUvivoCatalogService::find_local(all, pack_id)) return installed;
        if (auto named = versions->get_by_name(chosen.name)) return named;
        return build;
    };
    auto done = [app = &app, name, pack_id, operation](Outcome<std::shared_ptr<Version>> outcome) {
        // Comes before the outcome is read, so success and failure both release the pack.
        unmark_pending(*app, pack_id);
        std::shared_ptr<Version> installed;
        try {
            installed = outcome.value();
        } catch (...) {
            // The raw text goes to the log and the report's metadata, while the notice uses the
            // translated form from shown_error().
            const std::string error = exception_text(std::current_exception());
            Logger::error(fmt::format("Failed to install DidezUvivo {}: {}", pack_id, error));
            // The player reads the reason in their language and the source as they know it;
            // the raw error stays in the log and the report.
            const std::string message =
                app->trans("version_install_error",
                           {{"client", "DidezUvivo"},
                            {"version", name},
                            {"error", shown_error(app->translate(), outcome.error())}});
            AlertOptions options;
            options.report_title = "DidezUvivo install failed: " + name;
            options.report_metadata = std::make_shared<const nlohmann::json>(
                nlohmann::json{{"screen", "Home"},
                               {"action", "didezuvivo_install"},
                               {"pack_id", pack_id},
                               {"version_name", name},
                               {"exception", error}});
            app->feedback->warning(message, options);
            operation.fail(message, false);
            return;
        }
        // The operation is ended before the launch begins, because the launch makes its own check
        // for a running operation.
        operation.finish(app->trans("installation_complete"), false);
        if (installed) launch_installed(*app, installed);
    };
    try {
        app.run_blocking_with(std::move(work), std::move(done));
    } catch (...) {
        // Reached when the work could not be handed over. The callback cannot be relied on then,
        // so the mark and the operation are ended here before the exception goes on to the caller.
        unmark_pending(app, pack_id);
        operation.fail(app.trans("installation_failed"), false);
        throw;
    }
}

void play_version(App& app, const std::shared_ptr<Version>& version, bool allow_duplicate,
                  std::optional<std::string> profile_key) {
    // The page may be gone when the user answers: the retry needs the application only.
    LaunchRetry again = [app = &app, version](bool duplicate,
                                              const std::optional<std::string>& key) {
        play_version(*app, version, duplicate, key);
    };
    // False means the launch must not go on now. If the player is asked something, the answer
    // comes back through the retry, which enters play_version() again with the duplicate flag and
    // the account key filled in.
    if (!check_before_launch(app, version, allow_duplicate, profile_key, std::move(again))) return;
    Page* page = app.page();
    try {
        // Thrown inside the try on purpose of the shared path below: no page and a task that fails
        // to start are reported in the same way.
        if (!page) throw std::runtime_error("Page.run_task is required.");
        LaunchTaskArgs args = launch_task_args(version, allow_duplicate, profile_key);
        // The arguments are copied into the lambda and from there into the coroutine, so the task
        // does not refer to locals of this function after it returns.
        run_task(*page, [app = &app, args] { return home_launch_task(*app, args); });
    } catch (...) {
        // The player gets a notice and the caller still gets the exception.
        app.feedback->info(app.trans("installation_already_running"));
        throw;
    }
}

}  // namespace zv::ui
