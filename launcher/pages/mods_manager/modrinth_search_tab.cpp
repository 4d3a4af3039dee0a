/*
 * Searches Modrinth page by page and installs a chosen hit together with its dependencies. Each
 * search takes a token from _search_state and runs as a blocking task; its answer is applied only
 * while the token is current, and show_rows then sets what the lazy list builds through
 * result_row. An install runs as a guarded coroutine that builds a plan, shows the dialog if the
 * plan needs consent, runs the installer and rescans the installed content before the cards are
 * redrawn. _content_installing links these paths: it is set when an install is scheduled, refuses
 * a second one and disables the install buttons.
 */
#include "launcher/pages/mods_manager/modrinth_search_tab.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/app.h"
#include "launcher/application/content/modrinth_content_installer.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/domain/version.h"
#include "launcher/models/shown_error.h"
#include "launcher/pages/mods_manager/content_mutation.h"
#include "launcher/pages/mods_manager/content_tab_support.h"
#include "launcher/pages/mods_manager/modrinth_dependency_dialog.h"
#include "launcher/pages/mods_manager/mods_manager_cards.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/forms/form_section.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/patterns/search_pager.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace detail {

// The refusals of the installer as the user reads them, translated on the loop. Named
// outside the unit's private space: a coroutine frame holds one.
struct ModrinthInstallTexts {
    // One text for each refusal: this one for a missing directory or version, the next three for
    // the installer's busy, game-running and backup exceptions.
    std::string unavailable;
    std::string busy;
    std::string running;
    std::string backup;
};

}  // namespace detail

namespace {

using nlohmann::json;

// Gives the name used for a card's widget. The first non-empty field wins, so an empty project_id
// with slug "abc" gives "abc"; the title is the last resort.
std::string hit_key(const json& hit) {
    for (const char* key : {"project_id", "slug", "id"}) {
        std::string text = item_text(hit, key);
        if (!text.empty()) return text;
    }
    return item_text(hit, "title");
}

}  // namespace

// The dialog receives *this before construction has finished, which works because its constructor
// only stores the two references.
ModrinthSearchTab::ModrinthSearchTab(ContentTabContext context, ModrinthTabHooks hooks)
    : _context(std::move(context)),
      _hooks(std::move(hooks)),
      _search_state(current_theme()->modpacks_per_page()),
      _search_timer(std::make_unique<QTimer>()),
      _dialog(std::make_unique<ModrinthDependencyDialog>(*this, _context.app)) {
    App& app = _context.app;
    auto theme = current_theme();
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(SEARCH_DEBOUNCE_MS);
    // The timer is also the context object, so the connection ends with the timer, which this tab
    // owns.
    QObject::connect(_search_timer.get(), &QTimer::timeout, _search_timer.get(),
                     [this] { _trigger_search_from_timer(); });

    // Submitting searches at once, while typing goes through on_search_change and its delay.
    SearchFieldParts search = build_search_field(
        app.trans("search_mods"),
        {.value = _search_state.query(),
         .on_submit = [this](const std::string&) { _search_mods(); },
         .on_change = [this](const std::string& value) { on_search_change(value); }});
    _search_input = search.field;
    _search_input->setObjectName("modrinth_search_field");
    // The list asks for rows by index and result_row answers according to _rows, so the same list
    // shows the progress ring, messages and cards.
    _search_results_container =
        LazyListView({.item_builder = [this](int index) { return result_row(index); },
                      .item_count = 0,
                      .item_extent = RESULT_ROW_EXTENT,
                      .cache_extent = 700,
                      .spacing = 8,
                      .padding = Insets{},
                      .key = "search_results",
                      .expand = true});
    _panel = Column({search.row, _search_results_container},
                    {.spacing = 8,
                     .horizontal_alignment = CrossAxisAlignment::stretch,
                     .key = "modrinth_panel",
                     .expand = true});

    // The pager is built apart from _panel and is not a child of it, which is why the destructor
    // looks at both.
    _pager = build_search_pager(
        app, [this] { _go_previous_search_page(); }, [this] { _go_next_search_page(); });
}

ModrinthSearchTab::~ModrinthSearchTab() {
    // The dialog's handlers call into this tab, so it is closed while the members they use still
    // exist.
    _dialog->close();
    // The parts not on screen now belong to no widget tree: ours to free.
    for (QWidget* part : {_panel.data(), _pager.container.data()}) {
        // A part with a parent is left to that parent, and a null pointer means that the part is
        // already gone.
        if (part && !part->parent()) delete part;
    }
}

void ModrinthSearchTab::request_repaint() {
    if (_context.is_active()) _context.request_repaint();
}

// True only when no search is on show: the progress ring, the "no mods found" row and the error
// row all count as not empty.
bool ModrinthSearchTab::results_empty() const { return _rows == Rows::none; }

void ModrinthSearchTab::set_hint(const std::string& hint) {
    if (_search_input && _search_input->line_edit())
        _search_input->line_edit()->setPlaceholderText(QString::fromStdString(hint));
}

void ModrinthSearchTab::focus_search() {
    if (!_search_input) return;
    // After the loop has placed the panel: a hidden field does not take the focus.
    QPointer<QWidget> editor = _search_input->editor();
    // The search field is the timer's context, so the call is dropped if the field is destroyed
    // first; the editor has its own guard.
    QTimer::singleShot(0, _search_input.data(), [editor] {
        if (editor) editor->setFocus();
    });
}

// Ends what belongs to the visible tab: the search state, a pending delayed search and the dialog.
// An install that is running is left alone, and so is its flag.
void ModrinthSearchTab::before_hide() {
    _search_state.cancel();
    _search_timer->stop();
    _dialog->close();
}

// Searching.

void ModrinthSearchTab::on_search_change(const std::string& value) {
    // The text is remembered even while the tab is not active; only the delayed search is held
    // back.
    _search_state.set_query(value);
    if (!_hooks.modrinth_tab_active() || !_context.is_active()) return;
    // Starting a running timer restarts it, so a burst of typing leads to one search,
    // SEARCH_DEBOUNCE_MS after the last change.
    _search_timer->start();
}

// The conditions are tested again because the tab may have been left between the start of the
// timer and its end.
void ModrinthSearchTab::_trigger_search_from_timer() {
    if (_context.is_active() && _hooks.modrinth_tab_active()) _search_mods();
}

// Takes the text from the field itself and starts at offset 0, since a position within the old
// results means nothing for a new query.
void ModrinthSearchTab::_search_mods() {
    if (!_context.is_active()) return;
    _search_state.set_query(_search_input ? _search_input->value() : std::string());
    _load_search_page(0);
}

// Shared by new searches and the pager. It shows the progress ring first, then sends the request,
// and both outcomes come back with the token taken here.
void ModrinthSearchTab::_load_search_page(std::int64_t offset) {
    if (!_context.is_active()) return;
    const std::uint64_t token = _search_state.begin(_search_state.query(), offset);
    show_rows(Rows::loading);
    _update_search_pagination();
    request_repaint();

    const ModrinthContentContext context = _hooks.content_context();
    // A jar put in or taken out by hand since the list was read shows as it is now.
    if (_hooks.read_installed_again) _hooks.read_installed_again(context.key);
    // The worker gets shared pointers and plain copies and does not touch the tab; only the
    // completion handler below uses this.
    App& app = _context.app;
    std::shared_ptr<ModrinthCatalogService> catalog = app.catalog;
    std::shared_ptr<ModrinthModsService> mods = app.modrinth_mods;
    std::shared_ptr<Version> version = _context.version();
    const std::string query = _search_state.query();
    const auto page_offset = static_cast<int>(_search_state.offset());
    const int limit = _search_state.limit();
    auto work = [catalog, mods, version, query, page_offset, limit, type = context.project_type,
                 game_version = context.game_version] {
        try {
            // A missing service is thrown as an error, so it ends in the same error row as a
            // failed request.
            if (!catalog || !mods || !version) throw Error("Modrinth search is unavailable");
            // An empty game version is handed over as no value rather than as an empty string.
            const std::string facets = mods->build_search_facets(
                *version, type,
                game_version.empty() ? std::nullopt : std::optional<std::string>(game_version));
            return catalog->search_mods(query, facets, page_offset, limit);
        } catch (const std::exception& e) {
            // Logged here with the original text, then thrown again so that the outcome reaches
            // the completion handler as an error.
            Logger::error(std::string("Failed to search mods: ") + e.what());
            throw;
        }
    };
    _context.tasks.guard(std::nullopt, &_anchor)
        .run_blocking(std::move(work), [this, token](Outcome<CatalogPage>& outcome) {
            if (outcome.ok()) {
                _apply_search_results(token, std::move(outcome.value()));
            } else {
                _apply_search_error(token, shown_error(_context.app.translate(), outcome.error()));
            }
        });
}

// Drops an answer that comes too late. If a second search begins while the first is still out, the
// first answer carries the older token and must not overwrite the newer page.
void ModrinthSearchTab::_apply_search_results(std::uint64_t token, CatalogPage page) {
    if (!_search_state.is_current(token) || !_context.is_active()) return;
    // The state reads the page before its items are moved out in the next step; the other way
    // round it would see a page without items.
    _search_state.apply(page);
    // The list holds this page's rows only, whatever was drawn into it meanwhile.
    _search_result_items = std::move(page.items);
    // Must follow the assignment above, because show_rows takes the card count from
    // _search_result_items.
    show_rows(_search_result_items.empty() ? Rows::empty : Rows::cards);
    _update_search_pagination();
    request_repaint();
}

void ModrinthSearchTab::_apply_search_error(std::uint64_t token, const std::string& error_text) {
    if (!_search_state.is_current(token) || !_context.is_active()) return;
    _search_state.fail(true);
    // With the old hits gone, _refresh_visible_modrinth_search_results returns early and leaves
    // the error row alone.
    _search_result_items.clear();
    // Kept in a member, and set before show_rows, because result_row reads it when the list builds
    // the row.
    _error_text = _context.app.trans("error_with_text", {{"error", error_text}});
    show_rows(Rows::error);
    _update_search_pagination();
    request_repaint();
}

// Clicks during a load are ignored, so the new offset is worked out from a page that has arrived.
// The next-page method keeps the same rule.
void ModrinthSearchTab::_go_previous_search_page() {
    if (_search_state.loading() || !_search_state.has_previous()) return;
    _load_search_page(_search_state.previous_offset());
}

void ModrinthSearchTab::_go_next_search_page() {
    if (_search_state.loading() || !_search_state.has_next()) return;
    _load_search_page(_search_state.next_offset());
}

void ModrinthSearchTab::_update_search_pagination() {
    _pager.refresh(_context.app, _search_state, _hooks.modrinth_tab_active());
}

// Returns the list to its state before a search. With clear_query false the typed text stays.
// Unlike the apply methods, this one requests no repaint.
void ModrinthSearchTab::_reset_search_results(bool clear_query) {
    _search_state.cancel();
    _search_result_items.clear();
    if (clear_query) {
        _search_state.clear();
        if (_search_input) _search_input->set_value("");
    }
    show_rows(Rows::none);
    _update_search_pagination();
}

void ModrinthSearchTab::_refresh_visible_modrinth_search_results() {
    // While a page loads the list holds its ring; the arriving page draws the cards.
    if (_search_state.loading()) return;
    if (!_hooks.modrinth_tab_active() || !_search_results_container || _search_result_items.empty())
        return;
    // Rebuilding creates the cards anew, and each one looks up its installed state again; this is
    // how a finished install shows up on its card.
    _search_results_container->rebuild();
    _update_search_pagination();
    request_repaint();
}

// The result list.

void ModrinthSearchTab::show_rows(Rows rows) {
    // The mode is stored before the count changes, since result_row depends on it. Cards give one
    // row per hit, loading, empty and error give one row, and none gives zero: 20 hits make 20
    // rows, and a later error makes 1.
    _rows = rows;
    if (!_search_results_container) return;
    int count = 0;
    if (rows == Rows::cards) {
        count = static_cast<int>(_search_result_items.size());
    } else if (rows != Rows::none) {
        count = 1;
    }
    _search_results_container->set_item_count(count);
}

QWidget* ModrinthSearchTab::message_row(const std::string& text, const Color& color,
                                        const std::string& key) {
    auto theme = current_theme();
    QLabel* label = Text(text, {.color = color, .text_align = Qt::AlignCenter, .key = key});
    label->setWordWrap(true);
    return Container(label,
                     {.padding = Insets::all(theme->padding_md()), .alignment = Qt::AlignCenter});
}

// Builds one row on request. Outside the card mode the index is not looked at, because those modes
// have a single row or none.
QWidget* ModrinthSearchTab::result_row(int index) {
    auto theme = current_theme();
    switch (_rows) {
        case Rows::none:
            return nullptr;
        case Rows::loading:
            return Container(
                ProgressRing({.key = "search_loading"}),
                {.padding = Insets::all(theme->padding_md()), .alignment = Qt::AlignCenter});
        case Rows::empty:
            return message_row(_context.app.trans("no_mods_found"), theme->text_secondary(),
                               "search_empty");
        case Rows::error:
            return message_row(_error_text, theme->error(), "search_error");
        case Rows::cards:
            break;
    }
    // The negative test comes first because the cast to an unsigned type would turn -1 into a huge
    // number. An index beyond the current page yields no widget.
    if (index < 0 || static_cast<std::size_t>(index) >= _search_result_items.size()) return nullptr;
    return _create_search_result_card(_search_result_items[static_cast<std::size_t>(index)]);
}

// Worked out afresh from the current installed list on each call, so nothing has to be invalidated
// after an install. Without the service a hit counts as not installed.
bool ModrinthSearchTab::_get_modrinth_install_state(const Item& hit) const {
    const auto& mods = _context.app.modrinth_mods;
    return mods && mods->match_installed(_hooks.installed_items(), hit).owned();
}

// Both handlers copy the hit, because _search_result_items is replaced by the next page and a
// reference into it would dangle.
QWidget* ModrinthSearchTab::_create_search_result_card(const Item& hit) {
    ModsManagerCards cards(_context.app);
    // Installed items carry no update flag, so a hit never offers an update.
    QWidget* card = cards.search_result_card(
        hit, _get_modrinth_install_state(hit), false, [this, hit] { _install_mod(hit); },
        [this, hit] { _open_modrinth_project_page(hit); });
    card->setObjectName(QString::fromStdString("search_card." + hit_key(hit)));
    // The only sign of a long download: no second install can be started meanwhile.
    if (_content_installing) {
        // The button is looked up by its object name; a card without one is left as it is.
        if (auto* install = card->findChild<QPushButton*>("card_install"))
            install->setEnabled(false);
    }
    return card;
}

// A call that changes nothing returns early and so saves a rebuild. That happens after the dialog
// path, which clears the flag before guarded_install clears it again. Only cards have install
// buttons, so other modes are not redrawn.
void ModrinthSearchTab::set_installing(bool installing) {
    if (_content_installing == installing) return;
    _content_installing = installing;
    if (_rows == Rows::cards && _search_results_container) _search_results_container->rebuild();
}

// Installing.

void ModrinthSearchTab::_install_mod(const Item& hit) {
    App& app = _context.app;
    // Two gates: this tab's own flag and the busy state of the app's feedback service. Either one
    // refuses the click with a notice.
    if (_content_installing || app.feedback->is_busy()) {
        app.feedback->info(app.trans("installation_already_running"));
        return;
    }
    // Taken at the click and carried through the whole install, so a later change of the hook's
    // answer does not redirect it.
    ModrinthContentContext context = _hooks.content_context();
    const std::string name =
        hit.contains("title") ? item_text(hit, "title") : app.trans("content_unnamed");
    std::string notice = app.trans(context.installing_key, {{"name", name}});
    // Neither lambda is a coroutine itself. Each returns the task of a member coroutine that takes
    // its arguments by value, so no coroutine frame refers to a lambda's captures.
    _schedule_modrinth_install(
        [this, hit, context = std::move(context), notice = std::move(notice)] {
            return guarded_install("Failed to install mod: ", [this, hit, context, notice] {
                return _install_mod_async(hit, context, notice);
            });
        });
}

// Sets the flag before the task is handed over, so a second click is refused from then on. The
// flag is taken back if the task is not accepted or if handing it over throws; in the second case
// the user is warned and the exception goes on to the caller.
void ModrinthSearchTab::_schedule_modrinth_install(TaskFactory task) {
    App& app = _context.app;
    set_installing(true);
    try {
        if (!_context.tasks.run(std::move(task))) set_installing(false);
    } catch (...) {
        set_installing(false);
        app.feedback->warning(app.trans("installation_failed"));
        throw;
    }
}

// The common frame around both install paths: it awaits the body, logs and shows a failure, and
// clears the flag. The body is a by-value parameter, so it stays alive in this frame while its
// task is suspended. Cancellation passes through without touching the tab.
Task<> ModrinthSearchTab::guarded_install(std::string failure_log, TaskFactory body) {
    try {
        co_await body();
    } catch (const TaskCancelled&) {
        // The page has gone: nothing of it is touched.
        throw;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        Logger::error(failure_log + exception_message(error));
        Logger::error(exception_text(error));
        _context.app.feedback->warning(
            _context.app.trans("error_with_text", {{"error", exception_message(error)}}));
    }
    // Reached after success and after a reported failure alike, so an error does not leave the
    // install buttons disabled.
    set_installing(false);
}

// Goes from a hit to a plan and then takes one of three ways: warn when there is no main
// candidate, ask through the dialog, or install directly. The parameters are values because the
// coroutine suspends and the caller's objects may be gone when it resumes.
Task<> ModrinthSearchTab::_install_mod_async(Item hit, ModrinthContentContext context,
                                             std::string notice) {
    App& app = _context.app;
    // An expected condition: it warns and ends normally, so guarded_install logs no failure for
    // it.
    if (!context.directory) {
        app.feedback->warning(app.trans("content_directory_unavailable"));
        co_return;
    }
    std::shared_ptr<ModrinthModsService> mods = app.modrinth_mods;
    std::shared_ptr<Version> version = _context.version();
    if (!mods || !version) throw Error("Modrinth planning is unavailable");
    // The tab may open before the kind's scan ended: the plan waits for the list.
    if (_hooks.installed_items_for_plan)
        context.installed_items = co_await _hooks.installed_items_for_plan(context.key);
    // The planner works on copies, including the installed list just awaited, so later changes in
    // the tab do not reach a plan being built.
    std::function<ModrinthDependencyPlan()> plan_work = [mods, version, hit, context] {
        return mods->build_dependency_plan(hit, *version, context.project_type,
                                           context.game_version.empty()
                                               ? std::nullopt
                                               : std::optional<std::string>(context.game_version),
                                           context.installed_items);
    };
    ModrinthDependencyPlan plan = co_await run_blocking(std::move(plan_work));
    if (!plan.main) {
        _warn_modrinth_plan_failure(plan);
        co_return;
    }
    if (plan.requires_confirmation()) {
        // The open dialog is no install: a new one starts from its button.
        set_installing(false);
        // The dialog copies both arguments into its Install handler, so these locals may end here.
        // The install goes on through _confirm_modrinth_dependency_plan.
        _dialog->_show_modrinth_dependency_plan_dialog(plan, context);
        co_return;
    }
    // No dialog was shown on this path, so no optional project can have been ticked.
    std::vector<ModrinthInstallCandidate> no_optional;
    co_await _install_modrinth_plan_async(std::move(plan), std::move(context),
                                          std::move(no_optional), std::move(notice));
}

// Both ways meet here: the direct one with an empty selection and the confirmed one with the
// ticked candidates.
Task<> ModrinthSearchTab::_install_modrinth_plan_async(
    ModrinthDependencyPlan plan, ModrinthContentContext context,
    std::vector<ModrinthInstallCandidate> selected, std::string notice) {
    App& app = _context.app;
    // The main candidate is tested as well because its version and title are used below without
    // another check.
    if (!plan.can_install() || !plan.main) {
        _warn_modrinth_plan_failure(plan);
        co_return;
    }
    // Only now does anything get installed: not while the plan is asked about or refused.
    app.feedback->info(notice);
    Logger::info("Installing Modrinth " + context.project_type +
                 " version: " + plan.main->version_number() + " for MC " + context.game_version +
                 " " + context.loader.value_or(""));
    // This is where the ticked optional candidates join the plan's own; the resulting list is what
    // the installer receives.
    std::vector<ModrinthInstallCandidate> candidates = plan.install_order_with_optional(selected);
    // The context is copied, not moved, since its installed_key and key are needed afterwards. If
    // this throws, the success notice and the rescan are skipped and guarded_install reports the
    // error.
    co_await _install_modrinth_candidates_transaction(std::move(candidates), context);
    app.feedback->info(app.trans(context.installed_key, {{"name", plan.main->title()}}));
    // The rescan is awaited before the redraw because the cards compare their hits with the
    // installed list; drawn earlier, the new project could still look uninstalled.
    co_await _hooks.rescan_installed(context.key);
    _refresh_visible_modrinth_search_results();
}

// Runs the installer as a blocking task and returns its map. All texts are translated before that,
// so the worker needs neither the tab nor the translator.
Task<std::map<std::string, std::filesystem::path>>
ModrinthSearchTab::_install_modrinth_candidates_transaction(
    std::vector<ModrinthInstallCandidate> candidates, ModrinthContentContext context) {
    App& app = _context.app;
    std::shared_ptr<Version> version = _context.version();
    // Without a version the name is empty, but it is then not shown: the worker stops with the
    // "unavailable" text before the installer can raise a refusal that uses the name.
    const std::string name = version ? build_label(*version) : std::string();
    detail::ModrinthInstallTexts texts{app.trans("content_directory_unavailable"),
                                       app.trans("instance_operation_busy", {{"version", name}}),
                                       app.trans("instance_game_running", {{"version", name}}),
                                       app.trans("backup_failed")};
    // Each run gets its own installer, which the worker's copy of the shared pointer keeps alive
    // until the work has ended.
    auto installer = std::make_shared<ModrinthContentInstaller>(app.content, app.modrinth_mods,
                                                                app.instance_operations, app.http);
    std::function<std::map<std::string, std::filesystem::path>()> work =
        [installer, version, candidates, context, texts] {
            // Tested inside the work, so the refusal comes out of the co_await like the
            // installer's own errors and is shown in the same way.
            if (!context.directory || !version) throw NotFoundError(texts.unavailable);
            try {
                // Three known refusals are exchanged for their translated texts; other exceptions
                // pass through with their own message.
                return installer->install(*version, candidates, context.key, *context.directory);
            } catch (const ModrinthContentInstallBusy&) {
                throw Error(texts.busy);
            } catch (const ModrinthContentGameRunning&) {
                throw Error(texts.running);
            } catch (const ModrinthContentBackupError&) {
                throw Error(texts.backup);
            }
        };
    co_return co_await run_blocking(std::move(work));
}

// The Install button of the dialog ends up here. The plan is used as it was shown and is not built
// again.
void ModrinthSearchTab::_confirm_modrinth_dependency_plan(
    const ModrinthDependencyPlan& plan, const ModrinthContentContext& context,
    const std::vector<ModrinthInstallCandidate>& selected) {
    App& app = _context.app;
    // The references may belong to the button handler inside this very dialog. They stay valid
    // after the call because close() defers the deletion.
    _close_modrinth_dependency_dialog();
    // Tested again because the flag was cleared when the dialog opened, so another install may
    // have started while it was on screen.
    if (_content_installing || app.feedback->is_busy()) {
        app.feedback->info(app.trans("installation_already_running"));
        return;
    }
    if (!plan.can_install()) {
        _warn_modrinth_plan_failure(plan);
        return;
    }
    const std::string name = plan.main ? plan.main->title() : app.trans("modrinth_content_tab");
    // Plan, context and selection are copied into the task, since the references hold only for
    // this call while the install runs on after it.
    _schedule_modrinth_install([this, plan, context, selected,
                                notice = app.trans("installing_modrinth_dependencies",
                                                   {{"name", name}})] {
        return guarded_install("Failed to install Modrinth dependency plan: ", [this, plan, context,
                                                                                selected, notice] {
            return _install_modrinth_plan_async(plan, context, selected, notice);
        });
    });
}

void ModrinthSearchTab::_close_modrinth_dependency_dialog() {
    if (_dialog->close()) _context.request_repaint();
}

// Shows only the first blocking issue; a plan that failed without one gets the general failure
// text.
void ModrinthSearchTab::_warn_modrinth_plan_failure(const ModrinthDependencyPlan& plan) {
    App& app = _context.app;
    app.feedback->warning(plan.blocking_issues.empty()
                              ? app.trans("installation_failed")
                              : _format_modrinth_dependency_issue(plan.blocking_issues.front()));
}

// The order of the tests decides the wording. "required_file_only" and "incompatible_installed"
// are translated even if the issue has a message. For other codes the message comes first, unless
// it is empty or merely repeats the code: with code and message both "dependency_no_file" the
// translated text is used. An unknown code without a message gets the general resolution text.
std::string ModrinthSearchTab::_format_modrinth_dependency_issue(
    const ModrinthDependencyIssue& issue) const {
    App& app = _context.app;
    std::string name = issue.display_name();
    if (name.empty()) name = app.trans("unknown");
    const std::string& code = issue.code;
    if (code == "required_file_only") {
        // A missing file name and an empty one are treated alike, and both read "unknown".
        const std::string file = issue.file_name.value_or("");
        return app.trans("modrinth_dependency_file_only_issue",
                         {{"file", file.empty() ? app.trans("unknown") : file}});
    }
    if (code == "incompatible_installed")
        return app.trans("modrinth_dependency_incompatible_issue", {{"name", name}});
    // The planner's own English text, where it gave one.
    if (!issue.message.empty() && issue.message != code) return issue.message;
    if (code == "dependency_incompatible")
        return app.trans("modrinth_dependency_incompatible_build_issue", {{"name", name}});
    if (code == "dependency_project_mismatch")
        return app.trans("modrinth_dependency_project_mismatch_issue", {{"name", name}});
    if (code == "dependency_no_file")
        return app.trans("modrinth_dependency_no_file_issue", {{"name", name}});
    return app.trans("modrinth_dependency_resolution_failed", {{"name", name}});
}

// Project pages.

std::optional<std::string> ModrinthSearchTab::_modrinth_project_url(const Item& project) const {
    // The slug is preferred here, unlike in hit_key, which starts with project_id. Fields are
    // trimmed, so a blank slug falls through to the next one. With slug " abc " and no type in the
    // project or the context, the path ends in "/mod/abc"; with no identifier there is no link.
    std::string identifier;
    for (const char* key : {"slug", "project_id", "id"}) {
        identifier = trim_blanks(item_text(project, key));
        if (!identifier.empty()) break;
    }
    if (identifier.empty()) return std::nullopt;
    std::string type = trim_blanks(item_text(project, "project_type"));
    if (type.empty()) type = _hooks.content_context().project_type;
    if (type.empty()) type = "mod";
    // Type and identifier go through path_segment one by one, so the slashes that join them are
    // left as they are.
    return _context.app.endpoints.modrinth_site + "/" + ModrinthAPI::path_segment(type) + "/" +
           ModrinthAPI::path_segment(identifier);
}

void ModrinthSearchTab::_open_modrinth_project_page(const Item& project) {
    const std::optional<std::string> link = _modrinth_project_url(project);
    if (!link) {
        _context.app.feedback->warning(_context.app.trans("modrinth_dependency_open_failed"));
        return;
    }
    _open_modrinth_project_url(*link);
}

void ModrinthSearchTab::_open_modrinth_project_url(const std::string& link) {
    App& app = _context.app;
    // Holds the feedback service and the text by value instead of this, because the background
    // opener may report after the tab has gone.
    auto told = [feedback = app.feedback,
                 failed = app.trans("modrinth_dependency_open_failed")](bool opened) {
        if (!opened && feedback) feedback->warning(failed);
    };
    // The opener's verdict is waited for off the loop; it falls back to the page by itself.
    if (app.auth) return app.auth->device_ui().open_url_in_background(link, told);
    // Without the auth service the page opens the link directly and the result is reported at
    // once; having no page counts as a failure.
    Page* page = app.page();
    told(page && page->launch_url(link));
}

// Gives the second part of a dialog row. Button and placeholder use the same side length, taken
// from the theme's small button height.
QWidget* ModrinthSearchTab::_modrinth_project_open_button(const std::optional<std::string>& link) {
    auto theme = current_theme();
    const int side = theme->button_height_for_size("sm");
    if (!link) {
        // Holds the button's place, so the rows of a section stay aligned.
        auto* box = new QWidget;
        box->setObjectName("modrinth_link_placeholder");
        box->setFixedSize(side, side);
        return box;
    }
    // The handler takes its own copy of the link, so it does not depend on the candidate or issue
    // that the row was built from.
    QToolButton* button =
        IconButton({.icon = std::string(icons::OPEN_IN_NEW_ROUNDED),
                    .icon_size = theme->icon_size_sm(),
                    .on_click = [this, link = *link] { _open_modrinth_project_url(link); },
                    .key = "modrinth_link",
                    .tooltip = _context.app.trans("modrinth_dependency_open")});
    button->setFixedSize(side, side);
    return button;
}

}  // namespace zv::ui
