#include "launcher/ui/layout/lazy_view.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include "base/exception_text.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

namespace {

constexpr int LAZY_ROW_ESTIMATE = 48;  // a row's height until it has been built once
constexpr int LAZY_SINGLE_STEP = 20;
constexpr int LAZY_SETTLE_PASSES = 4;
constexpr int LAZY_FILL_BUDGET_MS = 4;  // building ahead, per loop turn

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

LazyScrollView::LazyScrollView(ItemBuilder builder, int count, int cache_extent,
                               std::optional<int> interval, std::function<void(int, int)> on_scroll)
    : _builder(std::move(builder)), _count(std::max(0, count)), _cache_extent(cache_extent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Its rows are the Tab stops; it holds the focus only while a focused row is rebuilt.
    setFocusPolicy(Qt::ClickFocus);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(LAZY_SINGLE_STEP);
    detail::connect_on_scroll(this, interval, std::move(on_scroll));
    // Tabbing into a row that is partly out of view scrolls it in.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // The player moved on (a dialog over the list, or the stand-in, keeps the place).
        if (_pending_focus && now && now != this && now != _pending_focus->stand_in &&
            !is_in_dialog(now))
            _pending_focus.reset();
        if (_in_relayout) return;
        // Qt passes the focus on by itself from a control that was disabled or hidden (a card's
        // button while its install runs, a closed dialog's): no step of the player's, so the
        // list stays where they had it.
        if (old && (!old->isEnabled() || !old->isVisible())) return;
        if (int index = row_of(now); index >= 0) scroll_to_index(index, ScrollHint::visible);
    });
}

void LazyScrollView::set_item_count(int count) {
    drop_all();
    _count = std::max(0, count);
    count_changed();
    relayout();
}

void LazyScrollView::rebuild() {
    drop_all();
    relayout();
}

void LazyScrollView::rebuild_item(int index) {
    if (!_rows.count(index)) return;
    drop(index);
    relayout();
}

QWidget* LazyScrollView::item_widget(int index) const {
    auto it = _rows.find(index);
    return it == _rows.end() ? nullptr : it->second;
}

std::vector<int> LazyScrollView::built_indices() const {
    std::vector<int> out;
    for (const auto& [index, row] : _rows) out.push_back(index);
    return out;
}

void LazyScrollView::scroll_to_index(int index, ScrollHint hint) {
    if (_count == 0) return;
    index = std::clamp(index, 0, _count - 1);
    // Rows built on the way may change heights above the target: aim again until it holds.
    for (int pass = 0; pass < LAZY_SETTLE_PASSES; ++pass) {
        const QRect place = place_of(index);
        const int value = scroll_offset();
        const int height = viewport()->height();
        int target = value;
        if (hint == ScrollHint::start) {
            target = place.top();
        } else if (hint == ScrollHint::end) {
            target = place.bottom() + 1 - height;
        } else if (place.top() < value) {
            target = place.top();
        } else if (place.bottom() + 1 > value + height) {
            target = std::min(place.top(), place.bottom() + 1 - height);
        }
        target = std::clamp(target, 0, max_scroll_offset());
        if (target == value && _rows.count(index)) break;
        set_scroll_offset(target);
        if (!isVisible()) break;  // nothing is built until the view is shown
    }
}

int LazyScrollView::scroll_offset() const { return verticalScrollBar()->value(); }

void LazyScrollView::set_scroll_offset(int offset) {
    update_range();
    if (offset == scroll_offset()) {
        relayout();
    } else {
        verticalScrollBar()->setValue(offset);  // lays out through scrollContentsBy
    }
}

int LazyScrollView::max_scroll_offset() const { return verticalScrollBar()->maximum(); }

QRect LazyScrollView::item_rect(int index) const { return place_of(index); }

void LazyScrollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void LazyScrollView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    relayout();
}

void LazyScrollView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Back from a dialog that closed over the list while a row it had left was made again.
    if (_pending_focus) QTimer::singleShot(0, this, [this] { restore_focus_place(); });
}

void LazyScrollView::focus_item(int index) {
    if (index < 0 || index >= _count) return;
    _pending_focus = PendingFocus{index, {}, {}};
    scroll_to_index(index, ScrollHint::visible);
    setFocus(Qt::OtherFocusReason);
    restore_focus_place();
}

void LazyScrollView::restore_focus_place() {
    if (!_pending_focus || _in_relayout) return;
    // The window's own: a window not active keeps its focus too.
    QWidget* focus = window()->focusWidget();
    if (focus != this && focus != _pending_focus->stand_in) return;
    const FocusPlace& place = _pending_focus->place;
    const bool asked = place.empty();  // focus_item: the row at the index, whatever it is
    // Its row where it was, else the one row of its key that moved, else (gone: deleted, or
    // renamed with its data) the row now at its place.
    QWidget* at_place =
        _count > 0 ? item_widget(std::min(_pending_focus->index, _count - 1)) : nullptr;
    QWidget* row = nullptr;
    if (!place.part.isEmpty()) {
        if (at_place && focus_key_of(at_place) == place.part) {
            row = at_place;
        } else {
            int same = 0;
            for (const auto& [index, built] : _rows) {
                if (focus_key_of(built) == place.part && ++same == 1) row = built;
            }
            if (same > 1) row = nullptr;
        }
    }
    // A row of no name is told from others by nothing: the view keeps the place.
    if (!row && (asked || !place.part.isEmpty())) row = at_place;
    if (!row) return;
    QWidget* control = place.empty() ? nullptr : control_at(row, place);
    if (control && control->isEnabled()) {
        _pending_focus.reset();
        if (control != focus) control->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (control) {
        // Disabled in its new row (still, or by what its press began): its place keeps the
        // focus, and no key reaches a neighbour.
        _pending_focus.reset();
        keep_focus_place(control);
        return;
    }
    QWidget* stand_in = place.empty() ? first_tab_stop(row) : nearest_tab_stop(row, control);
    if (!stand_in) return;  // a row with no stop (a loading ring): the view keeps the place
    if (place.empty() || !control) {
        _pending_focus.reset();
    } else {
        _pending_focus->stand_in = stand_in;
    }
    if (stand_in != focus) stand_in->setFocus(Qt::OtherFocusReason);
}

void LazyScrollView::scrollContentsBy(int dx, int dy) {
    if (_in_relayout) return;
    // Moves the rows and the pixels already drawn; only the uncovered strip is painted.
    viewport()->scroll(dx, dy);
    relayout();
}

void LazyScrollView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Home) {
        set_scroll_offset(0);
    } else if (event->key() == Qt::Key_End) {
        set_scroll_offset(max_scroll_offset());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

bool LazyScrollView::eventFilter(QObject* watched, QEvent* event) {
    // A row whose own layout changed may ask for another height.
    if (event->type() == QEvent::LayoutRequest && measures_rows() &&
        watched->parent() == viewport()) {
        if (int index = row_of(static_cast<QWidget*>(watched)); index >= 0) {
            _remeasure.insert(index);
            queue_relayout();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool LazyScrollView::viewportEvent(QEvent* event) {
    // A row's own size limits changed (a row without a layout of its own asks its parent).
    if (event->type() == QEvent::LayoutRequest && measures_rows()) {
        for (const auto& [index, row] : _rows) _remeasure.insert(index);
        queue_relayout();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void LazyScrollView::queue_relayout() {
    if (_relayout_queued) return;
    _relayout_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (_relayout_queued) relayout();
        },
        Qt::QueuedConnection);
}

void LazyScrollView::update_range() {
    QScrollBar* bar = verticalScrollBar();
    const int height = viewport()->height();
    bar->setPageStep(height);
    bar->setRange(0, std::max(0, content_height() - height));
}

void LazyScrollView::relayout() {
    if (_in_relayout) return;
    _relayout_queued = false;
    // Built only once shown, at the width it is shown at.
    if (!isVisible()) return;
    _in_relayout = true;
    QScrollBar* bar = verticalScrollBar();

    // Keep the item at the top where it is while the heights of rows above it settle, and a
    // view scrolled to the end at the end.
    const bool at_end = bar->maximum() > 0 && bar->value() >= bar->maximum();
    int anchor = -1;
    int anchor_delta = 0;
    if (_count > 0) {
        anchor = std::min(items_between(bar->value(), bar->value() + 1).first, _count - 1);
        anchor_delta = bar->value() - place_of(anchor).top();
    }
    if (viewport()->width() != _width_seen) {
        _width_seen = viewport()->width();
        for (const auto& [index, row] : _rows) measure(index, row);
    } else {
        for (int index : _remeasure) {
            if (QWidget* row = item_widget(index)) measure(index, row);
        }
    }
    _remeasure.clear();

    // The rows on screen are built now; those of the cache extent in later loop turns.
    std::pair<int, int> band{0, 0};
    for (int pass = 0; pass < LAZY_SETTLE_PASSES; ++pass) {
        update_range();
        if (at_end) {
            bar->setValue(bar->maximum());
        } else if (anchor >= 0) {
            bar->setValue(place_of(anchor).top() + anchor_delta);
        }
        band = cache_band();
        const auto shown = shown_band();
        bool changed = false;
        for (int index = shown.first; index < shown.second; ++index) {
            if (_rows.count(index)) continue;
            changed = measure(index, build(index)) || changed;
        }
        if (!changed) break;
    }

    const int keep = row_of(QApplication::focusWidget());
    std::vector<int> gone;
    bool missing = false;
    for (const auto& [index, row] : _rows) {
        if ((index < band.first || index >= band.second) && index != keep) gone.push_back(index);
    }
    for (int index = band.first; index < band.second && !missing; ++index) {
        missing = !_rows.count(index);
    }
    for (int index : gone) drop(index);
    place_rows();
    _in_relayout = false;
    if (missing) queue_fill();
    restore_focus_place();
}

std::pair<int, int> LazyScrollView::clamped_items(int top, int bottom) const {
    auto band = items_between(top, bottom);
    return {std::clamp(band.first, 0, _count), std::clamp(band.second, 0, _count)};
}

std::pair<int, int> LazyScrollView::shown_band() const {
    const int top = scroll_offset();
    return clamped_items(top, top + viewport()->height());
}

std::pair<int, int> LazyScrollView::cache_band() const {
    const int top = scroll_offset();
    return clamped_items(std::max(0, top - _cache_extent),
                         top + viewport()->height() + _cache_extent);
}

bool LazyScrollView::settled() const {
    const auto band = cache_band();
    for (int index = band.first; index < band.second; ++index) {
        if (!_rows.count(index)) return false;
    }
    return true;
}

void LazyScrollView::queue_fill() {
    if (_fill_queued) return;
    _fill_queued = true;
    // A zero timer runs after the posted paint of the rows just placed.
    QTimer::singleShot(0, this, [this]() { fill_cache(); });
}

void LazyScrollView::fill_cache() {
    _fill_queued = false;
    if (!isVisible() || _in_relayout) return;
    QElapsedTimer clock;
    clock.start();
    const auto band = cache_band();
    const auto shown = shown_band();
    // Nearest the view first, below it before above it.
    std::vector<int> order;
    for (int index = shown.second; index < band.second; ++index) order.push_back(index);
    for (int index = shown.first - 1; index >= band.first; --index) order.push_back(index);
    for (int index : order) {
        if (_rows.count(index)) continue;
        measure(index, build(index));
        if (clock.elapsed() >= LAZY_FILL_BUDGET_MS) break;
    }
    relayout();  // places what was built and queues the rest
}

void LazyScrollView::place_rows() {
    const int top = scroll_offset();
    for (const auto& [index, row] : _rows) row->setGeometry(place_of(index).translated(0, -top));
}

QWidget* LazyScrollView::build(int index) {
    QWidget* row = nullptr;
    try {
        if (_builder) row = _builder(index);
    } catch (...) {
        Logger::error("List item " + std::to_string(index) +
                      " not built: " + exception_text(std::current_exception()));
    }
    if (!row) row = new QWidget();
    row->setParent(viewport());
    link_tab_order(index, row);
    // Placed before it is shown, so its layout runs once.
    row->setGeometry(place_of(index).translated(0, -scroll_offset()));
    row->installEventFilter(this);
    row->show();
    _rows[index] = row;
    return row;
}

void LazyScrollView::link_tab_order(int index, QWidget* row) {
    // A widget put into a window joins the end of its Tab chain, after all the page had: the
    // row's controls go after the last control of the nearest row before it (and after the
    // kept place of that control, when it has one), else after the view.
    QWidget* anchor = this;
    for (auto it = _tab_ends.lower_bound(index); it != _tab_ends.begin();) {
        --it;
        QWidget* before = item_widget(it->first);
        if (!it->second || !before) continue;
        anchor = it->second;
        while (is_kept_place(anchor->nextInFocusChain()) &&
               before->isAncestorOf(anchor->nextInFocusChain()))
            anchor = anchor->nextInFocusChain();
        break;
    }
    // Qt links nothing after a widget that takes no focus (a kept place) unless it does.
    const Qt::FocusPolicy anchor_policy = anchor->focusPolicy();
    // The row's own chain is whole right after it until the row ends.
    std::vector<QWidget*> controls;
    if (row->focusPolicy() != Qt::NoFocus) controls.push_back(row);
    for (QWidget* w = row->nextInFocusChain(); w != row && row->isAncestorOf(w);
         w = w->nextInFocusChain()) {
        if (w->focusPolicy() != Qt::NoFocus) controls.push_back(w);
    }
    QWidget* first_anchor = anchor;
    if (anchor_policy == Qt::NoFocus) first_anchor->setFocusPolicy(Qt::ClickFocus);
    for (QWidget* control : controls) {
        QWidget::setTabOrder(anchor, control);
        anchor = control;
    }
    if (anchor_policy == Qt::NoFocus) first_anchor->setFocusPolicy(Qt::NoFocus);
    if (!controls.empty()) _tab_ends[index] = controls.back();
}

void LazyScrollView::drop(int index) {
    auto it = _rows.find(index);
    if (it == _rows.end()) return;
    QWidget* row = it->second;
    _rows.erase(it);
    _remeasure.erase(index);
    _tab_ends.erase(index);
    row->removeEventFilter(this);
    // The view keeps the focus its row held: hidden, the row would pass it on to the next
    // stop, and the view would scroll there.
    QWidget* focused = QApplication::focusWidget();
    if (focused && (focused == row || row->isAncestorOf(focused))) {
        // A stand-in that holds the place keeps the place it holds.
        if (!_pending_focus || focused != _pending_focus->stand_in) {
            QWidget* kept = control_of_kept_place(focused);
            _pending_focus =
                PendingFocus{index, kept ? focus_place_of(row, kept) : focus_place_in(row), {}};
        }
        setFocus(Qt::OtherFocusReason);
    }
    row->hide();
    // Later: the row's own handler may be what changed the list.
    row->deleteLater();
}

void LazyScrollView::drop_all() {
    const bool had_focus = row_of(QApplication::focusWidget()) >= 0;
    while (!_rows.empty()) drop(_rows.begin()->first);
    if (had_focus) setFocus(Qt::OtherFocusReason);
}

int LazyScrollView::row_of(const QWidget* descendant) const {
    const QWidget* row = descendant;
    while (row && row->parentWidget() != viewport()) row = row->parentWidget();
    if (!row) return -1;
    for (const auto& [index, built] : _rows) {
        if (built == row) return index;
    }
    return -1;
}

LazyListViewWidget::LazyListViewWidget(const LazyListOptions& o)
    : LazyScrollView(o.item_builder, o.item_count.value_or(0),
                     o.cache_extent.value_or(DEFAULT_CACHE_EXTENT), o.on_scroll_interval,
                     o.on_scroll),
      _extent(o.item_extent),
      _spacing(o.spacing.value_or(current_theme()->spacing_xs())),
      _padding(o.padding.value_or(Insets::all(current_theme()->padding_sm()))) {
    if (_extent) verticalScrollBar()->setSingleStep(std::max(1, *_extent / 2));
    count_changed();
    apply_control_options(this, o);
}

int LazyListViewWidget::estimate() const {
    return _measured_count > 0 ? static_cast<int>(_measured_sum / _measured_count)
                               : LAZY_ROW_ESTIMATE;
}

void LazyListViewWidget::count_changed() {
    _heights.resize(static_cast<std::size_t>(item_count()));
    _measured_sum = 0;
    _measured_count = 0;
    for (const auto& height : _heights) {
        if (!height) continue;
        _measured_sum += *height;
        ++_measured_count;
    }
    _offsets_dirty = true;
}

void LazyListViewWidget::update_offsets() const {
    if (!_offsets_dirty) return;
    const int guess = estimate();
    _offsets.resize(_heights.size() + 1);
    int y = _padding.top;
    for (std::size_t i = 0; i < _heights.size(); ++i) {
        _offsets[i] = y;
        y += _heights[i].value_or(guess) + _spacing;
    }
    _offsets[_heights.size()] = y;
    _offsets_dirty = false;
}

int LazyListViewWidget::content_height() const {
    const int n = item_count();
    if (n == 0) return _padding.top + _padding.bottom;
    if (_extent) return _padding.top + _padding.bottom + n * *_extent + (n - 1) * _spacing;
    update_offsets();
    return _offsets[static_cast<std::size_t>(n)] - _spacing + _padding.bottom;
}

QRect LazyListViewWidget::place_of(int index) const {
    const int width = std::max(0, viewport()->width() - _padding.left - _padding.right);
    if (_extent) {
        return QRect(_padding.left, _padding.top + index * (*_extent + _spacing), width, *_extent);
    }
    update_offsets();
    const auto i = static_cast<std::size_t>(std::clamp(index, 0, item_count()));
    const int height = i < _heights.size() ? _heights[i].value_or(estimate()) : 0;
    return QRect(_padding.left, _offsets[i], width, height);
}

std::pair<int, int> LazyListViewWidget::items_between(int top, int bottom) const {
    const int n = item_count();
    if (n == 0 || bottom <= top) return {0, 0};
    if (_extent) {
        const int stride = std::max(1, *_extent + _spacing);
        int first = floor_div(top - _padding.top - *_extent, stride) + 1;
        int last = bottom <= _padding.top ? 0 : floor_div(bottom - _padding.top - 1, stride) + 1;
        return {std::clamp(first, 0, n), std::clamp(last, 0, n)};
    }
    update_offsets();
    auto begin = _offsets.begin();
    auto end = _offsets.begin() + n;
    int first = static_cast<int>(std::upper_bound(begin, end, top) - begin) - 1;
    int last = static_cast<int>(std::lower_bound(begin, end, bottom) - begin);
    return {std::clamp(first, 0, n), std::clamp(last, 0, n)};
}

bool LazyListViewWidget::measure(int index, QWidget* row) {
    if (_extent || index < 0 || index >= item_count()) return false;
    const int width = std::max(0, viewport()->width() - _padding.left - _padding.right);
    int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    height = std::clamp(std::max(0, height), row->minimumHeight(), row->maximumHeight());
    auto& slot = _heights[static_cast<std::size_t>(index)];
    if (slot == height) return false;
    if (slot) {
        _measured_sum -= *slot;
    } else {
        ++_measured_count;
    }
    _measured_sum += height;
    slot = height;
    _offsets_dirty = true;
    return true;
}

LazyGridViewWidget::LazyGridViewWidget(const LazyGridOptions& o)
    : LazyScrollView(o.item_builder, o.item_count.value_or(0),
                     o.cache_extent.value_or(DEFAULT_CACHE_EXTENT), o.on_scroll_interval,
                     o.on_scroll),
      _grid(o.runs_count.value_or(10), o.max_extent, o.child_aspect_ratio.value_or(0.9),
            o.spacing.value_or(current_theme()->spacing_sm()),
            o.run_spacing.value_or(current_theme()->spacing_sm()),
            o.padding.value_or(Insets::all(current_theme()->padding_sm()))),
      _min_tile_height(std::max(0, o.min_tile_height.value_or(0))) {
    apply_control_options(this, o);
}

GridMetrics LazyGridViewWidget::metrics() const {
    GridMetrics m = _grid.metrics(viewport()->width());
    if (m.tile_height < _min_tile_height) {
        m.tile_height = _min_tile_height;
        m.row_stride = m.tile_height + _grid.run_spacing();
    }
    return m;
}

int LazyGridViewWidget::content_height() const { return metrics().height(item_count()); }

QRect LazyGridViewWidget::place_of(int index) const { return metrics().tile(index); }

std::pair<int, int> LazyGridViewWidget::items_between(int top, int bottom) const {
    const int n = item_count();
    const GridMetrics m = metrics();
    if (n == 0 || bottom <= top || m.row_stride <= 0) return {0, 0};
    const double from = top - m.padding.top - m.tile_height;
    const double to = bottom - m.padding.top;
    int first_row = static_cast<int>(std::floor(from / m.row_stride)) + 1;
    int last_row = to <= 0 ? 0 : static_cast<int>(std::ceil(to / m.row_stride));
    first_row = std::clamp(first_row, 0, m.rows(n));
    last_row = std::clamp(last_row, 0, m.rows(n));
    return {std::min(n, first_row * m.columns), std::min(n, last_row * m.columns)};
}

LazyListViewWidget* LazyListView(const LazyListOptions& options) {
    return new LazyListViewWidget(options);
}

LazyGridViewWidget* LazyGridView(const LazyGridOptions& options) {
    return new LazyGridViewWidget(options);
}

}  // namespace zv::ui
