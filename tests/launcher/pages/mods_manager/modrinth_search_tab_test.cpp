// The content manager's Modrinth tab as a user meets it: the real application against the
// Modrinth fake on 127.0.0.1 (search, projects, versions and files on one TLS server that
// records every request), typed into and clicked through QTest.

#include "launcher/pages/mods_manager/modrinth_search_tab.h"

#include <mutex>
#include <set>

#include <QLabel>

#include <QToolButton>

#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/navigation/sidebar.h"
#include "tests/launcher/pages/mods_manager/modrinth_world.h"
#include "tests/support/zip_builder.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::testing::pump_events;
using zv::testing::pump_until;

// Each test gets its own fake, home and application through ModrinthWorld. The application does
// not exist until the test calls start(), so the helpers below must come after it: they look for
// controls inside *app.
struct ModrinthSearchTest : ::testing::Test, zv::testing::ModrinthWorld {
    // Ids are the prefix plus the index, so many(2, "z") gives z0 and z1, titled "Mod z0" and "Mod
    // z1". Tests use different prefixes to tell from the cards which answer was drawn.
    std::vector<json> many(int count, const std::string& prefix) {
        std::vector<json> out;
        for (int i = 0; i < count; ++i) {
            const std::string id = prefix + std::to_string(i);
            out.push_back(hit(id, "Mod " + id));
        }
        return out;
    }
    // Gives an empty string when the label is not on screen, so a missing label fails a comparison
    // instead of crashing the test.
    std::string page_label() {
        auto* label = world.shown<QLabel>(*app, "search_page_label");
        return label ? label->text().toStdString() : "";
    }
    bool paging_shown() { return world.shown(*app, "search_pagination") != nullptr; }
    // Null when the button is not on screen. Callers that dereference it assert paging_shown()
    // first.
    QPushButton* paging(const std::string& name) { return world.shown<QPushButton>(*app, name); }
    // Waits out the typing pause and one more, so a second search would have started.
    void past_the_pause() {
        // Events are pumped up to the deadline instead of sleeping, because a search waiting on
        // the event loop could never start while the thread slept.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
        pump_until([&] { return std::chrono::steady_clock::now() >= until; });
    }
};

TEST_F(ModrinthSearchTest, TypingSearchesOnceAfterThePauseAndTheResultsPage) {
    start();
    auto build = add_build("Forged");
    const std::vector<json> first = many(16, "a");
    const std::vector<json> second_page = many(1, "z");
    // One answer per search, in order: the opening one, the typed one and the next page. A page
    // holds 16 hits, so a total of 16 needs no paging, while 17 with the same 16 hits makes two
    // pages.
    search({results_page(first, 16), results_page(first, 17), results_page(second_page, 17)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();

    ASSERT_EQ(search_targets().size(), 1u) << "the tab opens with a search of the empty query";
    // The filters sit url-encoded in the request, so %3A is the colon of categories:forge. The
    // value comes from the build that add_build made.
    EXPECT_NE(search_targets()[0].find("categories%3Aforge"), std::string::npos)
        << search_targets()[0];
    EXPECT_NE(search_targets()[0].find("versions%3A1.20.1"), std::string::npos);
    EXPECT_EQ(tab()->results()->item_count(), 16);
    EXPECT_FALSE(paging_shown()) << "16 hits fit one page";
    ASSERT_NE(search_field(), nullptr);
    // The player can type at once, without clicking the field. Focus may arrive a few events
    // later, so it is waited for.
    EXPECT_TRUE(pump_until([&] { return search_field()->hasFocus(); }));

    QTest::keyClicks(search_field(), "sodiu");
    past_the_pause();
    ASSERT_TRUE(settled());
    // One opening search plus one for the whole word. A search per keystroke would have made six.
    ASSERT_EQ(search_targets().size(), 2u) << "five keystrokes, one search";
    EXPECT_NE(search_targets()[1].find("query=sodiu"), std::string::npos) << search_targets()[1];
    // A changed query starts again from the first page.
    EXPECT_NE(search_targets()[1].find("offset=0"), std::string::npos);
    ASSERT_TRUE(paging_shown());
    EXPECT_EQ(page_label(),
              app->trans("page_indicator", {{"current_page", "1"}, {"total_pages", "2"}}));
    EXPECT_FALSE(paging("search_prev")->isEnabled());
    ASSERT_TRUE(paging("search_next")->isEnabled());

    click("search_next");
    ASSERT_TRUE(settled());
    ASSERT_EQ(search_targets().size(), 3u);
    // The second page starts after the 16 hits of the first, and the query typed earlier is
    // carried along.
    EXPECT_NE(search_targets()[2].find("offset=16"), std::string::npos) << search_targets()[2];
    EXPECT_NE(search_targets()[2].find("query=sodiu"), std::string::npos);
    // The next page replaces the cards of the previous one; a0 to a15 are gone.
    EXPECT_EQ(cards(), (std::vector<std::string>{"z0"}));
    EXPECT_EQ(page_label(),
              app->trans("page_indicator", {{"current_page", "2"}, {"total_pages", "2"}}));
    EXPECT_FALSE(paging("search_next")->isEnabled());
    EXPECT_TRUE(paging("search_prev")->isEnabled());
}

TEST_F(ModrinthSearchTest, OnlyModSearchesFilterByTheLoader) {
    start();
    auto build = add_build("Forged");
    // The only scripted answer stays, so the opening search and both tab switches below get the
    // same empty page.
    search({results_page({}, 0)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "search_empty"); }), nullptr)
        << "no hits: the empty row";
    for (const char* key : {"resourcepacks", "shaders"}) {
        SCOPED_TRACE(key);
        click(std::string("content_tab.") + key);
        ASSERT_TRUE(settled());
        ASSERT_EQ(page()->current_inner_tab(), "modrinth") << "the inner tab stays";
        // Once the tab has settled, the newest request is the one this switch caused.
        const std::string target = search_targets().back();
        // The word is looked for without a loader, so no category filter of any kind may be sent
        // for packs and shaders. The game version still is.
        EXPECT_EQ(target.find("categories"), std::string::npos) << target;
        EXPECT_NE(target.find("versions%3A1.20.1"), std::string::npos) << target;
    }
    // Index 0 is the mod search made on opening, so the two switches are at 1 and 2, in the order
    // of the loop.
    EXPECT_NE(search_targets()[1].find("project_type%3Aresourcepack"), std::string::npos);
    EXPECT_NE(search_targets()[2].find("project_type%3Ashader"), std::string::npos);
}

TEST_F(ModrinthSearchTest, ALateAnswerChangesNothing) {
    start();
    auto build = add_build("Forged");
    // Only the first answer is held back. The list of delays has one entry, so the second answer
    // has none and overtakes it.
    const auto slow = std::chrono::milliseconds(1200);
    struct Case {
        const char* name;
        std::function<void()> overtake;  // what happens while the first answer is on its way
        std::vector<std::string> expected;
    };
    // The lambdas run only after the first request has reached the fake. The empty list of the
    // last case is not compared: leaving the page takes the other branch at the end of the loop.
    const Case cases[] = {
        {"a newer search",
         [&] {
             // Return submits the letter without the test waiting out the typing pause, so the
             // newer search goes out while the old one is still held.
             QTest::keyClicks(search_field(), "b");
             QTest::keyClick(search_field(), Qt::Key_Return);
         },
         {"new0"}},
        {"a content tab switch", [&] { click("content_tab.resourcepacks"); }, {"new0"}},
        {"leaving the page", [&] { app->show_versions_page(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        search({results_page(many(2, "old"), 2), results_page(many(1, "new"), 1)}, {slow});
        // The fake counts requests over all the cases, so each case compares with the count at its
        // own start.
        const int before = hits("/v2/search");
        ASSERT_NE(open(build), nullptr);
        // Both pointers are taken before the page may be left. Afterwards page() can be null, and
        // tab() with it.
        ModsManagerPage* opened = page();
        ModrinthSearchTab* search_tab = tab();
        // to_modrinth() would not do here: it waits for the first answer, and then nothing would
        // be left to overtake.
        click("inner_tab.modrinth");
        // The slow answer goes to whichever search arrives first. Acting before the old search has
        // arrived could hand the delay to the new one and turn the case around.
        ASSERT_TRUE(pump_until([&] { return hits("/v2/search") == before + 1; }));
        c.overtake();
        // The first answer lands long after the second; both have come back here.
        ASSERT_TRUE(zv::testing::pump_until_workers_answered());
        // The first two cases stay on the same page and must show the new hit alone, not old0 or
        // old1. After leaving, cards() would find no tab, so the kept tab is asked directly; this
        // needs the hidden page to stay alive.
        if (page() == opened) {
            EXPECT_EQ(cards(), c.expected);
        } else {
            EXPECT_TRUE(search_tab->search_result_items().empty())
                << "a hidden page applies nothing";
        }
    }
}

TEST_F(ModrinthSearchTest, AFailedSearchShowsItsErrorAndSubmittingAgainRetries) {
    start();
    auto build = add_build("Forged");
    // The opening search takes the 503 and the next one the good answer, so a result card can only
    // come from a second request.
    fake.service.script(
        "/v2/search", {{503, R"({"error": "down"})"}, {200, results_page(many(1, "a"), 1).dump()}});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    auto* error = zv::testing::pump_for([&] { return world.shown<QLabel>(*app, "search_error"); });
    ASSERT_NE(error, nullptr);
    // rfind from position 0 tests the prefix only; what follows depends on the failure.
    EXPECT_EQ(error->text().toStdString().rfind("Error: ", 0), 0u) << error->text().toStdString();
    EXPECT_FALSE(paging_shown());
    EXPECT_NE(world.log.text().find("Failed to search mods: "), std::string::npos);

    // The query is still empty and unchanged, yet Return has to send it again: this is how the
    // player retries.
    QTest::keyClick(search_field(), Qt::Key_Return);
    ASSERT_TRUE(settled());
    EXPECT_EQ(cards(), (std::vector<std::string>{"a0"}));
    // The error row goes away once results arrive.
    EXPECT_EQ(world.shown(*app, "search_error"), nullptr);
}

// Cards know what the build holds from Modrinth; icons from the service are web addresses
// loaded off the loop, and anything else is never opened.
TEST_F(ModrinthSearchTest, ResultCardsShowTheVerifiedInstalledStateAndLoadIconsOffTheLoop) {
    start();
    auto build = add_build("Forged");
    // The project must be served before preinstall(), which plans and downloads it from the fake.
    project("owned", "o1", "owned jar bytes");
    preinstall(build, "owned");
    // A jar of the same mod id, put there by hand: no provenance, so not installed.
    zv::testing::write_zip(
        mods_dir(build) / "manual.jar",
        {{"META-INF/mods.toml", "[[mods]]\nmodId=\"handmade\"\nversion=\"1.0\"\n"}});
    // The file exists, but its content is no real picture. The placeholder alone therefore could
    // not tell a refused path from a failed decode, which is why the observer below records what
    // is opened.
    const fs::path local_picture = zv::testing::write_file(world.home.root() / "secret.png", "png");
    auto opened = std::make_shared<std::vector<std::string>>();
    auto opened_mutex = std::make_shared<std::mutex>();
    // Images may be opened on worker threads, hence the mutex. The lambda holds shared pointers by
    // value, so an assertion that ends the test early leaves it nothing dangling.
    set_image_file_open_observer([opened, opened_mutex](const std::string& path) {
        std::lock_guard lock(*opened_mutex);
        opened->push_back(path);
    });
    // Two seconds keep this icon loading while the cards are checked.
    const std::string slow_icon = icon("slow.png", std::chrono::milliseconds(2000));
    search({results_page({hit("owned", "Owned Mod", {{"icon_url", slow_icon}}),
                          hit("handmade", "Handmade", {{"icon_url", local_picture.string()}}),
                          hit("fresh", "Fresh Mod", {{"description", std::string(200, 'x')}}),
                          hit("worded", "Worded Mod",
                              {{"description",
                                "Adds new biomes, blocks and creatures to every dimension, "
                                "with their own music, weather and loot, and works beside the "
                                "popular performance mods without a single setting to change."}})},
                         4)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    // The header names the build; the sidebar keeps the builds list marked.
    auto* title = zv::testing::pump_for([&] { return world.shown<QLabel>(*app, "header.title"); });
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(),
              app->trans("mods_manager_title", {{"version", "Forged"}}));
    EXPECT_EQ(app->navigation()->selected_index(), 1);

    ASSERT_NE(install_button("owned"), nullptr);
    // An installed project keeps its button, disabled and relabelled, so a second install cannot
    // be clicked.
    EXPECT_FALSE(install_button("owned")->isEnabled());
    EXPECT_EQ(install_button("owned")->text().toStdString(), app->trans("installed"));
    ASSERT_NE(install_button("handmade"), nullptr);
    EXPECT_TRUE(install_button("handmade")->isEnabled()) << "the same id without provenance";
    EXPECT_EQ(install_button("fresh")->text().toStdString(), app->trans("install"));

    // The cards are up while the icon is still on its way.
    EXPECT_EQ(remote_image_state(slow_icon), RemoteImageState::loading);
    auto* handmade_icon = card("handmade")->findChild<ImageWidget*>("card_icon");
    ASSERT_NE(handmade_icon, nullptr);
    EXPECT_TRUE(handmade_icon->failed()) << "a path from the service shows the placeholder";
    EXPECT_TRUE(zv::testing::PageWorld::screenshot(*app, "modrinth_search_results"));
    ASSERT_TRUE(
        pump_until([&] { return remote_image_state(slow_icon) == RemoteImageState::loaded; }));
    // The observer is set through a free function and is not tied to this application, so it is
    // removed before the next test.
    set_image_file_open_observer({});
    // The lock is still needed: an open that began before the removal may be adding its path.
    std::lock_guard lock(*opened_mutex);
    EXPECT_EQ(std::count(opened->begin(), opened->end(), local_picture.string()), 0);
}

TEST_F(ModrinthSearchTest, ProjectLinksAreEncodedAndKeepTheirFallbacks) {
    start();
    auto build = add_build("Forged");
    // The system opener of the test: a script that keeps the link it was given.
    const fs::path bin = world.home.root() / "opener";
    const fs::path trace = world.home.root() / "opened.txt";
    // Each run appends one line, so several links collect in the same file. The script needs
    // nothing from PATH: /bin/sh is named in full and printf is built into the shell.
    zv::testing::write_file(bin / "xdg-open",
                            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + trace.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // PATH becomes this one folder, so a real xdg-open of the machine cannot be found and no
    // browser starts.
    world.home.set_env("PATH", bin.string());
    // Without a slug the link falls back to the project id, whose slash becomes %2F: P/ID gives
    // /mod/P%2FID.
    json no_slug = hit("P/ID", "No Slug");
    no_slug.erase("slug");
    // With slug and id both empty there is nothing to link to. Its card is named by the title
    // instead, which is why the loop below looks for "Nothing".
    json nothing = hit("", "Nothing", {{"slug", ""}});
    // The slug wins over the id x, and the project type goes into the path. Encoded slashes keep
    // "a b/../c" a single path segment.
    json typed = hit("x", "Typed", {{"slug", "a b/../c"}, {"project_type", "resourcepack"}});
    // A hit without a type is linked as a mod.
    json untyped = hit("u", "Untyped");
    untyped.erase("project_type");
    search({results_page({no_slug, nothing, typed, untyped}, 4)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    std::vector<std::string> expected = {
        "https://modrinth.test/mod/P%2FID",
        "https://modrinth.test/resourcepack/a%20b%2F..%2Fc",
        "https://modrinth.test/mod/u",
    };
    for (const char* id : {"P/ID", "Nothing", "x", "u"}) {
        QWidget* found = card(id);
        ASSERT_NE(found, nullptr) << id;
        QTest::mouseClick(found->findChild<QToolButton*>("card_open_site"), Qt::LeftButton);
        pump_events();
    }
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("modrinth_dependency_open_failed"));
    })) << "no identifier at all";
    // The opener runs as a separate process, so its output comes later. Four clicks give three
    // links, and counting line ends means the last line is complete before it is read.
    ASSERT_TRUE(pump_until([&] {
        if (!fs::exists(trace)) return false;
        const std::string text = zv::testing::read_text(trace);
        return std::count(text.begin(), text.end(), '\n') == 3;
    }));
    std::vector<std::string> lines;
    std::istringstream in(zv::testing::read_text(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The openers run independently and may write in another order than the clicks.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// xdg-open is there but has nothing to open the page with (it exits 3): the player is told.
TEST_F(ModrinthSearchTest, AProjectLinkWhoseOpenerFailsIsToldOnScreen) {
    start();
    auto build = add_build("Forged");
    world.home.put_failing_opener();
    // The hit has an id and so a link; the notice can only come from the opener's failure, not
    // from a missing identifier.
    search({results_page({hit("u", "Untyped")}, 1)});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    QWidget* found = card("u");
    ASSERT_NE(found, nullptr);
    QTest::mouseClick(found->findChild<QToolButton*>("card_open_site"), Qt::LeftButton);
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return notice(app->trans("modrinth_dependency_open_failed")); }));
}

// An install that ends while the next page loads rescans and redraws the cards: the ring
// stays until that page arrives, and then the list holds that page alone.
TEST_F(ModrinthSearchTest, AnInstallEndingWhileAPageLoadsLeavesTheRingToThatPage) {
    start();
    auto build = add_build("Forged");
    project("a0", "v1", "a0 jar");
    // Serves the jar that project() registered, under the same name, again with a delay, so the
    // install is still running when the next page is asked for.
    fake.file("a0-v1.jar", "a0 jar", std::chrono::milliseconds(300));
    std::vector<json> first = many(16, "a");
    // The next page is held until the install has ended.
    fake.service.script("/v2/search", {{200, results_page(first, 18).dump()},
                                       {200, results_page(many(2, "z"), 18).dump(), {}, true}});
    ASSERT_NE(open(build), nullptr);
    to_modrinth();
    ASSERT_NE(install_button("a0"), nullptr);

    QTest::mouseClick(install_button("a0"), Qt::LeftButton);
    click("search_next");
    // Checked before any waiting: the held answer cannot have arrived, so the tab must already
    // report the search.
    ASSERT_TRUE(tab()->state().loading());
    ASSERT_TRUE(zv::testing::pump_until([&] {
        return notice(app->trans("mod_installed", {{"name", "Mod a0"}}));
    }));
    // The notice may come before the install is fully wound up. Waiting for the flag and then
    // pumping lets the redraw it causes happen before the checks.
    ASSERT_TRUE(pump_until([&] { return !tab()->content_installing(); }));
    pump_events();
    ASSERT_TRUE(tab()->state().loading()) << "the page is still on its way";
    EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, "search_loading"); }), nullptr)
        << "the ring stays";
    // The redraw must not bring the first page's cards back under the ring.
    EXPECT_TRUE(cards().empty());

    fake.service.release();
    ASSERT_TRUE(settled());
    // Two, not 18: the list holds the page that arrived, while 18 is the total over both pages.
    EXPECT_EQ(tab()->results()->item_count(), 2);
    EXPECT_EQ(cards(), (std::vector<std::string>{"z0", "z1"}));
}

}  // namespace
}  // namespace zv::ui
