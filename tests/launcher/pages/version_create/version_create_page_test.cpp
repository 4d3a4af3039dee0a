// The version creation page through the real application: the catalog's tabs over the fake
// game files, the loader metadata and the maker's pack service on 127.0.0.1, the install
// dialog, and new builds that land in the builds list and play on the real JVM.

#include <chrono>
#include <thread>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/case_fold.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/install/integrity_checker.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/pages/version_create/version_create_page.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/launcher/ui/keyboard.h"
#include "tests/launcher/ui/modals/install_dialog_world.h"
#include "tests/support/fake_maker_service.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zv::testing::pump_events;
using zv::testing::pump_until;

const std::string PACKS = "/api/mods";
const std::string MANIFEST = "/mc/game/version_manifest_v2.json";
const std::string FABRIC_GAMES = "/fabric-meta/v2/versions/game";

// The loader world's services with the maker's pack service beside them.
struct CatalogFakes : zv::testing::LoaderWorld {
    zv::testing::FakeMakerService maker;
    CatalogFakes() {
        endpoints.didezuvivo_service = maker.address();
        serve_family(zv::testing::FABRIC);
        secure.put(FABRIC_GAMES, R"([{"version": "1.0-fake", "stable": true}])");
    }
};

struct VersionCreatePageTest : ::testing::Test {
    VersionCreatePageTest() {
        // The pack list is kept for the process; each case starts without one.
        DidezUvivoCaches::shared()->clear();
        Game::reset_registry();
        IntegrityChecker::clear_installed_cache();
        w.world.preset(R"({"setup_wizard_completed": "yes", "default_max_ram_gb": 1})");
        w.fakes.maker.answer(
            PACKS,
            Json::array({{{"title", "Sky Pack"},
                          {"slug", "sky"},
                          {"description", "Islands in the sky."},
                          {"minecraft_version", "1.21.1"},
                          {"client", {{"loader_id", "fabric"}, {"loader_version", "0.17.3"}}}}})
                .dump());
    }
    ~VersionCreatePageTest() override {
        for (const auto& dir : started) {
            for (int i = 0; i < 400 && Game::is_game_dir_active(dir, GameDirectory{}); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        w.app.reset();
        Game::reset_registry();
        IntegrityChecker::clear_installed_cache();
    }

    App& app() { return *w.app; }
    void open() {
        if (!w.app) w.start();
        app().show_version_create_page();
    }
    VersionCreatePage* page() { return dynamic_cast<VersionCreatePage*>(app().current_page()); }
    VersionCatalog& catalog() { return page()->catalog(); }
    LazyListViewWidget* list() { return catalog().list(); }
    // The option rows built now, by option id.
    std::vector<std::string> rows() {
        pump_events();
        std::vector<std::string> ids;
        for (int index : list()->built_indices()) {
            QWidget* item = list()->item_widget(index);
            const std::string name = item ? item->objectName().toStdString() : "";
            if (name.rfind("catalog_option.", 0) == 0) ids.push_back(name.substr(15));
        }
        return ids;
    }
    // The text of the state row (loading, empty, failed), or "" when rows show.
    std::string state_text() {
        pump_events();
        QWidget* item = list()->item_widget(0);
        if (!item || item->objectName() != "catalog_state") return "";
        auto* label = item->findChild<QLabel*>("catalog_state_text");
        return label ? label->text().toStdString() : "";
    }
    bool shows(const std::string& key) { return state_text() == app().trans(key); }
    void tab(const std::string& key) { w.click("catalog_tab." + key); }
    void filter() { w.click("version_create_filter_unstable_versions"); }
    void open_option(const std::string& id) {
        QWidget* row = zv::testing::pump_for([&]() -> QWidget* {
            rows();
            QWidget* visible = nullptr;
            for (auto* found :
                 list()->findChildren<QWidget*>(QString::fromStdString("catalog_option." + id))) {
                if (found->isVisible()) visible = found;
            }
            return visible;
        });
        ASSERT_NE(row, nullptr) << id;
        QTest::mouseClick(row->findChild<QPushButton*>("catalog_option_action"), Qt::LeftButton);
        pump_events();
    }
    bool dialog_open() {
        auto* dialog = w.shown<Overlay>("version_create_install_dialog");
        return dialog && dialog->is_open();
    }
    QLineEdit* name_field() {
        auto* field = w.shown<TextFieldWidget>("version_name");
        return field ? field->line_edit() : nullptr;
    }
    void type_name(const std::string& name) {
        QLineEdit* edit = name_field();
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(name));
    }
    bool notice(const std::string& key, const Placeholders& values = {}) {
        return pump_until([&] { return w.notice(app().trans(key, values)); });
    }
    // A manifest of `releases` plain versions (newest first) and one snapshot on top; the
    // fake game is the last two.
    void serve_manifest(int releases) {
        Json versions = Json::array();
        versions.push_back(
            {{"id", "24w01a"}, {"type", "snapshot"}, {"url", w.fakes.files.url("/none")}});
        for (int i = releases; i > 2; --i)
            versions.push_back({{"id", fmt::format("1.{}.0", i)},
                                {"type", "release"},
                                {"url", w.fakes.files.url("/none")}});
        versions.push_back({{"id", "1.21.1"},
                            {"type", "release"},
                            {"url", w.fakes.files.url("/v1/packages/1.21.1.json")}});
        versions.push_back({{"id", "1.0-fake"},
                            {"type", "release"},
                            {"url", w.fakes.files.url("/v1/packages/1.0-fake.json")}});
        w.fakes.files.put(MANIFEST,
                          Json{{"latest", {{"release", "1.21.1"}}}, {"versions", versions}}.dump());
    }
    // The play button of a build on the builds list.
    QToolButton* play_button(const std::string& key) {
        QWidget* row = w.shown("version_row." + key);
        if (!row) return nullptr;
        for (auto* button : row->findChildren<QToolButton*>(QString::fromStdString(key))) {
            if (button->property("action").toString() == "play") return button;
        }
        return nullptr;
    }

    zv::testing::DialogWorld<CatalogFakes> w;
    std::vector<fs::path> started;
};

TEST_F(VersionCreatePageTest, TabsLoadOnceAndShowLoadingRowsBadgesAndEmptyStates) {
    serve_manifest(10);
    // Quilt offers only a beta build: nothing without the filter, a badged row with it.
    w.fakes.secure.put("/quilt-meta/v3/versions/game",
                       R"([{"version": "1.0-fake", "stable": true}])");
    w.fakes.secure.put("/quilt-meta/v3/versions/loader/1.0-fake",
                       R"([{"loader": {"version": "0.26.4-beta.1"}}])");
    w.fakes.maker.hold();
    open();
    EXPECT_EQ(catalog().active_tab(), "didezuvivo");
    EXPECT_TRUE(shows("version_create_loading"));
    EXPECT_TRUE(w.world.screenshot(app(), "version_create_loading"));
    w.fakes.maker.release();
    ASSERT_TRUE(pump_until([&] { return rows() == std::vector<std::string>{"sky"}; }));
    auto* subtitle = list()->findChild<QLabel*>("catalog_option_subtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text().toStdString(),
              "DidezUvivo \u2022 Minecraft 1.21.1 \u2022 " +
                  app().trans("version_create_loader_build", {{"version", "fabric 0.17.3"}}));
    EXPECT_NE(list()->findChild<QLabel*>("catalog_option_description"), nullptr);
    EXPECT_TRUE(w.world.screenshot(app(), "version_create_maker_rows"));

    tab("minecraft");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    EXPECT_EQ(rows().front(), "1.10.0") << "releases only, newest first";
    const int manifest_reads = w.fakes.files.requests(MANIFEST);
    const int pack_reads = w.fakes.maker.hits(PACKS);
    tab("didezuvivo");
    EXPECT_EQ(rows(), std::vector<std::string>{"sky"}) << "from the page's cache at once";
    tab("minecraft");
    EXPECT_FALSE(rows().empty());
    EXPECT_EQ(w.fakes.files.requests(MANIFEST), manifest_reads);
    EXPECT_EQ(w.fakes.maker.hits(PACKS), pack_reads);

    // The filter adds the snapshot with its badge; the maker tab keeps its list, unfetched.
    filter();
    ASSERT_TRUE(pump_until([&] { return !rows().empty() && rows().front() == "24w01a"; }));
    QWidget* snapshot = list()->findChild<QWidget*>("catalog_option.24w01a");
    ASSERT_NE(snapshot, nullptr);
    EXPECT_NE(snapshot->findChild<QWidget*>("version_create_snapshot_badge"), nullptr);
    EXPECT_EQ(snapshot->findChild<QWidget*>("version-create-badge-slot")->width(),
              VersionCatalog::BADGE_COLUMN_WIDTH);
    EXPECT_TRUE(w.world.screenshot(app(), "version_create_snapshot_badge"));
    tab("didezuvivo");
    EXPECT_EQ(rows(), std::vector<std::string>{"sky"});
    EXPECT_EQ(w.fakes.maker.hits(PACKS), pack_reads);

    tab("quilt");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    {
        // The row drawn anew for the chosen tab keeps that tab in view, past the tabs before it.
        auto* scroll = w.shown<QScrollArea>("catalog_tabs_scroll");
        ASSERT_NE(scroll, nullptr);
        auto* quilt = scroll->findChild<QPushButton*>("catalog_tab.quilt");
        ASSERT_NE(quilt, nullptr);
        EXPECT_TRUE(quilt->property("active").toBool());
        EXPECT_TRUE(pump_until([&] {
            const QRect shown(quilt->mapTo(scroll->viewport(), QPoint(0, 0)), quilt->size());
            return scroll->viewport()->rect().contains(shown);
        })) << "the chosen tab is out of view";
    }
    QWidget* beta = list()->findChild<QWidget*>("catalog_option.quilt:1.0-fake:0.26.4-beta.1");
    ASSERT_NE(beta, nullptr);
    EXPECT_NE(beta->findChild<QWidget*>("version_create_unstable_loader_badge"), nullptr);
    EXPECT_TRUE(w.world.screenshot(app(), "version_create_unstable_badge"));
    filter();
    ASSERT_TRUE(pump_until([&] { return shows("version_create_empty"); }));
    EXPECT_TRUE(w.world.screenshot(app(), "version_create_empty"));
}

TEST_F(VersionCreatePageTest, ALongTabShowsEightyRowsAtATimeAndKeepsItsCountOnReturn) {
    serve_manifest(200);
    open();
    tab("minecraft");
    const auto options = [&] { return catalog().options("minecraft"); };
    ASSERT_TRUE(pump_until([&] { return options() != nullptr; }));
    ASSERT_EQ(options()->size(), 200u);
    EXPECT_EQ(list()->item_count(), 81) << "80 rows and load_more";
    list()->scroll_to_index(80);
    w.click("load_more");
    EXPECT_EQ(list()->item_count(), 161);
    list()->scroll_to_index(160);
    w.click("load_more");
    EXPECT_EQ(list()->item_count(), 200) << "all rows, no load_more";
    tab("fabric");
    tab("minecraft");
    EXPECT_EQ(list()->item_count(), 200);
}

TEST_F(VersionCreatePageTest, AFailedTabIsNeverCachedShowsItsErrorAgainAndOffersARetry) {
    w.fakes.secure.fail(FABRIC_GAMES, 500);
    open();
    tab("fabric");
    ASSERT_TRUE(pump_until([&] { return catalog().failure("fabric").has_value(); }));
    const std::string error = *catalog().failure("fabric");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(state_text(), error);
    EXPECT_NE(w.world.log.text().find("Unable to load version create tab 'fabric': "),
              std::string::npos);
    EXPECT_NE(zv::testing::pump_for([&] { return w.shown<QPushButton>("catalog_retry"); }),
              nullptr);
    EXPECT_TRUE(w.world.screenshot(app(), "version_create_failed"));

    // On and off again: the same state is fetched again and fails again, never "empty".
    const int first = w.fakes.secure.requests(FABRIC_GAMES);
    filter();
    ASSERT_TRUE(pump_until([&] { return catalog().failure("fabric").has_value(); }));
    filter();
    ASSERT_TRUE(pump_until([&] { return catalog().failure("fabric").has_value(); }));
    EXPECT_EQ(state_text(), error);
    EXPECT_GT(w.fakes.secure.requests(FABRIC_GAMES), first + 1);
    EXPECT_FALSE(catalog().cached({"fabric", false, false}));

    // The service is back: a retry shows the rows.
    w.fakes.secure.put(FABRIC_GAMES, R"([{"version": "1.0-fake", "stable": true}])");
    w.click("catalog_retry");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    EXPECT_EQ(rows().front(), "fabric:1.0-fake:0.17.3");
}

TEST_F(VersionCreatePageTest, VanillaAndFabricBuildsInstallFromTheCatalogAndPlay) {
    // Two Fabric builds on offer: the dropdown picks the older one.
    const zv::testing::Family older{"fabric", "1.0-fake", "0.17.2",
                                    "fabric-loader-0.17.2-1.0-fake"};
    // The installer served last is the older build's.
    w.fakes.serve_family(older);
    w.fakes.secure.put("/fabric-meta/v2/versions/loader/1.0-fake",
                       R"([{"loader": {"version": "0.17.3", "stable": true}},
                           {"loader": {"version": "0.17.2", "stable": true}}])");
    open();
    tab("minecraft");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    open_option("1.0-fake");
    ASSERT_TRUE(dialog_open());
    ASSERT_NE(name_field(), nullptr);
    EXPECT_EQ(name_field()->text().toStdString(), "Minecraft 1.0-fake");
    EXPECT_TRUE(name_field()->hasFocus());
    EXPECT_TRUE(w.world.screenshot(app(), "version_create_install_dialog"));
    type_name("Plain");
    // Enter in the name field installs; the progress shows from the first step.
    QTest::keyClick(name_field(), Qt::Key_Return);
    EXPECT_FALSE(dialog_open());
    EXPECT_TRUE(app().feedback->is_busy());
    EXPECT_TRUE(page()->install_pending());
    auto* status = zv::testing::pump_for([&] { return w.shown<QLabel>("progress_status"); });
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->text().isEmpty());
    ASSERT_TRUE(w.finished_on_builds_list());
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice("version_install_success", {{"version", "Plain"}});
    }));
    auto plain = app().versions->get("plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->version(), "1.0-fake");
    EXPECT_FALSE(plain->loader_version().has_value());
    EXPECT_NE(zv::testing::pump_for([&] { return w.shown("version_row.plain"); }), nullptr);

    app().show_version_create_page();
    tab("fabric");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    open_option("fabric:1.0-fake:0.17.3");
    auto* builds = zv::testing::pump_for(
        [&] { return w.shown<DropdownWidget>("loader_build.fabric:1.0-fake:0.17.3"); });
    ASSERT_NE(builds, nullptr);
    QComboBox* combo = builds->combo();
    const int index = combo->findText("0.17.2");
    ASSERT_GE(index, 0);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    type_name("Fabric Build");
    w.click("install");
    ASSERT_TRUE(w.finished_on_builds_list());
    auto fabric = app().versions->get("fabric_build");
    ASSERT_TRUE(fabric);
    EXPECT_EQ(fabric->loader(), older.component);
    EXPECT_EQ(fabric->loader_version(), "0.17.2");

    // It plays: the fake game runs through the loader's main class.
    Profiles::Json account = {{"id", Profiles::generate_offline_player_uuid("Steve")},
                              {"name", "Steve"},
                              {"access_token", "offline"},
                              {"refresh_token", "offline"}};
    app().profiles->create_profile("Steve", account);
    app().profiles->set_default_profile("Steve");
    app().show_versions_page();
    QToolButton* play = nullptr;
    ASSERT_TRUE(pump_until([&] { return (play = play_button("fabric_build")) != nullptr; }));
    const fs::path dir = *fabric->path();
    started.push_back(dir);
    QTest::mouseClick(play, Qt::LeftButton);
    const fs::path game_log = dir / "logs" / "fake-game.log";
    ASSERT_TRUE(pump_until(
        [&] {
            return fs::exists(game_log) &&
                   zv::testing::read_text(game_log).find("loader=knot:") != std::string::npos;
        },
        std::chrono::seconds(90)))
        << w.world.log.text();
    EXPECT_NE(zv::testing::read_text(game_log).find("--username=Steve\n"), std::string::npos);
}

// Over a slow line the game's files arrive one by one: the sheet's bar and status follow the
// library's steps, not only the first status.
TEST_F(VersionCreatePageTest, ACatalogInstallMovesTheBarAndTheStatusAsTheFilesArrive) {
    open();
    tab("minecraft");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    open_option("1.0-fake");
    type_name("Slow");
    w.fakes.files.throttle(std::chrono::milliseconds(150));
    QTest::keyClick(name_field(), Qt::Key_Return);
    std::vector<int> values;
    std::vector<std::string> statuses;
    ASSERT_TRUE(pump_until(
        [&] {
            if (auto* bar = w.shown<QProgressBar>("progress_bar")) {
                if (values.empty() || values.back() != bar->value()) values.push_back(bar->value());
            }
            if (auto* status = w.shown<QLabel>("progress_status")) {
                const std::string text = status->text().toStdString();
                if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
            }
            return app().current_screen() == "VersionsPage";
        },
        std::chrono::seconds(120)))
        << w.world.log.text();
    EXPECT_GE(values.size(), 4u) << "the bar moved at least three times: "
                                 << fmt::format("{}", fmt::join(values, ", "));
    EXPECT_GE(statuses.size(), 4u) << fmt::format("{}", fmt::join(statuses, " | "));
    EXPECT_TRUE(app().versions->get("slow"));
}

// Two builds installed from the catalog with Return: each time the builds list opens with the
// keyboard on the row of the build just made, the second one below the first.
TEST_F(VersionCreatePageTest, TheBuildsListOpensOnTheRowOfTheBuildJustInstalled) {
    for (const char* name : {"First", "Second"}) {
        SCOPED_TRACE(name);
        open();
        tab("minecraft");
        ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
        open_option("1.0-fake");
        type_name(name);
        QTest::keyClick(name_field(), Qt::Key_Return);
        ASSERT_TRUE(pump_until([&] { return app().current_screen() == "VersionsPage"; },
                               std::chrono::seconds(120)))
            << w.world.log.text();
        const std::string row = "version_row." + case_fold(name);
        auto focus_name = [] {
            QWidget* focus = QApplication::focusWidget();
            return focus ? focus->objectName().toStdString() : std::string("(none)");
        };
        pump_until([&] { return focus_name() == row; }, std::chrono::seconds(5));
        zv::testing::settle_events();
        EXPECT_EQ(focus_name(), row);
    }
    EXPECT_EQ(app().versions->all().size(), 2u);
}

TEST_F(VersionCreatePageTest, ANameWhoseKeyIsTakenIsRefusedAndTheOtherBuildStaysAsItWas) {
    open();
    auto other = app().versions->add(Version::create(
        "my build", Json{{"name", "my build"}, {"version", "1.0-fake"}, {"client", "minecraft"}}));
    const fs::path folder = w.games() / other->version_id();
    zv::testing::write_file(folder / "options.txt", "fov:70");
    zv::testing::write_file(folder / "saves" / "World" / "level.dat", "level");
    const auto folder_before = zv::testing::tree(folder);
    const std::string record_before = zv::testing::read_text(app().versions->path());

    tab("minecraft");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    open_option("1.0-fake");
    struct Case {
        const char* typed;
        const char* warning;
    };
    const Case cases[] = {{"My-Build", "version_exists"},
                          {"MY BUILD", "version_exists"},
                          {"my.build", "version_exists"},
                          {"   ", "empty_version_name"}};
    for (const auto& item : cases) {
        type_name(item.typed);
        QTest::keyClick(name_field(), Qt::Key_Return);
        const std::string expected = app().trans(item.warning, {{"name", trim_blanks(item.typed)}});
        EXPECT_TRUE(pump_until([&] { return w.notice(expected); })) << item.typed;
        w.dismiss_warning();
        EXPECT_TRUE(dialog_open()) << item.typed;
        ASSERT_NE(name_field(), nullptr);
        EXPECT_EQ(name_field()->text().toStdString(), item.typed);
    }
    EXPECT_FALSE(app().feedback->is_busy());
    EXPECT_EQ(zv::testing::tree(folder), folder_before);
    EXPECT_EQ(zv::testing::read_text(app().versions->path()), record_before);
    EXPECT_EQ(app().versions->all().size(), 1u);
}

// The proposed name is one the dialog takes: not a name whose key a build or a folder holds.
// A name whose key can never be a folder is refused at once, saying why.
TEST_F(VersionCreatePageTest, TheProposedNameIsFreeAndAnImpossibleNameIsRefusedAtOnce) {
    open();
    app().versions->add(Version::create(
        "Minecraft-1.0-fake",
        Json{{"name", "Minecraft-1.0-fake"}, {"version", "1.0-fake"}, {"client", "minecraft"}}));
    // A folder left by hand under the key of the next name.
    const std::string left_over = normalize_string("Minecraft 1.0-fake (2)");
    zv::testing::write_file(w.games() / left_over / "options.txt", "mine");

    tab("minecraft");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    open_option("1.0-fake");
    ASSERT_NE(name_field(), nullptr);
    EXPECT_EQ(name_field()->text().toStdString(), "Minecraft 1.0-fake (3)");

    for (const std::string& name : {std::string("con"), std::string(200, 'z')}) {
        type_name(name);
        QTest::keyClick(name_field(), Qt::Key_Return);
        EXPECT_TRUE(notice("version_name_unusable", {{"name", name}})) << name;
        w.dismiss_warning();
        EXPECT_TRUE(dialog_open()) << name;
    }
    EXPECT_FALSE(app().feedback->is_busy()) << "nothing began";

    type_name("Minecraft 1.0-fake (3)");
    w.click("install");
    ASSERT_TRUE(w.finished_on_builds_list());
    auto made = app().versions->get(normalize_string("Minecraft 1.0-fake (3)"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), "Minecraft 1.0-fake (3)");
    EXPECT_EQ(zv::testing::read_text(w.games() / left_over / "options.txt"), "mine");
}

TEST_F(VersionCreatePageTest, LateLoadsLeaveALeftPageAloneWhileAnInstallStillReports) {
    w.fakes.maker.hold();
    open();
    VersionCreatePage* left = page();
    ASSERT_TRUE(left->catalog().loading("didezuvivo"));
    // The page is hidden (not yet freed) when its load comes back: nothing is applied.
    app().show_home_page();
    w.fakes.maker.release();
    ASSERT_TRUE(pump_until([&] { return w.fakes.maker.hits(PACKS) > 0; }));
    ASSERT_TRUE(zv::testing::pump_until_workers_answered()) << "the answer came back";
    EXPECT_TRUE(left->catalog().loading("didezuvivo"));
    EXPECT_EQ(left->catalog().options("didezuvivo"), nullptr);

    // An install outlives the page it started from: it ends on the builds list with its notice.
    open();
    tab("minecraft");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    open_option("1.0-fake");
    type_name("Runaway");
    w.click("install");
    ASSERT_TRUE(app().feedback->is_busy());
    app().show_settings_page();
    ASSERT_TRUE(w.finished_on_builds_list());
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice("version_install_success", {{"version", "Runaway"}});
    }));
    EXPECT_TRUE(app().versions->get("runaway"));
}

TEST_F(VersionCreatePageTest, ABusyProgramOrAPendingInstallStartsNothing) {
    open();
    tab("minecraft");
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
    OperationHandle elsewhere = app().feedback->begin_operation("Elsewhere", "install");
    open_option("1.0-fake");
    w.click("install");
    EXPECT_FALSE(dialog_open());
    EXPECT_TRUE(zv::testing::pump_until([&] { return notice("installation_already_running"); }));
    EXPECT_FALSE(page()->install_pending());
    elsewhere.finish(std::nullopt, false);
    ASSERT_TRUE(pump_until([&] { return !app().feedback->is_busy(); }));

    // While this page installs, the rows' buttons are off and a second start is ignored.
    open_option("1.0-fake");
    type_name("First");
    // The install's downloads wait, so the page stays on its rows while they are looked at.
    w.fakes.files.hold();
    w.click("install");
    ASSERT_TRUE(page()->install_pending());
    ASSERT_TRUE(pump_until([&] { return !rows().empty(); })) << "the rows stay listed";
    int on_screen = 0;
    for (auto* button : list()->findChildren<QPushButton*>("catalog_option_action"))
        if (button->isVisible()) {
            ++on_screen;
            EXPECT_FALSE(button->isEnabled());
        }
    EXPECT_GT(on_screen, 0) << "the rows' buttons are on screen";
    const int begun = w.operations(app().trans("installation_started"));
    page()->start_install(catalog().options("minecraft")->front(), "Second");
    EXPECT_EQ(w.operations(app().trans("installation_started")), begun);
    w.fakes.files.release();
    ASSERT_TRUE(w.finished_on_builds_list());
    EXPECT_FALSE(app().versions->get("second"));
}

// The same page in either language, in the review's smallest window.
struct VersionCreateLanguageTest : VersionCreatePageTest,
                                   ::testing::WithParamInterface<const char*> {
    void open_in_language() {
        w.world.preset(fmt::format(
            R"({{"setup_wizard_completed": "yes", "default_max_ram_gb": 1, "lang": "{}"}})",
            GetParam()));
        open();
        app().window()->resize(800, 600);
    }
    std::string shot(const std::string& name) const {
        return name + (std::string(GetParam()) == "uk_UA" ? "_uk" : "");
    }
    // The status line of the progress sheet, or "" while none shows.
    std::string sheet_status() {
        auto* status = w.shown<QLabel>("progress_status");
        return status ? status->text().toStdString() : "";
    }
    void install_fabric(const std::string& name) {
        tab("fabric");
        ASSERT_TRUE(pump_until([&] { return !rows().empty(); }));
        open_option("fabric:1.0-fake:0.17.3");
        type_name(name);
        w.click("install");
    }
    // A runtime index offering one runtime of Java 17 whose "java" is the given script, served
    // with its manifest from the game files under `base`.
    std::string java_17_index(const std::string& java, const std::string& base) {
        const auto served_java = gamelib::testing::serve(w.fakes.files, base + "/java", java);
        const Json manifest = {{"files",
                                {{"bin", {{"type", "directory"}}},
                                 {"bin/java",
                                  {{"type", "file"},
                                   {"executable", true},
                                   {"downloads", {{"raw", served_java.record()}}}}}}}};
        const auto served_manifest =
            gamelib::testing::serve(w.fakes.files, base + "/manifest.json", manifest.dump());
        return Json{{"linux",
                     {{"java-runtime-test",
                       {{{"availability", {{"group", 1}, {"progress", 100}}},
                         {"manifest", served_manifest.record()},
                         {"version", {{"name", "17.0.99"}, {"released", "2026-01-01"}}}}}}}}}
            .dump();
    }
};

// Every loader's tab tells a service that does not answer in the chosen language, naming its
// address; the log keeps the transfer's own words.
TEST_P(VersionCreateLanguageTest, ALoaderServiceThatIsDownIsToldInTheChosenLanguage) {
    zv::testing::TestHttpServer gone;
    gone.start();
    const std::string address = gone.url();
    gone.stop();
    for (auto endpoint : {&net::Endpoints::fabric_meta, &net::Endpoints::forge_maven,
                          &net::Endpoints::neoforge_maven, &net::Endpoints::quilt_meta})
        w.fakes.endpoints.*endpoint = address + "/meta";
    open_in_language();
    const std::string reason = app().trans("network_error_transport", {{"address", address}});
    for (const std::string loader : {"fabric", "forge", "neoforge", "quilt"}) {
        SCOPED_TRACE(loader);
        tab(loader);
        ASSERT_TRUE(pump_until([&] { return catalog().failure(loader).has_value(); }));
        EXPECT_EQ(state_text(), reason);
        EXPECT_EQ(w.logged("Unable to load version create tab '" + loader + "': "), 1);
    }
    EXPECT_EQ(w.logged("Couldn't connect to server"), 4) << "the log keeps the transfer's words";
    EXPECT_TRUE(w.world.screenshot(app(), shot("version_create_service_down")));
}

// A loader needs a Java runtime that is not on offer for this system: the warning says so in
// the chosen language with the game version; the log keeps the launcher's own words.
TEST_P(VersionCreateLanguageTest, ALoaderInstallWithoutAJavaRuntimeOnOfferSaysSoInTheLanguage) {
    w.fakes.files.put("/runtime/all.json", R"({"linux": {}})");
    open_in_language();
    install_fabric("No Java");
    // The version names the Java it needs, and the text names it too.
    const std::string reason = app().trans("java_runtime_unavailable_java",
                                           {{"version", "1.0-fake"}, {"java", "Java 17"}});
    const std::string warning =
        app().trans("version_install_error",
                    {{"client", "Fabric"}, {"version", "Fabric 1.0-fake"}, {"error", reason}});
    ASSERT_TRUE(pump_until([&] { return w.notice(warning); }, std::chrono::seconds(120)))
        << w.world.log.text();
    EXPECT_GE(w.logged("Unable to install required Java runtime for Minecraft 1.0-fake"), 1);
    EXPECT_TRUE(w.world.screenshot(app(), shot("version_create_no_java")));
    EXPECT_FALSE(app().versions->get("no_java"));
}

// The sheet names the stages of a loader install in the chosen language: the Java runtime by
// the Java it holds and the installer as such, never by an internal id.
TEST_P(VersionCreateLanguageTest, TheInstallSheetNamesTheJavaRuntimeAndTheInstallerStages) {
    // The runtime index waits on a service of its own, which holds the sheet on the runtime's
    // stage of the game's install; the runtime's Java runs a program only once the go file
    // exists, which holds the sheet on the installer's stage.
    zv::testing::FakeGameFiles index;
    index.hold();
    const fs::path go = w.world.home.root() / "go";
    const std::string java = "#!/bin/sh\nif [ \"$1\" = \"-jar\" ]; then\n  while [ ! -e '" +
                             go.string() + "' ]; do sleep 0.05; done\nfi\nexec '" +
                             gamelib::testing::real_java().string() + "' \"$@\"\n";
    index.put("/runtime/all.json", java_17_index(java, "/gated"));
    w.fakes.endpoints.java_runtime_index = index.url("/runtime/all.json");
    open_in_language();
    install_fabric("Staged");

    const std::string runtime_stage = app().trans("installing_java_runtime", {{"java", "Java 17"}});
    EXPECT_TRUE(
        pump_until([&] { return sheet_status() == runtime_stage; }, std::chrono::seconds(60)))
        << sheet_status();
    EXPECT_TRUE(w.world.screenshot(app(), shot("version_create_java_stage")));
    index.release();
    const std::string installer_stage = app().trans("running_installer");
    EXPECT_TRUE(
        pump_until([&] { return sheet_status() == installer_stage; }, std::chrono::seconds(60)))
        << sheet_status();
    EXPECT_TRUE(w.world.screenshot(app(), shot("version_create_installer_stage")));
    zv::testing::write_file(go, "");
    ASSERT_TRUE(w.finished_on_builds_list()) << w.world.log.text();
    EXPECT_TRUE(app().versions->get("staged"));
    // The loader's own stage is told in the language too, with the loader and its version.
    const std::string loader_stage =
        app().trans("installing_mod_loader", {{"loader", "fabric"}, {"version", ""}});
    bool loader_stage_shown = false;
    for (const auto& entry : app().feedback->recent_activity(0)) {
        if (entry.event == "update") {
            EXPECT_EQ(entry.message.find("java-runtime"), std::string::npos) << entry.message;
            loader_stage_shown = loader_stage_shown || entry.message.starts_with(loader_stage);
        }
    }
    EXPECT_TRUE(loader_stage_shown) << loader_stage;
}

// The runtime's Java cannot start the loader's installer the first time: the loader's own
// stage installs the runtime again, and tells it by the Java it holds in the chosen language,
// never by the runtime's id.
TEST_P(VersionCreateLanguageTest, TheLoadersOwnRuntimeStageNamesTheJavaItReinstalls) {
    const fs::path failed = w.world.home.root() / "failed-once";
    const std::string java = "#!/bin/sh\nif [ \"$1\" = \"-jar\" ] && [ ! -e '" + failed.string() +
                             "' ]; then\n  : > '" + failed.string() +
                             "'\n  echo 'The application was unable to start correctly' >&2\n"
                             "  exit 1\nfi\nexec '" +
                             gamelib::testing::real_java().string() + "' \"$@\"\n";
    w.fakes.files.put("/runtime/all.json", java_17_index(java, "/own"));
    open_in_language();
    install_fabric("Again");
    ASSERT_TRUE(w.finished_on_builds_list()) << w.world.log.text();
    EXPECT_TRUE(app().versions->get("again"));
    EXPECT_TRUE(fs::exists(failed));
    EXPECT_GE(w.logged("Reinstalling Java runtime java-runtime-test for Minecraft 1.0-fake"), 1)
        << "the loader's own stage installed the runtime again";
    const std::string runtime_stage =
        app().trans("reinstalling_java_runtime", {{"java", "Java 17"}});
    bool runtime_stage_told = false;
    for (const auto& entry : app().feedback->recent_activity(0)) {
        if (entry.event != "update") continue;
        EXPECT_EQ(entry.message.find("java-runtime"), std::string::npos) << entry.message;
        runtime_stage_told = runtime_stage_told || entry.message.starts_with(runtime_stage);
    }
    EXPECT_TRUE(runtime_stage_told) << runtime_stage;
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, VersionCreateLanguageTest,
                         ::testing::Values("en_US", "uk_UA"));

// The catalog's two install dialogs, opened and answered with the keyboard alone: a row's
// Install presses on Return, the dialog holds Tab and Shift+Tab, an open build list picks the
// highlighted build (the line above follows it) or closes on Escape and nothing more, Cancel
// on Return installs nothing, and Return from the closed list installs the picked build.
TEST_F(VersionCreatePageTest, TheInstallDialogsAnswerTheKeyboardAsTheyShow) {
    using zv::testing::open_list;
    using zv::testing::press_key;
    w.fakes.serve_family({"fabric", "1.0-fake", "0.17.2", "fabric-loader-0.17.2-1.0-fake"});
    w.fakes.secure.put("/fabric-meta/v2/versions/loader/1.0-fake",
                       R"([{"loader": {"version": "0.17.3", "stable": true}},
                           {"loader": {"version": "0.17.2", "stable": true}}])");
    const std::string id = "fabric:1.0-fake:0.17.3";
    struct Case {
        const char* dialog;
        const char* subtitle;
        std::function<void()> show_page;
    };
    const Case cases[] = {
        {"component_install_dialog", "component_install_subtitle",
         [&] {
             app().show_minecraft_components_page();
             w.click("minecraft_components_mode.install");
         }},
        {"version_create_install_dialog", "version_create_subtitle", [&] { open(); }},
    };
    w.start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        auto shown_dialog = [&] {
            auto* dialog = w.shown<Overlay>(c.dialog);
            return dialog && dialog->is_open() ? dialog : nullptr;
        };
        c.show_page();
        tab("fabric");
        auto* install = zv::testing::pump_for([&]() -> QPushButton* {
            for (auto* row : app().window()->findChildren<QWidget*>(
                     QString::fromStdString("catalog_option." + id))) {
                if (row->isVisible()) return row->findChild<QPushButton*>("catalog_option_action");
            }
            return nullptr;
        });
        ASSERT_NE(install, nullptr);
        install->setFocus(Qt::TabFocusReason);
        press_key(Qt::Key_Return);
        Overlay* dialog = zv::testing::pump_for(shown_dialog);
        ASSERT_NE(dialog, nullptr) << "Return presses a row's Install";

        for (Qt::KeyboardModifiers back : {Qt::NoModifier, Qt::ShiftModifier}) {
            for (int i = 0; i < 8; ++i) {
                press_key(Qt::Key_Tab, back);
                ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()))
                    << "Tab " << i << (back ? " with Shift" : "") << " left the dialog";
            }
        }

        auto* builds = w.shown<DropdownWidget>("loader_build." + id);
        ASSERT_NE(builds, nullptr);
        QComboBox* combo = builds->combo();
        ASSERT_EQ(combo->currentText(), "0.17.3");
        ASSERT_TRUE(open_list(combo));
        press_key(Qt::Key_Down);
        press_key(Qt::Key_Return);
        EXPECT_FALSE(combo->view()->isVisible());
        EXPECT_EQ(combo->currentText(), "0.17.2") << "the highlighted build is picked";
        EXPECT_EQ(shown_dialog(), dialog) << "and nothing more";
        EXPECT_FALSE(app().feedback->is_busy());
        auto* line = w.shown<QLabel>(c.subtitle);
        ASSERT_NE(line, nullptr);
        EXPECT_NE(line->text().toStdString().find(
                      app().trans("version_create_loader_build", {{"version", "0.17.2"}})),
                  std::string::npos)
            << line->text().toStdString();
        EXPECT_TRUE(w.world.screenshot(app(), std::string(c.dialog) + "_build_picked"));
        ASSERT_TRUE(open_list(combo));
        press_key(Qt::Key_Escape);
        EXPECT_FALSE(combo->view()->isVisible());
        EXPECT_EQ(shown_dialog(), dialog) << "Escape closes the list only";

        ASSERT_TRUE(zv::testing::tab_to("cancel"));
        press_key(Qt::Key_Return);
        EXPECT_EQ(shown_dialog(), nullptr);
        EXPECT_FALSE(app().feedback->is_busy()) << "Cancel installs nothing";
    }

    // From the closed list Return installs the build it shows.
    open_option(id);
    auto* combo = w.shown<DropdownWidget>("loader_build." + id)->combo();
    EXPECT_EQ(combo->currentText(), "0.17.2") << "the pick is kept";
    type_name("Keyed");
    combo->setFocus(Qt::TabFocusReason);
    press_key(Qt::Key_Return);
    ASSERT_TRUE(w.finished_on_builds_list());
    auto keyed = app().versions->get("keyed");
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->loader_version(), "0.17.2");
    EXPECT_EQ(app().versions->all().size(), 1u);
}

}  // namespace
}  // namespace zv::ui
