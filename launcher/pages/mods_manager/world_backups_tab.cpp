/*
 * Scans a build's worlds and backups on a worker and shows them as a list whose rows are kept as
 * builder functions, not widgets. rebuild() starts a scan, show_scan() chooses the view from its
 * result, and show_rows() hands the new builders to the list. The selected world's path steers
 * this: handlers set or reset it and call rebuild(), which matches it against the fresh scan.
 * Creating, restoring and deleting a backup end in the same rebuild() when they succeed, so rows
 * are not patched in place. Row handlers hold copies of their world or backup, because a scan
 * replaces the vectors.
 */
#include "launcher/pages/mods_manager/world_backups_tab.h"

#include <utility>

#include <QApplication>

#include <fmt/format.h>

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/content_tab_support.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace fs = std::filesystem;

namespace {

constexpr int BACKUPS_CACHE_EXTENT = 700;
// The scans of this tab share one key, so a new scan supersedes the one still under way and its
// late result is not shown over the newer one.
constexpr const char* BACKUPS_SCAN_TASK = "world_backups";
// Thrown inside workers, also when the build is missing. It reaches the log only; the player reads
// the translated failure text instead.
constexpr const char* BACKUPS_NO_SERVICE = "World backup service is unavailable";

// Equal as written, or after resolving both; a path that cannot be resolved only matches as
// written. Touches the disk: workers only.
bool same_world(const fs::path& a, const fs::path& b) {
    // Paths spelled alike match without a disk access, even when the folder no longer exists.
    if (a == b) return true;
    // One code per call: a successful second call clears the code it is given, so a shared one
    // would hide a failure of the first.
    std::error_code first, second;
    // Resolves links in the part of the path that exists and normalises the rest: with "link"
    // pointing to "real", /a/link/w and /a/real/w both become /a/real/w.
    const fs::path ra = fs::weakly_canonical(a, first);
    const fs::path rb = fs::weakly_canonical(b, second);
    return !first && !second && ra == rb;
}

}  // namespace

// What one scan brings back from the worker. `backups` is filled only together with `selected`,
// and `selected` stays empty both when no world was chosen and when the chosen one was not found.
struct WorldBackupsTab::Scan {
    std::vector<WorldInfo> worlds;
    std::optional<std::size_t> selected;  // into worlds
    std::vector<WorldBackupInfo> backups;
};

// The list starts empty and reads `_rows` through `this` each time it asks for a row, so new
// content needs just a new `_rows` and a new count.
WorldBackupsTab::WorldBackupsTab(ContentTabContext context) : _context(std::move(context)) {
    _list = LazyListView({.item_builder = [this](int index) -> QWidget* {
                              // An index beyond the current rows gives no widget: after the rows
                              // shrink from five to one, a request for index 4 returns null
                              // instead of reading past the vector.
                              if (index < 0 || index >= static_cast<int>(_rows.size()))
                                  return nullptr;
                              return _rows[static_cast<std::size_t>(index)]();
                          },
                          .item_count = 0,
                          .cache_extent = BACKUPS_CACHE_EXTENT,
                          .spacing = 8,
                          .padding = Insets::all(0),
                          .key = "world_backups_list",
                          .expand = true});
}

// The list's builder captures `this`, so the list must not outlive the tab. If its Qt parent has
// already destroyed it, the QPointer is null and the delete does nothing.
WorldBackupsTab::~WorldBackupsTab() { delete _list.data(); }

QWidget* WorldBackupsTab::view() { return _list; }

void WorldBackupsTab::request_repaint(bool update) {
    if (update && _context.is_active()) _context.request_repaint();
}

// The builders are replaced before the count, so a row requested while the count changes already
// comes from the new set.
void WorldBackupsTab::show_rows(std::vector<RowBuilder> rows, bool update) {
    _rows = std::move(rows);
    if (_list) _list->set_item_count(static_cast<int>(_rows.size()));
    request_repaint(update);
}

void WorldBackupsTab::rebuild(bool update) {
    App& app = _context.app;
    std::shared_ptr<WorldBackupService> service = app.world_backups;
    if (!service) {
        // Not marked loaded: the next display tries again.
        _context.tasks.invalidate(BACKUPS_SCAN_TASK);
        // The scan under way was invalidated first, so it cannot later cover this panel with the
        // results of a service that is gone.
        show_rows({[&app] { return empty_backups_panel(app, "world_backups_unavailable"); }},
                  update);
        return;
    }
    // Without a build there is nothing to scan, and what is shown stays as it is.
    std::shared_ptr<Version> version = _context.version();
    if (!version) return;
    auto token = _context.tasks.begin(BACKUPS_SCAN_TASK);
    if (!token) return;
    // Only an empty tab shows the ring; a rescan keeps what is shown until it is done.
    if (_rows.empty()) {
        show_rows({[] {
                      return Container(ProgressRing({}), {.padding = Insets::all(24),
                                                          .alignment = Qt::AlignCenter,
                                                          .key = "world_backups_loading"});
                  }},
                  false);
    }
    // Copied on the UI loop: the worker must not read the member, which a click can change while
    // the scan runs.
    auto selected = selected_backup_world_path;
    // The worker part holds shared pointers and copies but not the tab. The part that uses `this`
    // is the result handler, which is tied to the token and the anchor.
    start_page_work(
        _context.tasks, token, &_anchor,
        [service, version, selected] {
            Scan scan;
            scan.worlds = service->scan_worlds(*version);
            if (selected) {
                for (std::size_t i = 0; i < scan.worlds.size(); ++i) {
                    // The selection is matched by path, not by its earlier index, since worlds may
                    // have been added or removed since the last scan. The first match ends the
                    // search, so backups are read for one world at most.
                    if (!same_world(scan.worlds[i].path, *selected)) continue;
                    scan.selected = i;
                    scan.backups = service->scan_backups(*version, scan.worlds[i].path);
                    break;
                }
            }
            return scan;
        },
        [this, update](Outcome<Scan> outcome) {
            // A failed scan replaces the rows but leaves the world list, the selection and the
            // loaded flag as they were, so a first scan that fails does not count as loaded.
            if (!outcome.ok()) {
                Logger::error("World backups scan failed: " + exception_text(outcome.error()));
                App& app = _context.app;
                show_rows({[&app] { return empty_backups_panel(app, "unknown_error"); }}, update);
                return;
            }
            show_scan(std::move(outcome.value()), update);
        });
}

void WorldBackupsTab::show_scan(Scan scan, bool update) {
    App& app = _context.app;
    // Moving the vector keeps its order, so the index in `scan.selected` is valid for `worlds`
    // from here on.
    worlds = std::move(scan.worlds);
    std::vector<RowBuilder> rows;
    if (worlds.empty()) {
        selected_backup_world_path.reset();
        rows.push_back([&app] { return empty_backups_panel(app, "world_backups_no_worlds"); });
    } else if (scan.selected) {
        // Copied out of `worlds`, as the row builders may run after a later scan has replaced that
        // vector.
        const WorldInfo world = worlds[*scan.selected];
        rows.push_back([this, world] { return detail_bar(world); });
        // The placeholder goes under the bar, so going back and creating a first backup stay
        // possible. No backups give two rows; three backups give four.
        if (scan.backups.empty()) rows.push_back([this] { return no_backups_placeholder(); });
        for (const WorldBackupInfo& backup : scan.backups) {
            rows.push_back([this, backup] { return backup_row(backup); });
        }
    } else {
        // A selected world that is gone falls back to the list.
        selected_backup_world_path.reset();
        // One row per world in the same order: focus_scanned_row() relies on row i being
        // `worlds[i]`.
        for (const WorldInfo& world : worlds) {
            rows.push_back([this, world] { return world_card(world); });
        }
    }
    // Set for an empty build as well: having no worlds is a finished result, unlike a failed scan.
    world_backups_loaded = true;
    show_rows(std::move(rows), update);
    // Last, because the focus goes to an index in the rows that were just installed.
    focus_scanned_row();
}

QWidget* WorldBackupsTab::world_card(const WorldInfo& world) {
    App& app = _context.app;
    auto theme = current_theme();
    BoxWidget* title =
        Row({Icon(icons::PUBLIC, {.color = theme->primary(), .size = 18}),
             Text(world.name, {.size = theme->text_size_medium(),
                               .color = theme->text_color(),
                               .weight = theme->font_weight_semibold(),
                               .ellipsis = true,
                               .key = "world_name",
                               .expand = true})},
            {.spacing = theme->spacing_sm()});
    QLabel* path = Text(world.path.string(), {.size = theme->text_size_xs(),
                                              .color = theme->text_disabled(),
                                              .ellipsis = true,
                                              .key = "world_path"});
    QLabel* details =
        Text(app.trans("world_backups_world_details",
                       {{"size", format_bytes(static_cast<double>(world.size), app.translate())},
                        {"backups", std::to_string(world.backup_count)},
                        {"modified", format_timestamp(world.modified_at)}}),
             {.size = theme->text_size_xs(),
              .color = theme->text_secondary(),
              .ellipsis = true,
              .key = "world_details"});
    BoxWidget* texts = Column({title, path, details}, {.spacing = 3, .expand = true});
    QPushButton* open = mini_action(icons::FOLDER_OPEN, app.trans("open_directory"), std::nullopt,
                                    [&app, folder = world.path] { open_in_system(app, folder); },
                                    "world_open_directory");
    BoxWidget* row = Row({texts, open}, {.alignment = MainAxisAlignment::space_between});
    // The card's key is built from the folder name. back_to_backup_worlds() and
    // focus_scanned_row() build the same string to find the card again, so the three must change
    // together.
    return content_card(row, [this, world] { open_world_backups(world); },
                        "world_card." + world.folder);
}

QWidget* WorldBackupsTab::detail_bar(const WorldInfo& world) {
    App& app = _context.app;
    const std::string back = app.trans("world_backups_back_to_worlds");
    QPushButton* back_button = Button({.text = back,
                                       .icon = std::string(icons::ARROW_BACK),
                                       .size = "sm",
                                       .on_click = [this] { back_to_backup_worlds(); },
                                       .key = "world_backups_back_to_worlds",
                                       .tooltip = back});
    QPushButton* create = Button({.text = app.trans("world_backups_create_now"),
                                  .icon = std::string(icons::ADD),
                                  .size = "sm",
                                  .on_click = [this, world] { create_world_backup(world); },
                                  .key = "world_backups_create_now"});
    return Row({back_button, create},
               {.spacing = 12, .padding = Insets{6, 4, 6, 4}, .key = "world_backups_detail_bar"});
}

QWidget* WorldBackupsTab::backup_row(const WorldBackupInfo& backup) {
    App& app = _context.app;
    auto theme = current_theme();
    // Whatever is not "auto" is labelled as manual, including a kind this code does not know.
    const std::string kind =
        app.trans(backup.kind == "auto" ? "world_backup_kind_auto" : "world_backup_kind_manual");
    QLabel* title =
        Text(app.trans("world_backup_row",
                       {{"kind", kind},
                        {"date", format_timestamp(backup.created_timestamp)},
                        {"size", format_bytes(static_cast<double>(backup.size), app.translate())}}),
             {.size = theme->text_size_medium(),
              .color = theme->text_color(),
              .weight = theme->font_weight_semibold(),
              .ellipsis = true,
              .key = "backup_title"});
    QLabel* file = Text(backup.path.filename().string(), {.size = theme->text_size_xs(),
                                                          .color = theme->text_secondary(),
                                                          .ellipsis = true,
                                                          .key = "backup_file"});
    BoxWidget* left =
        Row({Icon(icons::BACKUP_OUTLINED, {.color = theme->primary(), .size = 18}),
             Column({title, file}, {.spacing = 2, .expand = true})},
            {.spacing = theme->spacing_sm(), .expand = true});
    BoxWidget* actions =
        Row({mini_action(icons::RESTORE, app.trans("restore"), theme->primary(),
                         [this, backup] { restore_world_backup(backup); }, "backup_restore"),
             mini_action(icons::DELETE_OUTLINE, app.trans("delete"), theme->error(),
                         [this, backup] { delete_world_backup(backup); }, "backup_delete")},
            {.spacing = 8});
    // The card itself gets an empty click handler: a backup is acted on through its two buttons,
    // not by clicking the row.
    ContainerWidget* card = content_card(
        Row({left, actions}, {.alignment = MainAxisAlignment::space_between}), {}, "backup_row");
    // Rows share a name: the file tells them apart when the list is made again.
    card->setProperty("zv_focus_key", QString::fromStdString(backup.path.filename().string()));
    return card;
}

QWidget* WorldBackupsTab::no_backups_placeholder() {
    auto theme = current_theme();
    IconWidget* icon = Icon(icons::BACKUP_OUTLINED, {.color = theme->text_tertiary(), .size = 44});
    QLabel* text = Text(_context.app.trans("world_backups_empty"),
                        {.size = theme->text_size_medium(),
                         .color = theme->text_secondary(),
                         .text_align = Qt::AlignCenter,
                         .key = "world_backups_empty"});
    return Column({icon, text}, {.spacing = 8,
                                 .horizontal_alignment = CrossAxisAlignment::center,
                                 .padding = Insets::all(theme->padding_lg())});
}

void WorldBackupsTab::open_world_backups(const WorldInfo& world) {
    selected_backup_world_path = world.path;
    // An empty string asks for the first row of the next view. The focus is checked now, before
    // the rebuild, and the request is left unset when the keyboard is elsewhere.
    _focus_after_scan = holds_focus() ? std::optional<std::string>("") : std::nullopt;
    rebuild();
}

void WorldBackupsTab::back_to_backup_worlds() {
    std::optional<std::string> from;
    // The card to return to must be worked out before the selection is reset below. For a world in
    // the folder "Home" the target is "world_card.Home".
    if (holds_focus() && selected_backup_world_path) {
        for (const WorldInfo& world : worlds) {
            if (same_world(world.path, *selected_backup_world_path))
                from = "world_card." + world.folder;
        }
    }
    selected_backup_world_path.reset();
    _focus_after_scan = from;
    rebuild();
}

bool WorldBackupsTab::holds_focus() const {
    // The list itself counts as well as anything inside it. When no widget of the application has
    // the focus, the answer is no.
    QWidget* focus = QApplication::focusWidget();
    return _list && focus && (focus == _list || _list->isAncestorOf(focus));
}

void WorldBackupsTab::focus_scanned_row() {
    // Taken and cleared in one step, so the request serves one scan and a later rebuild does not
    // move the keyboard again.
    const std::optional<std::string> target = std::exchange(_focus_after_scan, std::nullopt);
    // Asked a second time because the player may have moved the focus out of the list while the
    // scan ran.
    if (!target || !_list || !holds_focus()) return;
    // Row 0 serves both the empty target and a world that has vanished. With folders A, B and C,
    // the target "world_card.B" gives row 1.
    int index = 0;
    if (!target->empty()) {
        for (std::size_t i = 0; i < worlds.size(); ++i) {
            if ("world_card." + worlds[i].folder == *target) index = static_cast<int>(i);
        }
    }
    _list->focus_item(index);
}

void WorldBackupsTab::run_backup_action(const std::string& status, const std::string& done_text,
                                        const std::string& failed_text,
                                        const std::string& log_prefix, std::function<void()> work,
                                        std::function<void()> on_done) {
    App& app = _context.app;
    OperationHandle operation = app.feedback->begin_operation(status, "backup", status);
    // Started without a token of its own, so the rebuilds that share the scan key do not supersede
    // a running change.
    const bool started = start_page_work(
        _context.tasks, std::nullopt, &_anchor,
        [operation, done_text, failed_text, log_prefix, work] {
            // `work` reports failure by throwing. The exception's text goes to the log, while the
            // operation gets the translated `failed_text`.
            try {
                work();
            } catch (const std::exception& e) {
                Logger::error(log_prefix + e.what());
                operation.finish(failed_text, false, FeedbackLevel::warning);
                return false;
            }
            operation.finish(done_text, false, FeedbackLevel::success);
            return true;
        },
        [&app, failed_text, on_done](Outcome<bool> outcome) {
            // False means the worker caught a failure and has finished the operation already; a
            // failed outcome covers what escaped it. Both give the player the same warning.
            if (outcome.ok() && outcome.value()) {
                on_done();
            } else {
                app.feedback->warning(failed_text);
            }
        });
    // The worker will not run, so nothing else would finish the operation opened above: it is
    // finished here before the throw.
    if (!started) {
        operation.finish(failed_text, false, FeedbackLevel::warning);
        throw Error("The page's tasks are closed: " + status);
    }
}

void WorldBackupsTab::create_world_backup(const WorldInfo& world) {
    App& app = _context.app;
    // Checked before an operation is opened, so a second click during a running one gives a notice
    // and nothing more.
    if (app.feedback->is_busy()) {
        app.feedback->info(app.trans("installation_already_running"));
        return;
    }
    const Placeholders named{{"world", world.name}};
    const std::string created = app.trans("world_backup_created", named);
    std::shared_ptr<WorldBackupService> service = app.world_backups;
    std::shared_ptr<Version> version = _context.version();
    run_backup_action(
        app.trans("world_backup_creating", named), created,
        app.trans("world_backup_create_failed", named), "Failed to create world backup: ",
        [service, version, path = world.path] {
            // Checked in the worker rather than at the click, so a missing service or build takes
            // the ordinary failure path with its log line and warning.
            if (!service || !version) throw Error(BACKUPS_NO_SERVICE);
            service->create_backup(*version, path, "manual");
        },
        [this, &app, created, path = world.path] {
            // Selecting the world before the rebuild makes the scan come back with its backups, so
            // the new one is in view.
            selected_backup_world_path = path;
            app.feedback->info(created);
            rebuild();
        });
}

void WorldBackupsTab::restore_world_backup(const WorldBackupInfo& backup) {
    App& app = _context.app;
    const Placeholders named{{"world", backup.world_name}};
    auto answer = _context.tasks.guard(std::nullopt, &_anchor).wrap([this, backup,
                                                                      named](bool yes) {
        if (!yes) return;
        App& app = _context.app;
        std::shared_ptr<Version> version = _context.version();
        // Checked after the player's answer, not before the question, because the game may be
        // started while the dialog is open.
        if (version && game_dir_active(app, *version)) {
            app.feedback->warning(app.trans("world_backup_close_game_first"));
            return;
        }
        const std::string restored = app.trans("world_backup_restored", named);
        std::shared_ptr<WorldBackupService> service = app.world_backups;
        run_backup_action(
            app.trans("world_backup_restoring", named), restored,
            app.trans("world_backup_restore_failed", named), "Failed to restore world backup: ",
            [service, backup] {
                if (!service) throw Error(BACKUPS_NO_SERVICE);
                service->restore_backup(backup);
            },
            [this, &app, restored] {
                app.feedback->info(restored);
                rebuild();
            });
    });
    app.feedback->confirm(app.trans("confirmation"),
                          app.trans("world_backup_restore_confirm", named), answer);
}

void WorldBackupsTab::delete_world_backup(const WorldBackupInfo& backup) {
    App& app = _context.app;
    const Placeholders named{{"world", backup.world_name}};
    auto answer = _context.tasks.guard(std::nullopt, &_anchor).wrap([this, backup,
                                                                      named](bool yes) {
        if (!yes) return;
        App& app = _context.app;
        std::shared_ptr<WorldBackupService> service = app.world_backups;
        std::shared_ptr<InstanceOperationCoordinator> leases = app.instance_operations;
        std::shared_ptr<Version> version = _context.version();
        // Unlike creating and restoring, a deletion opens no operation. Its result travels back as
        // a BackupDeletion and shows as a notice alone.
        const bool started = start_page_work(
            _context.tasks, std::nullopt, &_anchor,
            [service, leases, version, backup] {
                try {
                    if (!service || !version) throw Error(BACKUPS_NO_SERVICE);
                    // Under the build's lease, so it cannot race a restore of the same zip.
                    auto remove = [&] { service->delete_backup(backup); };
                    // The lease is taken on the build's game directory. Without a coordinator the
                    // deletion runs directly.
                    if (leases) {
                        leases->execute(service->version_game_dir(*version), "world_backup",
                                        remove);
                    } else {
                        remove();
                    }
                } catch (const InstanceOperationBusy&) {
                    // Kept apart from the other failures so that the player is told which build is
                    // busy.
                    return BackupDeletion::busy;
                } catch (const std::exception& e) {
                    Logger::error(std::string("Failed to delete world backup: ") + e.what());
                    return BackupDeletion::failed;
                }
                return BackupDeletion::done;
            },
            [this, named, version](Outcome<BackupDeletion> outcome) {
                App& app = _context.app;
                // An outcome without a value counts as failed, so each path below ends in a
                // notice; the list is scanned again only after a real deletion.
                const BackupDeletion result = outcome.ok() ? outcome.value() : BackupDeletion::failed;
                if (result == BackupDeletion::done) {
                    app.feedback->info(app.trans("world_backup_deleted", named));
                    rebuild();
                } else if (result == BackupDeletion::busy) {
                    app.feedback->warning(app.trans(
                        "instance_operation_busy",
                        {{"version", version ? build_label(*version) : std::string()}}));
                } else {
                    app.feedback->warning(app.trans("world_backup_delete_failed", named));
                }
            });
        if (!started) throw Error("The page's tasks are closed: world backup deletion");
    });
    app.feedback->confirm(app.trans("confirmation"),
                          app.trans("world_backup_delete_confirm", named), answer);
}

}  // namespace zv::ui
