/*
 * Builds the previous/next row of a paged search and brings it in line with the catalogue state.
 * build_search_pager creates the row hidden; the caller puts its container into a footer and calls
 * refresh after each state change. The pager refers to its widgets through QPointer and does not
 * own them.
 */
#include "launcher/ui/patterns/search_pager.h"

#include <string>

#include "launcher/app_context.h"
#include "launcher/core/api/modrinth_catalog_service.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

std::string page_text(const AppContext& app, std::int64_t current, std::int64_t total) {
    return app.trans("page_indicator", {{"current_page", std::to_string(current)},
                                        {"total_pages", std::to_string(total)}});
}

}  // namespace

SearchPager build_search_pager(const AppContext& app, std::function<void()> on_previous,
                               std::function<void()> on_next) {
    auto theme = current_theme();
    SearchPager pager;
    pager.previous = Button({.text = app.trans("previous_page"),
                             .size = "sm",
                             .on_click = std::move(on_previous),
                             .key = "search_prev",
                             .height = theme->shell_action_height()});
    pager.next = Button({.text = app.trans("next_page"),
                         .size = "sm",
                         .on_click = std::move(on_next),
                         .key = "search_next",
                         .height = theme->shell_action_height()});
    // "Page 1 of 1" is a starting text that the first refresh replaces.
    pager.label = Text(page_text(app, 1, 1), {.size = theme->text_size_xs(),
                                              .color = theme->text_secondary(),
                                              .no_wrap = true,
                                              .key = "search_page_label"});
    pager.container = Container(Row({pager.previous, pager.label, pager.next},
                                    {.spacing = 10, .alignment = MainAxisAlignment::center}),
                                {.padding = Insets{0, theme->padding_xs(), 0, theme->padding_xs()},
                                 .key = "search_pagination",
                                 .visible = false});
    return pager;
}

void SearchPager::refresh(const AppContext& app, const CatalogState& state, bool shown) const {
    // A QPointer turns null when its widget is destroyed, so a refresh that arrives after the
    // footer was torn down ends here.
    if (!previous || !next || !label || !container) return;
    // Both buttons go off during a load, so no further page can be requested by a click until the
    // state is refreshed. On the first of three loaded pages, previous is off and next is on.
    previous->setEnabled(!state.loading() && state.has_previous());
    next->setEnabled(!state.loading() && state.has_next());
    label->setText(
        QString::fromStdString(page_text(app, state.current_page(), state.total_pages())));
    // Shown only inside its footer: a parentless widget would open as a window of its own.
    container->setVisible(shown && state.show_pagination() && container->parentWidget());
}

}  // namespace zv::ui
