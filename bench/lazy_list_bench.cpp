// Long lists, built up front (ListView, GridView) against built on demand (LazyListView,
// LazyGridView), offscreen in one window of the launcher's size: build + first paint, and the
// longest gap of a 10 ms heartbeat timer while the view scrolls to its end as a fast fling does
// (240 px a frame, 15,000 px a second).
// Rounds interleave the forms; medians are printed with the ratio eager / lazy.
//
//   lazy_list_bench [rounds] [items] [form name part, e.g. "lazy" or "grid"]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QVBoxLayout>

#include "bench/bench_support.h"
#include "bench/ui_bench_support.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/patterns/version_card.h"
#include "launcher/ui/theme/qt_theme.h"

namespace {

using namespace zv::ui;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A row of the builds list: picture box, name and version, four round actions, in a card.
QWidget* build_row(int index) {
    auto theme = current_theme();
    const int side = theme->version_image_size_compact();
    auto* visual = Container(Icon(icons::GRASS, {.color = theme->text_secondary(), .size = 20}),
                             {.bgcolor = theme->bg_card(),
                              .border_radius = theme->radius_sm(),
                              .border_color = theme->border_color(),
                              .alignment = Qt::AlignCenter,
                              .width = side,
                              .height = side});
    auto* texts = Column(
        {Text("Build " + std::to_string(index + 1),
              {.size = theme->text_size_medium(), .weight = 600}),
         Text("fabric 1.21.1", {.size = theme->text_size_xs(), .color = theme->text_secondary()})},
        {.spacing = 2});
    // The button callbacks do nothing, so a row has the weight of its real controls without any
    // launcher action behind them.
    Controls actions;
    for (std::string_view icon :
         {icons::PLAY_ARROW, icons::COPY, icons::EXTENSION, icons::FOLDER}) {
        actions.push_back(IconButton({.icon = std::string(icon), .on_click = [] {}}));
    }
    auto* row = Row({Row({visual, texts}, {.spacing = theme->spacing_sm()}),
                     Row(actions, {.spacing = theme->spacing_xs()})},
                    {.alignment = MainAxisAlignment::space_between});
    return Container(row, {.bgcolor = theme->bg_list(),
                           .padding = Insets::all(theme->padding_md()),
                           .margin = Insets{6, 0, 6, 4},
                           .border_radius = theme->radius_sm(),
                           .border_color = theme->border_color(),
                           .on_click = [] {}});
}

// The fixed extent a page gives its rows: the height a row asks for.
int row_extent() {
    // Measured once, on the first call, from a throwaway row that has no parent and so must be
    // deleted by hand. That first call comes from inside the timed build of the first lazy list,
    // so that one sample also carries the cost of this extra row.
    static const int extent = [] {
        QWidget* row = build_row(0);
        const int height = row->sizeHint().height();
        delete row;
        return height;
    }();
    return extent;
}

// Built on first use, which comes after main has created the QApplication and installed the theme,
// then shared by the eager and lazy grids.
const VersionCard& card_pattern() {
    static const VersionCard card;
    return card;
}

QWidget* build_card(int index) {
    return card_pattern().create("Build " + std::to_string(index + 1), "Fabric 1.21.1",
                                 std::nullopt, [] {});
}

// One way to build a view. The first word of the name becomes the label of the ratio line, and
// main looks for "eager" in it, so both parts of the name matter.
struct Form {
    std::string name;
    std::function<QAbstractScrollArea*(int items)> make;
};

// Keep each lazy form directly after its eager twin, since main divides entry f by entry f + 1.
// The grid lambdas copy the theme's sizes because these locals are gone by the time make runs.
std::vector<Form> forms() {
    auto theme = current_theme();
    const int spacing = theme->home_spacing();
    const int run_spacing = theme->home_run_spacing();
    const int extent = theme->home_card_size();
    return {
        {"list eager",
         [](int n) {
             Controls rows;
             for (int i = 0; i < n; ++i) rows.push_back(build_row(i));
             return ListView(rows, {.spacing = 0});
         }},
        {"list lazy",
         [](int n) {
             return LazyListView({.item_builder = build_row,
                                  .item_count = n,
                                  .item_extent = row_extent(),
                                  .cache_extent = 700,
                                  .spacing = 0});
         }},
        {"grid eager",
         [=](int n) {
             Controls cards;
             for (int i = 0; i < n; ++i) cards.push_back(build_card(i));
             return GridView(cards, {.max_extent = extent,
                                     .child_aspect_ratio = 0.84,
                                     .spacing = spacing,
                                     .run_spacing = run_spacing});
         }},
        {"grid lazy",
         [=](int n) {
             // Extent, aspect ratio and spacings must match the eager grid above, or the two would
             // lay out different amounts of work.
             return LazyGridView({.item_builder = build_card,
                                  .item_count = n,
                                  .max_extent = extent,
                                  .child_aspect_ratio = 0.84,
                                  .cache_extent = 700,
                                  .spacing = spacing,
                                  .run_spacing = run_spacing});
         }},
    };
}

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    // A filter sees the event before the viewport does, and returning false lets the painting go
    // ahead. The flag is never reset, so every sample needs its own watch.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

constexpr int FLING_STEP = 240;

struct Sample {
    double build_paint_ms = 0;
    double max_gap_ms = 0;
};

// Takes one sample in a new window. The window owns the layout and the view, so both go when it
// leaves scope and no widget carries over to the next sample.
Sample run_once(const Form& form, int items) {
    Sample out;
    QWidget window;
    window.resize(1280, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);

    // The clock starts before make, so the cost of creating the items counts, while the empty
    // window and its layout do not.
    const auto start = Clock::now();
    QAbstractScrollArea* view = form.make(items);
    layout->addWidget(view);
    PaintWatch watch;
    // A scroll area's contents are painted on its viewport, so the filter has to sit there and not
    // on the view itself.
    view->viewport()->installEventFilter(&watch);
    window.show();
    // If no paint ever comes, the wait ends after 60 s and the sample reads about 60,000 ms
    // instead of hanging the run.
    const auto bound = Clock::now() + std::chrono::seconds(60);
    while (!watch.painted && Clock::now() < bound) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    out.build_paint_ms = ms_since(start);
    view->viewport()->removeEventFilter(&watch);

    // Scroll to the end while a heartbeat notes how late it runs.
    QScrollBar* bar = view->verticalScrollBar();
    // The callback returns true while there is more to scroll. setValue clamps to the maximum:
    // with a maximum of 1000 the bar goes 240, 480, 720, 960, 1000, and the next call returns
    // false. A view that fits its window has a maximum of 0 and ends at once.
    out.max_gap_ms = zv::bench::longest_loop_gap([bar] {
        if (bar->value() >= bar->maximum()) return false;
        bar->setValue(bar->value() + FLING_STEP);
        return true;
    });
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which becomes 1 round here, not the default 5.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    // Must come before the QApplication, which picks its platform plugin while being constructed.
    // A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    install_toolkit_theme(app, *current_theme());

    std::vector<Form> all;
    for (auto& form : forms()) {
        if (argc <= 3 || form.name.find(argv[3]) != std::string::npos) all.push_back(form);
    }
    std::vector<std::vector<Sample>> samples(all.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t f = 0; f < all.size(); ++f) samples[f].push_back(run_once(all[f], items));
        // processEvents leaves deleteLater objects alone, and no exec loop runs here, so they are
        // freed by hand between rounds, outside the timed parts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<double> build(all.size()), gap(all.size());
    fmt::print(
        "{} items, {} rounds, medians (goals: build + first paint <= 150 ms, longest "
        "loop gap <= 50 ms)\n",
        items, rounds);
    fmt::print("{:<12} {:>22} {:>22}\n", "form", "build + first paint ms", "longest gap ms");
    for (std::size_t f = 0; f < all.size(); ++f) {
        std::vector<double> b, g;
        for (const auto& s : samples[f]) {
            b.push_back(s.build_paint_ms);
            g.push_back(s.max_gap_ms);
        }
        build[f] = zv::bench::median(b);
        gap[f] = zv::bench::median(g);
        fmt::print("{:<12} {:>22.1f} {:>22.1f}\n", all[f].name, build[f], gap[f]);
    }
    // Writing f + 1 < size, not f < size - 1, keeps the loop from wrapping when the filter matched
    // no form. With all four forms, f takes 0 and 2.
    for (std::size_t f = 0; f + 1 < all.size(); f += 2) {
        if (all[f].name.find("eager") == std::string::npos) continue;
        // The 0.001 floor prevents a division by zero. Medians of 300 ms and 20 ms print as 15.0x.
        fmt::print("{}: eager / lazy  build + paint {:.1f}x, longest gap {:.1f}x\n",
                   all[f].name.substr(0, all[f].name.find(' ')),
                   build[f] / std::max(build[f + 1], 0.001), gap[f] / std::max(gap[f + 1], 0.001));
    }
    return 0;
}
