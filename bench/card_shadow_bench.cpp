// Painting 100 build cards offscreen: with the card's painted shadow, without any shadow (the
// anchor), and with a graphics-effect shadow per card (the former way). Interleaved rounds,
// medians; also how far the painted shadow's pixels are from the effect's.
//
//   card_shadow_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "launcher/ui/patterns/version_card.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace {

using Clock = std::chrono::steady_clock;
using zv::ui::UiTheme;

constexpr int CARDS = 100;
constexpr int COLUMNS = 10;
constexpr int CARD_W = 180;
constexpr int CARD_H = 220;

// The values index NAMES, the windows and the timings, so a new variant goes before VARIANTS,
// which is their count, with its name at the same place in NAMES.
enum Variant { PAINTED, NONE, EFFECT, VARIANTS };
const char* const NAMES[VARIANTS] = {"painted shadow (now)", "no shadow (anchor)",
                                     "effect per card (before)"};

// Takes a copy, so sorting leaves the caller's samples in round order. The list must not be empty;
// an even count gives the upper middle value, as index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The painted shadow is switched off first, or the card would carry two. The effect belongs to the
// content widget once set there.
void use_effect(zv::ui::ScaledFrame* card) {
    // What each card carried before: a drop-shadow effect on its face.
    card->set_shadow(std::nullopt);
    auto theme = zv::ui::current_theme();
    auto* shadow = new QGraphicsDropShadowEffect(card->content());
    shadow->setBlurRadius(10);
    shadow->setColor(zv::ui::to_qcolor(UiTheme::overlay(0.2, theme->primary())));
    shadow->setOffset(0, 3);
    card->content()->setGraphicsEffect(shadow);
}

// `cards` must be at least 1, since the row count divides by the columns. Rows round up: 100 cards
// give (100 + 9) / 10 = 10 rows and a window of 1976x2376; a single card gives 212x252.
QWidget* make_window(Variant variant, int cards) {
    auto* window = new QWidget;
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, zv::ui::to_qcolor(zv::ui::current_theme()->bg_primary()));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    const int columns = std::min(cards, COLUMNS);
    window->resize(columns * (CARD_W + 16) + 16,
                   ((cards + columns - 1) / columns) * (CARD_H + 16) + 16);
    zv::ui::VersionCard factory;
    for (int i = 0; i < cards; ++i) {
        auto* card =
            factory.create("Build " + std::to_string(i + 1), "Fabric 1.21.1", std::nullopt, [] {});
        card->setParent(window);
        // Card 23 sits in column 3, row 2, at x = 16 + 3 * 196 = 604 and y = 16 + 2 * 236 = 488.
        card->setGeometry(16 + (i % columns) * (CARD_W + 16), 16 + (i / columns) * (CARD_H + 16),
                          CARD_W, CARD_H);
        if (variant == NONE) card->set_shadow(std::nullopt);
        if (variant == EFFECT) use_effect(card);
    }
    // Showing the window last shows its cards too, and the pending events are handled here so that
    // they don't fall into a timed paint.
    window->show();
    QCoreApplication::processEvents();
    return window;
}

// Clearing the image stays outside the timing. The painter's block closes before the clock is
// read, so ending the painter is counted.
double paint_seconds(QWidget* window, QImage& target) {
    target.fill(Qt::transparent);
    const auto start = Clock::now();
    {
        QPainter painter(&target);
        window->render(&painter);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform when constructed; a platform set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // QApplication keeps references to these, so they live as long as it does. The round count is
    // not passed on to Qt.
    int qt_argc = 1;
    char name[] = "card_shadow_bench";
    char* qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    zv::ui::install_toolkit_theme(app, *zv::ui::current_theme());

    QWidget* windows[VARIANTS];
    for (int v = 0; v < VARIANTS; ++v) windows[v] = make_window(static_cast<Variant>(v), CARDS);
    // One image serves all variants, as their windows have the same size.
    QImage target(windows[0]->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> seconds[VARIANTS];
    // Rounds -2 and -1 are painted but not recorded.
    for (int round = -2; round < rounds; ++round) {  // two warm-up rounds
        for (int v = 0; v < VARIANTS; ++v) {
            const double s = paint_seconds(windows[v], target);
            if (round >= 0) seconds[v].push_back(s);
        }
    }
    std::printf("%d cards of %dx%d painted offscreen, %d interleaved rounds, medians:\n", CARDS,
                CARD_W, CARD_H, rounds);
    for (int v = 0; v < VARIANTS; ++v) {
        std::printf("  %-26s %8.1f ms\n", NAMES[v], median(seconds[v]) * 1000);
    }
    std::printf("  ratio painted / none: %.2fx; effect / none: %.2fx\n",
                median(seconds[PAINTED]) / median(seconds[NONE]),
                median(seconds[EFFECT]) / median(seconds[NONE]));

    // The look: one card each way, pixel by pixel.
    QWidget* painted = make_window(PAINTED, 1);
    QWidget* effect = make_window(EFFECT, 1);
    QImage a(painted->size(), QImage::Format_ARGB32), b(effect->size(), QImage::Format_ARGB32);
    // Called only to fill the images; the times are dropped.
    paint_seconds(painted, a);
    paint_seconds(effect, b);
    int worst = 0;
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // A pixel counts with its largest colour difference, so 3, 5 and 2 give 5; alpha is
            // left out. The mean printed below is of these per-pixel maxima.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            worst = std::max(worst, d);
            total += d;
        }
    }
    std::printf("  look: painted against effect, largest channel difference %d/255, mean %.3f\n",
                worst, total / (a.width() * a.height()));
    a.save("card_shadow_painted.png");
    b.save("card_shadow_effect.png");
    // _Exit neither flushes stdio nor runs destructors, so the output is flushed by hand and the
    // windows are left to the process's end.
    std::fflush(stdout);
    std::_Exit(0);
}
