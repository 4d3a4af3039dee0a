/*
 * Qt layouts whose height follows from their width: a grid of equal tiles and a row that wraps by
 * column spans. ItemListLayout owns the items and sends both measuring and placing through one
 * virtual arrange(), so the height reported to Qt and the positions set later come from the same
 * calculation. GridLayout leaves its arithmetic to GridMetrics, while ResponsiveLayout first
 * collects runs and then aligns each one. Positions are kept as doubles and rounded when a
 * rectangle is made, so rounding errors do not add up across a row.
 */
#include "launcher/ui/layout/flow_layouts.h"

#include <algorithm>
#include <cmath>

#include <QWidget>

#include "launcher/ui/layout/layout.h"

namespace zv::ui {

// The layout owns the items passed to addItem(); one removed by takeAt() belongs to the caller and
// is no longer deleted here.
ItemListLayout::~ItemListLayout() {
    for (auto* item : _items) delete item;
}

void ItemListLayout::addItem(QLayoutItem* item) { _items.push_back(item); }

int ItemListLayout::count() const { return static_cast<int>(_items.size()); }

// Qt walks a layout until it gets null, so an index out of range is a normal call.
QLayoutItem* ItemListLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? _items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = _items[static_cast<std::size_t>(index)];
    _items.erase(_items.begin() + index);
    return item;
}

int ItemListLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// The height hint needs a width: the parent's current one, or 600 while there is no parent or it
// has no width yet.
QSize ItemListLayout::sizeHint() const {
    int width = 600;
    if (QWidget* parent = parentWidget(); parent && parent->width() > 0) width = parent->width();
    return QSize(width, heightForWidth(width));
}

// A zero minimum lets the parent shrink below the hint; the items are then arranged again for the
// narrower width.
QSize ItemListLayout::minimumSize() const { return QSize(0, 0); }

void ItemListLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// A hidden widget's item normally counts as empty, so it leaves no hole: the items after it move
// up.
std::vector<QLayoutItem*> ItemListLayout::visible_items() const {
    std::vector<QLayoutItem*> out;
    for (auto* item : _items) {
        if (!item->isEmpty()) out.push_back(item);
    }
    return out;
}

// The column count and the aspect ratio are divisors later on, so values that are not positive
// become 1 and 1.0.
GridLayout::GridLayout(int runs_count, std::optional<int> max_extent, double child_aspect_ratio,
                       int spacing, int run_spacing, Insets padding)
    : _runs_count(std::max(1, runs_count)),
      _max_extent(max_extent),
      _aspect(child_aspect_ratio > 0 ? child_aspect_ratio : 1.0),
      _spacing(spacing),
      _run_spacing(run_spacing),
      _padding(padding) {
    // Padding is added by GridMetrics, so Qt's own margins must stay zero.
    setContentsMargins(0, 0, 0, 0);
}

// With a positive maximum extent the count follows the width. For 1000 usable pixels, extent 300
// and spacing 10, 1000 / 310 is about 3.2 and rounds up to 4 columns. A width of zero would give
// 0, so the result is raised to 1 to keep later divisions valid.
int GridLayout::columns_for(int width) const {
    int usable = std::max(0, width - _padding.left - _padding.right);
    if (_max_extent && *_max_extent > 0) {
        int n = static_cast<int>(
            std::ceil(static_cast<double>(usable) / static_cast<double>(*_max_extent + _spacing)));
        return std::max(1, n);
    }
    return _runs_count;
}

// Tiles fill row by row: with 4 columns, index 5 is row 1, column 1. At a tile width of 242.5 and
// spacing 10 without padding, its x is 252.5, rounded to 253.
QRect GridMetrics::tile(int index, int x0, int y0) const {
    int row = index / columns, col = index % columns;
    double x = x0 + padding.left + col * (tile_width + spacing);
    double y = y0 + padding.top + row * row_stride;
    return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                 static_cast<int>(std::lround(tile_width)),
                 static_cast<int>(std::lround(tile_height)));
}

int GridMetrics::height(int items) const {
    double out = padding.top + padding.bottom;
    int n = rows(items);
    // Each stride includes the spacing below its row, so the last one is taken off again. Three
    // rows of height 100 with run spacing 10 give 330 - 10 = 320. Without items just the padding
    // remains.
    if (n > 0) out += n * row_stride - (row_stride - tile_height);
    return static_cast<int>(std::ceil(out));
}

GridMetrics GridLayout::metrics(int width) const {
    GridMetrics m;
    m.columns = columns_for(width);
    double usable = std::max(0, width - _padding.left - _padding.right);
    // Four columns with spacing 10 in 1000 pixels leave (1000 - 30) / 4 = 242.5 per tile. The
    // width stops at zero when the gaps alone exceed the space.
    m.tile_width = std::max(0.0, (usable - _spacing * (m.columns - 1)) / m.columns);
    m.tile_height = m.tile_width / _aspect;
    m.row_stride = m.tile_height + _run_spacing;
    m.padding = _padding;
    m.spacing = _spacing;
    return m;
}

int GridLayout::arrange(const QRect& rect, bool apply) const {
    auto items = visible_items();
    GridMetrics m = metrics(rect.width());
    if (apply) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i]->setGeometry(m.tile(static_cast<int>(i), rect.x(), rect.y()));
        }
    }
    return m.height(static_cast<int>(items.size()));
}

ResponsiveLayout::ResponsiveLayout(int columns, int spacing, int run_spacing,
                                   MainAxisAlignment alignment,
                                   CrossAxisAlignment vertical_alignment)
    : _columns(std::max(1, columns)),
      _spacing(spacing),
      _run_spacing(run_spacing),
      _alignment(alignment),
      _vertical_alignment(vertical_alignment) {
    setContentsMargins(0, 0, 0, 0);
}

// Works in two passes, because aligning a run needs its total span and its tallest item, known
// only once the run is full.
int ResponsiveLayout::arrange(const QRect& rect, bool apply) const {
    struct Placed {
        QLayoutItem* item;
        int span;
        int width;
        int height;
    };
    const int row_width = rect.width();
    // One column together with the gap after it. For width 1190, spacing 10 and 12 columns this is
    // 100, so a span of 6 is 600 - 10 = 590 wide, and two of them plus one gap fill the row
    // exactly.
    const double unit = static_cast<double>(row_width + _spacing) / _columns;
    std::vector<std::vector<Placed>> runs(1);
    int used = 0;
    for (auto* item : visible_items()) {
        ColSpan column_span = item->widget() ? col_of(item->widget()) : ColSpan{};
        int span = std::clamp(column_span.at(row_width, _columns), 0, _columns);
        // A span of zero leaves the item out of the runs, so it takes no room.
        if (span == 0) continue;
        // Spans 6, 4 and 4 in 12 columns: the first two use 10, the third would reach 14 and
        // starts a new run.
        if (used + span > _columns && !runs.back().empty()) {
            runs.emplace_back();
            used = 0;
        }
        int width = std::max(0, static_cast<int>(std::lround(unit * span - _spacing)));
        // Measured at the width just computed, so text that wraps in a narrow cell gets its full
        // height.
        int height =
            item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        runs.back().push_back(Placed{item, span, width, height});
        used += span;
    }
    int y = rect.y();
    bool first = true;
    for (const auto& run : runs) {
        if (run.empty()) continue;
        if (!first) y += _run_spacing;
        first = false;
        int run_height = 0;
        int run_span = 0;
        for (const auto& p : run) {
            run_height = std::max(run_height, p.height);
            run_span += p.span;
        }
        if (apply) {
            // The room of the unused columns. With a unit of 100 and spans 6 and 3, 300 pixels are
            // free: center shifts the run by 150, end by 300, and space_evenly puts 100 before,
            // between and after the two items.
            double free = unit * (_columns - run_span);
            double offset = 0, gap_extra = 0;
            std::size_t k = run.size();
            switch (_alignment) {
                case MainAxisAlignment::center:
                    offset = free / 2;
                    break;
                case MainAxisAlignment::end:
                    offset = free;
                    break;
                case MainAxisAlignment::space_between:
                    // A single item has no gap to widen and stays at the start; the check also
                    // avoids dividing by zero.
                    gap_extra = k > 1 ? free / static_cast<double>(k - 1) : 0;
                    break;
                case MainAxisAlignment::space_around:
                    gap_extra = free / static_cast<double>(k);
                    offset = gap_extra / 2;
                    break;
                case MainAxisAlignment::space_evenly:
                    gap_extra = free / static_cast<double>(k + 1);
                    offset = gap_extra;
                    break;
                case MainAxisAlignment::start:
                    break;
            }
            double x = rect.x() + offset;
            for (const auto& p : run) {
                int h = p.height, top = y;
                // Aligns within the run, whose height is that of its tallest item; stretch changes
                // the item's height, the others only its top.
                switch (_vertical_alignment) {
                    case CrossAxisAlignment::stretch:
                        h = run_height;
                        break;
                    case CrossAxisAlignment::center:
                        top = y + (run_height - h) / 2;
                        break;
                    case CrossAxisAlignment::end:
                        top = y + run_height - h;
                        break;
                    case CrossAxisAlignment::start:
                        break;
                }
                p.item->setGeometry(
                    QRect(static_cast<int>(std::lround(x)), top, p.width, std::max(0, h)));
                // The unit already contains the normal spacing, so gap_extra comes on top of it.
                x += unit * p.span + gap_extra;
            }
        }
        y += run_height;
    }
    // Relative to the top of `rect`, so measuring at y 0 and placing further down give the same
    // height.
    return y - rect.y();
}

}  // namespace zv::ui
