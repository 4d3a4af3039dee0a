#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <QPointer>

#include <nlohmann/json_fwd.hpp>

#include "launcher/application/install/version_create_option.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/patterns/loader_build.h"

class QPushButton;
class QWidget;

namespace zv {
class VersionCreationCatalogService;
}

class QPushButton;

namespace zv::ui {

class Overlay;
class Page;

// The catalog's install question over `page`: the primary action, then "cancel". Enter presses
// the primary one and Escape cancels; both clicks run only while `guard` is alive.
struct CatalogInstallDialog {
    Overlay* dialog = nullptr;
    QPushButton* install = nullptr;
};
struct CatalogInstallDialogOptions {
    QWidget* title = nullptr;
    QWidget* content = nullptr;
    int width = 0;
    std::string install_text;
    std::string install_key;
    std::string cancel_text;
    std::string dialog_key;
    std::function<void()> on_install;
    std::function<void()> on_cancel;
};
CatalogInstallDialog show_catalog_install_dialog(Page& page, const PageGuard& guard,
                                                 CatalogInstallDialogOptions options);

class App;
class BoxWidget;
class LazyListViewWidget;

struct CatalogTab {
    std::string key;
    std::string label;  // shown as written
    std::string_view icon;
};

// The button at the right end of an option row, decided when the row is built.
struct CatalogRowAction {
    std::string text;
    std::string_view icon;
    bool enabled = true;
    // A click on the row (and the button) opens the option.
    bool opens = true;
};

// What differs between the screens that show the catalog.
struct VersionCatalogSetup {
    std::vector<CatalogTab> tabs;  // the first is active at the start
    // The log line of a failed load names this ("version create", "component install").
    std::string log_name = "version create";
    std::string subtitle_separator = " \u2022 ";
    std::string badge_slot_key = "version-create-badge-slot";
    // The option's picture and description (else the loader icon and two lines of text).
    bool rich_rows = true;
    std::function<CatalogRowAction(const VersionCreateOption&)> row_action;
    std::function<void(const VersionCreateOption&)> open;
    // Whether the catalog is on screen now; a finished load rebuilds it only then.
    std::function<bool()> showing;
    // The maker packs as options, run on a worker; only screens with the "didezuvivo" tab.
    std::function<std::vector<VersionCreateOption>()> maker_options;
    // A host that places the tab row and the rows itself (fresh_tab_bar, item_count,
    // build_item) rebuilds them through this; the catalog then keeps no controls of its own.
    std::function<void()> rebuild;
};

// The catalog rules a screen embeds: a tab row with one filter button, per-tab loads on
// workers guarded by a load generation, a per-screen cache of finished loads keyed by tab and
// filter state (failures are never cached, so a failed state is fetched again when it is shown
// again), rows built 80 at a time, badges and the loader-build choice per option. Late loads
// reach it only while `guard` is alive. GUI thread only.
class VersionCatalog {
public:
    static constexpr int OPTION_RENDER_LIMIT = 80;
    static constexpr int BADGE_COLUMN_WIDTH = 96;
    // (tab key, include snapshots, include unstable loader builds)
    using StateKey = std::tuple<std::string, bool, bool>;

    VersionCatalog(App& app, VersionCatalogSetup setup, PageGuard guard);
    ~VersionCatalog();
    VersionCatalog(const VersionCatalog&) = delete;
    VersionCatalog& operator=(const VersionCatalog&) = delete;

    // The screen places these two; the catalog keeps them filled (null for a host that
    // rebuilds its own controls).
    BoxWidget* tab_bar() const;
    LazyListViewWidget* list() const;
    // For such a host: a new tab row as the state reads now, and the list's items.
    QWidget* fresh_tab_bar();
    int item_count() const;
    QWidget* build_item(int index);

    void show_tab(const std::string& tab);
    void set_unstable_versions_enabled(bool enabled);
    // Rebuilds, loads the active tab, rebuilds again when its list came at once, repaints.
    void reload_active_tab();
    // True when the tab's list is bound at once; false when a load started or runs.
    bool load_tab(const std::string& tab);
    void load_more_options();
    // Drops every load in flight: their results are never applied.
    void drop_pending_loads() { ++_load_generation; }
    // Replaces the tab bar's buttons and the list's rows from the state; no repaint.
    void rebuild_content();

    const std::string& active_tab() const { return _active_tab; }
    bool include_unstable_versions() const { return _include_unstable_versions; }
    std::uint64_t load_generation() const { return _load_generation; }
    bool loading(const std::string& tab) const { return _loading_tabs.count(tab) > 0; }
    std::optional<std::string> failure(const std::string& tab) const;
    // The list bound to the tab, or null.
    const std::vector<VersionCreateOption>* options(const std::string& tab) const;
    bool cached(const StateKey& state) const { return _options_cache.count(state) > 0; }
    StateKey state_key(const std::string& tab) const;
    int visible_count(const StateKey& state) const;

    SelectedBuilds& selected_loader_builds() { return _selected_loader_builds; }
    const std::shared_ptr<VersionCreationCatalogService>& catalog() const { return _catalog; }
    // Loader name, game version and the selected build, joined by the screen's separator.
    std::string option_subtitle(const VersionCreateOption& option) const;
    // The tab icon of a loader id; VIDEOGAME_ASSET for one that is not a tab.
    static std::string_view tab_icon(std::string_view loader_id);

private:
    using Options = std::vector<VersionCreateOption>;

    void finish_load(const std::string& tab, const StateKey& state, std::uint64_t generation,
                     Outcome<Options>& outcome);
    bool has_tab(const std::string& tab) const;
    QWidget* state_row(const std::string& text, std::string_view icon, bool offers_retry);
    QWidget* load_more_row();
    QWidget* option_row(const VersionCreateOption& option);
    QWidget* visual(const VersionCreateOption& option);
    QWidget* badges(const VersionCreateOption& option);
    void retry_active_tab();
    void rebuild_tab_bar();
    QPushButton* tab_button(const CatalogTab& tab, bool active);
    QPushButton* filter_button();
    static void restyle_tab(QPushButton* button, const CatalogTab& tab, bool active);

    App& _app;
    VersionCatalogSetup _setup;
    PageGuard _guard;
    std::shared_ptr<VersionCreationCatalogService> _catalog;
    // Only this object holds it: a late load tests it before touching the catalog.
    std::shared_ptr<int> _life = std::make_shared<int>(0);

    std::string _active_tab;
    bool _include_unstable_versions = false;
    std::map<std::string, Options> _options_by_tab;
    std::map<std::string, StateKey> _loaded_state_by_tab;
    std::map<StateKey, Options> _options_cache;
    std::map<StateKey, int> _visible_options_by_state;
    std::uint64_t _load_generation = 0;
    std::set<std::string> _loading_tabs;
    std::map<std::string, std::string> _failed_tabs;
    SelectedBuilds _selected_loader_builds;
    std::optional<std::pair<std::string, bool>> _tab_bar_look;  // as the bar was last built

    QPointer<BoxWidget> _tab_bar;
    QPointer<BoxWidget> _tab_buttons;
    QPointer<QPushButton> _filter_button;
    QPointer<QWidget> _fresh_bar;  // the row fresh_tab_bar gave the host last
    QPointer<LazyListViewWidget> _list;
};

// The maker's pack list as options, in list order; entries that are not maps or name no pack
// are skipped.
std::vector<VersionCreateOption> maker_pack_options(const nlohmann::ordered_json& packs);

}  // namespace zv::ui
