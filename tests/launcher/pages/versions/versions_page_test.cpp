/*
 * Drives a running launcher through its versions page and checks what the user would see: rows,
 * icons, pictures, notices, dialogs and the screen that follows a click. A test usually starts the
 * app from the fixture's world, puts builds in the store, opens the page, then finds a row by its
 * build's key and a button by its role. Results that arrive later are awaited by pumping the event
 * loop until a condition holds. Some tests swap in their own dialog openers, a local HTTP server
 * or a file-open observer, and these are set before the step they watch.
 */
#include "launcher/pages/versions/versions_page.h"

#include <mutex>

#include <httplib.h>
#include <QBuffer>
#include <QImage>
#include <QToolButton>

#include "base/scope_guard.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/png_image.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_events;
using zv::testing::pump_until;

// Gives bare base64 with no "data:" prefix, so a caller can pass it as it is or put the prefix in
// front to cover both accepted forms.
std::string base64_png(QColor colour) { return zv::testing::png_base64(32, 32, colour); }

struct VersionsPageTest : ::testing::Test {
    // The preset is written while the fixture is built, so it is in place before any test body
    // calls world.start().
    VersionsPageTest() { world.preset(R"({"setup_wizard_completed": "yes"})"); }

    // Returns the object the store hands back, not the local one. Tests then look rows up by a
    // lower-case key: the build named "Alpha" is found as "alpha" and "FileUrl" as "fileurl".
    std::shared_ptr<Version> add_build(App& app, const std::string& name,
                                       std::optional<std::string> client = "fabric",
                                       std::optional<std::string> image = std::nullopt) {
        auto version = Version::create(name);
        version->set_name(name);
        version->set_version("1.21.1");
        version->set_client(client);
        version->set_image(image);
        return app.versions->add(version);
    }
    // Null when the current page is of another type, so it is only usable after
    // show_versions_page() and before a click that leads away.
    VersionsPage* page(App& app) { return dynamic_cast<VersionsPage*>(app.current_page()); }
    QWidget* row(App& app, const std::string& key) {
        return world.shown(app, "version_row." + key);
    }
    // The buttons of a row share the build's key as their object name and differ only in the
    // "action" property, so the name narrows the search and the property decides. Null means
    // either that the row is not shown or that it has no such button.
    QToolButton* action(App& app, const std::string& key, const char* role) {
        QWidget* found = row(app, key);
        if (!found) return nullptr;
        for (auto* button : found->findChildren<QToolButton*>(QString::fromStdString(key))) {
            if (button->property("action").toString() == role) return button;
        }
        return nullptr;
    }

    zv::testing::PageWorld world;
};

TEST_F(VersionsPageTest, AnEmptyStoreShowsAnEmptyListAndTheHeaderStillLeadsOn) {
    auto app = world.start();
    app->show_versions_page();
    ASSERT_EQ(app->current_screen(), "VersionsPage");
    ASSERT_NE(page(*app), nullptr);
    EXPECT_EQ(page(*app)->list()->item_count(), 0);
    struct Case {
        const char* button;
        const char* screen;
    };
    for (const Case& c : {Case{"add_version", "VersionCreatePage"},
                          Case{"minecraft_components_nav", "MinecraftComponentsPage"},
                          Case{"modpacks_title", "ModpacksPage"}}) {
        // The previous round's click left this page, so each round has to open it again before its
        // header button can be clicked.
        app->show_versions_page();
        world.click(*app, c.button);
        EXPECT_EQ(app->current_screen(), c.screen) << c.button;
    }
    app->show_versions_page();
    world.click(*app, "import_curseforge");
    // Unlike the three buttons above, this one opens a dialog over the page: the dialog is waited
    // for, and the current screen must stay the same.
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "curseforge_import_dialog"); }),
              nullptr);
    EXPECT_EQ(app->current_screen(), "VersionsPage");
}

TEST_F(VersionsPageTest, TheCopyButtonOpensTheCopyDialogOfThatBuildAndAClosedOneGoes) {
    auto app = world.start();
    add_build(*app, "Alpha");
    app->show_versions_page();
    // Opened and closed again and again, the list lets go of each closed dialog.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(action(*app, "alpha", "copy"), Qt::LeftButton);
        QWidget* dialog =
            zv::testing::pump_for([&] { return world.shown(*app, "version_copy_dialog"); });
        ASSERT_NE(dialog, nullptr);
        auto* close = dialog->findChild<QPushButton*>("close");
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        // Deferred deletions are not reliably run by plain event pumping outside a main loop, so
        // they are sent by hand on each try. The check looks for the widget itself rather than its
        // visibility, because a dialog that was merely hidden would still be a child of the
        // window.
        ASSERT_TRUE(pump_until([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return app->window()->findChildren<QWidget*>("version_copy_dialog").empty();
        })) << "round "
            << i;
    }
}

TEST_F(VersionsPageTest, AStartThatRaisesIsShownAndItsRowMayPlayAgain) {
    auto app = world.start();
    app->show_versions_page();
    // Never added to the store: its start has no runtime and raises.
    auto unbound = Version::create("Loose");
    unbound->set_name("Loose");
    // Called directly because a build outside the store has no row with a play button to click.
    page(*app)->handle_play(unbound);
    ASSERT_TRUE(pump_until([&] { return !page(*app)->launch_pending("loose"); }));
    // Only the prefix is compared, so the test does not depend on the wording of the exception.
    // Visibility counts too, since a hidden label with the same name must not satisfy it.
    EXPECT_TRUE(pump_until([&] {
        for (auto* label : app->window()->findChildren<QLabel*>("warning_text")) {
            if (label->isVisible() && label->text().startsWith("Error: ")) return true;
        }
        return false;
    }));
}

TEST_F(VersionsPageTest, RowsShowEachBuildInStoreOrderAndTheirActionsDoOneThingEach) {
    auto app = world.start();
    auto alpha = add_build(*app, "Alpha", "fabric");
    auto beta = add_build(*app, "Beta", std::nullopt);
    // A name longer than the row: cut, with the actions still in view.
    auto long_name = add_build(*app, std::string(170, 'W') + " end", "quilt");
    std::vector<std::string> copied;
    int imports = 0;
    // Replacing the openers lets the test record which build was asked for and how often, without
    // building real dialogs.
    app->versions_page_dialogs.copy_version = [&](App&, const std::shared_ptr<Version>& version) {
        copied.push_back(version->version_id());
        return OpenedDialog{};
    };
    app->versions_page_dialogs.curseforge_import = [&](App&) {
        ++imports;
        return OpenedDialog{std::make_shared<int>(0), nullptr};
    };
    app->show_versions_page();
    ASSERT_NE(row(*app, "alpha"), nullptr);
    ASSERT_NE(row(*app, "beta"), nullptr);
    // Global coordinates make the two rows comparable whatever their parent widgets are.
    EXPECT_LT(row(*app, "alpha")->mapToGlobal(QPoint()).y(),
              row(*app, "beta")->mapToGlobal(QPoint()).y());
    // Joins both labels so that one comparison covers the row: with a client it reads
    // "Alpha|fabric 1.21.1", without one the subtitle is the version alone. The row must already
    // be shown, as the result is not checked for null.
    auto texts = [&](const std::string& key) {
        QWidget* found = row(*app, key);
        return found->findChild<QLabel*>("version_name")->text().toStdString() + "|" +
               found->findChild<QLabel*>("version_subtitle")->text().toStdString();
    };
    EXPECT_EQ(texts("alpha"), "Alpha|fabric 1.21.1");
    EXPECT_EQ(texts("beta"), "Beta|1.21.1");
    for (const char* role : {"play", "copy", "manage_mods", "open_directory"}) {
        QToolButton* button = action(*app, "alpha", role);
        ASSERT_NE(button, nullptr) << role;
        EXPECT_EQ(button->toolTip().toStdString(), app->trans(role));
    }
    QWidget* long_row = row(*app, long_name->version_id());
    ASSERT_NE(long_row, nullptr);
    QToolButton* last = action(*app, long_name->version_id(), "open_directory");
    ASSERT_NE(last, nullptr);
    // Maps the button's right edge into the row's coordinates; a value above the row's width would
    // mean the long name had pushed the last action out of view.
    EXPECT_LE(last->mapTo(long_row, QPoint(last->width(), 0)).x(), long_row->width());
    EXPECT_TRUE(world.screenshot(*app, "builds_list"));

    QTest::mouseClick(action(*app, "beta", "copy"), Qt::LeftButton);
    // Comparing the whole list proves both that the click reached beta and that it ran once, with
    // no other row reacting.
    EXPECT_EQ(copied, std::vector<std::string>{"beta"});
    world.click(*app, "import_curseforge");
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(app->current_screen(), "VersionsPage");

    // A build that was never started has no folder: the opener's message, nothing opened,
    // in the language chosen.
    fs::path folder = alpha->path().value_or(alpha->version_id());
    if (folder.is_relative()) folder = app->paths->minecraft_dir / folder;
    ASSERT_FALSE(fs::exists(folder));
    app->config->set("lang", "uk_UA");
    QTest::mouseClick(action(*app, "alpha", "open_directory"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
        return world.notice_shown(
            *app, "Каталог '" + folder.string() + "' не існує або версія ще не була запущена");
    }));
    app->config->set("lang", "en_US");
    // The second message differs in text from the first, so a notice left over from the earlier
    // click cannot satisfy this wait.
    QTest::mouseClick(action(*app, "alpha", "open_directory"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
        return world.notice_shown(*app, "The folder '" + folder.string() +
                                            "' does not exist or the version has not been "
                                            "started yet");
    }));
    EXPECT_EQ(app->current_screen(), "VersionsPage");

    // A click on the card outside its buttons opens the content manager.
    QWidget* card = row(*app, "alpha");
    // The point is halfway across and 4 pixels below the top edge, and the event goes to the card
    // itself, not to one of its buttons.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 4));
    EXPECT_EQ(app->current_screen(), "ModsManagerPage");
}

// The build's folder is there but the file manager fails (xdg-open exits 3 where none is set
// up): the player is told, in the language chosen, instead of nothing happening.
TEST_F(VersionsPageTest, AFolderTheFileManagerCannotOpenIsToldOnScreen) {
    auto app = world.start();
    auto alpha = add_build(*app, "Alpha", "fabric");
    fs::path folder = alpha->path().value_or(alpha->version_id());
    if (folder.is_relative()) folder = app->paths->minecraft_dir / folder;
    // With the folder present, the click gets past the "does not exist" notice and as far as the
    // file manager.
    fs::create_directories(folder);
    world.home.put_failing_opener();
    app->show_versions_page();
    // In the language the window was built in (the screenshot's), then in each language.
    for (const char* lang : {"", "uk_UA", "en_US"}) {
        SCOPED_TRACE(lang);
        if (*lang) app->config->set("lang", lang);
        // Looked up after the language is set, so the expected text follows the same choice as the
        // page.
        const std::string told = app->trans("open_path_failed", {{"path", folder.string()}});
        QTest::mouseClick(action(*app, "alpha", "open_directory"), Qt::LeftButton);
        ASSERT_TRUE(pump_until([&] { return world.notice_shown(*app, told); }));
        if (!*lang) {
            EXPECT_TRUE(world.screenshot(*app, "builds_list_open_failed"));
        }
        world.click(*app, "close");
        // The notice must be gone before the next round, or one with the same text could pass for
        // the new one.
        ASSERT_TRUE(pump_until([&] { return !world.notice_shown(*app, told); }));
    }
    EXPECT_NE(world.log.text().find("xdg-open exited with status 3"), std::string::npos);
    EXPECT_EQ(app->current_screen(), "VersionsPage");
}

TEST_F(VersionsPageTest, TheIconOfABuildWithoutAPictureFollowsItsClient) {
    // "NeoForge" contains "Forge" but has its own icon, so a match on part of the name would have
    // to test the longer one first. An absent client gets the same icon as "Minecraft".
    const std::vector<std::pair<std::optional<std::string>, std::string_view>> cases = {
        {"vanilla", icons::LAYERS},
        {"NeoForge", icons::CONSTRUCTION},
        {"Forge", icons::BUILD},
        {"fabric", icons::EXTENSION},
        {"Quilt", icons::GRID_VIEW},
        {"DidezUvivo", icons::ROCKET_LAUNCH},
        {"Minecraft", icons::VIDEOGAME_ASSET},
        {std::nullopt, icons::VIDEOGAME_ASSET},
    };
    for (const auto& [client, icon] : cases) {
        EXPECT_EQ(VersionsPage::get_version_icon(client), icon) << client.value_or("absent");
    }
}

TEST_F(VersionsPageTest, PicturesComeFromDataOrTheWebAndAPathShowsTheDefaultUnread) {
    testing::TestHttpServer server;
    const std::string served = zv::testing::png_bytes(32, 32, Qt::blue);
    // The route is registered before the server starts, so the picture can be served from the
    // first request.
    server.server().Get("/img.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(served, "image/png");
    });
    server.start();
    // A picture on this disk that a record names must never be read for it.
    const fs::path on_disk = world.home.root() / "secret.png";
    {
        QFile file(QString::fromStdString(on_disk.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(zv::testing::png_bytes(32, 32, Qt::red)));
    }
    // Guards the list in case files are opened on a thread other than the test's.
    std::mutex mutex;
    std::vector<std::string> opened;
    // Installed before the app starts, so opens during start-up and page building are recorded as
    // well.
    set_image_file_open_observer([&](const std::string& path) {
        std::lock_guard lock(mutex);
        opened.push_back(path);
    });
    // Reset also when an assertion ends the case early: the observer points into its locals.
    ScopeGuard unwatch([] { set_image_file_open_observer(nullptr); });

    auto app = world.start();
    add_build(*app, "Data", "fabric", "data:image/png;base64," + base64_png(Qt::green));
    add_build(*app, "Raw", "fabric", base64_png(Qt::yellow));
    add_build(*app, "Web", "fabric", server.url("/img.png"));
    add_build(*app, "Path", "fabric", on_disk.string());
    add_build(*app, "FileUrl", "fabric", "file://" + on_disk.string());
    app->show_versions_page();

    auto picture = [&](const std::string& key) -> ImageWidget* {
        QWidget* found = row(*app, key);
        return found ? found->findChild<ImageWidget*>() : nullptr;
    };
    for (const char* key : {"data", "raw"}) {
        ASSERT_NE(picture(key), nullptr) << key;
        EXPECT_EQ(picture(key)->objectName(), "version_image") << key;
        EXPECT_FALSE(picture(key)->pixmap().isNull()) << key;
    }
    EXPECT_EQ(picture("data")->pixmap().toImage().pixelColor(4, 4), QColor(Qt::green));
    // The web picture arrives by a request, so it is waited for, while the two embedded ones are
    // expected as soon as the row is shown.
    ASSERT_TRUE(pump_until([&] { return !picture("web")->pixmap().isNull(); }));
    EXPECT_EQ(picture("web")->pixmap().toImage().pixelColor(4, 4), QColor(Qt::blue));
    // The object name tells a real picture from the default one: both ways of naming a local file
    // must end in the default.
    for (const char* key : {"path", "fileurl"}) {
        ASSERT_NE(picture(key), nullptr) << key;
        EXPECT_EQ(picture(key)->objectName(), "version_image_default") << key;
    }
    pump_events();
    // Detached before the list is read, so that it no longer grows; the guard's later reset then
    // changes nothing.
    set_image_file_open_observer(nullptr);
    std::lock_guard lock(mutex);
    for (const auto& path : opened) {
        EXPECT_EQ(path.find("secret.png"), std::string::npos) << path;
    }
}

TEST_F(VersionsPageTest, AThousandBuildsAreBuiltAsTheyScrollAndEachPictureDecodedOnce) {
    auto app = world.start();
    const std::string image = base64_png(Qt::green);
    for (int i = 0; i < 1000; ++i) {
        // Odd builds carry a picture and even ones an empty string, so "Build 1" is the first with
        // something to decode. All the pictures are the same text, yet the count is expected to
        // rise as new rows appear, so it follows builds and not distinct images.
        add_build(*app, "Build " + std::to_string(i), "forge", i % 2 ? image : std::string());
    }
    app->show_versions_page();
    VersionsPage* shown = page(*app);
    ASSERT_NE(shown, nullptr);
    LazyListViewWidget* list = shown->list();
    ASSERT_EQ(list->item_count(), 1000);
    ASSERT_TRUE(pump_until([&] { return list->settled(); }));
    // The bound is loose on purpose: it allows for rows kept around the view, yet is far below the
    // 1000 items.
    EXPECT_LT(list->built_indices().size(), 60u) << "only the rows near the view are built";
    const int first = shown->images_decoded();
    EXPECT_GT(first, 0);

    // Down and back up: rows are dropped and built again, their pictures are not decoded again.
    for (int index : {500, 999}) {
        list->scroll_to_index(index);
        ASSERT_TRUE(pump_until([&] { return list->settled(); }));
        EXPECT_NE(list->item_widget(index), nullptr) << index;
    }
    const int after_scroll = shown->images_decoded();
    // Rows around 500 and 999 had not been built before, so their pictures add to the count; this
    // new total is the baseline for the checks below.
    EXPECT_GT(after_scroll, first);
    list->scroll_to_index(0);
    ASSERT_TRUE(pump_until([&] { return list->settled(); }));
    // Index 1 is the first row with a picture, so its being built again shows that a pictured row
    // came back without a new decode.
    ASSERT_NE(list->item_widget(1), nullptr);
    EXPECT_EQ(shown->images_decoded(), after_scroll) << "the first rows' pictures were kept";
    shown->rebuild_versions_list();
    ASSERT_TRUE(pump_until([&] { return list->settled(); }));
    EXPECT_EQ(shown->images_decoded(), after_scroll) << "a rebuild decodes nothing again";
}

TEST_F(VersionsPageTest, APointerAtAHeaderActionReachesThatAction) {
    // Clicks through the window, as the system delivers them: whatever lies over a button
    // takes the press instead.
    auto app = world.start();
    app->window()->resize(1100, 720);
    app->window()->show();
    // The click below goes through the native window, so that window has to exist and be exposed
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    app->show_versions_page();
    auto* button =
        zv::testing::pump_for([&] { return world.shown<QPushButton>(*app, "add_version"); });
    ASSERT_NE(button, nullptr);
    // Goes through global coordinates to turn the button's centre into a point in the window,
    // which both childAt() and the click expect.
    const QPoint at = app->window()->mapFromGlobal(button->mapToGlobal(button->rect().center()));
    QWidget* hit = app->window()->childAt(at);
    // childAt() returns the deepest widget at the point, so a child inside the button counts as
    // reaching it.
    EXPECT_TRUE(hit == button || button->isAncestorOf(hit))
        << (hit ? hit->metaObject()->className() : "nothing") << " "
        << (hit ? hit->objectName().toStdString() : "");
    // Sent to the window handle, so Qt chooses the receiver from the position; a click sent to the
    // button itself would succeed even if something covered it.
    QTest::mouseClick(app->window()->windowHandle(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    EXPECT_EQ(app->current_screen(), "VersionCreatePage");
}

}  // namespace
}  // namespace zv::ui
