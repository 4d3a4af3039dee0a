/*
 * Builds the launcher's layout widgets on Qt: rows and columns, a decorated container, scrolling
 * lists and grids, a responsive row and holders for whole pages. Free functions such as Column or
 * GridView make a widget from an options struct, with defaults for what is absent, and then hand
 * it the controls. Widgets that hold several controls keep their own list beside the Qt layout; a
 * new list first goes through drop_controls and is then added. A ScrollView subclass has to finish
 * its layout before controls arrive, since a list's closing stretch marks where they go in. Spans
 * for the responsive row travel as a dynamic property of the control.
 */
#include "launcher/ui/layout/layout.h"

#include <algorithm>

#include <QBoxLayout>
#include <QDateTime>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>

#include "launcher/ui/controls/button_keys.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/core/painting.h"
#include "launcher/ui/layout/flow_layouts.h"
#include "launcher/ui/theme/qt_theme.h"

namespace zv::ui {

namespace {

constexpr int TOOLKIT_BOX_SPACING = 10;
constexpr int TOOLKIT_SCROLL_INTERVAL_MS = 10;
// Dynamic property that carries a control's ColSpan from set_col to col_of.
constexpr const char* COL_PROPERTY = "zv_col";

// Takes the old controls out of the layout (when given) and discards those the new list lacks;
// the caller adds the new ones.
void drop_controls(Controls& current, const Controls& next, QLayout* layout) {
    // Controls that stay leave the layout too, so that adding them again gives the new order: when
    // A, B becomes B, C, A is discarded while B is only taken out and comes back first.
    for (QWidget* old : current) {
        if (layout) layout->removeWidget(old);
        if (std::find(next.begin(), next.end(), old) == next.end()) discard_widget(old);
    }
    // The callers refill this same list one control at a time, so a leftover entry would be laid
    // out again.
    current.clear();
}

// Gives only the flag across the box's direction: end is the right edge in a column and the bottom
// edge in a row. Stretch gives no flag, which lets the box layout fill the whole cross size with
// the control.
Qt::Alignment cross_alignment(bool vertical, CrossAxisAlignment cross) {
    switch (cross) {
        case CrossAxisAlignment::start:
            return vertical ? Qt::AlignLeft : Qt::AlignTop;
        case CrossAxisAlignment::center:
            return vertical ? Qt::AlignHCenter : Qt::AlignVCenter;
        case CrossAxisAlignment::end:
            return vertical ? Qt::AlignRight : Qt::AlignBottom;
        case CrossAxisAlignment::stretch:
            return {};
    }
    return {};
}

void apply_insets(QLayout* layout, const Insets& insets) {
    layout->setContentsMargins(insets.left, insets.top, insets.right, insets.bottom);
}

}  // namespace

int ColSpan::at(int width, int columns) const {
    // Ordered from the widest down, so the first point that is both reached and set wins. With xs
    // 12 and md 6, a width of 800 passes 768 and gives 6; a width of 600 reaches sm, finds it
    // unset and falls through to the 12 of xs.
    const std::pair<int, const std::optional<int>*> points[] = {
        {1400, &xxl}, {1200, &xl}, {992, &lg}, {768, &md}, {576, &sm}, {0, &xs}};
    for (const auto& [min_width, span] : points) {
        if (width >= min_width && span->has_value()) return **span;
    }
    // Smaller breakpoints carry up; when the row is narrower than every given one, it spans all.
    return columns;
}

// Stores six entries in the fixed order xs to xxl; an unset breakpoint is kept as an invalid
// QVariant so that the later ones hold their position. The control must not be null here, though
// col_of accepts null.
void set_col(QWidget* control, const ColSpan& span) {
    QList<QVariant> values;
    for (const auto* part : {&span.xs, &span.sm, &span.md, &span.lg, &span.xl, &span.xxl}) {
        values.push_back(part->has_value() ? QVariant(**part) : QVariant());
    }
    control->setProperty(COL_PROPERTY, values);
}

ColSpan col_of(const QWidget* control) {
    ColSpan span;
    QVariant value = control ? control->property(COL_PROPERTY) : QVariant();
    // A control that never went through set_col gets an empty span, which ColSpan::at turns into
    // all columns.
    if (!value.isValid()) return span;
    auto values = value.toList();
    // The order must match the one set_col writes, as the entries are told apart by position
    // alone.
    std::optional<int>* parts[] = {&span.xs, &span.sm, &span.md, &span.lg, &span.xl, &span.xxl};
    for (int i = 0; i < 6 && i < values.size(); ++i) {
        if (values[i].isValid()) *parts[i] = values[i].toInt();
    }
    return span;
}

BoxWidget::BoxWidget(bool vertical, int spacing, MainAxisAlignment main, CrossAxisAlignment cross)
    : _vertical(vertical), _main(main), _cross(cross) {
    _box = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(spacing);
    rebuild();
}

void BoxWidget::add(QWidget* control) {
    if (!control) return;
    _controls.push_back(control);
    rebuild();
}

void BoxWidget::set_controls(const Controls& controls) {
    // Discarding comes first, and the layout is rebuilt once at the end rather than for each
    // control.
    drop_controls(_controls, controls, nullptr);  // rebuild() empties the layout
    for (QWidget* control : controls) {
        if (control) _controls.push_back(control);
    }
    rebuild();
}

// A copy on purpose: set_controls clears _controls before it reads its argument, so a reference to
// the member would arrive there empty.
Controls BoxWidget::controls() const { return _controls; }

// Lays everything out afresh from _controls, the one record of what the box holds. Deleting a
// taken layout item leaves its widget alive, so the same controls can be added again. Alignment
// along the box is made of stretch items placed before, between and after the controls.
void BoxWidget::rebuild() {
    while (QLayoutItem* item = _box->takeAt(0)) delete item;
    // An expanding control takes the free space itself. Stretches beside it would claim a share of
    // that space, so they are left out and the main alignment then has no effect.
    const bool any_expands = std::any_of(_controls.begin(), _controls.end(), is_expanding);
    auto stretch = [this, any_expands]() {
        if (!any_expands) _box->addStretch(1);
    };
    if (_main == MainAxisAlignment::center || _main == MainAxisAlignment::end ||
        _main == MainAxisAlignment::space_around || _main == MainAxisAlignment::space_evenly) {
        stretch();
    }
    for (std::size_t i = 0; i < _controls.size(); ++i) {
        QWidget* control = _controls[i];
        if (i > 0 && (_main == MainAxisAlignment::space_between ||
                      _main == MainAxisAlignment::space_around ||
                      _main == MainAxisAlignment::space_evenly)) {
            stretch();
            // Two shares between neighbours against one at each edge. With two controls, spacing 0
            // and 120 px free, space_around gives 30, 60, 30, while space_evenly gives 40, 40, 40.
            if (_main == MainAxisAlignment::space_around) stretch();
        }
        // Factor 1 for each expanding control makes them share the free space equally; with factor
        // 0 the others keep to their size hint while one expands.
        _box->addWidget(control, is_expanding(control) ? 1 : 0, cross_alignment(_vertical, _cross));
    }
    // No closing stretch for end, whose opening stretch pushes the controls to the far edge, nor
    // for space_between, whose last control has to touch it.
    if (_main == MainAxisAlignment::start || _main == MainAxisAlignment::center ||
        _main == MainAxisAlignment::space_around || _main == MainAxisAlignment::space_evenly) {
        stretch();
    }
}

BoxWidget* Column(const Controls& controls, const ColumnOptions& options) {
    auto* column = new BoxWidget(true, options.spacing.value_or(TOOLKIT_BOX_SPACING),
                                 options.alignment.value_or(MainAxisAlignment::start),
                                 options.horizontal_alignment.value_or(CrossAxisAlignment::start));
    // Padding becomes the margins of the box's own layout, which the constructor set to 0; rebuild
    // replaces items only, so the margins last.
    if (options.padding) apply_insets(column->box(), *options.padding);
    column->set_controls(controls);
    apply_control_options(column, options);
    return column;
}

BoxWidget* Row(const Controls& controls, const RowOptions& options) {
    auto* row = new BoxWidget(false, options.spacing.value_or(TOOLKIT_BOX_SPACING),
                              options.alignment.value_or(MainAxisAlignment::start),
                              options.vertical_alignment.value_or(CrossAxisAlignment::center));
    if (options.padding) apply_insets(row->box(), *options.padding);
    row->set_controls(controls);
    apply_control_options(row, options);
    return row;
}

// Takes over the options and sets up a layout for the single content widget. A border width counts
// only together with a border colour: colour alone gives 1, width alone gives 0.
ContainerWidget::ContainerWidget(const ContainerOptions& options)
    : _bgcolor(options.bgcolor),
      _border_color(options.border_color),
      _border_width(options.border_color ? options.border_width.value_or(1) : 0),
      _radius(options.border_radius.value_or(0)),
      _margin(options.margin.value_or(Insets{})),
      _on_click(wrap_click_handler(options.on_click)),
      _on_hover(options.on_hover) {
    // The caller's decoration first; each given image field then overrides its own field.
    if (options.image || options.image_src) {
        DecorationImage image = options.image.value_or(DecorationImage{});
        if (options.image_src) image.src = *options.image_src;
        if (options.image_fit) image.fit = options.image_fit;
        if (options.image_opacity) image.opacity = options.image_opacity;
        _image = image;
        // Loaded once here, so painting does not read the file again. A picture that cannot be
        // loaded leaves a null pixmap, which paintEvent skips, while background_image() still
        // reports the decoration.
        _image_pixmap = QPixmap(QString::fromStdString(image.src));
    }
    auto* layout = new QVBoxLayout(this);
    Insets padding = options.padding.value_or(Insets{});
    // The margin lies inside the widget's own rectangle, so the content has to clear margin,
    // padding and border together: 8, 12 and 1 put it 21 px in from the edge.
    layout->setContentsMargins(_margin.left + padding.left + _border_width,
                               _margin.top + padding.top + _border_width,
                               _margin.right + padding.right + _border_width,
                               _margin.bottom + padding.bottom + _border_width);
    layout->setSpacing(0);
    if (options.alignment) layout->setAlignment(*options.alignment);
    if (_on_click) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        follow_press_keys();
    }
    // Has Qt repaint the widget as the mouse enters and leaves.
    if (_on_hover) setAttribute(Qt::WA_Hover);
    // The focus ring follows the drawn box, not the margin around it.
    setProperty("zv_focus_radius", _radius);
    // The QRect is only a carrier for four numbers: width() holds the right margin and height()
    // the bottom one. With left 4 and right 10, right() would give 13, not the margin.
    setProperty("zv_focus_insets", QRect(_margin.left, _margin.top, _margin.right, _margin.bottom));
    apply_control_options(this, options);
}

// Container comes through here even when it was given no content, so null is an ordinary argument.
void ContainerWidget::set_content(QWidget* content) {
    replace_content(layout(), _content, content);
}

void ContainerWidget::set_bgcolor(std::optional<Color> color) {
    _bgcolor = color;
    update();
}

void ContainerWidget::set_border(std::optional<Color> color, int width) {
    _border_color = color;
    // Width 0 without a colour keeps paintEvent from insetting the box for a border it does not
    // draw.
    _border_width = color ? width : 0;
    update();
}

// Paints from back to front: background, picture, border. The border comes last so that it covers
// the edge of the picture. With none of the three set there is nothing to paint and no painter is
// opened.
void ContainerWidget::paintEvent(QPaintEvent*) {
    if (!_bgcolor && !_image && !_border_color) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box =
        QRectF(rect()).adjusted(_margin.left, _margin.top, -_margin.right, -_margin.bottom);
    if (_border_width > 0) {
        // A pen is centred on its path, so the path moves in by half the width to keep the whole
        // stroke inside the box: a border of 3 moves it by 1.5 on each side.
        const double half = _border_width / 2.0;
        box.adjust(half, half, -half, -half);
    }
    QPainterPath path;
    path.addRoundedRect(box, _radius, _radius);
    if (_bgcolor) painter.fillPath(path, to_qcolor(*_bgcolor));
    if (_image && !_image_pixmap.isNull()) {
        // The clip cuts the picture to the rounded corners; it has to be undone before the border,
        // whose outer half lies outside this path and would be cut away.
        painter.save();
        painter.setClipPath(path);
        draw_fitted_pixmap(painter, _image_pixmap, box, _image->fit.value_or(ImageFit::none),
                           _image->opacity.value_or(1.0));
        painter.restore();
    }
    if (_border_color && _border_width > 0) {
        painter.setPen(QPen(to_qcolor(*_border_color), _border_width));
        painter.drawPath(path);
    }
}

// Acts on the release, as buttons do: a press dragged out of the rectangle before letting go is no
// click. The event is accepted before the handler runs, and other buttons go to the base class.
void ContainerWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (_on_click && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        event->accept();
        _on_click(this);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ContainerWidget::keyPressEvent(QKeyEvent* event) {
    if (_on_click && is_press_key(event)) {
        event->accept();
        // The key counts as used even when begins_press turns it down, so that it does not go on
        // to a parent.
        if (begins_press(event)) _on_click(this);
        return;
    }
    QFrame::keyPressEvent(event);
}

void ContainerWidget::enterEvent(QEnterEvent* event) {
    if (_on_hover) _on_hover(true);
    QFrame::enterEvent(event);
}

void ContainerWidget::leaveEvent(QEvent* event) {
    if (_on_hover) _on_hover(false);
    QFrame::leaveEvent(event);
}

ContainerWidget* Container(QWidget* content, const ContainerOptions& options) {
    auto* container = new ContainerWidget(options);
    container->set_content(content);
    return container;
}

// Listens to the vertical scrollbar. A change that comes sooner than the gap after the last
// reported one is dropped, not sent later: with a gap of 10, changes at 0, 4 and 12 ms report the
// first and the third.
void detail::connect_on_scroll(QAbstractScrollArea* view, std::optional<int> interval,
                               std::function<void(int, int)> on_scroll) {
    if (!on_scroll) return;
    const int gap = interval.value_or(TOOLKIT_SCROLL_INTERVAL_MS);
    QScrollBar* bar = view->verticalScrollBar();
    // The view is the context object, so the connection ends with it. The time of the last report
    // lives inside the lambda, hence mutable, and starting from 0 lets the first change through.
    QObject::connect(
        bar, &QScrollBar::valueChanged, view,
        [bar, gap, on_scroll = std::move(on_scroll), last = qint64{0}](int value) mutable {
            qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (now - last < gap) return;
            last = now;
            on_scroll(value, bar->maximum());
        });
}

// Takes over the given layout by setting it on the inner widget, which the scroll area then owns.
// A resizable widget with no horizontal scrollbar follows the viewport's width, so only the height
// scrolls.
ScrollView::ScrollView(QLayout* layout, std::optional<int> scroll_interval,
                       std::function<void(int, int)> on_scroll) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop of its own: the keys of its controls reach it and scroll it.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    _inner = new QWidget();
    _inner->setAutoFillBackground(false);
    // Set before setWidget, as QScrollArea requires: a layout given to the widget afterwards would
    // leave it without its proper size.
    _inner->setLayout(layout);
    setWidget(_inner);
    detail::connect_on_scroll(this, scroll_interval, std::move(on_scroll));
}

void ScrollView::add(QWidget* control) {
    if (!control) return;
    _controls.push_back(control);
    QLayout* layout = _inner->layout();
    // A box layout must already end in a stretch. With three controls and the stretch, count() is
    // 4 and the new control goes in at 3; other layouts simply append.
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        box->insertWidget(box->count() - 1, control);  // before the closing stretch
    } else {
        layout->addWidget(control);
    }
}

void ScrollView::set_controls(const Controls& controls) {
    // Only the controls leave the layout; the closing stretch of a list stays, so add still finds
    // its place before it.
    drop_controls(_controls, controls, _inner->layout());
    for (QWidget* control : controls) add(control);
}

Controls ScrollView::controls() const { return _controls; }

// No old control is in the empty list, so each one is discarded, not just taken out.
void ScrollView::clear() { set_controls({}); }

GridViewWidget::GridViewWidget(const GridViewOptions& o)
    : ScrollView(new GridLayout(o.runs_count.value_or(10), o.max_extent,
                                o.child_aspect_ratio.value_or(0.9),
                                o.spacing.value_or(current_theme()->spacing_sm()),
                                o.run_spacing.value_or(current_theme()->spacing_sm()),
                                o.padding.value_or(Insets::all(current_theme()->padding_sm()))),
                 o.on_scroll_interval, o.on_scroll) {
    // The base constructor has already taken the layout, so the pointer is fetched back from it.
    // The static cast holds because the initializer above made that very GridLayout.
    _grid = static_cast<GridLayout*>(widget()->layout());
    apply_control_options(this, o);
}

ListViewWidget::ListViewWidget(const ListViewOptions& o)
    : ScrollView(new QVBoxLayout(), o.on_scroll_interval, o.on_scroll) {
    auto* box = qobject_cast<QVBoxLayout*>(widget()->layout());
    box->setSpacing(o.spacing.value_or(current_theme()->spacing_xs()));
    apply_insets(box, o.padding.value_or(Insets::all(current_theme()->padding_sm())));
    // Takes up the room left under a short list, so its rows stay packed at the top. It has to be
    // in place before the first control, because ScrollView::add inserts before the last item.
    box->addStretch(1);
    apply_control_options(this, o);
}

ResponsiveRowWidget::ResponsiveRowWidget(const ResponsiveRowOptions& o) {
    _layout = new ResponsiveLayout(o.columns.value_or(12),
                                   o.spacing.value_or(current_theme()->spacing_lg()),
                                   o.run_spacing.value_or(current_theme()->spacing_lg()),
                                   o.alignment.value_or(MainAxisAlignment::start),
                                   o.vertical_alignment.value_or(CrossAxisAlignment::start));
    setLayout(_layout);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Spans follow the row's width, and so does the height the controls need; the policy says that
    // height depends on width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    apply_control_options(this, o);
}

void ResponsiveRowWidget::add(QWidget* control) {
    if (!control) return;
    _controls.push_back(control);
    _layout->addWidget(control);
}

void ResponsiveRowWidget::set_controls(const Controls& controls) {
    // Takes the old controls out of the layout and empties _controls, which add then fills again
    // in the new order.
    drop_controls(_controls, controls, _layout);
    for (QWidget* control : controls) add(control);
}

Controls ResponsiveRowWidget::controls() const { return _controls; }

GridViewWidget* GridView(const Controls& controls, const GridViewOptions& options) {
    auto* grid = new GridViewWidget(options);
    grid->set_controls(controls);
    return grid;
}

ListViewWidget* ListView(const Controls& controls, const ListViewOptions& options) {
    auto* list = new ListViewWidget(options);
    list->set_controls(controls);
    return list;
}

ResponsiveRowWidget* ResponsiveRow(const Controls& controls, const ResponsiveRowOptions& options) {
    auto* row = new ResponsiveRowWidget(options);
    row->set_controls(controls);
    return row;
}

// Returns the outer widget, which carries the key as its object name and the expand setting; the
// inner one carries the padding and the controls.
QWidget* PageContainer(const Controls& controls, const PageContainerOptions& options) {
    auto* stack = new QWidget();
    auto* stack_layout = new QVBoxLayout(stack);
    stack_layout->setContentsMargins(0, 0, 0, 0);
    stack_layout->setSpacing(0);
    // An empty list leaves the outer widget bare, without a "page_content" child. A list holding
    // only nulls still makes that child.
    if (!controls.empty()) {
        auto* container = new QWidget();
        container->setObjectName("page_content");
        auto* column = new QVBoxLayout(container);
        column->setSpacing(0);
        apply_insets(column, options.content_padding.value_or(Insets{}));
        for (QWidget* control : controls) {
            if (control) column->addWidget(control, is_expanding(control) ? 1 : 0);
        }
        set_expand(container, true);
        stack_layout->addWidget(container, 1);
    }
    bool expand = options.expand.value_or(true);
    set_expand(stack, expand);
    // Preferred in both directions keeps the size hint as the wanted size but still allows the
    // widget to grow or shrink.
    if (!expand) stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (options.key) stack->setObjectName(QString::fromStdString(*options.key));
    return stack;
}

namespace {

// Keeps its height to its row's and the scrollbar's as the row is filled, and its active tab
// (the child marked "active") in view: a rebuilt row starts scrolled to its beginning.
class SidewaysScrollArea : public QScrollArea {
protected:
    // No filter is installed here because QScrollArea::setWidget does that for its widget. A
    // layout request means the row's contents changed, so the height is fitted again before the
    // active tab is sought.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            fit_row();
            show_active();
        }
        if (watched == widget() && event->type() == QEvent::Resize) show_active();
        // The base class has to see the event as well: it follows the size of its widget through
        // this same filter.
        return QScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // A narrower area can push the active tab out of view although the row itself has not
        // changed.
        show_active();
    }

public:
    void fit_row() {
        // Room for the scrollbar is kept whether it shows or not, so the height does not jump when
        // it appears: a row of 36 gives 44.
        if (widget()) setFixedHeight(widget()->sizeHint().height() + SCROLLBAR_THICKNESS);
    }
    // Once the row's layout has placed its children at the new size.
    void show_active() {
        // Queued, so the scrolling waits for a later turn of the event loop. With the area as
        // context, a call still waiting is dropped when the area is destroyed.
        QMetaObject::invokeMethod(
            this, [this] { scroll_to_active(); }, Qt::QueuedConnection);
    }
    void scroll_to_active() {
        if (!widget()) return;
        // Searches children at any depth and stops at the first match. isVisibleTo asks about
        // visibility within the row, so a tab counts before the window is shown, while a hidden
        // one is passed over.
        for (QWidget* child : widget()->findChildren<QWidget*>()) {
            if (child->property("active").toBool() && child->isVisibleTo(widget())) {
                ensureWidgetVisible(child, 0, 0);
                return;
            }
        }
    }
};

}  // namespace

QScrollArea* PageArea(QWidget* page, const std::string& key) {
    auto* area = new QScrollArea;
    area->setObjectName(QString::fromStdString(key));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setFocusPolicy(Qt::NoFocus);
    // The window's background shows through: no style sheet, it would re-style the page.
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(page);
    // Has to follow setWidget, which turns the background fill of its widget on.
    page->setAutoFillBackground(false);
    set_expand(area, true);
    return area;
}

QWidget* ShrinkableHeight(QWidget* control, int height, int least) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A spacer of no width whose height hint makes the row ask for the full height. Its Preferred
    // policy lets it shrink, so the control's minimum sets the lower limit.
    row->addSpacerItem(new QSpacerItem(0, height, QSizePolicy::Fixed, QSizePolicy::Preferred));
    // Keeps the minimum from exceeding the maximum: with height 100 and least 160, both become
    // 100.
    control->setMinimumHeight(std::min(least, height));
    control->setMaximumHeight(height);
    row->addWidget(control);
    return holder;
}

QScrollArea* SidewaysScroll(QWidget* row, const std::string& key) {
    auto* scroll = new SidewaysScrollArea;
    scroll->setObjectName(QString::fromStdString(key));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFocusPolicy(Qt::NoFocus);
    // The application's sheet already makes it transparent; a sheet of its own would style the
    // row's buttons again each time the bar is put into its page.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(row);
    // Sets the height at once, without waiting for the row's first layout request.
    scroll->fit_row();
    set_expand(scroll, true);
    return scroll;
}

}  // namespace zv::ui
