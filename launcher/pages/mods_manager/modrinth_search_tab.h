#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>

#include "launcher/application/content/modrinth_mods_service.h"
#include "launcher/core/api/modrinth_catalog_service.h"
#include "launcher/pages/mods_manager/content_tab_context.h"
#include "launcher/ui/core/task.h"
#include "launcher/ui/patterns/search_pager.h"
#include "launcher/ui/theme/color.h"

class QTimer;
class QWidget;

namespace zv::ui {

class LazyListViewWidget;
class ModrinthDependencyDialog;
class TextFieldWidget;

// The snapshot of one content kind taken when a search or an install starts; the work uses it
// instead of the page's later state.
struct ModrinthContentContext {
    std::string key;           // "mods", "resourcepacks", "shaders"
    std::string project_type;  // "mod", "resourcepack", "shader"
    std::string installing_key;
    std::string installed_key;
    std::optional<std::filesystem::path> directory;
    std::string game_version;  // empty when the build has none
    std::optional<std::string> loader;
    std::vector<nlohmann::json> installed_items;
};

// What the Modrinth tab asks of its page beyond the common tab context.
struct ModrinthTabHooks {
    // The page shows a content kind's Modrinth inner tab.
    std::function<bool()> modrinth_tab_active;
    // The snapshot of the current content kind.
    std::function<ModrinthContentContext()> content_context;
    // The installed items of the current content kind, as the page holds them now.
    std::function<const std::vector<nlohmann::json>&()> installed_items;
    // Scans a kind's installed list again inside the calling task, applying the result as the
    // page's own scans do.
    std::function<Task<>(std::string key)> rescan_installed;
    // A kind's installed items as its folder holds them, awaited: what an install plans against.
    std::function<Task<std::vector<nlohmann::json>>(std::string key)> installed_items_for_plan;
    // Reads a kind's folder again as the plan does, when that is cheap, so that the cards of a
    // new result page show what it holds now; the result reaches them as a scan's does.
    std::function<void(const std::string& key)> read_installed_again;
};

// The Modrinth inner tab of the content manager: the search of the current content kind with
// a typing pause and paging, one card per hit with its installed state, and the install of a
// chosen project through its dependency plan. A result applies only while its token is the
// state's and the page is shown, so the latest request wins. UI loop only.
class ModrinthSearchTab {
public:
    using Item = nlohmann::json;
    using Items = std::vector<Item>;

    static constexpr int SEARCH_DEBOUNCE_MS = 350;
    static constexpr int RESULT_ROW_EXTENT = 104;

    ModrinthSearchTab(ContentTabContext context, ModrinthTabHooks hooks);
    ~ModrinthSearchTab();
    ModrinthSearchTab(const ModrinthSearchTab&) = delete;
    ModrinthSearchTab& operator=(const ModrinthSearchTab&) = delete;

    // The search row over the result list; built once, kept for the page's life.
    QWidget* view() const { return _panel; }
    // The paging row the page puts into the footer.
    QWidget* pagination_container() const { return _pager.container; }
    TextFieldWidget* search_input() const { return _search_input; }
    LazyListViewWidget* results() const { return _search_results_container; }
    // Whether the result list holds no row at all (never searched, or reset).
    bool results_empty() const;
    void set_hint(const std::string& hint);
    void focus_search();
    // Cancels the search, the pending pause and the open dialog: the page hides.
    void before_hide();

    const CatalogState& state() const { return _search_state; }
    bool content_installing() const { return _content_installing; }
    const Items& search_result_items() const { return _search_result_items; }

    void on_search_change(const std::string& value);
    void _search_mods();
    void _trigger_search_from_timer();
    void _go_previous_search_page();
    void _go_next_search_page();
    void _update_search_pagination();
    void _reset_search_results(bool clear_query);
    void _refresh_visible_modrinth_search_results();
    void _install_mod(const Item& hit);

    // The dependency dialog's two buttons.
    void _confirm_modrinth_dependency_plan(const ModrinthDependencyPlan& plan,
                                           const ModrinthContentContext& context,
                                           const std::vector<ModrinthInstallCandidate>& selected);
    void _close_modrinth_dependency_dialog();
    ModrinthDependencyDialog& dependency_dialog() { return *_dialog; }

    std::string _format_modrinth_dependency_issue(const ModrinthDependencyIssue& issue) const;
    // The project's page on the Modrinth web site: the type and the first identifier, each
    // one encoded path segment; absent without an identifier.
    std::optional<std::string> _modrinth_project_url(const Item& project) const;
    void _open_modrinth_project_page(const Item& project);
    void _open_modrinth_project_url(const std::string& link);
    QWidget* _modrinth_project_open_button(const std::optional<std::string>& link);

private:
    // What the result list shows in place of cards.
    enum class Rows { none, loading, cards, empty, error };

    void _load_search_page(std::int64_t offset);
    void _apply_search_results(std::uint64_t token, CatalogPage page);
    void _apply_search_error(std::uint64_t token, const std::string& error_text);
    void show_rows(Rows rows);
    QWidget* result_row(int index);
    QWidget* message_row(const std::string& text, const Color& color, const std::string& key);
    QWidget* _create_search_result_card(const Item& hit);
    bool _get_modrinth_install_state(const Item& hit) const;
    void set_installing(bool installing);

    void _schedule_modrinth_install(TaskFactory task);
    Task<> guarded_install(std::string failure_log, TaskFactory body);
    // `notice`: the "installing" text, shown once the plan is accepted and the install begins.
    Task<> _install_mod_async(Item hit, ModrinthContentContext context, std::string notice);
    Task<> _install_modrinth_plan_async(ModrinthDependencyPlan plan, ModrinthContentContext context,
                                        std::vector<ModrinthInstallCandidate> selected,
                                        std::string notice);
    Task<std::map<std::string, std::filesystem::path>> _install_modrinth_candidates_transaction(
        std::vector<ModrinthInstallCandidate> candidates, ModrinthContentContext context);
    void _warn_modrinth_plan_failure(const ModrinthDependencyPlan& plan);
    void request_repaint();

    ContentTabContext _context;
    ModrinthTabHooks _hooks;
    // What late results check: it goes with the tab.
    QObject _anchor;
    CatalogState _search_state;
    Items _search_result_items;
    Rows _rows = Rows::none;
    std::string _error_text;
    bool _content_installing = false;
    std::unique_ptr<QTimer> _search_timer;
    std::unique_ptr<ModrinthDependencyDialog> _dialog;

    QPointer<QWidget> _panel;
    QPointer<TextFieldWidget> _search_input;
    QPointer<LazyListViewWidget> _search_results_container;
    SearchPager _pager;
};

}  // namespace zv::ui
