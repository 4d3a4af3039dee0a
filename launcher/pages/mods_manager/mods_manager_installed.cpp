// The content manager's installed lists: scans on workers, the cards, the changes of one item
// under the build's lease, and the embedded build settings.

#include <QPushButton>

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/modrinth_search_tab.h"
#include "launcher/pages/mods_manager/mods_manager_page.h"
#include "launcher/pages/version_settings/version_settings_page.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"

namespace zv::ui {

namespace {

using nlohmann::json;

// The name the notices use: the item's name, else its file name.
std::string notice_name(const json& item) {
    // The choice rests on the key being present, not on its value: an item that has a name key
    // never falls back to its file name.
    return item.contains("name") ? item_text(item, "name") : item_text(item, "filename");
}

// Gives each pack kind a task key of its own, for instance "installed-shaders". begin_scan and
// _cancel_installed_scans must build the same key, or a cancel would miss the scan.
std::string pack_task_key(const std::string& key) { return "installed-" + key; }

}  // namespace

// Scans.

ModsManagerPage::ScanRecord ModsManagerPage::scan_record(const std::string& key) const {
    // Copies the page's state on the loop, so that the worker reads the record and not the page,
    // and scan_is_current can later tell whether the page has moved on. The token and the earlier
    // list are left for the callers to fill.
    ScanRecord scan;
    scan.version = _version;
    scan.version_generation = _version_generation;
    scan.key = key;
    scan.tabs = {_current_content_key, _current_inner_tab};
    // Whatever is neither mods nor resourcepacks gets the shader folder, so the key must be one of
    // the three content kinds.
    scan.directory = key == "mods"            ? _mods_dir
                     : key == "resourcepacks" ? _resourcepacks_dir
                                              : _shaderpacks_dir;
    // Carried beside the scan's own folder because the shader scan is given the mods folder as
    // well.
    scan.mods_dir = _mods_dir;
    scan.mods_supported = _mods_supported;
    return scan;
}

// Opens a scan under the kind's task key. No token means the session takes no more work, and the
// callers then return before they touch the list or the loading flags.
std::optional<ModsManagerPage::ScanRecord> ModsManagerPage::begin_scan(const std::string& key) {
    auto token = _session_tasks->begin(key == "mods" ? std::string(INSTALLED_MODS_TASK_KEY)
                                                     : pack_task_key(key));
    if (!token) return std::nullopt;
    ScanRecord scan = scan_record(key);
    scan.token = *token;
    return scan;
}

// Decides whether a finished scan may still touch the page. The generation is compared beside the
// record because _after_embedded_version_save raises it even when it is handed no new record, and
// then the pointer alone would look unchanged.
bool ModsManagerPage::scan_is_current(const ScanRecord& scan) const {
    // The installed list and the Modrinth search of one kind both show its result, so moving
    // between the two inner tabs keeps the scan; another content tab drops it.
    return _session_tasks->is_current(scan.token) && _version == scan.version &&
           _version_generation == scan.version_generation &&
           _current_content_key == scan.tabs.first;
}

// Runs on a worker while the page may be changing, so it uses only its arguments and reaches no
// member. Full scans end with the metadata pass; a refresh of the mods list returns before it.
ModsManagerPage::ScanResult ModsManagerPage::scan_on_worker(
    const std::shared_ptr<VersionContentService>& content, const ScanRecord& scan) {
    ScanResult out;
    // No service or no build gives an empty result rather than an error, and the page then shows
    // the kind as having no items.
    if (!content || !scan.version) return out;
    // Makes the kind's folder when it is missing, as a first visit expects.
    if (scan.key == "mods" && scan.mods_supported) {
        content->get_mods_directory(*scan.version);
    } else if (scan.key == "resourcepacks") {
        content->get_resourcepacks_directory(*scan.version);
    } else if (scan.key == "shaders") {
        content->get_shaderpacks_directory(*scan.version);
    }
    if (scan.key == "mods") {
        // A build without mod support has no mods folder to read, so its list is empty.
        if (!scan.mods_supported) return out;
        // From an earlier list only the jars that changed are read, and given their provenance.
        out.items = scan.earlier ? content->refresh_installed_mods(*scan.version, scan.directory,
                                                                   *scan.earlier)
                                 : content->scan_installed_mods(scan.directory);
        out.linked = content->count_linked_content(scan.directory, scan.key);
        // Backups are looked up here, once for each jar, so that drawing a card later is a test in
        // a set and not a visit to the disk.
        for (const auto& item : out.items) {
            const std::string name = item_text(item, "filename");
            if (content->has_backup(scan.directory, name)) out.with_backup.insert(name);
        }
        // The refresh has already given the changed jars their provenance, and the others keep
        // what the earlier list held.
        if (scan.earlier) return out;
    } else if (scan.key == "resourcepacks") {
        out.items = content->scan_installed_resourcepacks(scan.directory);
        out.linked = content->count_linked_content(scan.directory, scan.key);
    } else {
        out.items = content->scan_installed_shaderpacks(scan.directory, scan.mods_dir);
        out.linked = content->count_linked_content(scan.directory, scan.key);
    }
    content->apply_modrinth_metadata(*scan.version, out.items);
    return out;
}

// The state is set before the render because the render reads it to choose between cards and the
// single state row.
void ModsManagerPage::show_list_loading(const std::string& key, bool update) {
    _installed_containers[key].state = ListState::loading;
    _render_installed_content(key, update);
}

// Starts a full scan of the mods and puts the list into its loading state at once. It does not ask
// whether the list is loaded already; _ensure_tab_loaded does that for tab visits.
void ModsManagerPage::_rebuild_installed_mods(bool update) {
    std::optional<ScanRecord> scan = begin_scan("mods");
    if (!scan) return;
    // Raised before the task starts, so a second visit of the tab meanwhile starts no other scan.
    // It is taken back when the session refuses the task, since no result would then arrive to
    // lower it.
    _is_loading = true;
    show_list_loading("mods", update);
    if (!_session_tasks->run(
            [this, scan = *scan, update] { return load_installed_async(scan, update); },
            scan->token))
        _is_loading = false;
}

// Drops the scans of all three kinds. The flags are cleared here together with the tokens because
// a dropped scan fails scan_is_current and so leaves them alone; a flag left up would keep
// _ensure_tab_loaded from ever scanning that kind again.
void ModsManagerPage::_cancel_installed_scans() {
    _session_tasks->invalidate(std::string(INSTALLED_MODS_TASK_KEY));
    _is_loading = false;
    for (const std::string& key : {std::string("resourcepacks"), std::string("shaders")})
        _session_tasks->invalidate(pack_task_key(key));
    _scanning.clear();
}

// The form of the scan for callers that need no result. Cancellation passes through, and other
// failures end here because read_installed_async has already put them into the list.
Task<> ModsManagerPage::load_installed_async(ScanRecord scan, bool update) {
    try {
        co_await read_installed_async(std::move(scan), update);
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        // The list shows it.
    }
}

// Runs one scan, applies its outcome if the page still wants it, and hands the result to the
// caller either way. A plan can therefore use what was read even when the list was not updated.
Task<ModsManagerPage::ScanResult> ModsManagerPage::read_installed_async(ScanRecord scan,
                                                                        bool update) {
    // The worker shares ownership of the service, so it needs nothing from the page while it runs.
    std::shared_ptr<VersionContentService> content = _app.content;
    std::optional<ScanResult> result;
    std::exception_ptr error;
    try {
        // Opening every jar and hashing every recorded pack: never on the loop.
        std::function<ScanResult()> scan_work = [content, scan, told = _app.installed_scan()] {
            if (told) told(scan.key);
            return scan_on_worker(content, scan);
        };
        result = co_await run_blocking(std::move(scan_work));
    } catch (const TaskCancelled&) {
        // Leaves before the code below, so a cancelled scan touches no member of the page.
        throw;
    } catch (...) {
        // Kept and not handled here, so that success and failure go through the same check for a
        // scan that is out of date.
        error = std::current_exception();
    }
    // Only a current scan lowers the flags: when it has been replaced, they may belong to the
    // newer scan.
    if (scan_is_current(scan)) {
        if (scan.key == "mods") {
            _is_loading = false;
        } else {
            _scanning.erase(scan.key);
        }
        if (error) {
            apply_scan_error(scan, error, update);
        } else {
            // The backups and the linked count must be in place before the items are applied,
            // because that call redraws the rows and the note from them.
            if (scan.key == "mods") _with_backup = result->with_backup;
            _installed_containers[scan.key].linked = result->linked;
            // The items are copied and not moved, since the whole result is still returned at the
            // end.
            _apply_installed_content(scan.key, result->items, update);
            // The result cards show the new installed state.
            if (scan.key == _current_content_key && _is_modrinth_tab_active())
                _modrinth_tab->_refresh_visible_modrinth_search_results();
        }
    }
    // Must come before the return: after a failure there is no result to take. By now the list
    // already shows the error, so the throw only informs the caller.
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
}

// Reads a kind again and finishes only when the new list is applied, so an install can wait for
// it. No loading state is set, and the present cards stay on screen meanwhile.
Task<> ModsManagerPage::rescan_after_install(std::string key) {
    std::optional<ScanRecord> scan = begin_scan(key);
    if (!scan) co_return;
    // Marks the pack kind as being read, so that a visit of its tab does not start a second scan;
    // read_installed_async takes the mark away.
    if (key != "mods") _scanning.insert(key);
    co_await load_installed_async(*scan, true);
}

// Gives an install plan the list to compare with. A loaded pack list is answered from memory,
// while mods are read again on every call.
Task<ModsManagerPage::Items> ModsManagerPage::installed_items_for_plan(std::string key) {
    const bool loaded = is_loaded(key);
    if (loaded && key != "mods") co_return installed_items(key);
    // A plan made against a list not read yet, or read before a jar was dropped into the
    // folder or taken out of it, would install beside what is there, or call met what is
    // gone: the folder is read now, as the install will meet it, and the jars the list holds
    // unchanged are taken from it. What it finds is the list's too, and the cards'.
    std::optional<ScanRecord> scan = begin_scan(key);
    if (!scan) co_return Items();  // the page is gone, and the install with it
    // With a loaded list only the changes are read. With none, an empty list is set and not left
    // out: the field still counts as given, so scan_on_worker takes the refresh path and finds
    // every jar new.
    if (key == "mods") scan->earlier = loaded ? installed_items(key) : Items();
    if (key != "mods") _scanning.insert(key);
    // A failed read throws to the caller. An empty list in its place would make the plan believe
    // that nothing is installed.
    ScanResult read = co_await read_installed_async(std::move(*scan), true);
    co_return std::move(read.items);
}

// Brings the mods list up to date quietly: the cards stay while the folder is compared with the
// list the page holds.
void ModsManagerPage::read_installed_mods_again() {
    // Before the first scan, or while one runs, that scan's result is the fresh one.
    if (!is_loaded("mods") || _is_loading) return;
    std::optional<ScanRecord> scan = begin_scan("mods");
    if (!scan) return;
    scan->earlier = installed_items("mods");
    _session_tasks->run([this, scan = *scan] { return load_installed_async(scan, true); },
                        scan->token);
}

// Puts a failed scan into the list: the items go, the linked count returns to zero and the state
// row shows the reason. The full error text goes to the log only.
void ModsManagerPage::apply_scan_error(const ScanRecord& scan, std::exception_ptr error,
                                       bool update) {
    Logger::error((scan.key == "mods" ? std::string("Failed to scan installed mods: ")
                                      : "Failed to scan installed " + scan.key + ": ") +
                  exception_text(error));
    // Not marked loaded: the next visit of the tab scans again.
    _installed_items[scan.key].clear();
    InstalledList& list = _installed_containers[scan.key];
    list.state = ListState::error;
    list.linked = 0;
    list.error_text = _app.trans("unknown_error");
    // Rethrown just to find its type. A linked folder gets a text with its path, and any other
    // failure keeps the general text set above.
    try {
        std::rethrow_exception(error);
    } catch (const LinkedContentFolderError& linked) {
        // The reason is the user's to act on: say it, with the folder it is about.
        list.error_text = _app.trans("content_folder_linked", {{"path", linked.folder().string()}});
    } catch (...) {
    }
    _render_installed_content(scan.key, update);
}

// Cards.

bool ModsManagerPage::_has_backup(const Item& item) const {
    // Answers from the set the last mods scan filled, so a card can be built on the loop without
    // touching the disk.
    return _with_backup.count(item_text(item, "filename")) > 0;
}

bool ModsManagerPage::item_changing(const Item& item) const {
    // Changes are tracked by path, the same field start_mutation inserts and mutation_task erases.
    return _changing.count(item_text(item, "path")) > 0;
}

namespace {

// While its own change runs a card offers nothing: a second click would only meet the lease.
QWidget* finish_card(QWidget* card, const std::string& name, bool changing) {
    card->setObjectName(QString::fromStdString(name));
    if (changing) {
        // The search goes through nested children too, so buttons deep inside the card's rows are
        // disabled as well.
        for (auto* button : card->findChildren<QPushButton*>()) button->setEnabled(false);
    }
    return card;
}

}  // namespace

QWidget* ModsManagerPage::_create_installed_mod_card(const Item& item) {
    // Installed items never carry an update, so the card's update action does nothing.
    QWidget* card = _cards.installed_mod_card(
        item, _has_backup(item), [] {}, [this, item] { _restore_mod_backup(item); },
        [this, item] { _toggle_mod(item); }, [this, item] { _delete_mod(item); });
    return finish_card(card, "installed_card." + item_text(item, "filename"), item_changing(item));
}

QWidget* ModsManagerPage::create_pack_card(const std::string& key, const Item& item) {
    // The result is used unchecked below, so the key must have an entry in CONTENT_CONFIGS.
    const ContentConfig* config = content_config(key);
    auto toggle = item.find("toggle_supported");
    // The toggle is hidden only by an explicit false. A missing field, or one that is not a
    // boolean, leaves it shown.
    const bool show_toggle = toggle == item.end() || !toggle->is_boolean() || toggle->get<bool>();
    QWidget* card = _cards.installed_content_card(
        item, config->icon, _app.trans(config->enable_key), _app.trans(config->disable_key),
        show_toggle, [this, key, item] { _toggle_pack(key, item); },
        [this, key, item] { _delete_pack(key, item); });
    return finish_card(card, "installed_card." + item_text(item, "filename"), item_changing(item));
}

// Changes.

ContentMutationScope ModsManagerPage::mutation_scope() const {
    // Collects on the loop all that a change needs on its worker, the translated messages
    // included, so the worker asks neither the page nor the translations.
    const std::string name = _version ? _version->name() : std::string();
    ContentMutationScope scope;
    scope.content = _app.content;
    scope.operations = _app.instance_operations;
    scope.version = _version;
    scope.minecraft_dir = _app.paths->game_directory;
    scope.unavailable_text = _app.trans("content_directory_unavailable");
    scope.running_text = _app.trans("instance_game_running", {{"version", name}});
    scope.busy_text = _app.trans("instance_operation_busy", {{"version", name}});
    scope.outside_text = _app.trans("content_path_outside_instance");
    return scope;
}

// Asks first and runs the action only on yes. The answer may come much later and the actions use
// the page, so it is wrapped in the session's guard.
void ModsManagerPage::confirm_then(const std::string& question, std::function<void()> go) {
    auto answer = _session_tasks->guard().wrap([go = std::move(go)](bool yes) {
        if (yes) go();
    });
    _app.feedback->confirm(_app.trans("confirmation"), question, answer);
}

void ModsManagerPage::_toggle_mod(const Item& item) {
    auto content = _app.content;
    const std::string name = notice_name(item);
    // The work runs on a worker and captures the service, not the page; the notice runs afterwards
    // on the loop and may use the page. The work returns the new enabled state as a JSON boolean,
    // and the notice picks its text by it.
    start_mutation({.key = "mods",
                    .kind = "mod_toggle",
                    .rule = MOD_FILES,
                    .item = item,
                    .work = [content](json& checked) { return json(content->toggle_mod(checked)); },
                    .failure_log = "Failed to toggle mod: ",
                    .notice =
                        [this, name](const json& enabled) {
                            return _app.trans(enabled.get<bool>() ? "mod_enabled" : "mod_disabled",
                                              {{"name", name}});
                        }});
}

// Deletes only after a yes. The work is given the item as run_content_mutation passes it and uses
// that instead of the captured copy. Its true is only there because each work must return JSON;
// the notice ignores it.
void ModsManagerPage::_delete_mod(const Item& item) {
    const std::string name = notice_name(item);
    confirm_then(_app.trans("confirm_delete_mod", {{"name", name}}), [this, item, name] {
        start_mutation({.key = "mods",
                        .kind = "mod_delete",
                        .rule = MOD_FILES,
                        .item = item,
                        .work =
                            [](json& checked) {
                                VersionContentService::delete_mod(checked);
                                return json(true);
                            },
                        .failure_log = "Failed to delete mod: ",
                        .notice =
                            [this, name](const json&) {
                                return _app.trans("mod_deleted", {{"name", name}});
                            }});
    });
}

// Puts a mod's backup back after a yes. The card offered this on the word of an earlier scan, so
// the work looks for the backup once more before it restores.
void ModsManagerPage::_restore_mod_backup(const Item& item) {
    const std::string name = notice_name(item);
    confirm_then(_app.trans("confirm_restore_backup", {{"name", name}}), [this, item, name] {
        auto content = _app.content;
        start_mutation({.key = "mods",
                        .kind = "mod_restore",
                        .rule = MOD_FILES,
                        .item = item,
                        .work =
                            [content, mods_dir = _mods_dir](json& checked) {
                                // The page's set may be out of date by now. This throw, together
                                // with not_found_is_missing_backup below, ends as the plain
                                // "backup_not_found" warning.
                                if (!content->has_backup(mods_dir, item_text(checked, "filename")))
                                    throw NotFoundError("Backup file was not found");
                                content->restore_backup(mods_dir, checked);
                                return json(true);
                            },
                        .failure_log = "Failed to restore backup: ",
                        .not_found_is_missing_backup = true,
                        .notice =
                            [this, name](const json&) {
                                return _app.trans("mod_restored", {{"name", name}});
                            }});
    });
}

void ModsManagerPage::_toggle_pack(const std::string& key, const Item& item) {
    const ContentConfig* config = content_config(key);
    // Mods have their own path through _toggle_mod; here only the two pack kinds have a folder and
    // a file rule.
    if (key != "resourcepacks" && key != "shaders") return;
    auto content = _app.content;
    const bool resource = key == "resourcepacks";
    // Copied on the loop, so the worker does not read a member that compute_directories may be
    // resetting.
    const auto folder = resource ? _resourcepacks_dir : _shaderpacks_dir;
    const std::string name = item_text(item, "filename");
    // Same course as _toggle_mod: the returned boolean is the new state, and it chooses between
    // the enabled and the disabled text of the kind. Packs are named by their file name in
    // notices.
    start_mutation({.key = key,
                    .kind = "mod_toggle",
                    .rule = resource ? RESOURCE_PACK_FILES : SHADER_PACK_FILES,
                    .item = item,
                    .work =
                        [content, folder, resource](json& checked) {
                            return json(resource ? content->toggle_resourcepack(folder, checked)
                                                 : content->toggle_shaderpack(folder, checked));
                        },
                    .failure_log = "Failed to toggle " + key + ": ",
                    .notice =
                        [this, config, name](const json& enabled) {
                            return _app.trans(
                                enabled.get<bool>() ? config->enabled_key : config->disabled_key,
                                {{"name", name}});
                        }});
}

// Pack deletion for both kinds: one confirmation, then a change under the rule of that kind.
void ModsManagerPage::_delete_pack(const std::string& key, const Item& item) {
    const ContentConfig* config = content_config(key);
    if (key != "resourcepacks" && key != "shaders") return;
    const std::string name = item_text(item, "filename");
    confirm_then(
        _app.trans(config->confirm_delete_key, {{"name", name}}), [this, key, item, name, config] {
            auto content = _app.content;
            const bool resource = key == "resourcepacks";
            // Chosen once the user has answered and not when the question was put, so a folder
            // recomputed in between is the one used.
            const auto folder = resource ? _resourcepacks_dir : _shaderpacks_dir;
            start_mutation({.key = key,
                            .kind = "mod_delete",
                            .rule = resource ? RESOURCE_PACK_FILES : SHADER_PACK_FILES,
                            .item = item,
                            .work =
                                [content, folder, resource](json& checked) {
                                    if (resource) {
                                        content->delete_resourcepack(folder, checked);
                                    } else {
                                        content->delete_shaderpack(folder, checked);
                                    }
                                    return json(true);
                                },
                            .failure_log = "Failed to delete " + key + ": ",
                            .notice =
                                [this, config, name](const json&) {
                                    return _app.trans(config->deleted_key, {{"name", name}});
                                }});
        });
}

// Marks the item as changing, redraws its list so the card comes out disabled, and then hands the
// change to a task. The path and key are copied first because the mutation is moved into that
// task.
void ModsManagerPage::start_mutation(Mutation mutation) {
    const std::string path = item_text(mutation.item, "path");
    const std::string key = mutation.key;
    // Must precede the rebuild, which asks item_changing for each card it makes.
    _changing.insert(path);
    if (auto* list = installed_list(key)) list->rebuild();
    ContentMutationScope scope = mutation_scope();
    auto started = _session_tasks->run(
        [this, mutation = std::move(mutation), scope = std::move(scope)]() mutable {
            return mutation_task(std::move(mutation), std::move(scope));
        });
    // If the session refuses the task, mutation_task never runs to remove the mark, so it is
    // removed here.
    if (!started) _changing.erase(path);
}

// Carries one change through: the work on a worker, then on the loop either a notice and a new
// scan, or a warning with the list as it was.
Task<> ModsManagerPage::mutation_task(Mutation mutation, ContentMutationScope scope) {
    std::optional<json> result;
    std::exception_ptr error;
    try {
        // The worker gets copies, because the path, the notice and the failure text are still
        // needed here afterwards.
        std::function<json()> work = [scope, mutation] {
            return run_content_mutation(scope, mutation.kind, mutation.rule, mutation.item,
                                        mutation.work);
        };
        result = co_await run_blocking(std::move(work));
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    // Taken away before either branch redraws the list; otherwise the new card would be built with
    // its buttons still disabled.
    _changing.erase(item_text(mutation.item, "path"));
    if (!error) {
        _app.feedback->info(mutation.notice(*result));
        // Forgotten before the new scan starts: if that scan is dropped, the next visit of the tab
        // finds the kind not loaded and scans again.
        _loaded_content_keys.erase(mutation.key);
        _rebuild_installed_content(mutation.key);
        co_return;
    }
    // After a failure nothing is scanned. The rows are only rebuilt, which gives the card its
    // buttons back.
    if (auto* list = installed_list(mutation.key)) list->rebuild();
    bool not_found = false;
    std::string text;
    try {
        // Handlers are tried in order, so the two not-found types stand before the general one and
        // can set the flag.
        std::rethrow_exception(error);
    } catch (const NotFoundError& e) {
        not_found = true;
        text = e.what();
    } catch (const FileNotFoundError& e) {
        not_found = true;
        text = e.what();
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "unknown error";
    }
    // Only the restore sets this field. A backup that is gone is an ordinary outcome, so it gets
    // its own warning and no error in the log.
    if (not_found && mutation.not_found_is_missing_backup) {
        _app.feedback->warning(_app.trans("backup_not_found"));
        co_return;
    }
    Logger::error(mutation.failure_log + text);
    _app.feedback->warning(_app.trans("error_with_text", {{"error", text}}));
}

// Embedded settings.

void ModsManagerPage::ensure_version_settings_page() {
    // The page is made on first need and then kept, so its state lasts across tab changes. Without
    // a build there is nothing to make, and callers must expect a null page.
    if (_version_settings_page || !_version) return;
    _version_settings_page = std::make_unique<VersionSettingsPage>(
        _app, _version->version_id(), true,
        [this](const std::shared_ptr<Version>& saved) { _after_embedded_version_save(saved); });
    // The record changes as the save begins: a scan begun before it answers for the old one.
    _version_settings_page->set_on_save_started([this] {
        _session_tasks->invalidate(std::string(INSTALLED_MODS_TASK_KEY));
        _is_loading = false;
        _loaded_content_keys.erase("mods");
    });
}

QWidget* ModsManagerPage::_build_version_settings_panel() {
    ensure_version_settings_page();
    // Without a build an empty widget stands in, since _update_tab_content needs a body to place.
    return _version_settings_page ? _version_settings_page->view() : new QWidget;
}

QWidget* ModsManagerPage::_build_version_diagnostics_panel() {
    ensure_version_settings_page();
    // One section for the page's life: a new one would take the same buttons away from it.
    // It scrolls in the tab's own room: eight buttons stand one under another in a narrow one.
    if (!_diagnostics_view && _version_settings_page) {
        _diagnostics_view = ListView({_version_settings_page->diagnostics_view()},
                                     {.spacing = 0,
                                      .padding = Insets::all(0),
                                      .key = "version_diagnostics_scroll",
                                      .expand = true});
    }
    return _diagnostics_view ? _diagnostics_view.data() : new QWidget;
}

// Takes over the saved record. Scans of the old one are dropped first, then the record, the
// generation, the folders and the texts follow in that order, each built from the one before.
void ModsManagerPage::_after_embedded_version_save(const std::shared_ptr<Version>& version) {
    _session_tasks->invalidate(std::string(INSTALLED_MODS_TASK_KEY));
    _is_loading = false;
    _loaded_content_keys.erase("mods");
    // A save may hand over no record. The old one then stays, and the raised generation still
    // marks earlier scans as out of date.
    if (version) _version = version;
    ++_version_generation;
    compute_directories();
    // Empties the footer as well, so the footer for the current tab has to be set after it.
    build_header();
    _set_footer_for_current_tab();
    _refresh_filters_info();
    // The header is drawn from its parameters only when the shell draws it: a rename shows now.
    _app.refresh_shell();
}

}  // namespace zv::ui
