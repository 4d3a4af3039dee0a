#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <QPointer>

#include "launcher/app.h"
#include "launcher/core/api/modrinth_catalog_service.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/patterns/search_pager.h"
#include "launcher/ui/theme/color.h"

class QTimer;

namespace zv::ui {

class ContainerWidget;
class ModpackInstallModal;
class TextFieldWidget;

// The Modrinth modpack browser: a search field, one page of results at a time with paging in
// the footer, and on each result the install dialog and the project's page on the web site.
// Searches run on workers; an answer applies only while it is the latest request and the
// page is shown. A new page is made for every visit. GUI thread only.
class ModpacksPage : public ShellPage {
public:
    using Json = nlohmann::json;

    static constexpr int ITEM_EXTENT = 112;
    static constexpr int CACHE_EXTENT = 700;
    static constexpr std::chrono::milliseconds SEARCH_DEBOUNCE{350};
    static constexpr std::size_t DESCRIPTION_LIMIT = 160;

    explicit ModpacksPage(App& app);
    ~ModpacksPage() override;

    QWidget* view() override;
    void after_show() override;
    void before_hide() override;
    std::string screen_name() const override { return "ModpacksPage"; }

    QWidget* create_card(const Json& modpack);
    // The search field's submit and change handlers.
    void on_search(const std::string& value);
    void on_search_change(const std::string& value);
    void previous_page();
    void next_page();
    void open_install_dialog(const Json& modpack);
    void open_on_site(const Json& modpack);

    // The hit's page on the Modrinth web site at `site`: "/modpack/" and its slug, else its
    // project id, else its id, as one encoded path segment; absent when it has none.
    static std::optional<std::string> project_url(std::string_view site, const Json& modpack);

    // What tests read.
    const CatalogState& catalog_state() const { return _catalog_state; }
    const std::vector<Json>& results() const { return _results; }
    LazyListViewWidget* results_list() const { return _results_list; }
    ModpackInstallModal* install_dialog() const { return _install_dialog.get(); }
    bool search_pending() const { return _search_timer != nullptr; }

private:
    void load_page(std::int64_t offset);
    void apply_result(std::uint64_t token, CatalogPage page);
    void apply_error(std::uint64_t token);
    bool answer_is_current(std::uint64_t token) const;
    void show_loading();
    void show_results();
    void show_message(const std::string& text, std::optional<Color> color = std::nullopt);
    void refresh_pagination();
    void cancel_search_timer();
    void request_repaint();

    App& _app;
    std::unique_ptr<PageSessionTasks> _tasks;
    CatalogState _catalog_state;
    // The search text as last typed or submitted, trimmed: what the next load asks for.
    std::string _query;
    bool _is_active = false;
    std::unique_ptr<QTimer> _search_timer;
    std::vector<Json> _results;
    std::unique_ptr<ModpackInstallModal> _install_dialog;

    QPointer<QWidget> _root;
    QPointer<TextFieldWidget> _search_field;
    QPointer<LazyListViewWidget> _results_list;
    QPointer<QWidget> _loading;
    QPointer<ContainerWidget> _message;
    SearchPager _pager;
};

}  // namespace zv::ui
