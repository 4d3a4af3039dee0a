#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFrame>
#include <QPixmap>
#include <QScrollArea>

#include "launcher/ui/core/click_hook.h"
#include "launcher/ui/layout/options.h"
#include "launcher/ui/theme/color.h"
#include "launcher/ui/theme/styles.h"

class QBoxLayout;
class QScrollArea;

namespace zv::ui {

class GridLayout;
class ResponsiveLayout;

using Controls = std::vector<QWidget*>;

struct ColumnOptions {
    std::optional<int> spacing{};  // toolkit default 10
    std::optional<MainAxisAlignment> alignment{};
    std::optional<CrossAxisAlignment> horizontal_alignment{};  // default start
    std::optional<Insets> padding{};
    ZV_CONTROL_FIELDS
};

struct RowOptions {
    std::optional<int> spacing{};  // toolkit default 10
    std::optional<MainAxisAlignment> alignment{};
    std::optional<CrossAxisAlignment> vertical_alignment{};  // default center
    std::optional<Insets> padding{};
    ZV_CONTROL_FIELDS
};

// A background picture of a Container.
struct DecorationImage {
    std::string src{};
    std::optional<ImageFit> fit{};
    std::optional<double> opacity{};
};

struct ContainerOptions {
    std::optional<std::string> image_src{};
    std::optional<ImageFit> image_fit{};
    std::optional<double> image_opacity{};
    std::optional<DecorationImage> image{};  // a ready decoration; the three above override it
    std::optional<Color> bgcolor{};
    std::optional<Insets> padding{};
    std::optional<Insets> margin{};
    std::optional<int> border_radius{};
    std::optional<Color> border_color{};
    std::optional<int> border_width{};
    std::optional<Qt::Alignment> alignment{};  // of the content inside
    ClickHandler on_click{};                   // played with the click sound
    std::function<void(bool hovered)> on_hover{};
    ZV_CONTROL_FIELDS
};

struct GridViewOptions {
    std::optional<int> runs_count{};             // default 10 columns
    std::optional<int> max_extent{};             // the largest tile width; wins over runs_count
    std::optional<double> child_aspect_ratio{};  // width / height, default 0.9
    std::optional<int> spacing{};                // default spacing_sm
    std::optional<int> run_spacing{};            // default spacing_sm
    std::optional<Insets> padding{};             // default padding_sm
    std::optional<int> on_scroll_interval{};     // ms between on_scroll calls, toolkit default 10
    std::function<void(int offset, int max_offset)> on_scroll{};
    ZV_CONTROL_FIELDS
};

struct ListViewOptions {
    std::optional<int> spacing{};     // default spacing_xs
    std::optional<Insets> padding{};  // default padding_sm
    std::optional<int> on_scroll_interval{};
    std::function<void(int offset, int max_offset)> on_scroll{};
    ZV_CONTROL_FIELDS
};

struct ResponsiveRowOptions {
    std::optional<int> columns{};      // default 12
    std::optional<int> spacing{};      // default spacing_lg
    std::optional<int> run_spacing{};  // default spacing_lg
    std::optional<MainAxisAlignment> alignment{};
    std::optional<CrossAxisAlignment> vertical_alignment{};
    ZV_CONTROL_FIELDS
};

struct PageContainerOptions {
    std::optional<Insets> content_padding{};
    std::optional<bool> expand{};  // default true
    std::optional<std::string> key{};
};

// How many of the row's columns a control spans at each breakpoint of the row's width:
// xs 0, sm 576, md 768, lg 992, xl 1200, xxl 1400. Absent everywhere: all columns.
struct ColSpan {
    std::optional<int> xs, sm, md, lg, xl, xxl;

    static ColSpan all(int span) { return ColSpan{span, {}, {}, {}, {}, {}}; }
    // The span in force at a width; `columns` when no breakpoint up to it has one.
    int at(int width, int columns) const;
};
// Sets a control's span for the ResponsiveRow it is placed in.
void set_col(QWidget* control, const ColSpan& span);
ColSpan col_of(const QWidget* control);

// A column or row of controls.
class BoxWidget : public QWidget {
    Q_OBJECT
public:
    BoxWidget(bool vertical, int spacing, MainAxisAlignment main, CrossAxisAlignment cross);
    void add(QWidget* control);
    void set_controls(const Controls& controls);
    Controls controls() const;
    QBoxLayout* box() const { return _box; }

private:
    void rebuild();

    QBoxLayout* _box;
    Controls _controls;
    bool _vertical;
    MainAxisAlignment _main;
    CrossAxisAlignment _cross;
};

// A framed area around one control: background, border, corner radius, background image. One
// with a click handler is a Tab stop of its own and acts on Space and Return as on a click.
class ContainerWidget : public QFrame {
    Q_OBJECT
public:
    explicit ContainerWidget(const ContainerOptions& options);
    void set_content(QWidget* content);
    QWidget* content() const { return _content; }
    void set_bgcolor(std::optional<Color> color);
    const std::optional<Color>& bgcolor() const { return _bgcolor; }
    void set_border(std::optional<Color> color, int width = 1);
    // The background image in force, if any.
    const std::optional<DecorationImage>& background_image() const { return _image; }
    bool has_click_handler() const { return static_cast<bool>(_on_click); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* _content = nullptr;
    std::optional<Color> _bgcolor{};
    std::optional<Color> _border_color{};
    int _border_width = 0;
    int _radius = 0;
    Insets _margin;
    std::optional<DecorationImage> _image{};
    QPixmap _image_pixmap;
    WrappedClickHandler _on_click;
    std::function<void(bool)> _on_hover{};
};

namespace detail {
// Calls `on_scroll(offset, max_offset)` as the view scrolls, at most once per `interval` ms.
void connect_on_scroll(QAbstractScrollArea* view, std::optional<int> interval,
                       std::function<void(int, int)> on_scroll);
}  // namespace detail

// Scrolling views whose children the caller may add later.
class ScrollView : public QScrollArea {
    Q_OBJECT
public:
    ScrollView(QLayout* layout, std::optional<int> scroll_interval,
               std::function<void(int, int)> on_scroll);
    void add(QWidget* control);
    void set_controls(const Controls& controls);
    Controls controls() const;
    void clear();

private:
    QWidget* _inner;
    Controls _controls;
};

class GridViewWidget : public ScrollView {
    Q_OBJECT
public:
    explicit GridViewWidget(const GridViewOptions& options);
    GridLayout* grid() const { return _grid; }

private:
    GridLayout* _grid;
};

class ListViewWidget : public ScrollView {
    Q_OBJECT
public:
    explicit ListViewWidget(const ListViewOptions& options);
};

class ResponsiveRowWidget : public QWidget {
    Q_OBJECT
public:
    explicit ResponsiveRowWidget(const ResponsiveRowOptions& options);
    void add(QWidget* control);
    void set_controls(const Controls& controls);
    Controls controls() const;
    ResponsiveLayout* responsive() const { return _layout; }

private:
    ResponsiveLayout* _layout;
    Controls _controls;
};

BoxWidget* Column(const Controls& controls = {}, const ColumnOptions& options = {});
BoxWidget* Row(const Controls& controls = {}, const RowOptions& options = {});
ContainerWidget* Container(QWidget* content = nullptr, const ContainerOptions& options = {});
GridViewWidget* GridView(const Controls& controls = {}, const GridViewOptions& options = {});
ListViewWidget* ListView(const Controls& controls = {}, const ListViewOptions& options = {});
ResponsiveRowWidget* ResponsiveRow(const Controls& controls = {},
                                   const ResponsiveRowOptions& options = {});
// The page area: an expanding stack around an expanding, gap-free column of the controls.
QWidget* PageContainer(const Controls& controls = {}, const PageContainerOptions& options = {});
// The shell's room for one page: the page fills it, and scrolls inside it only when the page
// needs more than the room, so no page's minimum ever widens or heightens the window.
QScrollArea* PageArea(QWidget* page, const std::string& key);
// Holds `control` (a picture, a scrolling list in a dialog) at `height` while its column has
// the room, and lets it shrink down to `least` in a window too low for that: the holder asks
// for `height` whatever the control's own hint, and the control is kept within the two.
QWidget* ShrinkableHeight(QWidget* control, int height, int least);
// A row (of tab buttons) that scrolls sideways once its room is narrower than the row: as high
// as the row and the scrollbar under it, so the scrollbar never covers the row; it expands.
QScrollArea* SidewaysScroll(QWidget* row, const std::string& key);
// The thickness of the window's scrollbars (the application style sheet draws them so).
inline constexpr int SCROLLBAR_THICKNESS = 8;

}  // namespace zv::ui
