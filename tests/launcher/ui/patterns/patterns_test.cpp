/*
 * Checks the version cards and the choice of a loader build. The card tests let a VersionCard
 * create the widget, feed it synthetic hover and click events, and compare what it shows, its
 * target scale and the scale it is drawn at. Actions, animations and image loads finish on the Qt
 * loop, so the tests pump until the expected state appears. The image tests send web addresses,
 * disk paths and Base64 data through the card and check that the image's mode decides what may
 * load. The last test works on a map from option id to chosen build and on the dropdown whose
 * callback fills it.
 */
#include <httplib.h>

#include <atomic>

#include <gtest/gtest.h>
#include <QAbstractAnimation>
#include <QBuffer>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QWidget>

#include "launcher/domain/version.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/patterns/loader_build.h"
#include "launcher/ui/patterns/version_card.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/http_server.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;
using Shown = VersionCardWidget::Shown;

// Sends the event straight to one widget, so the result does not depend on where the real pointer
// is, and the parents are not entered along with it. sendEvent returns after the event has been
// handled, which allows the state to be checked on the next line and the event to live on the
// stack.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

// The temporary home is declared first, so it is set up before the window, the page and the app,
// and removed after them.
struct CardTest : ::testing::Test {
    CardTest() {
        window.resize(420, 320);
        window.show();
        app.attach_page(page);
    }
    // The destructor body runs while all members still exist, so the app lets go of the page
    // before the window and the page's other users are torn down.
    ~CardTest() override { app.attach_page(nullptr); }
    // Puts a card into the window, which then owns it. With a width of 180, the default x of 20
    // covers 20 to 199 and an x of 220 covers 220 to 399, so two cards fit side by side in the 420
    // pixels. Changing the parent hides a widget in Qt, hence the show() at the end.
    VersionCardWidget* place(VersionCardWidget* card, int x = 20) {
        card->setParent(&window);
        card->setGeometry(x, 20, 180, 220);
        card->show();
        return card;
    }
    ::testing::AssertionResult save(const std::string& name) {
        return zv::testing::checked_screenshot(window, name);
    }

    zv::testing::TempHome home;
    QWidget window;
    Page* page = new Page(&window);
    UiAppContext app;
};

TEST_F(CardTest, HoverShowsTheActionAndATapShowsTheSpinnerForItsWholeTime) {
    std::atomic<int> actions{0};
    // Launching lasts until the test lets it end: a long time, cut short below.
    VersionCard cards({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    auto* card = place(cards.create("Fabric 1.21", "1.21.1", std::nullopt, [&] { ++actions; }));
    EXPECT_EQ(card->shown(), Shown::preview);
    EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(save("card_idle.png"));

    hover(card, true);
    EXPECT_EQ(card->shown(), Shown::action);
    // scale() gives the size the card is heading for, so it can be compared at once even when the
    // card is still growing.
    EXPECT_DOUBLE_EQ(card->scale(), VersionCard::HOVER_SCALE);
    EXPECT_LE(card->content()->width(), card->width()) << "the scale stays inside the frame";
    EXPECT_TRUE(save("card_hovered.png"));
    // The action and the spinner stand in the middle of the preview box.
    auto centred_in_box = [](QWidget* surface) {
        // Climbs from the given widget to the enclosing preview box. If there is none, the check
        // fails instead of comparing against some other parent.
        QWidget* own_box = surface;
        while (own_box && own_box->objectName() != "version_card.preview_box") {
            own_box = own_box->parentWidget();
        }
        if (!own_box) return false;
        // Both centres have to be in the same coordinates, so the widget's centre is mapped into
        // the box. One pixel of difference is allowed for whole-number rounding.
        const QPoint centre = surface->mapTo(own_box, surface->rect().center());
        const QPoint middle = own_box->rect().center();
        return std::abs(centre.x() - middle.x()) <= 1 && std::abs(centre.y() - middle.y()) <= 1;
    };
    EXPECT_TRUE(centred_in_box(card->action_surface()));

    // The second duration is the launching time. At an hour it holds the spinner for the rest of
    // the test, whereas the zero given to the first card lets its launch end at once.
    VersionCard slow({std::chrono::milliseconds(0), std::chrono::hours(1)});
    auto* held = place(slow.create("Forge", "1.20.1", std::nullopt, [&] { ++actions; }), 220);
    hover(held, true);
    zv::testing::click(held->action_surface(), QPoint(10, 10));
    EXPECT_EQ(held->shown(), Shown::spinner);
    EXPECT_TRUE(held->launching());
    // The spinner appears with the click itself, but the action may start later on the loop, so
    // its count is waited for.
    ASSERT_TRUE(pump_until([&] { return actions.load() == 1; }));
    EXPECT_TRUE(save("card_launching.png"));
    EXPECT_TRUE(centred_in_box(held->findChild<QWidget*>("version_card.spinner")));
    hover(held, false);
    EXPECT_EQ(held->shown(), Shown::spinner) << "leaving does not cut the spinner short";
    EXPECT_DOUBLE_EQ(held->scale(), 1.0);
    zv::testing::click(held->action_surface(), QPoint(10, 10));
    // Gives an action wrongly started by the second click time to run before the count is
    // compared.
    zv::testing::pump_events();
    EXPECT_EQ(actions.load(), 1) << "the spinner takes no tap";

    // A card whose launching time passes while the pointer is away returns to its preview.
    zv::testing::click(card->action_surface(), QPoint(10, 10));
    // The pointer leaves while the launch is on, so the card has to end on its preview and not on
    // the hover action. The total of 2 is one action from each card.
    hover(card, false);
    ASSERT_TRUE(pump_until([&] { return !card->launching(); }));
    EXPECT_EQ(card->shown(), Shown::preview);
    EXPECT_EQ(actions.load(), 2);
}

TEST_F(CardTest, TheCardAndItsActionGrowOverTheFastDurationAndThenStopTicking) {
    // Made without the zero durations used above, so the growth takes time and can be caught
    // midway.
    VersionCard cards;
    auto* card = place(cards.create("Fabric 1.21", "1.21.1", std::nullopt, [] {}));
    auto ticking = [](QObject* owner) {
        // Looks at direct children, so an animation belonging to the action surface does not count
        // for the card. A finished animation has to be gone from the children, not just stopped,
        // for this to turn false.
        return !owner->findChildren<QAbstractAnimation*>(QString(), Qt::FindDirectChildrenOnly)
                    .isEmpty();
    };
    const QSize idle = card->content()->size();
    hover(card, true);
    EXPECT_DOUBLE_EQ(card->scale(), VersionCard::HOVER_SCALE) << "the target at once";
    EXPECT_LT(card->drawn_scale(), VersionCard::HOVER_SCALE) << "drawn on its way, not jumped";
    EXPECT_TRUE(ticking(card));
    // The comparison is exact, so the motion must land on the target value itself; stopping close
    // to it would let the wait run out.
    ASSERT_TRUE(pump_until([&] { return card->drawn_scale() == VersionCard::HOVER_SCALE; }));
    EXPECT_GT(card->content()->width(), idle.width());
    ASSERT_TRUE(pump_until([&] { return !ticking(card); })) << "no timer once it stands";

    ScaledFrame* surface = card->action_surface();
    ASSERT_NE(surface, nullptr);
    hover(surface, true);
    EXPECT_LT(surface->drawn_scale(), VersionCard::ACTION_HOVER_SCALE);
    ASSERT_TRUE(
        pump_until([&] { return surface->drawn_scale() == VersionCard::ACTION_HOVER_SCALE; }));
    // Leaving half way shrinks from where the motion stands.
    hover(card, false);
    // Three changes without pumping in between: each new motion has to take over from the one
    // before. Leftovers would show as a scale other than 1.0, an animation still present or a size
    // that differs from the idle one.
    hover(card, true);
    hover(card, false);
    ASSERT_TRUE(pump_until([&] { return card->drawn_scale() == 1.0 && !ticking(card); }));
    EXPECT_EQ(card->content()->size(), idle);
}

TEST_F(CardTest, ACardWithoutActionOnlyGrows) {
    VersionCard cards;
    auto* card = place(cards.create("Vanilla"));
    // Without an action there is no surface to click, and the card keeps an ordinary cursor;
    // hovering changes its scale and nothing else.
    EXPECT_EQ(card->action_surface(), nullptr);
    EXPECT_NE(card->cursor().shape(), Qt::PointingHandCursor);
    hover(card, true);
    EXPECT_EQ(card->shown(), Shown::preview);
    EXPECT_DOUBLE_EQ(card->scale(), VersionCard::HOVER_SCALE);
}

TEST_F(CardTest, ImagesComeFromTheWebAFileOrBase64) {
    zv::testing::TestHttpServer server;
    // Atomic because the server handles requests on threads of its own while the test reads the
    // count.
    std::atomic<int> fetches{0};
    const std::string png = zv::testing::png_bytes(16, 16, Qt::red);
    server.server().Get("/icon.png", [&](const httplib::Request&, httplib::Response& res) {
        ++fetches;
        res.set_content(png, "image/png");
    });
    server.server().Get("/huge.png", [&](const httplib::Request&, httplib::Response& res) {
        // One byte over the limit is the smallest answer that has to be refused.
        res.set_content(std::string(REMOTE_IMAGE_MAX_BYTES + 1, 'x'), "image/png");
    });
    server.start();
    // Installed before the first card, because creating a card with a web address is enough to
    // start the fetch, as the card deleted right after its creation shows.
    set_remote_image_client(net::make_client(net::Endpoints{}));

    auto image_of = [](QWidget* card) {
        return card->findChild<ImageWidget*>("version_card.preview");
    };
    auto outside = [](const std::string& source) {
        // In this mode a web address or Base64 data may load, but a path on disk may not.
        return CardImage{source, ImageMode::outside_data};
    };
    VersionCard cards;
    const std::string url = server.url("/icon.png");
    auto* first = place(cards.create("Web", std::nullopt, outside(url)));
    auto* second = place(cards.create("Web again", std::nullopt, outside(url)), 220);
    ASSERT_NE(image_of(first), nullptr);
    EXPECT_TRUE(image_of(first)->pixmap().isNull()) << "a placeholder while it loads";
    ASSERT_TRUE(pump_until([&] {
        return !image_of(first)->pixmap().isNull() && !image_of(second)->pixmap().isNull();
    }));
    EXPECT_EQ(fetches.load(), 1) << "one fetch per address";
    // The picture is there straight after creation, without pumping, because the address has
    // already been loaded.
    auto* cached = cards.create("Cached", std::nullopt, outside(url));
    EXPECT_FALSE(image_of(cached)->pixmap().isNull());
    // This card was never placed in the window, so no parent deletes it.
    delete cached;

    // A widget gone before its picture arrives is left alone; an oversized answer shows the
    // fallback.
    const std::string gone_url = server.url("/icon.png?gone");
    delete cards.create("Gone", std::nullopt, outside(gone_url));
    auto* huge = place(cards.create("Huge", std::nullopt, outside(server.url("/huge.png"))));
    // The deleted card can no longer be asked, so the wait goes by the loader's state for each
    // address.
    ASSERT_TRUE(pump_until([&] {
        return remote_image_state(gone_url) == RemoteImageState::loaded &&
               remote_image_state(server.url("/huge.png")) == RemoteImageState::failed;
    }));

    // A file the user picked loads from disk; the same path from outside data is refused.
    const fs::path file = home.root() / "pack.png";
    zv::testing::write_file(file, zv::testing::png_bytes(8, 8, Qt::blue));
    std::unique_ptr<VersionCardWidget> from_file(
        cards.create("File", std::nullopt, CardImage{file.string(), ImageMode::user_file}));
    EXPECT_EQ(image_of(from_file.get())->source(), file.string());
    ASSERT_TRUE(pump_until([&] { return !image_of(from_file.get())->pixmap().isNull(); }));
    // The path is the one that has just loaded; the mode alone makes the difference.
    std::unique_ptr<VersionCardWidget> refused(
        cards.create("Outside", std::nullopt, outside(file.string())));
    zv::testing::pump_events();
    EXPECT_TRUE(image_of(refused.get())->failed());
    const std::string base64 = zv::testing::png_base64(8, 8, Qt::green);
    std::unique_ptr<VersionCardWidget> from_data(
        cards.create("Data", std::nullopt, outside(base64)));
    // Base64 data is decoded during creation, so no pumping is needed before this check.
    EXPECT_FALSE(image_of(from_data.get())->pixmap().isNull());
    EXPECT_TRUE(image_of(huge)->pixmap().isNull());
    EXPECT_TRUE(image_of(huge)->failed());
}

// The record's own image came from outside (a picked file is kept as its Base64 data); the
// packaged default is the program's own file.
TEST_F(CardTest, ABuildsImageIsOutsideDataAndTheDefaultIsPackaged) {
    auto version = Version::create("pack");
    // The path is kept as the image's source, but its mode marks it as outside data, so the card
    // reports a failure instead of reading the file.
    version->set_image("/etc/passwd");
    auto own = version_card_image(*version);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->source, "/etc/passwd");
    EXPECT_EQ(own->mode.mode, ImageMode::outside_data);
    VersionCard cards;
    std::unique_ptr<VersionCardWidget> card(cards.create("Pack", std::nullopt, own));
    zv::testing::pump_events();
    auto* preview = card->findChild<ImageWidget*>("version_card.preview");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->failed());

    version->set_image(std::nullopt);
    auto fallback = version_card_image(*version);
    // The packaged default may be absent where the test runs. If there is one, it must carry the
    // own_file mode; if not, the card gets no image.
    if (auto packaged = version->get_image()) {
        ASSERT_TRUE(fallback.has_value());
        EXPECT_EQ(fallback->source, *packaged);
        EXPECT_EQ(fallback->mode.mode, ImageMode::own_file);
    } else {
        EXPECT_FALSE(fallback.has_value());
    }
}

TEST(LoaderBuildTest, ChoicesAreRememberedPerOption) {
    VersionCreateOption fabric{"fabric-1.21", "fabric", "0.16.0", {"0.16.0", "0.15.11"}};
    SelectedBuilds selected;
    // Nothing has been chosen yet, so the option's own version, 0.16.0, is the answer.
    EXPECT_EQ(selected_loader_version(fabric, selected), "0.16.0");
    // Blank text and a missing value are both rejected and leave the map untouched.
    EXPECT_FALSE(update_selected_loader_version(fabric, selected, "   "));
    EXPECT_FALSE(update_selected_loader_version(fabric, selected, std::nullopt));
    EXPECT_TRUE(selected.empty());
    // Surrounding spaces are trimmed before the value is stored, so " 0.15.11 " is read back as
    // "0.15.11".
    EXPECT_TRUE(update_selected_loader_version(fabric, selected, " 0.15.11 "));
    EXPECT_EQ(selected_loader_version(fabric, selected), "0.15.11");
    selected[fabric.id] = "";
    EXPECT_EQ(selected_loader_version(fabric, selected), "0.16.0");

    // Three options that get no dropdown: the first lists no builds, the other two list a single
    // one and have no preset version.
    VersionCreateOption empty{"fabric-x", "fabric", std::nullopt, {}};
    VersionCreateOption vanilla{"1.21", "minecraft", std::nullopt, {"1.21"}};
    VersionCreateOption maker{"pack", "didezuvivo", std::nullopt, {"1"}};
    for (const auto& option : {empty, vanilla, maker}) {
        EXPECT_EQ(build_loader_build_dropdown("Build", option, selected, {}), nullptr) << option.id;
    }
    std::string chosen;
    // Drops the earlier choices so that the dropdown opens on the option's default.
    selected.clear();
    std::unique_ptr<DropdownWidget> dropdown(build_loader_build_dropdown(
        "Build", fabric, selected,
        [&](const VersionCreateOption& option, const std::string& value) {
            // The callback writes the choice into the map. chosen is set when the update reports
            // success, so it also proves that the value was accepted.
            if (update_selected_loader_version(option, selected, value)) chosen = value;
        }));
    ASSERT_NE(dropdown, nullptr);
    EXPECT_EQ(dropdown->value(), "0.16.0");
    EXPECT_EQ(dropdown->combo()->count(), 2);
    dropdown->combo()->setCurrentIndex(1);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the test emits
    // it itself. Index 1 is the second listed build, 0.15.11.
    emit dropdown->combo()->activated(1);
    EXPECT_EQ(chosen, "0.15.11");
    EXPECT_EQ(selected.at("fabric-1.21"), "0.15.11");
}

}  // namespace
}  // namespace zv::ui
