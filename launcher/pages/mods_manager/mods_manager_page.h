#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QPointer>

#include "launcher/app.h"
#include "launcher/pages/mods_manager/content_mutation.h"
#include "launcher/pages/mods_manager/mods_manager_cards.h"
#include "launcher/ui/core/page_tasks.h"

class QLabel;
class QPushButton;

namespace zv {
class Version;
class VersionContentService;
}  // namespace zv

namespace zv::ui {

class BoxWidget;
class ContainerWidget;
class LazyListViewWidget;
class ModrinthSearchTab;
class ScreenshotsTab;
class TextFieldWidget;
class VersionDeletePanel;
class VersionSettingsPage;
class WorldBackupsTab;
struct ContentTabContext;
struct ModrinthContentContext;

// The content manager of one build: its mods, resource packs and shader packs with their
// changes, world backups, screenshots, the embedded build settings and diagnostics, deletion
// of the build, and a play button. Scans and changes run on workers as page tasks; a late
// result is dropped by its token, the build object and the tab pair. A new page is made for
// every visit. GUI thread only.
class ModsManagerPage : public ShellPage {
public:
    using Item = nlohmann::json;
    using Items = std::vector<Item>;
    using TabPair = std::pair<std::string, std::string>;

    struct TabSpec {
        std::string_view key;
        std::string_view label_key;
        std::string_view icon;
    };
    // The messages and looks of one content kind.
    struct ContentConfig {
        std::string_view key;
        std::string_view project_type;
        std::string_view empty_key;
        std::string_view empty_icon;
        std::string_view icon;
        std::string_view installing_key;
        std::string_view installed_key;
        std::string_view deleted_key;
        std::string_view confirm_delete_key;
        std::string_view enable_key;
        std::string_view disable_key;
        std::string_view enabled_key;
        std::string_view disabled_key;
        std::string_view search_key;
    };

    static const std::array<TabSpec, 8> CONTENT_TABS;
    static const std::array<TabSpec, 2> INNER_TABS;
    static const std::array<ContentConfig, 3> CONTENT_CONFIGS;
    static constexpr std::string_view INSTALLED_MODS_TASK_KEY = "installed-mods";
    // Pixels of rows built beyond each edge of a list.
    static constexpr int LIST_CACHE_EXTENT = 700;

    // The record of a kind, or null for a key that is not a content kind.
    static const ContentConfig* content_config(std::string_view key);

    ModsManagerPage(App& app, std::shared_ptr<Version> version);
    ~ModsManagerPage() override;

    QWidget* view() override;
    void after_show() override;
    void before_hide() override;
    std::string screen_name() const override { return "ModsManagerPage"; }

    // What tests and the tab bodies read.
    const std::shared_ptr<Version>& version() const { return _version; }
    bool mods_supported() const { return _mods_supported; }
    const std::string& current_content_key() const { return _current_content_key; }
    const std::string& current_inner_tab() const { return _current_inner_tab; }
    bool is_loading() const { return _is_loading; }
    bool is_loaded(const std::string& key) const { return _loaded_content_keys.count(key) > 0; }
    const Items& installed_items(const std::string& key) const;
    LazyListViewWidget* installed_list(const std::string& key) const;
    VersionSettingsPage* version_settings_page() const { return _version_settings_page.get(); }
    ModrinthSearchTab* modrinth_tab() const { return _modrinth_tab.get(); }
    std::vector<std::string> inner_tabs_for_current_content() const;

    void _switch_content_tab(const std::string& key);
    void _switch_inner_tab(const std::string& key);
    void _handle_play(bool allow_duplicate = false,
                      const std::optional<std::string>& profile_key = std::nullopt);
    // The embedded settings page saved the build.
    void _after_embedded_version_save(const std::shared_ptr<Version>& version);

private:
    // What a scan captured when it began; its result applies only while all still hold.
    struct ScanRecord {
        SessionTaskToken token;
        std::shared_ptr<Version> version;
        std::uint64_t version_generation = 0;
        std::string key;
        TabPair tabs;
        std::optional<std::filesystem::path> directory;
        std::optional<std::filesystem::path> mods_dir;
        bool mods_supported = false;
        // Mods: the list the folder is read again from, opening only the jars that changed.
        std::optional<Items> earlier;
    };
    struct ScanResult {
        Items items;
        std::set<std::string> with_backup;  // mod file names that have a backup copy
        std::size_t linked = 0;             // links the game loads that the list leaves out
    };
    // What a list shows in place of cards.
    enum class ListState { cards, loading, error };
    struct InstalledList {
        QPointer<LazyListViewWidget> view;
        ListState state = ListState::cards;
        std::string error_text;          // what the error row says
        std::size_t linked = 0;          // linked files the game loads, not listed
        std::vector<std::size_t> shown;  // indices of the items that pass the filter
    };
    // One change of one item, as its page task runs it.
    struct Mutation {
        std::string key;  // content kind
        std::string kind;
        ContentFolderRule rule;
        Item item;
        std::function<nlohmann::json(nlohmann::json&)> work;
        std::string failure_log;  // "Failed to toggle mod: "
        bool not_found_is_missing_backup = false;
        std::function<std::string(const nlohmann::json& result)> notice;
    };

    // Core (mods_manager_page.cpp).
    void build_header();
    void build_controls();
    QWidget* build_tab_bar() const;
    QWidget* build_inner_tab_row() const;
    void refresh_tab_bars();
    void _refresh_filters_info();
    void _refresh_search_label();
    void _reset_search_results(bool clear_query);
    void _update_search_pagination();
    void _set_footer_for_current_tab();
    void _update_tab_content();
    void detach_persistent_views();
    QWidget* installed_panel(const std::string& key);
    QWidget* modrinth_panel();
    QWidget* unavailable_view() const;
    bool _uses_inner_tabs() const;
    bool _inner_tab_available(const std::string& key) const;
    bool _content_supports_modrinth(const std::string& key) const;
    bool _is_modrinth_tab_active() const;
    void _normalize_inner_tab_for_content();
    std::string _get_loader_name() const;
    std::string selected_minecraft_version() const;
    void _ensure_tab_loaded(const std::string& key, bool update);
    void _rebuild_installed_content(const std::string& key, bool update = true);
    void _apply_installed_content(const std::string& key, Items items, bool update);
    void _render_installed_content(const std::string& key, bool update);
    void on_installed_search_change(const std::string& value);
    std::vector<std::size_t> _filtered_installed_items(const std::string& key) const;
    QWidget* installed_row(const std::string& key, int index);
    QWidget* placeholder_row(std::string_view icon, const std::string& text) const;
    QWidget* state_row(const std::string& key) const;
    void request_repaint();
    void refresh_linked_note();
    ContentTabContext tab_context();
    ModrinthContentContext _content_context(const std::string& key) const;
    void compute_directories();

    // Scans (mods_manager_installed.cpp).
    // What a scan of the kind works on, without a token.
    ScanRecord scan_record(const std::string& key) const;
    std::optional<ScanRecord> begin_scan(const std::string& key);
    bool scan_is_current(const ScanRecord& scan) const;
    // The kind's folder read on a worker, as a scan reads it.
    static ScanResult scan_on_worker(const std::shared_ptr<VersionContentService>& content,
                                     const ScanRecord& scan);
    Task<> load_installed_async(ScanRecord scan, bool update);
    // The scan's read on a worker, applied to the list and the result cards while the scan is
    // current; answers what was read, and raises the read's error after the list shows it.
    Task<ScanResult> read_installed_async(ScanRecord scan, bool update);
    void apply_scan_error(const ScanRecord& scan, std::exception_ptr error, bool update);
    void show_list_loading(const std::string& key, bool update);
    void _rebuild_installed_mods(bool update = true);
    void _cancel_installed_scans();
    // Scans a kind again inside the calling task, without the loading view (after an install).
    Task<> rescan_after_install(std::string key);
    // The kind's installed items as its folder holds them, for an install's plan, read on a
    // worker: the mods folder always (from the list, for the jars it holds unchanged), a pack
    // folder until a scan has filled its list. The read is a scan of the list: while it is
    // current, the list and the result cards follow what it found.
    Task<Items> installed_items_for_plan(std::string key);
    // The mods folder read again from the list, as the plan's read does, while no scan runs:
    // the result cards of a new search page show the folder as it is now.
    void read_installed_mods_again();
    QWidget* _create_installed_mod_card(const Item& item);
    QWidget* create_pack_card(const std::string& key, const Item& item);
    bool _has_backup(const Item& item) const;

    // Changes (mods_manager_installed.cpp).
    ContentMutationScope mutation_scope() const;
    void _toggle_mod(const Item& item);
    void _delete_mod(const Item& item);
    void _restore_mod_backup(const Item& item);
    void _toggle_pack(const std::string& key, const Item& item);
    void _delete_pack(const std::string& key, const Item& item);
    void confirm_then(const std::string& question, std::function<void()> go);
    void start_mutation(Mutation mutation);
    Task<> mutation_task(Mutation mutation, ContentMutationScope scope);
    bool item_changing(const Item& item) const;

    // Embedded settings (mods_manager_installed.cpp).
    void ensure_version_settings_page();
    QWidget* _build_version_settings_panel();
    QWidget* _build_version_diagnostics_panel();

    App& _app;
    std::unique_ptr<PageSessionTasks> _session_tasks;
    ModsManagerCards _cards;
    std::shared_ptr<Version> _version;
    // Counts embedded saves: the store may hand back the same object, so a scan that began
    // before a save is told apart by this as well.
    std::uint64_t _version_generation = 0;
    bool _mods_supported = false;
    std::optional<std::filesystem::path> _mods_dir;
    std::optional<std::filesystem::path> _resourcepacks_dir;
    std::optional<std::filesystem::path> _shaderpacks_dir;
    std::string _current_content_key = "mods";
    std::string _current_inner_tab = "installed";
    std::vector<ContentTabData> _content_tabs_data;
    std::map<std::string, Items> _installed_items;
    std::map<std::string, std::string> _installed_search_queries;
    std::set<std::string> _loaded_content_keys;
    std::set<std::string> _scanning;  // pack kinds whose scan runs
    std::map<std::string, InstalledList> _installed_containers;
    std::set<std::string> _with_backup;
    std::set<std::string> _changing;  // paths of items whose change runs
    bool _is_active = false;
    bool _is_loading = false;

    std::unique_ptr<VersionSettingsPage> _version_settings_page;
    QPointer<QWidget> _diagnostics_view;
    std::unique_ptr<WorldBackupsTab> _backups_tab;
    std::unique_ptr<ScreenshotsTab> _screenshots_tab;
    std::unique_ptr<VersionDeletePanel> _delete_panel;
    std::unique_ptr<ModrinthSearchTab> _modrinth_tab;

    QPointer<QPushButton> _play_button;
    QPointer<TextFieldWidget> _installed_search_input;
    QPointer<QWidget> _installed_search_bar;
    QPointer<QLabel> _linked_note;  // the shown kind's linked files, when it has any
    QPointer<ContainerWidget> _tab_buttons;
    // The tab the last built tab bar showed active; absent before the first.
    mutable std::optional<std::string> _tab_bar_active;
    QPointer<ContainerWidget> _inner_tab_buttons;
    QPointer<QWidget> _inner_row;
    QPointer<QLabel> _filter_info_label;
    QPointer<QWidget> _filter_info_container;
    QPointer<ContainerWidget> _tab_content;
    QPointer<QWidget> _root;
};

}  // namespace zv::ui
