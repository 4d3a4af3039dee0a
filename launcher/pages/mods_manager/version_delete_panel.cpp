/*
 * Builds the panel that deletes a build and carries the deletion through. A click reads the two
 * switches and asks for confirmation; a yes packs the worker's input into a VersionDeleteJob and
 * starts it as page work. The worker removes the build, under an instance lease when that service
 * is present, and turns exceptions into the kinds of VersionDeleteOutcome. finish() then picks the
 * message by kind and either moves to the versions page, passing the neighbour's id noted at the
 * start, or makes the button usable again.
 */
#include "launcher/pages/mods_manager/version_delete_panel.h"

#include <QPushButton>

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/app.h"
#include "launcher/application/backups/version_deletion.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/content_tab_support.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// Material amber: the warning box's colour.
constexpr const char* DELETE_WARNING_AMBER = "#FFC107";
constexpr const char* DELETE_LEASE_KIND = VERSION_DELETE_LEASE_KIND.data();

// Raised inside the lease when the game started meanwhile; never leaves this file.
class GameStillRunning : public Error {
public:
    using Error::Error;
};

}  // namespace

VersionDeletePanel::VersionDeletePanel(ContentTabContext context) : _context(std::move(context)) {}

// The pointer is empty if the view was not asked for or Qt has already destroyed the widget; the
// delete then does nothing.
VersionDeletePanel::~VersionDeletePanel() { delete _panel.data(); }

// The panel is created on the first call and again if the widget has been destroyed since. A new
// panel starts with the default switch positions, not with the earlier choice.
QWidget* VersionDeletePanel::view() {
    if (!_panel) _panel = build_delete_version_panel();
    return _panel;
}

// Returns the finished card and hands the switch out through `toggle`, from which delete_version()
// later reads the state. The label key doubles as widget key: "version_delete_backups" gives a
// switch keyed "version_delete_backups_switch".
QWidget* VersionDeletePanel::option_row(const std::string& label_key,
                                        const std::string& description_key, bool value,
                                        QPointer<SwitchWidget>& toggle) {
    App& app = _context.app;
    auto theme = current_theme();
    BoxWidget* texts = Column({Text(app.trans(label_key), {.size = theme->text_size_medium(),
                                                           .color = theme->text_color(),
                                                           .weight = theme->font_weight_semibold(),
                                                           .ellipsis = true,
                                                           .key = label_key}),
                               Text(app.trans(description_key), {.size = theme->text_size_xs(),
                                                                 .color = theme->text_secondary(),
                                                                 .ellipsis = true,
                                                                 .key = description_key})},
                              {.spacing = 2, .expand = true});
    SwitchWidget* control = Switch({.value = value, .key = label_key + "_switch"});
    toggle = control;
    return content_card(Row({texts, control}, {.alignment = MainAxisAlignment::space_between}));
}

QWidget* VersionDeletePanel::build_delete_version_panel() {
    App& app = _context.app;
    auto theme = current_theme();
    const Color amber = Color::parse(DELETE_WARNING_AMBER);
    IconWidget* icon = Icon(icons::WARNING_AMBER_ROUNDED, {.color = amber, .size = 24});
    BoxWidget* warning_texts =
        Column({Text(app.trans("version_delete_warning_title"),
                     {.size = theme->text_size_medium(),
                      .color = theme->text_color(),
                      .weight = theme->font_weight_semibold(),
                      .ellipsis = true,
                      .key = "version_delete_warning_title"}),
                Text(app.trans("version_delete_warning_desc"),
                     {.size = theme->text_size_sm(),
                      .color = theme->text_secondary(),
                      .ellipsis = true,
                      .key = "version_delete_warning_desc"})},
               {.spacing = 2, .expand = true});
    ContainerWidget* warning = Container(
        Row({icon, warning_texts},
            {.spacing = theme->spacing_sm(), .vertical_alignment = CrossAxisAlignment::start}),
        {.bgcolor = overlay(0.08, amber),
         .padding = Insets::all(theme->padding_md()),
         .border_radius = theme->radius_sm(),
         .border_color = overlay(0.35, amber),
         .border_width = 1,
         .key = "version_delete_warning"});
    // The directory switch starts on and the backups switch off, so an untouched panel asks for
    // the files to be removed and the backups to be kept.
    QWidget* directory = option_row("version_delete_directory", "version_delete_directory_desc",
                                    true, _delete_directory_toggle);
    QWidget* backups = option_row("version_delete_backups", "version_delete_backups_desc", false,
                                  _delete_backups_toggle);
    _delete_button = Button({.text = app.trans("delete_version_action"),
                             .icon = std::string(icons::DELETE_OUTLINE),
                             .size = "sm",
                             .color = theme->color_white(),
                             .icon_color = theme->color_white(),
                             .bgcolor = theme->error(),
                             .on_click = [this] { delete_version(); },
                             .key = "delete_version_action"});
    // Created hidden; set_running() shows it while the worker runs.
    _progress = ProgressRing({.stroke_width = 2,
                              .key = "version_delete_progress",
                              .width = 18,
                              .height = 18,
                              .visible = false});
    BoxWidget* action_row =
        Row({_progress.data(), _delete_button.data()},
            {.spacing = theme->spacing_sm(),
             .alignment = MainAxisAlignment::end,
             .padding = Insets{0, theme->padding_sm(), 0, 0}});
    return ListView({warning, directory, backups, action_row},
                    {.spacing = 8, .padding = Insets::all(0), .key = "version_delete_panel"});
}

// Disabling the button keeps a second click from starting another deletion of the same build. The
// widgets are checked because they may be gone while the panel object still exists.
void VersionDeletePanel::set_running(bool running) {
    if (_delete_button) _delete_button->setEnabled(!running);
    if (_progress) _progress->setVisible(running);
}

// The version is held by a shared pointer from the click to the result, so the question, the work
// and the messages concern the same build even if the selection changes meanwhile.
void VersionDeletePanel::delete_version() {
    App& app = _context.app;
    std::shared_ptr<Version> version = _context.version();
    if (!version) return;
    // The values at the click are the ones the deletion uses.
    const bool delete_directory = _delete_directory_toggle && _delete_directory_toggle->isChecked();
    // A switch that no longer exists counts as off, so a missing widget leads to less being
    // deleted, not more.
    const bool delete_backups = _delete_backups_toggle && _delete_backups_toggle->isChecked();
    auto answer = _context.tasks.guard(std::nullopt, &_anchor).wrap([this, version,
                                                                      delete_directory,
                                                                      delete_backups](bool yes) {
        if (!yes) return;
        App& app = _context.app;
        // An early answer that spares starting the work. It applies only when the directory is to
        // go; with the files kept, a running game does not stop the deletion. The worker repeats
        // the test.
        if (delete_directory && game_dir_active(app, *version)) {
            app.feedback->warning(app.trans("version_delete_close_game_first"));
            return;
        }
        // Collects on the UI loop what the worker needs, as it receives nothing but this job. The
        // values are matched by position, and the last two are both bool: swapping them would
        // compile and exchange the files with the backups.
        VersionDeleteJob job{version,
                             app.versions,
                             app.world_backups,
                             app.instance_operations,
                             app.paths->game_directory,
                             app.world_backups ? app.world_backups->version_game_dir(*version)
                                               : version_root(app, *version),
                             delete_directory,
                             delete_backups};
        bool started = false;
        // This text covers start_page_work() returning false; an exception replaces it with its
        // own message, so the log line below tells the two apart.
        std::string reason = "the page's tasks are closed";
        try {
            started = start_page_work(
                _context.tasks, std::nullopt, &_anchor,
                [job] { return delete_version_worker(job); },
                [this, version](Outcome<VersionDeleteOutcome> outcome) {
                    // Failures the worker did not turn into an outcome itself arrive as an error
                    // and are mapped to `failed`, so finish() has a single form to handle.
                    finish(version, outcome.ok() ? outcome.value()
                                                 : VersionDeleteOutcome{
                                                       VersionDeleteOutcome::Kind::failed,
                                                       exception_text(outcome.error())});
                });
        } catch (const std::exception& e) {
            reason = e.what();
        }
        // The running state has not been set yet, so the button is still enabled and the player
        // can try again.
        if (!started) {
            Logger::error("Unable to schedule version deletion for '" + version->version_id() +
                          "': " + reason);
            app.feedback->warning(app.trans("version_delete_failed"));
            return;
        }
        _neighbour = neighbour_of(app, version->version_id());
        set_running(true);
    });
    app.feedback->confirm(app.trans("confirmation"),
                          app.trans("confirm_delete_version", {{"version", build_label(*version)}}),
                          answer);
}

// Prefers the next build in the store's order and falls back to the previous one: in a, b, c,
// deleting b gives c and deleting c gives b. The result is empty for a lone build, an unknown id
// or a missing store.
std::string VersionDeletePanel::neighbour_of(App& app, const std::string& key) {
    if (!app.versions) return {};
    const auto all = app.versions->all();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i]->version_id() != key) continue;
        if (i + 1 < all.size()) return all[i + 1]->version_id();
        return i > 0 ? all[i - 1]->version_id() : std::string();
    }
    return {};
}

// Uses only the job and reports by return value, so it needs neither the panel nor the UI loop.
// Failures of the removal come back as outcome kinds instead of exceptions.
VersionDeleteOutcome VersionDeletePanel::delete_version_worker(const VersionDeleteJob& job) {
    using Kind = VersionDeleteOutcome::Kind;
    if (!job.version || !job.versions) return {Kind::failed, "The build store is unavailable"};
    const Version& version = *job.version;
    // Can come back empty; the job's game_dir then serves both as the path to lease and as the
    // path to remove.
    const std::optional<BuildDirectory> dir = build_directory(version, job.game);
    // Kept as one lambda so that the leased and the unleased way run the same steps. It refers to
    // locals by reference and so has to finish before this function returns.
    auto body = [&] {
        // Asked again inside the lease: a launch may have started since the click.
        if (job.delete_directory && Game::is_game_dir_active(job.game_dir, job.game)) {
            // Thrown rather than returned, because the lambda's result does not pass through
            // execute(); the handler below turns it into `game_running`.
            throw GameStillRunning("The game of the build runs");
        }
        VersionDeletion(job.versions, job.world_backups)
            .remove(version, job.delete_directory, job.delete_backups,
                    dir ? dir->path() : job.game_dir);
    };
    // The order of the handlers matters: C++ takes the first that fits, so the one for
    // std::exception must stay last or it would hide the specific kinds.
    try {
        // Without the service there is no lease to take, and the body runs directly.
        if (!job.instance_operations) {
            body();
        } else if (dir) {
            job.instance_operations->execute(*dir, DELETE_LEASE_KIND, body);
        } else {
            job.instance_operations->execute(job.game_dir, DELETE_LEASE_KIND, body);
        }
    } catch (const InstanceOperationBusy&) {
        return {Kind::busy, {}};
    } catch (const GameStillRunning&) {
        return {Kind::game_running, {}};
    } catch (const VersionDirectoryCleanupError& e) {
        // Kept apart from `failed`, because finish() treats the build as gone here and leaves the
        // page, with a warning about the leftover files.
        return {Kind::files_remain, e.what()};
    } catch (const DeletionMarkStuck& e) {
        return {Kind::refused, e.what()};
    } catch (const std::exception& e) {
        return {Kind::failed, e.what()};
    }
    // Reached only when the body ran to its end without an exception.
    return {Kind::deleted, {}};
}

// Two kinds leave the page and return from inside the switch; the others break and come to the
// shared reset at the end.
void VersionDeletePanel::finish(const std::shared_ptr<Version>& version,
                                const VersionDeleteOutcome& outcome) {
    using Kind = VersionDeleteOutcome::Kind;
    App& app = _context.app;
    switch (outcome.kind) {
        case Kind::deleted:
            app.feedback->info(app.trans("version_deleted"));
            // The page goes with this call: nothing of it is touched after.
            app.show_versions_page(std::string(_neighbour));
            // `app` was taken from _context beforehand and refers to the application object, so it
            // can still be used here. The neighbour's id was passed as a copy for the same reason:
            // the member goes with the panel.
            app.schedule_update();
            return;
        case Kind::files_remain:
            Logger::warning(outcome.text);
            app.feedback->warning(app.trans("version_delete_files_remain"));
            // Same order as for `deleted`: the message first, and the page change after the last
            // use of the panel's members.
            app.show_versions_page(std::string(_neighbour));
            app.schedule_update();
            return;
        // Another operation holds the instance. The panel stays open, so the player can repeat the
        // deletion later.
        case Kind::busy:
            app.feedback->warning(
                app.trans("instance_operation_busy", {{"version", build_label(*version)}}));
            break;
        case Kind::game_running:
            app.feedback->warning(app.trans("version_delete_close_game_first"));
            break;
        case Kind::refused:
            // Worded for the player: which file holds the deletion back, and what to do.
            app.feedback->warning(outcome.text);
            break;
        case Kind::failed:
            // The technical reason goes to the log only, while the player sees a general message;
            // for `refused` the text itself is shown.
            Logger::error("Version deletion failed for '" + version->version_id() +
                          "': " + outcome.text);
            app.feedback->warning(app.trans("version_delete_failed"));
            break;
    }
    // Only the kinds that keep the page open get here. The two that leave it must not, because
    // this touches the button and the ring of a panel that may be gone.
    set_running(false);
}

}  // namespace zv::ui
