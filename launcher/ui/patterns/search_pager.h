#pragma once

#include <functional>

#include <QPointer>

class QLabel;
class QPushButton;
class QWidget;

namespace zv {
class AppContext;
class CatalogState;
}  // namespace zv

namespace zv::ui {

// The previous/next row of a paged search, for the shell footer: the two buttons around the
// label "page_indicator". Hidden until refreshed with pages to turn. GUI thread only.
struct SearchPager {
    QPointer<QPushButton> previous;
    QPointer<QPushButton> next;
    QPointer<QLabel> label;
    QPointer<QWidget> container;

    // Follows the state: each button off while a page loads or when there is no page that way;
    // the label names the current page and the count; the row shows only when `shown` and the
    // results fill more than one page. Nothing once the row is gone.
    void refresh(const AppContext& app, const CatalogState& state, bool shown = true) const;
};

SearchPager build_search_pager(const AppContext& app, std::function<void()> on_previous,
                               std::function<void()> on_next);

}  // namespace zv::ui
