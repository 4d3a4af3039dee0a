#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QPointer>

#include "launcher/ui/core/focus.h"

#include "launcher/ui/layout/flow_layouts.h"
#include "launcher/ui/layout/options.h"
#include "launcher/ui/theme/styles.h"

namespace zv::ui {

// Makes the control of one item; the view owns what it answers. An error it throws is logged
// and leaves an empty control in the item's place. The builder must not change the view.
using ItemBuilder = std::function<QWidget*(int index)>;

// Where scroll_to_index puts the item: at the top, at the bottom, or only as far as it takes
// to show it whole.
enum class ScrollHint { start, end, visible };

struct LazyListOptions {
    ItemBuilder item_builder{};
    std::optional<int> item_count{};    // default 0
    std::optional<int> item_extent{};   // fixed row height; absent: each row's own height
    std::optional<int> cache_extent{};  // pixels built beyond each edge, default 250
    std::optional<int> spacing{};       // default spacing_xs
    std::optional<Insets> padding{};    // default padding_sm
    std::optional<int> on_scroll_interval{};
    std::function<void(int offset, int max_offset)> on_scroll{};
    ZV_CONTROL_FIELDS
};

struct LazyGridOptions {
    ItemBuilder item_builder{};
    std::optional<int> item_count{};             // default 0
    std::optional<int> runs_count{};             // default 10 columns
    std::optional<int> max_extent{};             // the largest tile width; wins over runs_count
    std::optional<double> child_aspect_ratio{};  // width / height, default 0.9
    std::optional<int> min_tile_height{};        // tiles never shorter, whatever the ratio
    std::optional<int> cache_extent{};           // default 250
    std::optional<int> spacing{};                // default spacing_sm
    std::optional<int> run_spacing{};            // default spacing_sm
    std::optional<Insets> padding{};             // default padding_sm
    std::optional<int> on_scroll_interval{};
    std::function<void(int offset, int max_offset)> on_scroll{};
    ZV_CONTROL_FIELDS
};

// A scrolling view that holds controls only for the items in view plus `cache_extent` pixels
// above and below; items that leave that band are dropped and built again when they return.
// The item that holds the keyboard focus is kept; when it is made again (its data changed),
// the focus goes back to the same control of the new row (the row of the same name, else the
// one at its place), or to that row's nearest stop while the control is disabled. Tab goes
// through the built rows in their order, between the controls before and after the view,
// however late a row was built. No timer runs once the band is built. GUI thread only.
class LazyScrollView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int DEFAULT_CACHE_EXTENT = 250;

    int item_count() const { return _count; }
    // The data changed: `count` items now; every built item is made again.
    void set_item_count(int count);
    // The same items with new contents: every built item is made again.
    void rebuild();
    // One item's contents changed.
    void rebuild_item(int index);
    // The built control of an item, or null when it is out of the band.
    QWidget* item_widget(int index) const;
    std::vector<int> built_indices() const;
    void scroll_to_index(int index, ScrollHint hint = ScrollHint::start);
    // Gives the keyboard focus to the item's first Tab stop (its row itself when that is one),
    // scrolled into view, now or once the row is built.
    void focus_item(int index);
    int scroll_offset() const;
    void set_scroll_offset(int offset);
    int max_scroll_offset() const;
    // The item's place in content coordinates (before scrolling).
    QRect item_rect(int index) const;
    int cache_extent() const { return _cache_extent; }
    // Whether every item of the cache band is built: the rows on screen are built at once,
    // the others a few at a time in later loop turns.
    bool settled() const;

protected:
    LazyScrollView(ItemBuilder builder, int count, int cache_extent, std::optional<int> interval,
                   std::function<void(int, int)> on_scroll);

    // The geometry of a concrete view, at the viewport's width.
    virtual int content_height() const = 0;
    virtual QRect place_of(int index) const = 0;
    // Items [first, last) that touch the band [top, bottom).
    virtual std::pair<int, int> items_between(int top, int bottom) const = 0;
    // Records the height a built row asks for; true when that changed the geometry.
    virtual bool measure(int /*index*/, QWidget* /*row*/) { return false; }
    // Whether rows take the height they ask for, so a change of it moves the rows below.
    virtual bool measures_rows() const { return false; }
    // The count changed (before anything is built for it).
    virtual void count_changed() {}

    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

    // Lays the band out again, building what entered it.
    void relayout();
    void queue_relayout();

private:
    QWidget* build(int index);
    void drop(int index);
    void drop_all();
    int row_of(const QWidget* descendant) const;
    void update_range();
    void place_rows();
    std::pair<int, int> clamped_items(int top, int bottom) const;
    std::pair<int, int> shown_band() const;
    std::pair<int, int> cache_band() const;
    void queue_fill();
    void fill_cache();
    // Puts the focus back in the place a rebuilt row held it, once that row is built.
    void restore_focus_place();
    // Links a row just put into the window into its Tab chain at its place in the list.
    void link_tab_order(int index, QWidget* row);

    // The place of the focus in a row made again, while the view holds the focus for it.
    struct PendingFocus {
        int index = 0;
        FocusPlace place;
        // Holds the focus meanwhile: the row's nearest stop while the control is not there.
        QPointer<QWidget> stand_in;
    };
    std::optional<PendingFocus> _pending_focus;

    ItemBuilder _builder;
    int _count = 0;
    int _cache_extent;
    std::map<int, QWidget*> _rows;
    std::set<int> _remeasure;  // built rows whose layout asked for another size
    // Each built row's last control in the window's Tab chain.
    std::map<int, QPointer<QWidget>> _tab_ends;
    bool _in_relayout = false;
    bool _relayout_queued = false;
    bool _fill_queued = false;
    int _width_seen = -1;
};

class LazyListViewWidget : public LazyScrollView {
    Q_OBJECT
public:
    explicit LazyListViewWidget(const LazyListOptions& options);
    std::optional<int> item_extent() const { return _extent; }
    int spacing() const { return _spacing; }
    Insets padding() const { return _padding; }

protected:
    int content_height() const override;
    QRect place_of(int index) const override;
    std::pair<int, int> items_between(int top, int bottom) const override;
    bool measure(int index, QWidget* row) override;
    bool measures_rows() const override { return !_extent; }
    void count_changed() override;

private:
    int estimate() const;
    void update_offsets() const;

    std::optional<int> _extent;
    int _spacing;
    Insets _padding;
    // Rows without a fixed extent: measured heights (absent until built) and their running sum.
    std::vector<std::optional<int>> _heights;
    mutable std::vector<int> _offsets;
    mutable bool _offsets_dirty = true;
    long long _measured_sum = 0;
    int _measured_count = 0;
};

class LazyGridViewWidget : public LazyScrollView {
    Q_OBJECT
public:
    explicit LazyGridViewWidget(const LazyGridOptions& options);
    const GridLayout& grid() const { return _grid; }
    GridMetrics metrics() const;

protected:
    int content_height() const override;
    QRect place_of(int index) const override;
    std::pair<int, int> items_between(int top, int bottom) const override;

private:
    GridLayout _grid;  // the eager grid's rules, never installed on a widget
    int _min_tile_height = 0;
};

// The lazily built forms of ListView and GridView, for lists that can grow long.
LazyListViewWidget* LazyListView(const LazyListOptions& options);
LazyGridViewWidget* LazyGridView(const LazyGridOptions& options);

}  // namespace zv::ui
