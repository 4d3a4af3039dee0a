/*
 * Drives the modpack browser. Showing the page, submitting or pausing in the search field, and
 * paging all lead to load_page, which empties the list, takes a token from the catalog state,
 * shows the ring and sends the search to a worker. The answer comes back through apply_result or
 * apply_error, which drop it unless its token is current and the page active, then swap the ring
 * for the list or a message. The list builds its cards from _results by index, so that vector and
 * the list's item count have to change together. view() must run before there are widgets to fill,
 * and before_hide closes the tasks the loads depend on.
 */
#include "launcher/pages/modpacks/modpacks_page.h"

#include <algorithm>
#include <limits>

#include <QTimer>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/forms/form_section.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/modals/modpack_install_dialog.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/patterns/search_hit_card.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// The theme's page size, never fewer than the 20 results a Modrinth page holds by default.
int page_limit() { return std::max(current_theme()->modpacks_per_page(), 20); }

}  // namespace

// The app may have no page yet; _tasks then stays null and load_page stops before it starts a
// search. The footer is emptied here and gets its pager in view().
ModpacksPage::ModpacksPage(App& app) : _app(app), _catalog_state(page_limit()) {
    if (Page* page = app.page()) _tasks = std::make_unique<PageSessionTasks>(*page);
    HeaderParams header;
    header.title = app.trans("modpacks_title");
    if (app.header()) app.header()->set_params(std::move(header));
    if (app.footer()) app.footer()->set_params({});
}

// The timer's callback and a load's completion both hold `this`, so both sources are stopped
// before any member goes. A widget that has a parent is deleted by that parent under Qt's
// ownership rule; only those without one are deleted here, and a QPointer already turned null is
// skipped.
ModpacksPage::~ModpacksPage() {
    if (_tasks) _tasks->close();
    cancel_search_timer();
    _install_dialog.reset();
    if (_root && !_root->parent()) delete _root.data();
    if (_pager.container && !_pager.container->parent()) delete _pager.container.data();
}

// Builds the widgets once and hands back the same root for as long as it lives. The ring starts
// visible while the list and the message start hidden, which matches the load that after_show
// begins.
QWidget* ModpacksPage::view() {
    if (_root) return _root;
    auto theme = current_theme();
    SearchFieldParts search = build_search_field(
        _app.trans("search_modpacks"),
        {.value = _query,
         .on_submit = [this](const std::string& value) { on_search(value); },
         .on_change = [this](const std::string& value) { on_search_change(value); },
         .autofocus = true});
    _search_field = search.field;

    // The builder looks at _results when it is called, not when the list is made, so an index left
    // over from a longer result set has to yield null instead of reading past the end.
    _results_list = LazyListView({.item_builder = [this](int index) -> QWidget* {
                                      if (index < 0 || index >= static_cast<int>(_results.size()))
                                          return nullptr;
                                      return create_card(_results[index]);
                                  },
                                  .item_count = 0,
                                  .item_extent = ITEM_EXTENT,
                                  .cache_extent = CACHE_EXTENT,
                                  .spacing = 8,
                                  .padding = Insets{},
                                  .key = "modpack_results",
                                  .expand = true,
                                  .visible = false});
    _loading = Container(ProgressRing({.key = "modpacks_loading_ring"}),
                         {.alignment = Qt::AlignCenter, .key = "modpacks_loading", .expand = true});
    _message = Container(nullptr, {.alignment = Qt::AlignCenter,
                                   .key = "modpacks_message",
                                   .expand = true,
                                   .visible = false});
    BoxWidget* content = Column({_loading.data(), _results_list.data(), _message.data()},
                                {.spacing = 0,
                                 .horizontal_alignment = CrossAxisAlignment::stretch,
                                 .key = "modpacks_content",
                                 .expand = true});

    // The pager lives in the footer, outside the tree under _root, which is why the destructor
    // checks its parent separately.
    _pager = build_search_pager(
        _app, [this] { previous_page(); }, [this] { next_page(); });
    FooterParams footer;
    footer.center_control = _pager.container.data();
    if (_app.footer()) _app.footer()->set_params(std::move(footer));

    BoxWidget* body =
        Column({search.row, content},
               {.spacing = 8, .horizontal_alignment = CrossAxisAlignment::stretch, .expand = true});
    _root = Container(
        body,
        {.padding = theme->version_content_padding(), .key = "modpacks_page", .expand = true});
    refresh_pagination();
    return _root;
}

// The flag is raised before the load because answer_is_current rejects every answer while it is
// false.
void ModpacksPage::after_show() {
    _is_active = true;
    load_page(0);
}

// The flag falls first, so an answer or timer that still arrives finds the page inactive. The
// tasks are closed for good here: nothing in this class opens them again.
void ModpacksPage::before_hide() {
    _is_active = false;
    _catalog_state.cancel();
    cancel_search_timer();
    if (_tasks) _tasks->close();
    // A dialog of a page that is gone goes with it; an install it started carries on.
    if (_install_dialog) _install_dialog->close();
}

void ModpacksPage::request_repaint() {
    if (Page* page = _app.page()) page->update();
}

void ModpacksPage::cancel_search_timer() {
    if (!_search_timer) return;
    _search_timer->stop();
    _search_timer.reset();
}

// Loading.

void ModpacksPage::load_page(std::int64_t offset) {
    // Rows and count are emptied together, so the old page's cards cannot be asked for while the
    // new one loads.
    _results.clear();
    if (_results_list) _results_list->set_item_count(0);
    // The token ties the coming answer to this request. If the user searches "a" and then "ab",
    // the answer for "a" carries the older token and is dropped.
    const std::uint64_t token = _catalog_state.begin(_query, offset);
    show_loading();
    refresh_pagination();
    request_repaint();
    // Without tasks the ring stays up, as no answer will come to replace it.
    if (!_tasks) return;

    const PageGuard guard = _tasks->guard();
    // The worker's lambda captures its own query, offset and limit and not `this`, since the GUI
    // thread may change the page meanwhile. The 64-bit offset is capped to what an int holds:
    // 3000000000 becomes 2147483647. The second lambda, which does use the page, handles the
    // outcome.
    guard.run_blocking(
        [catalog = _app.catalog, query = _catalog_state.query(),
         start = static_cast<int>(
             std::min<std::int64_t>(_catalog_state.offset(), std::numeric_limits<int>::max())),
         limit = _catalog_state.limit()] {
            try {
                // Thrown inside the try, so a missing catalog is logged and reported just like a
                // failed request.
                if (!catalog) throw StateError("No Modrinth catalog.");
                return catalog->search_modpacks(query, start, limit);
            } catch (...) {
                Logger::error("Error loading modpacks: " +
                              exception_message(std::current_exception()));
                // Rethrown after logging so that the outcome is not ok and apply_error runs.
                throw;
            }
        },
        [this, token](Outcome<CatalogPage>& outcome) {
            if (outcome.ok()) {
                apply_result(token, std::move(outcome.value()));
            } else {
                apply_error(token);
            }
        });
}

// Both tests are needed: the token catches an answer overtaken by a newer load, the flag one that
// arrives after the page was hidden.
bool ModpacksPage::answer_is_current(std::uint64_t token) const {
    return _is_active && _catalog_state.is_current(token);
}

void ModpacksPage::apply_result(std::uint64_t token, CatalogPage page) {
    if (!answer_is_current(token)) return;
    // The state reads the page before the next line moves its items away.
    _catalog_state.apply(page);
    _results = std::move(page.items);
    if (_results.empty()) {
        show_message(_app.trans("no_modpacks_found"));
    } else {
        show_results();
    }
    refresh_pagination();
    request_repaint();
}

void ModpacksPage::apply_error(std::uint64_t token) {
    if (!answer_is_current(token)) return;
    // The state must leave loading on this path too, because previous_page and next_page do
    // nothing while it loads.
    _catalog_state.fail(true);
    _results.clear();
    if (_results_list) _results_list->set_item_count(0);
    // The text is the same as for an empty result; the error colour tells the two apart.
    show_message(_app.trans("no_modpacks_found"), current_theme()->error());
    refresh_pagination();
    request_repaint();
}

// The content area shows one of the ring, the list and a message.

void ModpacksPage::show_loading() {
    // view() creates the three content widgets together, so testing one stands for all. They are
    // null when a load starts before view() has run.
    if (!_loading) return;
    _results_list->hide();
    _message->hide();
    _loading->show();
}

void ModpacksPage::show_results() {
    if (!_results_list) return;
    _loading->hide();
    _message->hide();
    // The count comes from _results, so apply_result has to store the new items before it calls
    // this.
    _results_list->set_item_count(static_cast<int>(_results.size()));
    // Otherwise a new page could open at the scroll position of the previous one.
    _results_list->scroll_to_index(0);
    _results_list->show();
}

void ModpacksPage::show_message(const std::string& text, std::optional<Color> color) {
    if (!_message) return;
    auto theme = current_theme();
    _loading->hide();
    _results_list->hide();
    _message->set_content(Text(text, {.size = theme->text_size_sm(),
                                      .color = color.value_or(theme->text_secondary()),
                                      .text_align = Qt::AlignCenter,
                                      .key = "modpacks_message_text"}));
    _message->show();
}

// Called after each change of the catalog state (begin, apply, fail), so that the pager follows
// it.
void ModpacksPage::refresh_pagination() { _pager.refresh(_app, _catalog_state); }

// Searching and paging.

void ModpacksPage::on_search(const std::string& value) {
    // A timer still pending from the typing would load the same query a second time.
    cancel_search_timer();
    _query = trim_blanks(value);
    load_page(0);
}

void ModpacksPage::on_search_change(const std::string& value) {
    // The query is taken now; the load waits until the typing pauses.
    _query = trim_blanks(value);
    // Each change restarts the wait: edits at 0, 100 and 200 ms give a single load about 350 ms
    // after the last, near 550 ms.
    cancel_search_timer();
    _search_timer = std::make_unique<QTimer>();
    _search_timer->setSingleShot(true);
    _search_timer->setInterval(SEARCH_DEBOUNCE);
    // The timer is also the connection's context object, so destroying it in cancel_search_timer
    // removes the callback with it.
    QObject::connect(_search_timer.get(), &QTimer::timeout, _search_timer.get(), [this] {
        // Deleted later: this is its own signal.
        if (QTimer* fired = _search_timer.release()) fired->deleteLater();
        if (!_is_active) return;
        try {
            // An exception must not escape into Qt's event loop, which does not support one thrown
            // from a slot.
            load_page(0);
        } catch (const std::exception& e) {
            Logger::error("Error loading modpacks: " + exception_text(e));
        }
    });
    _search_timer->start();
}

// Clicks during a load are ignored, so quick clicking moves one page per answer and does not skip
// ahead.
void ModpacksPage::previous_page() {
    if (_catalog_state.loading() || !_catalog_state.has_previous()) return;
    load_page(_catalog_state.previous_offset());
}

void ModpacksPage::next_page() {
    if (_catalog_state.loading() || !_catalog_state.has_next()) return;
    load_page(_catalog_state.next_offset());
}

// Result cards.

QWidget* ModpacksPage::create_card(const Json& modpack) {
    auto theme = current_theme();
    // The click handlers hold their own copy of the hit, because load_page clears _results and a
    // reference into it would dangle.
    QPushButton* install = Button({.text = _app.trans("install"),
                                   .icon = std::string(icons::DOWNLOAD_ROUNDED),
                                   .on_click = [this, modpack] { open_install_dialog(modpack); },
                                   .key = "card_install",
                                   .height = theme->button_height()});
    QPushButton* site = Button({.text = _app.trans("open_on_site"),
                                .icon = std::string(icons::OPEN_IN_NEW_ROUNDED),
                                .variant = "outline",
                                .tone = "neutral",
                                .size = "sm",
                                .on_click = [this, modpack] { open_on_site(modpack); },
                                .key = "card_open_site",
                                .height = theme->button_height()});
    // Wide enough for the longer label in any language, so neither is cut.
    const int action_width = std::max({156, 4 * theme->button_height() + theme->padding_md(),
                                       install->sizeHint().width(), site->sizeHint().width()});
    // Both buttons take the largest of the four candidates. With a button height of 36 and a
    // padding of 16, the theme's share is 4 * 36 + 16 = 160, which beats the floor of 156 unless a
    // label needs more.
    install->setFixedWidth(action_width);
    site->setFixedWidth(action_width);
    BoxWidget* actions = Column({install, site}, {.spacing = 6,
                                                  .alignment = MainAxisAlignment::center,
                                                  .horizontal_alignment = CrossAxisAlignment::end,
                                                  .width = action_width});
    QWidget* card = search_hit_card(
        _app, modpack,
        {.placeholder_icon = icons::INVENTORY_2, .description_limit = DESCRIPTION_LIMIT}, actions);
    card->setObjectName("modpack_card");
    return card;
}

void ModpacksPage::open_install_dialog(const Json& modpack) {
    // The earlier dialog is closed here and destroyed by the assignment below, after its successor
    // has been made.
    if (_install_dialog) _install_dialog->close();
    const std::string title = hit_text(modpack, "title");
    _install_dialog = _app.modpack_install_modal(
        hit_text(modpack, "slug"), title.empty() ? std::nullopt : std::optional(title));
    _install_dialog->show();
}

std::optional<std::string> ModpacksPage::project_url(std::string_view site, const Json& modpack) {
    std::string identifier;
    // The first key with non-blank text wins: a slug of " " trims to nothing, so "project_id" is
    // tried next.
    for (const char* key : {"slug", "project_id", "id"}) {
        identifier = trim_blanks(hit_text(modpack, key));
        if (!identifier.empty()) break;
    }
    if (identifier.empty()) return std::nullopt;
    // Trailing slashes are dropped so that the joined address has exactly one before "modpack".
    std::string base = trim_blanks(site);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/modpack/" + ModrinthAPI::path_segment(identifier);
}

void ModpacksPage::open_on_site(const Json& modpack) {
    const std::optional<std::string> url = project_url(_app.endpoints.modrinth_site, modpack);
    // One callback serves the immediate refusal and the background answer, so both failures show
    // the same warning. The text is translated now and captured with the feedback service.
    auto told = [feedback = _app.feedback,
                 failed = _app.trans("modpack_open_failed")](bool opened) {
        if (!opened && feedback) feedback->warning(failed);
    };
    if (!url || !_app.auth) return told(false);
    // The opener's verdict is waited for off the loop; the answer needs nothing of this page.
    _app.auth->device_ui().open_url_in_background(*url, told);
}

}  // namespace zv::ui
