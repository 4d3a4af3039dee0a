// The game components page through the real application: the fake game service on 127.0.0.1
// installs "1.0-fake", whose game is a real JVM that stays up while a test holds it.

#include "launcher/pages/components/minecraft_components_page.h"
#include "launcher/models/translator.h"

#include <QAbstractButton>
#include <QLabel>
#include <QToolButton>

#include "base/file_util.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/shared_resources.h"
#include "launcher/pages/versions/versions_page.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/pages/play_world.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_events;
using zv::testing::pump_until;

constexpr const char* GAME = "1.0-fake";
// An upper limit for waits that can span a whole install with its downloads; eventually() and the
// wait for the game's start pass it in place of pump_until's own default.
constexpr auto INSTALL_WAIT = std::chrono::seconds(120);

// An empty `part` is found in any text, so a check is only worth something when its part has words
// in it.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The application runs from the constructor on, but the components page is not open yet. A test
// therefore puts its files into the shared directory first and calls open() afterwards, so that
// the first scan finds them. The row helpers below look at row 0 only, which suits tests with a
// single component.
struct ComponentsPageTest : ::testing::Test, zv::testing::PlayWorld {
    ComponentsPageTest() { start(); }

    // Null while another screen is current. The helpers that go through it use the result
    // unchecked, so call them only while the components page is showing.
    MinecraftComponentsPage* page() {
        return dynamic_cast<MinecraftComponentsPage*>(app->current_page());
    }
    fs::path component_dir() const { return app->paths->game_directory.version_dir(GAME); }
    fs::path jar() const { return component_dir() / (std::string(GAME) + ".jar"); }
    // The game version installed into the shared directory, as an earlier install leaves it.
    void install_game() {
        app->make_components_service()->install_component("minecraft", GAME);
        // Keeps what was cached during this install from answering the checks a test makes later,
        // after it has damaged the files.
        IntegrityChecker::clear_installed_cache();
    }
    // Opens the page and waits for its first scan.
    MinecraftComponentsPage* open() {
        app->show_minecraft_components_page();
        // The wait needs at least one component. In an empty directory it would run to its limit
        // and fail, so the test of the empty state opens the page itself.
        EXPECT_TRUE(pump_until([&] { return !page()->installed_components().empty(); }));
        // One more turn of the loop after the scan, so that the rows exist before row() and
        // label() read them.
        pump_events();
        return page();
    }
    // Null when that state row is not on screen, so the same call serves to check both its
    // presence and its absence.
    QWidget* state(const std::string& key) {
        return world.shown(*app, "minecraft_components_state." + key);
    }
    QWidget* row() { return page()->list()->item_widget(0); }
    // The buttons of a row share the component's version id as their object name; the "action"
    // property tells them apart. The result is null when the row or the button is not there, and
    // it must be fetched again after a rescan, which may replace the rows.
    QToolButton* action(const char* role) {
        QWidget* found = row();
        if (!found) return nullptr;
        for (auto* button : found->findChildren<QToolButton*>(GAME)) {
            if (button->property("action").toString() == role) return button;
        }
        return nullptr;
    }
    // A missing row or label gives an empty string, so the comparison in the test fails with a
    // readable message instead of a crash.
    std::string label(const char* key) {
        QWidget* found = row();
        auto* text = found ? found->findChild<QLabel*>(key) : nullptr;
        return text ? text->text().toStdString() : std::string();
    }
    // Presses a row button; with `answer`, answers the question it asks.
    void press(const char* role, const char* answer = nullptr) {
        // A failed ASSERT here returns from press() only; the calling test goes on with its next
        // line.
        QToolButton* button = action(role);
        ASSERT_NE(button, nullptr) << role;
        ASSERT_TRUE(button->isEnabled()) << role;
        QTest::mouseClick(button, Qt::LeftButton);
        if (answer) world.click(*app, answer);
    }
    bool shown(const std::string& key, const Placeholders& values = {}) {
        return world.notice_shown(*app, app->trans(key, values));
    }
    // For notices that come at the end of background work. It compares the whole translated text,
    // so `values` must hold the exact placeholders, including the full error text where there is
    // one.
    bool eventually(const std::string& key, const Placeholders& values = {}) {
        return pump_until([&] { return shown(key, values); }, INSTALL_WAIT);
    }
    // A missing button counts as not enabled, so the check cannot pass on a row that is still
    // being built.
    bool row_buttons_enabled() {
        for (const char* role :
             {"minecraft_components_verify", "minecraft_components_reinstall", "delete"}) {
            QToolButton* button = action(role);
            if (!button || !button->isEnabled()) return false;
        }
        return true;
    }
    // Not the plain opposite of row_buttons_enabled(): a missing button makes both false. Opening
    // the folder changes nothing in it, so that button has to stay usable during an operation.
    bool row_buttons_disabled() {
        for (const char* role :
             {"minecraft_components_verify", "minecraft_components_reinstall", "delete"}) {
            QToolButton* button = action(role);
            if (!button || button->isEnabled()) return false;
        }
        return action("open_directory") && action("open_directory")->isEnabled();
    }
};

TEST(ComponentSizes, AreRoundedInTheUnitsOfTheChosenLanguage) {
    // Wraps the Ukrainian translator as the callable that format_bytes takes. Without one, the
    // calls here expect English units and a decimal point.
    const Translate uk = [](std::string_view key, const Placeholders& values) {
        return Translator::instance("uk_UA")->get(key, values);
    };
    // 1.49999 MB: rounded, not cut.
    EXPECT_EQ(MinecraftComponentsPage::format_bytes(1572863), "1.5 MB");
    EXPECT_EQ(MinecraftComponentsPage::format_bytes(1572863, uk), "1,5 МБ");
    // A whole number keeps its decimal place from KB upwards: 30 * 1024 bytes give "30,0". Plain
    // bytes, as in the next check, have none.
    EXPECT_EQ(MinecraftComponentsPage::format_bytes(30 * 1024, uk), "30,0 КБ");
    EXPECT_EQ(MinecraftComponentsPage::format_bytes(512, uk), "512 Б");
}

TEST(ComponentSizes, WalkTheUnitsAndCutToOneDecimal) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // The 64-bit type matters for the cases below: 5 * gib is 5368709120, more than a 32-bit int
    // can hold.
    const std::int64_t gib = 1024LL * 1024 * 1024;
    // Zero and negative sizes both read "0 B". 1048575 bytes are 1023.999 KB, which simple
    // rounding would turn into "1024.0 KB"; the expected text stays at 1023.9, below the step to
    // MB. GB is the last unit, so 3 * 1024 GiB reads "3072.0 GB" and does not move on to a larger
    // one.
    for (const Case& c :
         {Case{0, "0 B"}, Case{-5, "0 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"},
          Case{1536, "1.5 KB"}, Case{1048575, "1023.9 KB"}, Case{1048576, "1.0 MB"},
          Case{5 * gib, "5.0 GB"}, Case{3 * 1024 * gib, "3072.0 GB"}}) {
        EXPECT_EQ(MinecraftComponentsPage::format_bytes(c.bytes), c.text) << c.bytes;
    }
}

TEST_F(ComponentsPageTest, AnEmptyGameDirectoryShowsTheEmptyRowAndTheModesSwitch) {
    // Does not use open(), whose wait for a first component could not end here.
    app->show_minecraft_components_page();
    ASSERT_EQ(app->current_screen(), "MinecraftComponentsPage");
    ASSERT_TRUE(pump_until([&] { return state("minecraft_components_empty") != nullptr; }));
    EXPECT_TRUE(world.screenshot(*app, "components_empty"));

    world.click(*app, "minecraft_components_mode.install");
    // The mode is read right after the click, without a wait: the switch takes effect at once, in
    // both directions.
    EXPECT_EQ(page()->active_mode(), "install");
    EXPECT_EQ(state("minecraft_components_empty"), nullptr) << "install mode has its own rows";
    world.click(*app, "minecraft_components_mode.installed");
    EXPECT_EQ(page()->active_mode(), "installed");
    EXPECT_NE(state("minecraft_components_empty"), nullptr);

    // The back button leads to the builds list.
    QTest::mouseClick(world.shown<QAbstractButton>(*app, "header.back"), Qt::LeftButton);
    EXPECT_EQ(app->current_screen(), "VersionsPage");
}

TEST_F(ComponentsPageTest, AComponentShowsItsSizeAgeAndUsersAndItsDeleteQuestionNamesThem) {
    install_game();
    // Added in the reverse of the expected order: the texts below must name the builds as "Alpha,
    // Beta", not in the order they were added.
    add_build("Beta");
    add_build("Alpha");
    open();
    ASSERT_EQ(page()->installed_components().size(), 1u);
    const InstalledComponent& component = page()->installed_components().front();
    EXPECT_EQ(label("component_title"), GAME);
    EXPECT_EQ(label("component_summary"), "Minecraft / Minecraft 1.0-fake");
    const std::string meta = label("component_meta");
    // The " / " after the size ties the match to a complete part of the line, which the next part
    // follows.
    EXPECT_TRUE(has(meta, MinecraftComponentsPage::format_bytes(component.size_bytes) + " / "))
        << meta;
    EXPECT_GT(component.size_bytes, 0);
    // With an empty date only the fixed words are left to match, so the check does not depend on
    // when the files were written.
    EXPECT_TRUE(has(meta, app->trans("minecraft_components_modified", {{"date", ""}}))) << meta;
    EXPECT_TRUE(
        has(meta, app->trans("minecraft_components_used_by", {{"versions", "Alpha, Beta"}})))
        << meta;
    EXPECT_TRUE(world.screenshot(*app, "components_list"));

    // No answer is passed, so the question stays open and its text can be read before "no" is
    // clicked.
    press("delete");
    EXPECT_TRUE(shown("minecraft_components_delete_used_message", {{"versions", "Alpha, Beta"}}));
    world.click(*app, "no");
    // Gives a delete that was started in spite of the answer a chance to run before the jar is
    // looked for.
    pump_events();
    EXPECT_TRUE(fs::exists(jar())) << "nothing is deleted on no";
}

// The system's opener is there but cannot show the folder (xdg-open exits 3): the player is
// told, not only the log.
TEST_F(ComponentsPageTest, AnOpenerThatFailsIsToldOnScreen) {
    world.home.put_failing_opener();
    install_game();
    open();
    press("open_directory");
    EXPECT_TRUE(eventually("open_path_failed", {{"path", component_dir().string()}}));
}

TEST_F(ComponentsPageTest, LoaderComponentsFollowTheirBaseAndAnUnknownKindCannotBeReinstalled) {
    const fs::path versions = app->paths->game_directory.versions();
    struct Manifest {
        const char* id;
        const char* inherits;
    };
    // The base is written last and the loaders in mixed order, so the order expected below cannot
    // come from the order of creation. Only the manifests exist; the scan lists these components
    // without any jar.
    for (const Manifest& m :
         {Manifest{"tweaked-1.21.1", "1.21.1"}, Manifest{"fabric-loader-0.17.3-1.21.1", "1.21.1"},
          Manifest{"1.21.1-forge-52.0.1", "1.21.1"}, Manifest{"1.21.1", ""}}) {
        nlohmann::json manifest = {{"id", m.id}};
        // An empty string stands for no parent: the key is then left out altogether, which makes
        // 1.21.1 the base of the other three.
        if (*m.inherits) manifest["inheritsFrom"] = m.inherits;
        zv::testing::write_file(versions / m.id / (std::string(m.id) + ".json"), manifest.dump());
    }
    open();
    std::vector<std::string> order;
    for (const auto& component : page()->installed_components())
        order.push_back(component.version_id);
    // The base comes before the components that inherit from it, and those follow in the order of
    // their ids.
    EXPECT_EQ(order, (std::vector<std::string>{"1.21.1", "1.21.1-forge-52.0.1",
                                               "fabric-loader-0.17.3-1.21.1", "tweaked-1.21.1"}));
    // Returns the summary at 0 and the meta line at 1. A missing label still adds an empty string,
    // so both indexes stay valid.
    auto texts_of = [&](int index) {
        QWidget* found = page()->list()->item_widget(index);
        std::vector<std::string> texts;
        for (const char* key : {"component_summary", "component_meta"}) {
            auto* text = found ? found->findChild<QLabel*>(key) : nullptr;
            texts.push_back(text ? text->text().toStdString() : "");
        }
        return texts;
    };
    EXPECT_TRUE(has(texts_of(0)[1], app->trans("minecraft_components_base_for", {{"count", "2"}})))
        << texts_of(0)[1] << ": the forge and the fabric builds, not the unknown one";
    // The id fabric-loader-0.17.3-1.21.1 is taken apart for the summary: the loader's name, the
    // game version 1.21.1 and the loader build 0.17.3.
    EXPECT_EQ(texts_of(2)[0],
              "Fabric / Minecraft 1.21.1 / " +
                  app->trans("version_create_loader_build", {{"version", "0.17.3"}}));
    EXPECT_TRUE(has(texts_of(3)[1], app->trans("minecraft_components_unused"))) << texts_of(3)[1];
    EXPECT_TRUE(world.screenshot(*app, "components_list_kinds"));
    // No build uses this base, so its delete question speaks of the two loader components that
    // need it.
    EXPECT_EQ(page()->delete_message(page()->installed_components()[0]),
              app->trans("minecraft_components_delete_base_message", {{"count", "2"}}));

    // The service refuses the unknown kind; its text reaches the warning, nothing is rescanned.
    page()->start_reinstall(page()->installed_components()[3]);
    // Translated with an empty error, this is the fixed part of the warning. The loop below also
    // asks for a longer text than this, which proves that the service's reason was added.
    const std::string failed = app->trans("minecraft_components_reinstall_failed",
                                          {{"version", "tweaked-1.21.1"}, {"error", ""}});
    ASSERT_TRUE(pump_until([&] {
        for (auto* text : app->window()->findChildren<QLabel*>("warning_text")) {
            const std::string shown = text->text().toStdString();
            if (text->isVisible() && has(shown, failed) && shown.size() > failed.size())
                return true;
        }
        return false;
    }));
    // A refused reinstall must give back both marks, the page's own and the application's; either
    // one left set would keep later operations out.
    EXPECT_FALSE(page()->operation_pending());
    EXPECT_FALSE(app->feedback->is_busy());
    EXPECT_NE(page()->list()->item_widget(3), nullptr) << "the rows of the last scan stay";
}

TEST_F(ComponentsPageTest, VerifyingAnIntactComponentSaysSoAndATruncatedJarIsRepaired) {
    install_game();
    // Read before the damage, so that the repaired jar can be compared byte for byte.
    const std::string whole = read_file(jar());
    open();
    press("minecraft_components_verify");
    ASSERT_TRUE(eventually("minecraft_components_verify_ok", {{"version", GAME}}));
    EXPECT_FALSE(page()->operation_pending()) << "an intact component is not repaired";

    // Cut to nothing, as an interrupted download leaves it.
    zv::testing::write_file(jar(), "");
    // The press passes no answer: a check that finds damage goes on to the repair without asking.
    press("minecraft_components_verify");
    ASSERT_TRUE(eventually("minecraft_components_repair_complete", {{"version", GAME}}));
    // The notice alone does not prove that the page has dropped its mark, so this is waited for
    // separately.
    ASSERT_TRUE(pump_until([&] { return !page()->operation_pending(); }));
    EXPECT_EQ(read_file(jar()), whole);
    // The rescan may take the old row away for a while, so the row is looked up again on each try.
    ASSERT_TRUE(pump_until([&] { return row() && row_buttons_enabled(); }));
}

TEST_F(ComponentsPageTest, AReinstallDisablesTheRowButtonsAtOnceAndEndsWithItsNotice) {
    install_game();
    open();
    // A damaged jar fetched again over a slow line keeps the reinstall going long enough to
    // be seen at work.
    zv::testing::write_file(jar(), "damaged");
    // Has to be set before the press, or the download could be over before the test sees the page
    // at work.
    files.throttle(std::chrono::milliseconds(300));
    press("minecraft_components_reinstall", "yes");
    // The rows follow the mark as it is set, not at the next scan.
    ASSERT_TRUE(pump_until([&] { return page()->operation_pending(); }));
    // No events are pumped between the wait and this check, so it sees the rows just as the
    // pending mark left them.
    EXPECT_TRUE(row_buttons_disabled());
    ASSERT_TRUE(eventually("minecraft_components_reinstall_complete", {{"version", GAME}}));
    // Then the rescan's rows, whose buttons are back.
    ASSERT_TRUE(pump_until([&] { return !page()->operation_pending() && row_buttons_enabled(); }));
    EXPECT_TRUE(fs::exists(jar()));
    EXPECT_FALSE(app->feedback->is_busy());
}

// A reinstall whose game file is gone from the service tells the service's answer with its
// address, not the transfer's own words; those stay in the log.
TEST_F(ComponentsPageTest, AReinstallWhoseFileIsGoneTellsTheServicesAnswer) {
    install_game();
    open();
    zv::testing::write_file(jar(), "damaged");
    // Only the jar's address fails. The damaged jar makes the reinstall ask for it again; an
    // intact one might never send the request.
    files.fail("/data/client-printing.jar", 404);
    press("minecraft_components_reinstall", "yes");
    // The address in the notice is the root of the service, not the path of the file.
    const std::string reason =
        app->trans("network_error_status", {{"address", files.url("")}, {"status", "404"}});
    EXPECT_TRUE(
        eventually("minecraft_components_reinstall_failed", {{"version", GAME}, {"error", reason}}))
        << world.log.text();
    EXPECT_TRUE(has(world.log.text(), "HTTP status 404 for"));
}

TEST_F(ComponentsPageTest, AReinstallOfALeftPageStillEndsWithItsNotice) {
    install_game();
    open();
    // A damaged jar fetched again over a slow line: the page is left while the reinstall is
    // still at work.
    zv::testing::write_file(jar(), "damaged");
    files.throttle(std::chrono::milliseconds(300));
    press("minecraft_components_reinstall", "yes");
    // Leaving before the reinstall has begun would not test anything, so the mark is awaited
    // first.
    ASSERT_TRUE(pump_until([&] { return page()->operation_pending(); }));
    // From here on page() is null, because the versions page is current. The remaining checks use
    // only the application.
    app->show_versions_page();
    ASSERT_TRUE(eventually("minecraft_components_reinstall_complete", {{"version", GAME}}));
    EXPECT_EQ(app->current_screen(), "VersionsPage");
    EXPECT_FALSE(app->feedback->is_busy());
}

TEST_F(ComponentsPageTest, ACheckOfAFolderMovedSinceTheScanWarnsWithTheErrorAndRescans) {
    install_game();
    open();
    // The folder stays inside the versions directory under another name, while its files keep the
    // old one. The page still shows the row of its last scan, so the check can be pressed for a
    // folder that is gone.
    fs::rename(component_dir(), component_dir().parent_path() / "moved-away");
    press("minecraft_components_verify");
    // The error is left empty to match the fixed words only; the system's own text for a missing
    // folder may differ.
    ASSERT_TRUE(pump_until([&] {
        for (auto* text : app->window()->findChildren<QLabel*>("warning_text")) {
            if (text->isVisible() &&
                has(text->text().toStdString(), app->trans("minecraft_components_verify_failed",
                                                           {{"version", GAME}, {"error", ""}})))
                return true;
        }
        return false;
    }));
    ASSERT_TRUE(pump_until([&] { return state("minecraft_components_empty") != nullptr; }))
        << "the rescan shows the folder gone";
    EXPECT_FALSE(page()->operation_pending()) << "nothing is repaired";
}

// Something that may be writing the component's folder: started after the delete question was
// asked, undone after the answer; and the notice part that says the delete was refused.
struct DeleteRefusal {
    // Becomes the last part of the test's name, so it must be unique and may hold only letters,
    // digits and underscores.
    const char* name;
    // Starts the busy work and returns the function that ends it. The returned function must
    // itself keep alive whatever holds the folder, since the locals of `busy` are gone by the time
    // the answer is clicked.
    std::function<std::function<void()>(ComponentsPageTest&)> busy;
    // A function and not a string, because the parameters are built before there is an application
    // to translate with.
    std::function<std::string(App&)> notice_part;
};

struct ComponentsDeleteRefusalTest : ComponentsPageTest,
                                     ::testing::WithParamInterface<DeleteRefusal> {};

TEST_P(ComponentsDeleteRefusalTest, LeavesTheFolderAndSaysWhy) {
    install_game();
    open();
    press("delete");
    // Begun between the question and the answer: a check made only when the question opens would
    // miss it.
    auto undo = GetParam().busy(*this);
    world.click(*app, "yes");
    const std::string part = GetParam().notice_part(*app);
    EXPECT_TRUE(pump_until([&] {
        // A refusal may appear in a warning or in a snackbar, depending on the case, so both are
        // searched.
        for (const char* name : {"warning_text", "snackbar_text"}) {
            for (auto* text : app->window()->findChildren<QLabel*>(name)) {
                if (text->isVisible() && has(text->text().toStdString(), part)) return true;
            }
        }
        return false;
    })) << part;
    EXPECT_TRUE(fs::exists(jar()));
    undo();
    // Looked at again once the folder is free: the refused delete must not have been kept for
    // later.
    EXPECT_TRUE(fs::exists(jar()));
}

std::string refused(App& app) { return app.trans("installation_already_running"); }

INSTANTIATE_TEST_SUITE_P(
    WhileSomethingMayWriteTheFolder, ComponentsDeleteRefusalTest,
    ::testing::Values(
        DeleteRefusal{"AnOperationOfAnotherScreen",
                      [](ComponentsPageTest& t) {
                          // The handle is copied into the returned function, which finishes the
                          // operation; until then the application counts as busy.
                          auto op = t.app->feedback->begin_operation("elsewhere", "install");
                          return std::function<void()>([op] { op.finish(std::nullopt, false); });
                      },
                      refused},
        DeleteRefusal{"AReinstallOfThisPage",
                      [](ComponentsPageTest& t) {
                          // A cut jar makes it download again, and its download waits: it is
                          // still writing when the answer comes. An intact component would be
                          // checked and done before the page took the answer.
                          zv::testing::write_file(t.jar(), "");
                          // Held before the start, so the download cannot finish in between.
                          t.files.hold();
                          t.page()->start_reinstall(t.page()->installed_components().front());
                          return std::function<void()>([&t] {
                              // The refused delete must leave the running reinstall its pending
                              // mark.
                              EXPECT_TRUE(t.page()->operation_pending());
                              t.files.release();
                              EXPECT_TRUE(pump_until(
                                  [&] {
                                      return t.shown("minecraft_components_reinstall_complete",
                                                     {{"version", GAME}});
                                  },
                                  INSTALL_WAIT));
                          });
                      },
                      refused},
        DeleteRefusal{"AnotherHolderOfTheSharedGameDirectory",
                      [](ComponentsPageTest& t) {
                          // std::function needs a target that can be copied; the shared pointer
                          // provides that whether or not the scope itself can be copied.
                          auto held = std::make_shared<SharedResourceScope>(
                              t.app->shared_resources->operation(t.app->paths->game_directory,
                                                                 "minecraft_install"));
                          // The lambda is mutable because reset() changes its captured pointer.
                          // The local pointer has gone by then, so this reset releases the
                          // directory.
                          return std::function<void()>([held]() mutable { held.reset(); });
                      },
                      [](App& app) {
                          // This holder is no operation of the application, so the delete gets
                          // past that guard and fails on the directory. The empty error leaves the
                          // fixed words to match.
                          return app.trans("minecraft_components_delete_failed",
                                           {{"version", GAME}, {"error", ""}});
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComponentsPageTest, ADeleteWaitsForTheGameOfAUserAndThenRunsOffTheLoop) {
    install_game();
    // The build is started through the real play path further down, which needs an account.
    add_offline("Steve");
    auto build = add_build("Alpha");
    // The game stays up while a file named "hold" lies in the returned folder; removing it below
    // lets the game end.
    const fs::path dir = hold(build);
    app->show_versions_page();
    dynamic_cast<VersionsPage*>(app->current_page())->handle_play(build);
    ASSERT_TRUE(pump_until(
        [&] { return Game::is_game_dir_active(*build, app->paths->game_directory); }, INSTALL_WAIT))
        << world.log.text();

    open();
    press("delete", "yes");
    // The first delete is refused because Alpha's game is running. It is not kept for later: after
    // the game has ended, the test has to press delete again.
    ASSERT_TRUE(eventually("instance_game_running", {{"version", "Alpha"}}));
    EXPECT_TRUE(fs::exists(jar()));
    ASSERT_TRUE(pump_until([&] { return !page()->operation_pending(); }));

    fs::remove(dir / "hold");
    ASSERT_TRUE(
        pump_until([&] { return !Game::is_game_dir_active(*build, app->paths->game_directory); },
                   std::chrono::seconds(30)));
    // Enough files that their removal spans many loop turns.
    for (int i = 0; i < 8000; ++i)
        zv::testing::write_file(component_dir() / "natives" / ("part" + std::to_string(i)), "x");
    press("delete", "yes");
    // The folder is removed on a worker while the page marks itself busy.
    ASSERT_TRUE(pump_until([&] { return page()->operation_pending(); }));
    // The thousands of small files keep the removal going long enough for this check to meet it at
    // work.
    EXPECT_TRUE(row_buttons_disabled());
    ASSERT_TRUE(eventually("minecraft_components_delete_complete", {{"version", GAME}}));
    EXPECT_FALSE(fs::exists(component_dir()));
    ASSERT_TRUE(pump_until([&] { return state("minecraft_components_empty") != nullptr; }));
    EXPECT_FALSE(page()->operation_pending());
}

// A delete whose files cannot all go (one held open): the component leaves the list, and the
// page says the files stay and the next listing tries again, never that it is deleted.
TEST_F(ComponentsPageTest, ADeleteThatLeavesFilesSaysSoAndTheNextListingClearsThem) {
    install_game();
    open();
    // Set on the service that the page itself deletes through, and before the press. It throws for
    // any folder, as if a file in it were held open.
    page()->components_service()->set_tree_remover([](const fs::path& folder) {
        throw fs::filesystem_error("remove_all", folder,
                                   std::make_error_code(std::errc::device_or_resource_busy));
    });
    press("delete", "yes");
    ASSERT_TRUE(eventually("minecraft_components_delete_files_remain", {{"version", GAME}}));
    EXPECT_FALSE(shown("minecraft_components_delete_complete", {{"version", GAME}}));
    ASSERT_TRUE(pump_until([&] { return state("minecraft_components_empty") != nullptr; }));
    EXPECT_FALSE(page()->operation_pending());
    // The removal failed, yet the versions directory is empty: the component's folder is taken out
    // of it before its files are removed, so a failure cannot leave half a component in the list.
    EXPECT_TRUE(zv::testing::list_names(component_dir().parent_path()).empty());
}

}  // namespace
}  // namespace zv::ui
