#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QLayout>

#include "launcher/ui/layout/options.h"
#include "launcher/ui/theme/styles.h"

namespace zv::ui {

// Common base: a list of items placed by height-for-width.
class ItemListLayout : public QLayout {
public:
    ~ItemListLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

protected:
    // Places the items in `rect` (only measures when `apply` is false); returns the height.
    virtual int arrange(const QRect& rect, bool apply) const = 0;
    std::vector<QLayoutItem*> visible_items() const;

    std::vector<QLayoutItem*> _items;
};

// Where the tiles of a grid go at one width: shared by the grid layout and the lazy grid.
struct GridMetrics {
    int columns = 1;
    double tile_width = 0;
    double tile_height = 0;
    double row_stride = 0;  // tile height + run spacing
    Insets padding;
    int spacing = 0;

    int rows(int items) const { return items <= 0 ? 0 : (items + columns - 1) / columns; }
    QRect tile(int index, int x0 = 0, int y0 = 0) const;
    int height(int items) const;
};

// Equal tiles in a fixed number of columns, or in as many columns as keep each tile at most
// `max_extent` wide; tile height = tile width / aspect ratio.
class GridLayout : public ItemListLayout {
public:
    GridLayout(int runs_count, std::optional<int> max_extent, double child_aspect_ratio,
               int spacing, int run_spacing, Insets padding);
    int columns_for(int width) const;
    GridMetrics metrics(int width) const;
    int runs_count() const { return _runs_count; }
    std::optional<int> max_extent() const { return _max_extent; }
    double child_aspect_ratio() const { return _aspect; }
    int spacing_h() const { return _spacing; }
    int run_spacing() const { return _run_spacing; }
    Insets padding() const { return _padding; }

protected:
    int arrange(const QRect& rect, bool apply) const override;

private:
    int _runs_count;
    std::optional<int> _max_extent;
    double _aspect;
    int _spacing;
    int _run_spacing;
    Insets _padding;
};

// The 12-column responsive row: each control spans col_of(control).at(row width) columns
// and a control that does not fit in the current run starts the next one.
class ResponsiveLayout : public ItemListLayout {
public:
    ResponsiveLayout(int columns, int spacing, int run_spacing, MainAxisAlignment alignment,
                     CrossAxisAlignment vertical_alignment);
    int columns() const { return _columns; }
    int spacing_h() const { return _spacing; }
    int run_spacing() const { return _run_spacing; }

protected:
    int arrange(const QRect& rect, bool apply) const override;

private:
    int _columns;
    int _spacing;
    int _run_spacing;
    MainAxisAlignment _alignment;
    CrossAxisAlignment _vertical_alignment;
};

}  // namespace zv::ui
