/*
 * Drives the home page through the real application: which cards it lists, how a pack is installed
 * from its card and how a build is started. A case first gives the fake maker service a pack list
 * and the fake file service its files, then starts the application with both addresses in its
 * options. An install runs from a tap on a card to a confirmation answered by a key, and the
 * pack's id stays pending until the work ends, which is what the cases wait for. The last test
 * checks the choice of a new build's name without an application.
 */
#include "launcher/pages/home/home_page.h"

#include <sstream>

#include <QBuffer>
#include <QEnterEvent>
#include <QImage>
#include <QLineEdit>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/api/didezuvivo_catalog_service.h"
#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/mod_loader.h"
#include "launcher/domain/version.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/patterns/version_card.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/application/launch/launch_world.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/fake_maker_service.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using zv::testing::pump_until;

// A small picture as the data a build record or the service carries.
std::string png_base64(QColor colour) {
    // The result is bare base64. A build record takes it like that, while the service's list needs
    // "data:image/png;base64," put in front by the caller.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // Keyed by relative path, so two snapshots of the same folder compare equal in whatever order
    // the directory is read.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders themselves are left out, so an added empty folder does not show in a comparison.
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), root).string()] = read_file(entry.path());
        }
    }
    return out;
}

// The application with its maker pack service and game files on 127.0.0.1.
struct HomeTest : ::testing::Test {
    HomeTest() {
        // The answers are kept for the process, and a port may serve again in another case:
        // each case starts without them.
        DidezUvivoCaches::shared()->clear();
    }

    AppOptions options() { return options_of(world); }
    // Takes the world as an argument because the language test starts applications in worlds of
    // its own, against the same two services.
    AppOptions options_of(zv::testing::PageWorld& in) {
        AppOptions out = in.options();
        net::Endpoints endpoints = files.endpoints();
        endpoints.didezuvivo_service = maker.address();
        endpoints.report_service.clear();
        // Read from the world's own options before the next line replaces them; swapping the two
        // would lose the avatar addresses.
        endpoints.avatar_bases = out.endpoints->avatar_bases;
        out.endpoints = endpoints;
        return out;
    }
    std::unique_ptr<App> start() {
        // A finished setup: the wizard is not due.
        world.preset(R"({"setup_wizard_completed": "yes"})");
        return world.start(options());
    }
    // The maker service lists one pack, "Sky Block", whose one file is `entry`.
    void serve_sky_block(const Json& entry) {
        // The slug and the client id differ on purpose: the card is found as "didezuvivo:sky", so
        // the client's id is the one that counts, not "skyblock".
        maker.answer("/api/mods", Json::array({{{"slug", "skyblock"},
                                                {"name", "Sky Block"},
                                                {"description", "Islands in the sky."},
                                                {"client",
                                                 {{"id", "sky"},
                                                  {"minecraft_version", "1.0-fake"},
                                                  {"loader_id", "minecraft"}}}}})
                                      .dump());
        maker.answer("/api/mods/sky", Json::array({entry}).dump());
        // The same file is given in a second form, an object with files and directories, so both
        // addresses describe the same pack.
        maker.answer("/api/mods/sky/force-update",
                     Json{{"files", Json::array({entry})}, {"directories", Json::array()}}.dump());
    }
    // Null while another screen is current; loaded() checks for that, and direct callers must have
    // shown home first.
    static Home* home(App& app) { return dynamic_cast<Home*>(app.current_page()); }
    static std::vector<std::string> names(const Home& page) {
        std::vector<std::string> out;
        for (const auto& card : page.cards()) out.push_back(card->name());
        return out;
    }
    std::shared_ptr<Version> add(App& app, const std::string& name, const Json& data) {
        // The name is set last, so it wins over a "name" in the data.
        Json record = data;
        record["name"] = name;
        return app.versions->add(Version::create(name, record));
    }
    // Waits until the page's pack list came back.
    static bool loaded(App& app) {
        return pump_until([&] { return home(app) && !home(app)->remote_loading(); });
    }
    static VersionCardWidget* card(App& app, const std::string& name) {
        return zv::testing::PageWorld::shown<VersionCardWidget>(app, name);
    }
    // "(none)" marks a card without a picture widget, which would otherwise look the same as a
    // picture with an empty source.
    static std::string preview_source(VersionCardWidget* card) {
        auto* image = card ? card->findChild<ImageWidget*>("version_card.preview") : nullptr;
        return image ? image->source() : std::string("(none)");
    }
    static void tap(VersionCardWidget* card) {
        // Leaves tap() only; the case itself goes on after the failure.
        ASSERT_NE(card, nullptr);
        // The pointer enters the card before the click, as a real one does. The click then goes to
        // the card's action surface and not to the card.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(card, &enter);
        zv::testing::click(card->action_surface(), QPoint(10, 10));
    }
    static Overlay* confirmation(App& app) {
        return zv::testing::PageWorld::shown<Overlay>(app, "didezuvivo_install_confirm");
    }

    // Each case keeps its application in a local variable, which is destroyed before these
    // members, so the services outlive the application that talks to them.
    zv::testing::PageWorld world;
    zv::testing::FakeGameFiles files;
    zv::testing::FakeMakerService maker;
};

TEST_F(HomeTest, LocalCardsComeFirstThenThePacksNotInstalledYet) {
    auto app = start();
    add(*app, "Alpha",
        {{"client", "Fabric"}, {"version", "1.20.1"}, {"image", png_base64(Qt::red)}});
    add(*app, "Beta", {{"client", "Vanilla"}, {"version", "1.21"}});
    // Carries the pack id "ocean", which is what lets the page leave the Ocean entry of the list
    // out as already installed.
    add(*app, "Ocean", {{"client", "didezuvivo"}, {"id", "ocean"}, {"version", "ocean"}});
    // A picture file on this machine that a pack names must never be read for it.
    const fs::path local_picture = world.home.root() / "picture.png";
    QImage(8, 8, QImage::Format_ARGB32).save(QString::fromStdString(local_picture.string()));
    maker.answer(
        "/api/mods",
        Json::array({
                        {{"slug", "sky"},
                         {"name", "Sky Block"},
                         {"description", "Islands."},
                         {"image", "data:image/png;base64," + png_base64(Qt::blue)}},
                        {{"name", "Ocean"}, {"client", {{"id", "ocean"}}}},  // installed already
                        42,                                                  // not a pack
                        {{"title", "Nameless"}},                             // no id
                        {{"slug", "pend"}, {"name", "Pending"}},             // being installed
                        {{"slug", "mesa"}, {"name", "Mesa"}, {"image", local_picture.string()}},
                        {{"slug", "sky"}, {"name", "Sky Again"}},  // a card already shown
                    })
            .dump());
    mark_pending(*app, "pend");
    // The observer may be called from another thread, hence the mutex. Both are shared pointers
    // held by the observer itself, so they stay valid even if a failed ASSERT leaves the case
    // before the observer is removed.
    auto opened = std::make_shared<std::vector<std::string>>();
    auto opened_mutex = std::make_shared<std::mutex>();
    set_image_file_open_observer([opened, opened_mutex](const std::string& path) {
        std::lock_guard lock(*opened_mutex);
        opened->push_back(path);
    });

    // Holds the answer back, so that the loading state can be checked without racing the service.
    maker.hold();
    app->show_home_page();
    Home* page = home(*app);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->remote_loading());
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "home_remote_loading"); }),
              nullptr)
        << "a ring while the list loads";
    // The local builds do not wait for the list.
    EXPECT_EQ(names(*page), (std::vector<std::string>{"Alpha", "Beta", "Ocean"}));
    maker.release();
    ASSERT_TRUE(loaded(*app));
    zv::testing::pump_events();
    EXPECT_EQ(world.shown(*app, "home_remote_loading"), nullptr);
    // Two of the seven entries become cards, in the order of the list and after the local builds.
    // Of the two with the id "sky", the first one wins.
    EXPECT_EQ(names(*page),
              (std::vector<std::string>{"Alpha", "Beta", "Ocean", "Sky Block", "Mesa"}));

    auto* sky = card(*app, "didezuvivo:sky");
    ASSERT_NE(sky, nullptr);
    // rfind with position 0 tests whether the text starts with this prefix.
    EXPECT_EQ(preview_source(sky).rfind("data:image/png", 0), 0u);
    EXPECT_FALSE(sky->picture().isNull());
    auto* mesa = card(*app, "didezuvivo:mesa");
    ASSERT_NE(mesa, nullptr);
    // A newly created build has the packaged picture, so it supplies the path to compare with.
    EXPECT_EQ(preview_source(mesa), *Version::create("x")->get_image())
        << "a path from the service shows the packaged picture";
    {
        std::lock_guard lock(*opened_mutex);
        EXPECT_EQ(std::count(opened->begin(), opened->end(), local_picture.string()), 0);
        // Zero is accepted too, since the picture may have been read before the observer was set.
        EXPECT_LE(std::count(opened->begin(), opened->end(), preview_source(mesa)), 1)
            << "the packaged picture is read once for every card";
    }

    // The grid builds its cards again on a rebuild; the picture is not decoded again.
    auto* alpha = dynamic_cast<VersionCardWidget*>(page->grid()->item_widget(0));
    ASSERT_NE(alpha, nullptr);
    // Copies of a Qt picture share their cache key, while a new decode gets a new one. An equal
    // key after the rebuild therefore proves that the picture was reused.
    const qint64 before = alpha->picture().cacheKey();
    page->grid()->rebuild();
    zv::testing::pump_events();
    auto* again = dynamic_cast<VersionCardWidget*>(page->grid()->item_widget(0));
    ASSERT_NE(again, nullptr);
    // `alpha` may be destroyed by now; it is only compared as an address and must not be used.
    EXPECT_NE(again, alpha);
    EXPECT_EQ(again->picture().cacheKey(), before);
    EXPECT_TRUE(world.screenshot(*app, "home_local_and_remote"));
    // The observer belongs to the process and would otherwise go on recording in later cases.
    set_image_file_open_observer({});
}

TEST_F(HomeTest, AListThatFailsKeepsTheLocalCardsAndTheNextVisitAsksAgain) {
    auto app = start();
    add(*app, "Alpha", {{"client", "Vanilla"}, {"version", "1.21"}});
    // The first request is answered with a failure; the good list is put in place only after its
    // effects have been checked.
    maker.script("/api/mods", {{503, "down"}});
    app->show_home_page();
    ASSERT_TRUE(loaded(*app));
    EXPECT_EQ(names(*home(*app)), (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(world.shown(*app, "warning_dialog"), nullptr) << "no notice";
    EXPECT_NE(world.log.text().find("Error fetching DidezUvivo packs"), std::string::npos);

    maker.answer("/api/mods", R"([{"slug": "sky", "name": "Sky Block"}])");
    // Home has to be left and shown again, as it is the visit that asks for the list.
    app->show_versions_page();
    app->show_home_page();
    ASSERT_TRUE(loaded(*app));
    EXPECT_EQ(names(*home(*app)), (std::vector<std::string>{"Alpha", "Sky Block"}));

    // Switched off: no request, and a maker pack build only when pinned to the home page.
    add(*app, "Ocean", {{"client", "didezuvivo"}, {"id", "ocean"}});
    auto pinned = add(*app, "Pinned", {{"client", "didezuvivo"}, {"id", "pinned"}});
    // Of the two maker builds only this one is pinned, so the names below tell the rule apart from
    // simply showing or hiding both.
    pinned->mark_home_pinned();
    pinned->save();
    app->config->set("show_didezuvivo_versions", "no");
    // Taken before the visit, so that the later comparison counts only requests made after the
    // switch was turned off.
    const int asked = maker.hits("/api/mods");
    app->show_home_page();
    EXPECT_FALSE(home(*app)->remote_loading());
    EXPECT_EQ(names(*home(*app)), (std::vector<std::string>{"Alpha", "Pinned"}));
    // Lets a request that was sent by mistake reach the service before the hits are compared.
    zv::testing::pump_events();
    EXPECT_EQ(maker.hits("/api/mods"), asked);
}

// Without an address the maker's service is off, as the README describes: that is said once, as
// information, however often home is shown.
TEST_F(HomeTest, AServiceWithoutAnAddressIsToldOnceAsInformation) {
    world.preset(R"({"setup_wizard_completed": "yes"})");
    // The helper start() always passes the maker's address, so this case writes the preset and
    // builds its options itself.
    AppOptions with = options();
    with.endpoints->didezuvivo_service.clear();
    auto app = world.start(with);
    add(*app, "Alpha", {{"client", "Vanilla"}, {"version", "1.21"}});
    for (int visit = 0; visit < 4; ++visit) {
        app->show_versions_page();
        app->show_home_page();
        ASSERT_TRUE(loaded(*app));
        EXPECT_EQ(names(*home(*app)), (std::vector<std::string>{"Alpha"}));
    }
    EXPECT_EQ(world.shown(*app, "warning_dialog"), nullptr);
    std::vector<std::string> lines;
    std::istringstream text(world.log.text());
    for (std::string line; std::getline(text, line);) {
        // Collects each line that names the service, whatever its level, so a warning next to the
        // expected information would raise the count as well.
        if (line.find("DidezUvivo") != std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << world.log.text();
    EXPECT_NE(lines[0].find(" INFO "), std::string::npos) << lines[0];
    EXPECT_EQ(maker.total_hits(), 0);
}

// A fresh home opens on the wizard: the home page is not built behind it, so the maker's pack
// list is first asked for once home is shown.
TEST_F(HomeTest, ADueSetupWizardIsTheOnlyPageBuiltAtStart) {
    // Starts without the preset that start() writes, so the setup counts as unfinished and the
    // wizard is due.
    auto app = world.start(options());
    ASSERT_EQ(app->current_screen(), "SetupWizardPage");
    // A good run waits the full second here: only time can show that no request is made.
    EXPECT_FALSE(pump_until([&] { return maker.total_hits() > 0; }, std::chrono::seconds(1)));
    EXPECT_EQ(world.shown(*app, "home_grid"), nullptr);

    app->show_home_page();
    EXPECT_TRUE(pump_until([&] { return maker.hits("/api/mods") > 0; }));
}

TEST_F(HomeTest, APackTitledLikeABuildInstallsBesideItAndLeavesItAlone) {
    gamelib::testing::serve_fake_version(files);
    auto app = start();
    // Has the same title as the pack but no pack id, so the install must not take it for an
    // earlier copy of the pack.
    auto mine = add(*app, "Sky Block", {{"client", "minecraft"}, {"version", "1.0-fake"}});
    const fs::path mine_dir = app->paths->games_dir / mine->version_id();
    zv::testing::write_file(mine_dir / "saves" / "world" / "level.dat", "my world");
    zv::testing::write_file(mine_dir / "options.txt", "fov:90\n");
    // Snapshots of the files and of the record are taken before the install, for the comparison at
    // its end.
    const auto mine_files = tree_of(mine_dir);
    const Json mine_record = mine->to_dict();

    const std::string body = "alpha";
    Json entry = {{"relative_path", "mods/a.jar"},
                  {"download_url", files.put("/pack/a.jar", body)},
                  {"size", body.size()}};
    serve_sky_block(entry);
    app->show_home_page();
    ASSERT_TRUE(loaded(*app));

    // Cancelling (Escape) leaves the card where it is.
    tap(card(*app, "didezuvivo:sky"));
    ASSERT_TRUE(pump_until([&] { return confirmation(*app) != nullptr; }));
    EXPECT_TRUE(world.notice_shown(*app, app->trans("didezuvivo_install_confirm_message")) ||
                world.shown(*app, "didezuvivo_install_confirm_message"));
    auto* description =
        zv::testing::pump_for([&] { return world.shown<QLabel>(*app, "didezuvivo_description"); });
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text().toStdString(), "Islands in the sky.");
    EXPECT_TRUE(world.screenshot(*app, "home_install_confirmation"));
    // Keys go to whatever has the focus, so this also shows that the dialog took the focus when it
    // opened.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(pump_until([&] { return confirmation(*app) == nullptr; }));
    EXPECT_NE(card(*app, "didezuvivo:sky"), nullptr);
    // A cancelled pack must not stay pending, or the page would leave its card out.
    EXPECT_TRUE(pending_pack_ids(*app).empty());

    // Enter installs: the card goes at once, the new build takes the next free name. (The
    // card's spinner takes no tap until its time is over.)
    ASSERT_TRUE(pump_until([&] { return !card(*app, "didezuvivo:sky")->launching(); }));
    tap(card(*app, "didezuvivo:sky"));
    ASSERT_TRUE(pump_until([&] { return confirmation(*app) != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    zv::testing::pump_events();
    // Checked without waiting for the download: the card goes when the install starts, not when it
    // ends.
    EXPECT_EQ(card(*app, "didezuvivo:sky"), nullptr);
    EXPECT_EQ(pending_pack_ids(*app).count("sky"), 1u);
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return world.notice_shown(
            *app, app->trans("version_not_installed_message", {{"version", "Sky Block"}}));
    }));
    // The id is taken off the pending list when the install ends, whether or not it worked; the
    // build itself is checked next.
    ASSERT_TRUE(
        pump_until([&] { return pending_pack_ids(*app).empty(); }, std::chrono::seconds(60)));
    // Looked up by pack id, because the build's name is not the pack's title here.
    auto installed = DidezUvivoCatalogService::find_local(app->versions->all(), "sky");
    ASSERT_NE(installed, nullptr) << world.log.text();
    EXPECT_EQ(installed->name(), "Sky Block (2)");
    EXPECT_NE(installed->version_id(), mine->version_id());
    EXPECT_EQ(read_file(fs::path(*installed->path()) / "mods" / "a.jar"), "alpha");
    EXPECT_EQ(tree_of(mine_dir), mine_files);
    EXPECT_EQ(app->versions->get(mine->version_id())->to_dict(), mine_record);
    EXPECT_FALSE(app->feedback->is_busy());
    // No account yet: the start that follows the install asks for one, and nothing runs.
    ASSERT_TRUE(pump_until([&] { return world.shown(*app, "profile_required_dialog"); }));
    // The build is installed but has not been started: without an account the launch stops at the
    // dialog.
    EXPECT_FALSE(Game::is_game_dir_active(*installed, app->paths->game_directory));
}

// A failed maker-pack install is told in the chosen language with the source's display name;
// the raw error, with the service's path, stays in the log.
TEST_F(HomeTest, AFailedPackInstallIsToldInTheChosenLanguage) {
    gamelib::testing::serve_fake_version(files);
    for (const char* lang : {"en_US", "uk_UA"}) {
        SCOPED_TRACE(lang);
        // Each language gets a new world, so the second round does not find the settings or builds
        // of the first. The constructor cleared the process-wide answers only once, so they are
        // cleared again below.
        zv::testing::PageWorld fresh;
        DidezUvivoCaches::shared()->clear();
        fresh.preset(std::string(R"({"setup_wizard_completed": "yes", "lang": ")") + lang +
                     R"("})");
        auto app = fresh.start(options_of(fresh));
        // The pack's file is served with other bytes than the list promises.
        Json entry = {{"relative_path", "mods/a.jar"},
                      {"download_url", files.put("/pack/a.jar", "alpha")},
                      {"size", 99}};
        serve_sky_block(entry);
        app->show_home_page();
        ASSERT_TRUE(loaded(*app));
        tap(card(*app, "didezuvivo:sky"));
        ASSERT_TRUE(pump_until([&] { return confirmation(*app) != nullptr; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        auto* text = zv::testing::pump_for(
            [&] { return fresh.shown<QLabel>(*app, "warning_text"); }, std::chrono::seconds(60));
        ASSERT_NE(text, nullptr) << fresh.log.text();
        // The notice names only the file, "a.jar", without the folder or the address it came from.
        const std::string reason = app->trans("file_download_failed", {{"file", "a.jar"}});
        EXPECT_EQ(
            text->text().toStdString(),
            app->trans("version_install_error",
                       {{"client", "DidezUvivo"}, {"version", "Sky Block"}, {"error", reason}}));
        // The list promises 99 bytes and "alpha" has 5; these numbers belong in the log, not in
        // the notice.
        EXPECT_NE(fresh.log.text().find("Size mismatch: expected 99, got 5"), std::string::npos)
            << fresh.log.text();
        ASSERT_TRUE(pump_until([&] { return pending_pack_ids(*app).empty(); }));
        EXPECT_EQ(DidezUvivoCatalogService::find_local(app->versions->all(), "sky"), nullptr);
    }
}

// A maker-pack install whose file is not there says so, and takes away the folder it made:
// once the file is back, the next install of the pack gets the pack's own name again.
TEST_F(HomeTest, AFailedPackInstallTellsWhyAndLeavesNoFolderBehind) {
    gamelib::testing::serve_fake_version(files);
    auto app = start();
    // Nothing is served here at first, so the download fails as not found. The same path is filled
    // later, and the pack list can stay as it is.
    const std::string place = "/pack/later/a.jar";
    serve_sky_block(
        {{"relative_path", "mods/a.jar"}, {"download_url", files.url(place)}, {"size", 5}});
    auto install = [&] {
        app->show_home_page();
        ASSERT_TRUE(loaded(*app));
        // The card is away while the pack is pending, so on the second run it has to come back
        // before it can be tapped.
        ASSERT_TRUE(pump_until([&] { return card(*app, "didezuvivo:sky") != nullptr; }));
        ASSERT_TRUE(pump_until([&] { return !card(*app, "didezuvivo:sky")->launching(); }));
        tap(card(*app, "didezuvivo:sky"));
        ASSERT_TRUE(pump_until([&] { return confirmation(*app) != nullptr; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Ends after a failed install as well as after a good one, which lets both runs share this
        // function.
        ASSERT_TRUE(
            pump_until([&] { return pending_pack_ids(*app).empty(); }, std::chrono::seconds(60)));
    };
    install();
    auto* text = world.wait_shown<QLabel>(*app, "warning_text");
    ASSERT_NE(text, nullptr) << world.log.text();
    const std::string reason =
        app->trans("file_download_not_found", {{"file", "a.jar"}, {"address", files.url("")}});
    EXPECT_EQ(text->text().toStdString(),
              app->trans("version_install_error",
                         {{"client", "DidezUvivo"}, {"version", "Sky Block"}, {"error", reason}}));
    EXPECT_EQ(DidezUvivoCatalogService::find_local(app->versions->all(), "sky"), nullptr);
    // "sky_block" is the key made from the title "Sky Block". A folder left behind would occupy it
    // and push the next install to "Sky Block (2)".
    EXPECT_FALSE(fs::exists(app->paths->games_dir / "sky_block"))
        << "the failed install left its folder";
    // The warning is closed first, so that the Return key of the second run reaches the
    // confirmation.
    world.click(*app, "close");

    files.put(place, "alpha");
    install();
    auto installed = DidezUvivoCatalogService::find_local(app->versions->all(), "sky");
    ASSERT_NE(installed, nullptr) << world.log.text();
    EXPECT_EQ(installed->name(), "Sky Block");
    // The plain key, without a number, shows that the failed install left neither a folder nor a
    // build behind.
    EXPECT_EQ(installed->version_id(), "sky_block");
    EXPECT_EQ(read_file(fs::path(*installed->path()) / "mods" / "a.jar"), "alpha");
}

TEST_F(HomeTest, AnOfflineAccountThenPlayFromTheCardStartsTheGameAndASecondPlayAsksFirst) {
    // The registry of running games is shared by the process; it is cleared here and again at the
    // end, so that cases do not see each other's games.
    Game::reset_registry();
    zv::testing::serve_printing_game(files);
    auto app = start();
    auto build = Version::create("Fake Game");
    build->set_name("Fake Game");
    build->set_version("1.0-fake");
    build->set_loader("1.0-fake");
    build->set_client("minecraft");
    build->set_path((app->paths->games_dir / build->version_id()).string());
    app->versions->add(build);
    // Installed ahead through the loader, so that the play below starts the game without the
    // page's install path.
    app->launcher->get_loader("minecraft")->install(build);
    IntegrityChecker::clear_installed_cache();
    const fs::path dir = *build->path();
    // The game stays up while this file is there.
    zv::testing::write_file(dir / "hold", "");

    // The account, as a user adds it: the accounts page's offline form, Enter to submit.
    app->show_profiles_page();
    world.click(*app, "offline_account");
    auto* edit = world.shown<QLineEdit>(*app, "username");
    // When no field has the expected name, a visible line edit is taken instead; with several of
    // them, the last one found is used.
    if (!edit) {
        for (auto* field : app->window()->findChildren<QLineEdit*>()) {
            if (field->isVisible()) edit = field;
        }
    }
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "Steve");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return app->profiles->get_default_profile().has_value(); }));

    app->show_home_page();
    ASSERT_TRUE(loaded(*app));
    // The only build is at index 0, where local cards come before packs. The variable hides the
    // fixture's function of the same name for the rest of this case.
    auto* card = dynamic_cast<VersionCardWidget*>(home(*app)->grid()->item_widget(0));
    tap(card);
    // Read directly after the tap, before any wait, because the spinner goes away again after its
    // time.
    EXPECT_EQ(card->shown(), VersionCardWidget::Shown::spinner) << "the card's own spinner";
    ASSERT_TRUE(
        pump_until([&] { return Game::is_game_dir_active(*build, app->paths->game_directory); },
                   std::chrono::seconds(60)))
        << world.log.text();

    // A second play of the running build asks first; declining starts nothing.
    ASSERT_TRUE(pump_until([&] { return !card->launching(); }));
    // The spinner was waited out above, since the card takes no tap while it shows.
    tap(card);
    ASSERT_TRUE(pump_until([&] {
        return world.notice_shown(*app, app->trans("version_already_running_confirm_message",
                                                   {{"version", "Fake Game"}}));
    }));
    world.click(*app, "no");

    // The game ends after the launch monitor's early-exit window, and the monitor (which
    // reaches this application) is let finish before the application goes.
    const auto started = std::chrono::steady_clock::now();
    // The result is not checked: the call only keeps the event loop running until more than six
    // seconds have passed, and its limit of seven lies just above that.
    pump_until([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(6); },
               std::chrono::seconds(7));
    fs::remove(dir / "hold");
    // Waits for the monitor's own line in the log, which shows that it has seen the game end and
    // not only that the process is gone.
    ASSERT_TRUE(pump_until(
        [&] {
            return world.log.text().find("Minecraft process exited normally") != std::string::npos;
        },
        std::chrono::seconds(30)));
    zv::testing::pump_events();
    EXPECT_FALSE(Game::is_game_dir_active(*build, app->paths->game_directory));
    // The fake game prints its arguments, one "arg=" line each, and the launch log keeps them.
    const std::string game_log =
        zv::testing::read_text(dir / "logs" / std::string(Game::LAUNCH_DIAGNOSTICS_LOG));
    // Matching the option and its value as neighbouring whole lines proves that they belong
    // together; the closing line break rules out a longer name that begins with Steve.
    EXPECT_NE(game_log.find("arg=--username\narg=Steve\n"), std::string::npos) << game_log;
    EXPECT_NE(game_log.find("arg=--gameDir\narg=" + dir.string() + "\n"), std::string::npos)
        << game_log;
    Game::reset_registry();
}

TEST(NewMakerBuildName, TakesTheFirstNameWhoseKeyNoBuildOrFolderHolds) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> builds;  // key, name
        std::vector<std::string> folders;                         // non-empty games folders
        std::string title;
        std::string name;
        std::string key;
    };
    // The key is the name in lower case with spaces and brackets turned into underscores, so "Sky
    // (2)" gives "sky__2_". A number is skipped when either a build or a folder holds its key:
    // with a build "sky" and a folder "sky__2_" the result is "Sky (3)". The build named "Other"
    // shows that the key decides and not the name, and a title of blanks falls back to
    // "Minecraft".
    const std::vector<Case> cases = {
        {{}, {}, "Sky", "Sky", "sky"},
        {{{"sky", "sky"}}, {}, "Sky", "Sky (2)", "sky__2_"},
        {{{"sky", "Sky"}, {"sky__2_", "SKY (2)"}}, {}, "Sky", "Sky (3)", "sky__3_"},
        {{}, {"sky"}, "Sky", "Sky (2)", "sky__2_"},
        {{{"sky", "Sky"}}, {"sky__2_"}, "Sky", "Sky (3)", "sky__3_"},
        {{{"sky", "Other"}}, {}, "Sky", "Sky (2)", "sky__2_"},
        {{}, {}, "   ", "Minecraft", "minecraft"},
    };
    for (const Case& c : cases) {
        // A new home for each case, so that no build or folder carries over to the next.
        zv::testing::TempHome home;
        const fs::path mc = home.root() / "mc";
        fs::create_directories(mc / "games");
        Versions versions(home.root() / "data", GameDirectory::resolve(mc));
        for (const auto& [key, name] : c.builds) {
            // The key comes from the text given to create(); the name set afterwards does not
            // change it, which makes a build with the key "sky" and the name "Other" possible.
            auto build = Version::create(key);
            build->set_name(name);
            versions.add(build);
        }
        for (const auto& folder : c.folders) {
            // The file makes the folder non-empty. No build is recorded for it, so only a look at
            // the disk can find the key taken.
            zv::testing::write_file(mc / "games" / folder / "options.txt", "x");
        }
        const NewBuildName chosen = new_maker_build_name(versions, mc / "games", c.title);
        EXPECT_EQ(chosen.name, c.name) << c.title << " / " << c.builds.size();
        EXPECT_EQ(chosen.key, c.key) << c.title << " / " << c.builds.size();
    }
}

}  // namespace
}  // namespace zv::ui
