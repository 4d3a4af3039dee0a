/*
 * Runs the option catalogue for creating a version: a row of tabs, a filter for unstable versions,
 * and a lazily built list for the selected tab. Choosing a tab, flipping the filter or retrying
 * goes through load_tab, which binds options from a cache or starts a fetch whose result
 * finish_load stores and redraws. Results and list lengths are kept per tab and filter flags, and
 * a generation counter drops fetches begun before a filter change. The tab state is read again
 * whenever rows are counted or built, so both steps must check it in the same order. With a
 * rebuild callback the host does the drawing instead.
 */
#include "launcher/pages/version_create/version_catalog.h"

#include <algorithm>

#include <QPainter>
#include <QTextLayout>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/app.h"
#include "launcher/application/install/version_creation_catalog_service.h"
#include "launcher/core/api/didezuvivo_catalog_service.h"
#include "launcher/core/loaders/loader_services.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace catalog_rows {

using Json = nlohmann::ordered_json;
using Catalog = VersionCreationCatalogService;

// Material amber 500 and deep orange 400.
constexpr std::string_view SNAPSHOT_COLOR = "#FFC107";
constexpr std::string_view UNSTABLE_COLOR = "#FF7043";

// A text of at most `lines` wrapped lines, the last cut with an ellipsis.
class ClampedLabel : public QLabel {
public:
    // Plain text keeps a description with markup in it from being rendered as rich text. The
    // ignored horizontal policy stops a long text from widening its row, and height-for-width
    // makes the layout ask for the height once the width is known.
    ClampedLabel(const QString& text, int lines) : QLabel(text), _lines(lines) {
        setTextFormat(Qt::PlainText);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setProperty("elided", true);
    }
    bool hasHeightForWidth() const override { return true; }
    // Must agree with paintEvent, which moves down by the same line spacing. With two lines
    // allowed and a spacing of 15, a text that wraps to three lines gets 30 pixels and a one-line
    // text gets 15.
    int heightForWidth(int width) const override {
        return fontMetrics().lineSpacing() * shown_lines(width);
    }
    QSize sizeHint() const override {
        return QSize(QLabel::sizeHint().width(), heightForWidth(contentsRect().width()));
    }
    // A zero minimum width lets the layout squeeze the label below its text width; one line of
    // height always remains.
    QSize minimumSizeHint() const override { return QSize(0, fontMetrics().lineSpacing()); }

protected:
    // Replaces QLabel's own painting, which cannot wrap and elide together. It wraps with the same
    // text, font and line limit as shown_lines, so the painted lines fit the height that was
    // reported.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect room = contentsRect();
        const QFontMetrics metrics = fontMetrics();
        QTextLayout layout(text(), font());
        layout.beginLayout();
        int y = 0;
        for (int line = 0; line < _lines; ++line) {
            // The layout gives an invalid line once the text is used up. A line's length is known
            // only after its width is set, so setLineWidth must come before textLength is read.
            QTextLine text_line = layout.createLine();
            if (!text_line.isValid()) break;
            text_line.setLineWidth(room.width());
            const QString part = text().mid(text_line.textStart());
            // On the last allowed line, everything left of the text is elided, not just the part
            // that wrapped there, because that part fits the width and would get no ellipsis. With
            // two lines and 100 characters, if the second line covers 40 to 77, its end of 78 is
            // below 100, so characters 40 to 99 go to elidedText. Simplifying first turns line
            // breaks in the remainder into spaces.
            if (line == _lines - 1 &&
                text_line.textStart() + text_line.textLength() < text().size()) {
                painter.drawText(
                    QPoint(room.left(), room.top() + y + metrics.ascent()),
                    metrics.elidedText(part.simplified(), Qt::ElideRight, room.width()));
                break;
            }
            painter.drawText(QPoint(room.left(), room.top() + y + metrics.ascent()),
                             part.left(text_line.textLength()));
            y += metrics.lineSpacing();
        }
        layout.endLayout();
    }

private:
    // Lays the text out without painting and stops at the limit, so a long text costs no more than
    // _lines lines. The result is at least 1, also for a width of zero or less, so the label never
    // reports a height of zero.
    int shown_lines(int width) const {
        if (width <= 0) return 1;
        QTextLayout layout(text(), font());
        layout.beginLayout();
        int count = 0;
        while (count < _lines) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        return std::max(count, 1);
    }

    int _lines;
};

// The first member of `map` that is a non-blank text, trimmed.
std::string first_text(const Json* map, std::initializer_list<const char*> names) {
    // A null map is allowed: callers pass null for a pack that has no client object. Members that
    // are missing, not strings or blank are passed over, so {"title": "  ", "name": " Sky "}
    // searched for title and then name gives "Sky".
    if (!map || !map->is_object()) return {};
    for (const char* name : names) {
        auto it = map->find(name);
        if (it == map->end() || !it->is_string()) continue;
        std::string text = trim_blanks(it->get<std::string>());
        if (!text.empty()) return text;
    }
    return {};
}

// The first non-blank of (map, member) pairs, in order.
std::string first_of(std::initializer_list<std::pair<const Json*, const char*>> places) {
    // Each pair is looked up on its own, so one search can move between the pack and its client
    // part in any order of preference. A pair with a null map gives an empty text and the next one
    // is tried.
    for (const auto& [map, name] : places) {
        std::string text = first_text(map, {name});
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace catalog_rows

// Turns the pack list into options in the same order. Entries that are not objects or have no id
// are dropped, so the result can be shorter than the input, and input that is not an array gives
// an empty list.
std::vector<VersionCreateOption> maker_pack_options(const catalog_rows::Json& packs) {
    std::vector<VersionCreateOption> options;
    if (!packs.is_array()) return options;
    for (const catalog_rows::Json& pack : packs) {
        if (!pack.is_object()) continue;
        const std::string id = DidezUvivoCatalogService::pack_id(pack);
        if (id.empty()) continue;
        // Stays null when "client" is missing or is not an object; the lookups below accept that
        // and fall through to the pack's own members.
        const catalog_rows::Json* client = nullptr;
        if (auto it = pack.find("client"); it != pack.end() && it->is_object()) client = &*it;
        VersionCreateOption option{.id = id,
                                   .loader_id = "didezuvivo",
                                   .loader_version = std::nullopt,
                                   .loader_versions = {}};
        option.name = catalog_rows::first_of({{&pack, "title"}, {client, "name"}, {&pack, "name"}});
        // The id was checked above, so the row's title is never empty.
        if (option.name.empty()) option.name = id;
        option.minecraft_version =
            catalog_rows::first_of({{client, "minecraft_version"}, {&pack, "minecraft_version"}});
        option.loader_name = "DidezUvivo";
        option.description = DidezUvivoCatalogService::pack_description(pack);
        std::string image = catalog_rows::first_text(&pack, {"image"});
        if (image.empty()) image = catalog_rows::first_text(client, {"image"});
        if (!image.empty()) option.image = image;
        const std::string loader = catalog_rows::first_of(
            {{client, "loader_id"}, {client, "loader"}, {&pack, "loader_id"}});
        const std::string build =
            catalog_rows::first_of({{client, "loader_version"}, {&pack, "loader_version"}});
        // Trimming removes the joining space when one side is missing: "fabric" with no build
        // gives "fabric", and no loader with "0.15" gives "0.15". When both are missing the text
        // is empty and loader_version stays unset, which leaves the build out of the subtitle.
        std::string shown = trim_blanks(loader + " " + build);
        if (!shown.empty()) option.loader_version = shown;
        // The option keeps its own copy of the pack, so it does not depend on the input list.
        // Copies of the option, in the cache and in row click handlers, share this one constant
        // object. The conversion to plain json gives up the source order of the members.
        option.pack = std::make_shared<const nlohmann::json>(nlohmann::json(pack));
        options.push_back(std::move(option));
    }
    return options;
}

// The first tab becomes the active one but nothing is fetched yet. Because show_tab returns at
// once for the tab that is already active, reload_active_tab is the call that loads it; until then
// the list shows its loading row.
VersionCatalog::VersionCatalog(App& app, VersionCatalogSetup setup, PageGuard guard)
    : _app(app), _setup(std::move(setup)), _guard(std::move(guard)) {
    // Shared because each fetch holds its own reference and can still be running after this object
    // is gone.
    _catalog = std::make_shared<catalog_rows::Catalog>(app.loader_services()->session);
    if (!_setup.tabs.empty()) _active_tab = _setup.tabs.front().key;
    // The bar and the list are made only when this object draws itself. With a rebuild callback
    // both stay null, and the later code checks for that.
    if (!_setup.rebuild) {
        _tab_buttons = Row({}, {.spacing = 8, .key = "catalog_tabs", .expand = true});
        _tab_bar = Row({SidewaysScroll(_tab_buttons, "catalog_tabs_scroll")},
                       {.spacing = 8,
                        .alignment = MainAxisAlignment::space_between,
                        .key = "catalog_tab_bar"});
        _list = LazyListView({.item_builder = [this](int index) { return build_item(index); },
                              .item_count = 0,
                              .spacing = 8,
                              .padding = Insets{0, 8, 0, 18},
                              .key = "catalog_options",
                              .expand = true});
    }
    rebuild_content();
}

VersionCatalog::~VersionCatalog() {
    // Widgets the screen never placed are ours to free.
    if (_tab_bar && !_tab_bar->parent()) delete _tab_bar.data();
    if (_list && !_list->parent()) delete _list.data();
}

BoxWidget* VersionCatalog::tab_bar() const { return _tab_bar; }

LazyListViewWidget* VersionCatalog::list() const { return _list; }

bool VersionCatalog::has_tab(const std::string& tab) const {
    return std::any_of(_setup.tabs.begin(), _setup.tabs.end(),
                       [&](const CatalogTab& item) { return item.key == tab; });
}

// Also picks the icon for option rows. An id that is not in the table gets the general game icon,
// so a new loader works without an entry here.
std::string_view VersionCatalog::tab_icon(std::string_view loader_id) {
    static constexpr std::pair<std::string_view, std::string_view> ICONS[] = {
        {"didezuvivo", icons::ROCKET_LAUNCH}, {"minecraft", icons::GRASS},
        {"fabric", icons::EXTENSION},         {"forge", icons::BUILD},
        {"neoforge", icons::CONSTRUCTION},    {"quilt", icons::GRID_VIEW},
    };
    for (const auto& [key, icon] : ICONS) {
        if (key == loader_id) return icon;
    }
    return icons::VIDEOGAME_ASSET;
}

// A filter flag counts only where the tab supports it. A tab that supports neither kind has the
// key {tab, false, false} whether the filter is on or off, so flipping the filter finds its cached
// options again and fetches nothing.
VersionCatalog::StateKey VersionCatalog::state_key(const std::string& tab) const {
    return {tab, _include_unstable_versions && catalog_rows::Catalog::supports_snapshots(tab),
            _include_unstable_versions && catalog_rows::Catalog::supports_unstable_loaders(tab)};
}

// A state whose list was never extended shows the standard limit. The number can exceed the
// options there are, so callers clamp it to the total.
int VersionCatalog::visible_count(const StateKey& state) const {
    auto it = _visible_options_by_state.find(state);
    return it == _visible_options_by_state.end() ? OPTION_RENDER_LIMIT : it->second;
}

std::optional<std::string> VersionCatalog::failure(const std::string& tab) const {
    auto it = _failed_tabs.find(tab);
    if (it == _failed_tabs.end()) return std::nullopt;
    return it->second;
}

// Null means that nothing is bound, which differs from a bound but empty list: the first draws the
// loading row, the second the empty row. The pointer refers into the map, so do not keep it across
// a load or a filter change.
const std::vector<VersionCreateOption>* VersionCatalog::options(const std::string& tab) const {
    auto it = _options_by_tab.find(tab);
    return it == _options_by_tab.end() ? nullptr : &it->second;
}

void VersionCatalog::show_tab(const std::string& tab) {
    if (tab == _active_tab || !has_tab(tab)) return;
    _active_tab = tab;
    // One rebuild: a load that starts shows its loading row, a bound list its rows.
    load_tab(tab);
    rebuild_content();
    _app.schedule_update();
}

void VersionCatalog::set_unstable_versions_enabled(bool enabled) {
    if (enabled == _include_unstable_versions) return;
    _include_unstable_versions = enabled;
    // Raising the generation makes finish_load ignore the fetches now running. The loading marks
    // must go too, or load_tab would take an outdated fetch for a current one and start nothing.
    // _options_cache is kept, since its keys carry the filter flags, so flipping back can bind at
    // once.
    ++_load_generation;
    _options_by_tab.clear();
    _loaded_state_by_tab.clear();
    _failed_tabs.clear();
    _loading_tabs.clear();
    reload_active_tab();
}

void VersionCatalog::reload_active_tab() {
    load_tab(_active_tab);
    rebuild_content();
    _app.schedule_update();
}

// Returns true when the tab's options are bound on return, and false when a fetch is under way or
// could not be started. It tries the existing binding, then the cache, then a fetch.
bool VersionCatalog::load_tab(const std::string& tab) {
    const StateKey state = state_key(tab);
    // A binding counts only if it was made under the same state. One from another state is
    // removed, so rows of the wrong filter are not shown while the right ones load.
    if (auto bound = _loaded_state_by_tab.find(tab); bound != _loaded_state_by_tab.end()) {
        if (bound->second == state && _options_by_tab.count(tab)) return true;
        _options_by_tab.erase(tab);
        _loaded_state_by_tab.erase(bound);
    }
    // Binding from the cache also clears the tab's failure and loading marks, because item_count
    // and build_item look at those before the options.
    if (auto cached = _options_cache.find(state); cached != _options_cache.end()) {
        _options_by_tab[tab] = cached->second;
        _loaded_state_by_tab[tab] = state;
        _failed_tabs.erase(tab);
        _loading_tabs.erase(tab);
        return true;
    }
    // One fetch per tab at a time. The mark does not record the state, which is enough because a
    // filter change empties the set.
    if (_loading_tabs.count(tab)) return false;
    _loading_tabs.insert(tab);
    // A failure is never kept: this visit asks again and shows the loading row meanwhile.
    _failed_tabs.erase(tab);
    rebuild_content();
    const std::uint64_t generation = _load_generation;
    const auto& [key, snapshots, unstable] = state;
    // The fetch captures copies and not this object, so it can finish on its own after the
    // catalogue is destroyed.
    std::function<Options()> fetch = [catalog = _catalog, maker = _setup.maker_options, tab = key,
                                      snapshots = snapshots, unstable = unstable]() -> Options {
        // Without a maker callback this tab gives an empty list, which shows as the empty row and
        // not as a failure.
        if (tab == "didezuvivo") return maker ? maker() : Options{};
        if (tab == "minecraft") return catalog->minecraft_versions(snapshots);
        return catalog->loader_versions(tab, snapshots, unstable);
    };
    try {
        // The weak pointer expires with this object, so a result that arrives later is dropped
        // before any member is touched. The state and generation are those from the start of the
        // fetch, which lets finish_load tell whether they still hold.
        _guard.run_blocking(std::move(fetch), [this, life = std::weak_ptr<int>(_life), tab, state,
                                               generation](Outcome<Options>& outcome) {
            if (!life.expired()) finish_load(tab, state, generation, outcome);
        });
    } catch (const std::exception&) {
        // The fetch could not be started, so no result will arrive to clear the mark. Left in
        // place, it would make each later load_tab return early and hold the tab on its loading
        // row.
        _loading_tabs.erase(tab);
        _failed_tabs[tab] = shown_error(_app.translate(), std::current_exception());
        rebuild_content();
    }
    return false;
}

void VersionCatalog::finish_load(const std::string& tab, const StateKey& state,
                                 std::uint64_t generation, Outcome<Options>& outcome) {
    // A filter change since the load started made it stale, whatever state it came back to.
    if (generation != _load_generation) return;
    // Comes after the generation check on purpose. If a fetch starts in generation 4 and a filter
    // change starts another in generation 5, the first result must not remove the mark that now
    // belongs to the second.
    _loading_tabs.erase(tab);
    if (!outcome.ok()) {
        // The row tells the reason in the player's language; the log keeps the error as raised.
        _failed_tabs[tab] = shown_error(_app.translate(), outcome.error());
        Logger::error(fmt::format("Unable to load {} tab '{}': {}", _setup.log_name, tab,
                                  exception_text(outcome.error())));
        // Out of the cache and unbound: the next visit of this state fetches again.
        _options_by_tab.erase(tab);
        _loaded_state_by_tab.erase(tab);
    } else {
        _failed_tabs.erase(tab);
        // Copies the options for the binding first; the move into the cache below empties the
        // outcome, so these steps cannot be swapped.
        _options_by_tab[tab] = outcome.value();
        _loaded_state_by_tab[tab] = state;
        _options_cache[state] = std::move(outcome.value());
    }
    // A result for a tab that is not selected, or while the host is not showing, is stored without
    // a redraw; selecting that tab later binds it. A host without a showing callback counts as
    // showing.
    if (tab == _active_tab && (!_setup.showing || _setup.showing())) {
        rebuild_content();
        _app.schedule_update();
    }
}

// A failed tab is neither bound nor cached, so reloading it starts a new fetch.
void VersionCatalog::retry_active_tab() {
    _failed_tabs.erase(_active_tab);
    reload_active_tab();
}

// Extends the list by one more limit, up to the total: with a limit of 50 and 120 options the
// count goes 50, 100, 120. The count is stored per state, so a list stays extended when the player
// leaves the tab and returns.
void VersionCatalog::load_more_options() {
    const auto* bound = options(_active_tab);
    if (!bound) return;
    const StateKey state = state_key(_active_tab);
    const int total = static_cast<int>(bound->size());
    _visible_options_by_state[state] = std::min(total, visible_count(state) + OPTION_RENDER_LIMIT);
    rebuild_content();
    _app.schedule_update();
}

void VersionCatalog::rebuild_content() {
    // The host draws everything in this mode, so the bar and list held here are left alone.
    if (_setup.rebuild) {
        _setup.rebuild();
        return;
    }
    // The tab bar changes only with the selection and the filter.
    const std::pair<std::string, bool> look{_active_tab, _include_unstable_versions};
    if (look != _tab_bar_look) {
        _tab_bar_look = look;
        rebuild_tab_bar();
    }
    if (_list) _list->set_item_count(item_count());
}

// Buttons are first made inactive, and the pass below then marks the selected one. Buttons and
// _setup.tabs are matched by position, so their order must stay the same.
void VersionCatalog::rebuild_tab_bar() {
    // Built once; a change of selection or filter restyles only the buttons it concerns.
    if (_tab_buttons && _tab_buttons->controls().empty()) {
        Controls buttons;
        for (const auto& tab : _setup.tabs) buttons.push_back(tab_button(tab, false));
        _tab_buttons->set_controls(buttons);
    }
    if (_tab_buttons) {
        const Controls buttons = _tab_buttons->controls();
        for (std::size_t i = 0; i < buttons.size() && i < _setup.tabs.size(); ++i) {
            auto* button = qobject_cast<QPushButton*>(buttons[i]);
            const bool active = _setup.tabs[i].key == _active_tab;
            // The "active" property records how a button was last styled. On a tab change only the
            // old and the new selection differ from it, so only those two are restyled.
            if (!button || button->property("active").toBool() == active) continue;
            button->setProperty("active", active);
            restyle_tab(button, _setup.tabs[i], active);
        }
    }
    // A newly made button already reads the current filter, so only an existing one needs
    // restyling.
    if (_tab_bar && !_filter_button) {
        _filter_button = filter_button();
        _tab_bar->add(_filter_button);
    } else if (_filter_button) {
        const bool on = _include_unstable_versions;
        restyle_button(_filter_button, {.icon = std::string(icons::AUTO_AWESOME),
                                        .variant = on ? "filled" : "outline",
                                        .tone = on ? "primary" : "neutral",
                                        .size = "sm"});
    }
}

// For hosts that draw the content themselves. In that mode rebuild_content returns before its own
// comparison, so this method alone updates _tab_bar_look, and the look always describes the bar
// held in _fresh_bar.
QWidget* VersionCatalog::fresh_tab_bar() {
    // The same look gives the same row, so the host keeps it; a new look replaces it, and the
    // old row must not show until the host's loop turn deletes it.
    const std::pair<std::string, bool> look{_active_tab, _include_unstable_versions};
    if (_fresh_bar && look == _tab_bar_look) return _fresh_bar;
    if (_fresh_bar) _fresh_bar->hide();
    _tab_bar_look = look;
    Controls buttons;
    for (const auto& tab : _setup.tabs) buttons.push_back(tab_button(tab, tab.key == _active_tab));
    _fresh_bar = Row(
        {SidewaysScroll(Row(buttons, {.spacing = 8, .key = "catalog_tabs", .expand = true}),
                        "catalog_tabs_scroll"),
         filter_button()},
        {.spacing = 8, .alignment = MainAxisAlignment::space_between, .key = "catalog_tab_bar"});
    return _fresh_bar;
}

// The handler captures the key by value because the tab is only a reference here. The "active"
// property must be set along with the style, as rebuild_tab_bar compares against it.
QPushButton* VersionCatalog::tab_button(const CatalogTab& tab, bool active) {
    QPushButton* button = Button({.text = tab.label,
                                  .size = "sm",
                                  .on_click = [this, key = tab.key] { show_tab(key); },
                                  .key = "catalog_tab." + tab.key});
    button->setProperty("active", active);
    restyle_tab(button, tab, active);
    return button;
}

// The click handler reads the filter when pressed, not when the button was made, so a button that
// is kept and restyled goes on toggling correctly.
QPushButton* VersionCatalog::filter_button() {
    const bool on = _include_unstable_versions;
    return Button(
        {.text = _app.trans("version_create_filter_unstable_versions"),
         .icon = std::string(icons::AUTO_AWESOME),
         .variant = on ? "filled" : "outline",
         .tone = on ? "primary" : "neutral",
         .size = "sm",
         .on_click = [this] { set_unstable_versions_enabled(!_include_unstable_versions); },
         .key = "version_create_filter_unstable_versions"});
}

void VersionCatalog::restyle_tab(QPushButton* button, const CatalogTab& tab, bool active) {
    restyle_button(button, {.icon = std::string(tab.icon),
                            .variant = active ? "filled" : "ghost",
                            .tone = active ? "primary" : "neutral",
                            .size = "sm"});
}

// The checks follow the order of build_item, and each special state takes exactly one row. With
// 120 options and 50 visible the result is 51, the last row being the load-more button; with all
// 120 visible it is 120.
int VersionCatalog::item_count() const {
    const std::string& tab = _active_tab;
    if (_loading_tabs.count(tab) || _failed_tabs.count(tab)) return 1;
    const auto* bound = options(tab);
    if (!bound || bound->empty()) return 1;
    const int total = static_cast<int>(bound->size());
    const int shown = std::clamp(visible_count(state_key(tab)), 0, total);
    return shown + (shown < total ? 1 : 0);
}

// Works only from the current tab state, so the same index can give a different row after a load
// or tab change. An index beyond the rows counted by item_count gives null.
QWidget* VersionCatalog::build_item(int index) {
    const std::string& tab = _active_tab;
    if (_loading_tabs.count(tab))
        return state_row(_app.trans("version_create_loading"), icons::HOURGLASS_TOP, false);
    if (auto failed = _failed_tabs.find(tab); failed != _failed_tabs.end())
        return state_row(failed->second, icons::ERROR_OUTLINE, true);
    const auto* bound = options(tab);
    // Nothing is bound and no fetch is marked, as before the first load; the loading row stands
    // in.
    if (!bound) return state_row(_app.trans("version_create_loading"), icons::HOURGLASS_TOP, false);
    if (bound->empty())
        return state_row(_app.trans("version_create_empty"), icons::INBOX_OUTLINED, false);
    const int total = static_cast<int>(bound->size());
    const int shown = std::clamp(visible_count(state_key(tab)), 0, total);
    if (index < shown) return option_row((*bound)[static_cast<std::size_t>(index)]);
    if (index == shown && shown < total) return load_more_row();
    return nullptr;
}

// Shared by the loading, empty and failed states; only a failure offers the retry button.
QWidget* VersionCatalog::state_row(const std::string& text, std::string_view icon,
                                   bool offers_retry) {
    auto theme = current_theme();
    IconWidget* mark = Icon(icon, {.color = theme->text_secondary(), .size = 20});
    QLabel* label = Text(text, {.size = theme->text_size_sm(),
                                .color = theme->text_secondary(),
                                .weight = theme->font_weight_medium(),
                                .key = "catalog_state_text",
                                .expand = true});
    Controls parts{mark, label};
    if (offers_retry) {
        parts.push_back(Button({.text = _app.trans("version_create_retry"),
                                .icon = std::string(icons::REFRESH),
                                .variant = "outline",
                                .tone = "primary",
                                .size = "sm",
                                .on_click = [this] { retry_active_tab(); },
                                .key = "catalog_retry"}));
    }
    return Container(Row(parts, {.spacing = theme->spacing_sm()}),
                     {.bgcolor = theme->bg_list(),
                      .padding = Insets::all(theme->padding_md()),
                      .border_radius = theme->radius_sm(),
                      .border_color = theme->border_color(),
                      .border_width = 1,
                      .key = "catalog_state"});
}

QWidget* VersionCatalog::load_more_row() {
    auto theme = current_theme();
    QPushButton* more = Button({.text = _app.trans("load_more"),
                                .icon = std::string(icons::EXPAND_MORE),
                                .variant = "outline",
                                .tone = "primary",
                                .size = "sm",
                                .on_click = [this] { load_more_options(); },
                                .key = "load_more"});
    return Row({more}, {.alignment = MainAxisAlignment::center,
                        .padding = Insets{0, theme->spacing_sm(), 0, theme->spacing_sm()}});
}

// Joins the parts that apply with the host's separator. With " - ", a loader named Fabric for
// 1.20.1 starts as "Fabric - Minecraft 1.20.1", followed by the translated build text when the
// option has a loader version.
std::string VersionCatalog::option_subtitle(const VersionCreateOption& option) const {
    std::vector<std::string> parts{option.loader_name};
    if (!option.minecraft_version.empty()) parts.push_back("Minecraft " + option.minecraft_version);
    if (option.loader_version) {
        // The build shown is the one selected_loader_version finds from the stored selections, so
        // the subtitle can differ from the option's own default.
        const std::string build =
            selected_loader_version(option, _selected_loader_builds).value_or("");
        parts.push_back(_app.trans("version_create_loader_build", {{"version", build}}));
    }
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += _setup.subtitle_separator;
        text += part;
    }
    return text;
}

// An image is used only in rich rows, with the loader's icon as its fallback. Both forms have the
// same side length, so the titles line up whichever is used.
QWidget* VersionCatalog::visual(const VersionCreateOption& option) {
    auto theme = current_theme();
    const int side = theme->version_image_size_compact();
    const std::string icon(tab_icon(option.loader_id));
    if (_setup.rich_rows && option.image) {
        return Image({.mode = ImageMode::outside_data,
                      .src = *option.image,
                      .fit = ImageFit::cover,
                      .border_radius = theme->radius_sm(),
                      .fallback_icon = icon,
                      .fallback_color = theme->text_secondary(),
                      .key = "catalog_option_image",
                      .width = side,
                      .height = side});
    }
    return Container(Icon(icon, {.color = theme->text_secondary(), .size = 22}),
                     {.bgcolor = theme->bg_card(),
                      .border_radius = theme->radius_sm(),
                      .border_color = theme->border_color(),
                      .border_width = 1,
                      .alignment = Qt::AlignCenter,
                      .key = "catalog_option_icon",
                      .width = side,
                      .height = side});
}

// The column is returned even when the option has no badges. Its fixed width keeps the texts and
// buttons of all rows aligned.
QWidget* VersionCatalog::badges(const VersionCreateOption& option) {
    auto theme = current_theme();
    struct Badge {
        bool shown;
        const char* key;
        std::string_view color;
    };
    const Badge all[] = {
        {option.snapshot, "version_create_snapshot_badge", catalog_rows::SNAPSHOT_COLOR},
        {option.unstable_loader, "version_create_unstable_loader_badge",
         catalog_rows::UNSTABLE_COLOR}};
    Controls pills;
    for (const auto& badge : all) {
        if (!badge.shown) continue;
        const Color color = Color::parse(badge.color);
        // One step below the smallest theme size but never under 9: a theme size of 11 gives 10,
        // and 9 stays 9.
        QLabel* label = Text(_app.trans(badge.key), {.size = std::max(9, theme->text_size_xs() - 1),
                                                     .color = color,
                                                     .weight = theme->font_weight_semibold(),
                                                     .no_wrap = true});
        pills.push_back(Container(label, {.bgcolor = UiTheme::overlay(0.14, color),
                                          .padding = Insets{6, 1, 6, 1},
                                          .border_radius = 999,
                                          .border_color = UiTheme::overlay(0.36, color),
                                          .border_width = 1,
                                          .key = badge.key}));
    }
    return Container(
        Row(pills, {.spacing = theme->spacing_xs(), .alignment = MainAxisAlignment::center}),
        {.alignment = Qt::AlignCenter, .key = _setup.badge_slot_key, .width = BADGE_COLUMN_WIDTH});
}

QWidget* VersionCatalog::option_row(const VersionCreateOption& option) {
    auto theme = current_theme();
    Controls texts;
    texts.push_back(Text(option.name, {.size = theme->text_size_medium(),
                                       .color = theme->text_color(),
                                       .weight = theme->font_weight_semibold(),
                                       .ellipsis = true,
                                       .key = "catalog_option_title"}));
    texts.push_back(Text(option_subtitle(option), {.size = theme->text_size_xs(),
                                                   .color = theme->text_secondary(),
                                                   .ellipsis = true,
                                                   .key = "catalog_option_subtitle"}));
    // A description made only of blanks is left out, so it does not add an empty line to the card.
    if (_setup.rich_rows && !trim_blanks(option.description).empty()) {
        auto* description =
            new catalog_rows::ClampedLabel(QString::fromStdString(option.description), 2);
        TextStyle style{theme->text_size_xs(), theme->text_tertiary(), std::nullopt,
                        theme->font_family()};
        description->setStyleSheet(QString::fromStdString(text_style_css(style)));
        description->setObjectName("catalog_option_description");
        texts.push_back(description);
    }
    BoxWidget* column = Column(texts, {.spacing = 2, .expand = true});
    BoxWidget* left = Row({visual(option), column, badges(option)},
                          {.spacing = theme->spacing_sm(), .expand = true});

    CatalogRowAction action = _setup.row_action ? _setup.row_action(option) : CatalogRowAction{};
    // The option is copied into the handler because the list it came from can be erased or
    // replaced while the row still exists.
    auto open = [this, option] {
        if (_setup.open) _setup.open(option);
    };
    // Whether a click does anything depends on opens, while enabled affects only this button. The
    // card below uses the same handler, so a click anywhere on it opens the option too.
    QPushButton* button = Button({.text = action.text,
                                  .icon = std::string(action.icon),
                                  .size = "sm",
                                  .disabled = !action.enabled,
                                  .on_click = action.opens ? ClickHandler(open) : ClickHandler(),
                                  .key = "catalog_option_action"});
    BoxWidget* row = Row({left, button}, {.spacing = theme->spacing_sm()});
    ContainerWidget* card =
        Container(row, {.bgcolor = theme->bg_list(),
                        .padding = Insets::all(theme->padding_md()),
                        .margin = Insets{6, 0, 6, 4},
                        .border_radius = theme->radius_sm(),
                        .border_color = theme->border_color(),
                        .border_width = 1,
                        .on_click = action.opens ? ClickHandler(open) : ClickHandler()});
    card->setObjectName(QString::fromStdString("catalog_option." + option.id));
    return card;
}

// Builds and shows the dialog, then returns it with its install button so the caller can go on
// working with both. The handlers hold copies of the guard and the callbacks, so they do not
// depend on the options passed in, and a click after the page has gone does nothing. Either
// callback may be left empty.
CatalogInstallDialog show_catalog_install_dialog(Page& page, const PageGuard& guard,
                                                 CatalogInstallDialogOptions options) {
    auto on_install = std::move(options.on_install);
    auto on_cancel = std::move(options.on_cancel);
    QPushButton* install = Button({.text = options.install_text,
                                   .on_click =
                                       [guard, on_install] {
                                           if (guard.alive() && on_install) on_install();
                                       },
                                   .key = options.install_key});
    QPushButton* cancel = Button({.text = options.cancel_text,
                                  .variant = "outline",
                                  .tone = "neutral",
                                  .on_click =
                                      [guard, on_cancel] {
                                          if (guard.alive() && on_cancel) on_cancel();
                                      },
                                  .key = "cancel"});
    install->setDefault(true);
    Overlay* dialog = AlertDialog(std::nullopt, {.modal = true,
                                                 .title = options.title,
                                                 .content = options.content,
                                                 .actions = {install, cancel},
                                                 .width = alert_dialog_width_for(options.width),
                                                 .key = options.dialog_key});
    show_dialog(page, dialog);
    bind_dialog_keys(dialog, install, cancel);
    return {dialog, install};
}

}  // namespace zv::ui
