// The modpack browser through the real application: searches against a fake Modrinth on
// 127.0.0.1 (TLS, every request recorded), paging in the footer, late answers, the result
// cards and their pictures, the project link, and a pack installed as a build through the
// install dialog.

#include <chrono>
#include <mutex>

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPointer>

#include "base/file_util.h"
#include "base/scope_guard.h"
#include "launcher/domain/version.h"
#include "launcher/pages/modpacks/modpacks_page.h"
#include "launcher/storage/config.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/modals/modpack_install_dialog.h"
#include "launcher/ui/theme/ui_theme.h"
#include "tests/launcher/core/loaders/modrinth_world.h"
#include "tests/launcher/ui/modals/install_dialog_world.h"
#include "tests/support/fake_modrinth.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::testing::pump_events;
using zv::testing::pump_until;
using Answer = zv::testing::FakeMakerService::Answer;

// Scripts and hit counts are keyed by this path, while recorded targets carry the query string
// after it, which is why last_search() compares only the beginning.
const std::string SEARCH = "/v2/search";

// The game and pack files of the loader world, with a fake Modrinth under the same test CA.
struct BrowserServices : zv::testing::LoaderWorld {
    // Base classes are constructed before members, so the certificates are ready when this fake is
    // built from them.
    zv::testing::FakeModrinth modrinth{certificates};
    BrowserServices() {
        // Both addresses are replaced while the services are being built, so they are in place
        // before a test starts the application.
        endpoints.modrinth_api = modrinth.endpoints.modrinth_api;
        endpoints.modrinth_site = modrinth.endpoints.modrinth_site;
    }
};

// Everything is derived from `n`, so a title tells which offset it came from: hit(20) is "Pack
// 20", the first card of page two. There is no `icon_url`, so a test that wants a picture adds one
// itself.
json hit(int n) {
    const std::string id = std::to_string(n);
    return {{"slug", "pack-" + id},
            {"project_id", "P" + id},
            {"title", "Pack " + id},
            {"author", "Maker"},
            // Every third one says a lot, as real packs do.
            {"description", n % 3 == 2 ? "Pack number " + id +
                                             ": a long trip through magic, technology and "
                                             "exploration with quests, new dimensions, hundreds "
                                             "of mods tuned to work together and a server-ready "
                                             "setup for friends."
                                       : "Pack number " + id},
            {"downloads", 1000 + n}};
}

// One search answer: `count` hits numbered from `first`, of `total` in all.
std::string search_page(int first, int count, int total) {
    // Starting from an explicit array matters for a count of zero: a default json value would be
    // written as null instead of [].
    json hits = json::array();
    for (int n = first; n < first + count; ++n) hits.push_back(hit(n));
    return json{{"hits", hits}, {"total_hits", total}}.dump();
}

// Answers made here differ only in their title, so the title on the first card tells which of two
// competing answers the page took.
std::string titled_page(const std::string& title) {
    json one = hit(1);
    one["title"] = title;
    // The braces around `one` make an array of one hit: an initializer list turns into a JSON
    // object only if each element is itself a pair starting with a string.
    return json{{"hits", {one}}, {"total_hits", 1}}.dump();
}

// Encodes a small picture in memory, so the same bytes can be served over HTTP and written to
// disk. `bytes` is declared before the buffer that writes into it and so outlives it.
std::string png_bytes() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string label_of(QWidget* root, const char* name) {
    auto* label = root ? root->findChild<QLabel*>(name) : nullptr;
    return label ? label->text().toStdString() : "<none>";
}

// Whether the widget paints some of its pixels in that colour.
bool drawn_in(QWidget* widget, const Color& color) {
    // grab() renders the widget with its children into a pixmap, so what is tested is the painted
    // result and not a property of the widget.
    const QImage shot = widget->grab().toImage();
    const QColor wanted(color.r, color.g, color.b);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor seen = shot.pixelColor(x, y);
            // The differences of the three channels are added up and must stay below 6: a pixel
            // off by 2, 2 and 1 still matches (5), one off by 2 in each channel doesn't (6).
            if (std::abs(seen.red() - wanted.red()) + std::abs(seen.green() - wanted.green()) +
                    std::abs(seen.blue() - wanted.blue()) <
                6)
                return true;
        }
    return false;
}

// The accessors look their widgets up again on each call and keep no pointers, because paging,
// searching and reopening may replace what is on screen. Most answer null when the thing isn't
// there, which lets tests wait for it with pump_until().
struct ModpacksPageTest : ::testing::Test {
    App& app() { return *w.app; }
    zv::testing::FakeModrinth& modrinth() { return w.fakes.modrinth; }
    // Null while another page is current, so helpers that go through page(), such as settled() and
    // card(), may only be called while the browser is open.
    ModpacksPage* page() { return dynamic_cast<ModpacksPage*>(app().current_page()); }

    // Starts the application with the search answering `answers` in turn, and opens the page.
    void open(std::vector<Answer> answers) {
        // The script has to be in place before the page opens, because opening it already sends a
        // search, which takes the first answer. The function returns void because ASSERT_NE needs
        // that.
        modrinth().service.script(SEARCH, std::move(answers));
        w.start();
        app().show_modpacks_page();
        ASSERT_NE(page(), nullptr);
    }
    // Only says that no load is running now. During the typing pause that is already true, so
    // tests that type first wait for the request to be counted and call this afterwards.
    bool settled() {
        return pump_until([&] { return !page()->catalog_state().loading(); });
    }
    // The end of loading and the appearance of cards are separate moments: this stays null while
    // the list is missing or hidden, hence the extra wait for card(0) after settled().
    QWidget* card(int index) {
        LazyListViewWidget* list = page()->results_list();
        return list && list->isVisible() ? list->item_widget(index) : nullptr;
    }
    std::string first_title() { return label_of(card(0), "card_title"); }
    QLabel* message() { return w.shown<QLabel>("modpacks_message_text"); }
    // Searched from the window and not from the page, so the label is found wherever the footer
    // sits in the widget tree.
    std::string page_label() { return label_of(app().window(), "search_page_label"); }
    QPushButton* pager_button(const char* name) { return w.shown<QPushButton>(name); }
    // Each match overwrites the one before, leaving the last in recorded order. Requests for other
    // paths, such as projects or pictures, are skipped, and the result is empty if no search was
    // made.
    std::string last_search() {
        std::string last;
        for (const auto& target : modrinth().service.targets())
            if (target.rfind(SEARCH, 0) == 0) last = target;
        return last;
    }
    QLineEdit* search_edit() {
        auto* field = w.shown<TextFieldWidget>("search_field");
        return field ? field->line_edit() : nullptr;
    }

    // GoogleTest builds a new fixture for each test, so the application and the fakes start afresh
    // and the hit counts below are absolute numbers.
    zv::testing::DialogWorld<BrowserServices> w;
};

TEST_F(ModpacksPageTest, FortyFiveResultsPageAsThreePagesOfTwenty) {
    // Four answers for four requests: the opening search and three clicks. 45 hits split into 20,
    // 20 and 5, and the last answer repeats page two because going back asks the service again.
    open({{200, search_page(0, 20, 45)},
          {200, search_page(20, 20, 45)},
          {200, search_page(40, 5, 45)},
          {200, search_page(20, 20, 45)}});
    EXPECT_NE(zv::testing::pump_for([&] { return w.shown("modpacks_loading_ring"); }), nullptr)
        << "the ring shows until the answer";
    ASSERT_TRUE(settled());
    ASSERT_TRUE(pump_until([&] { return card(0) != nullptr; }));
    EXPECT_THAT(last_search(), ::testing::HasSubstr("offset=0&limit=20"));
    EXPECT_EQ(page()->results().size(), 20u);
    EXPECT_EQ(first_title(), "Pack 0");
    EXPECT_EQ(w.shown("modpacks_loading_ring"), nullptr);
    EXPECT_TRUE(w.world.screenshot(app(), "modpacks_first_page"));

    // One row is one page state: the button that leads there, then what the request, the footer
    // and the list must show. A null `click` checks the page as it opened.
    struct Step {
        const char* click;
        // The closing ampersand ends the number, so "offset=20&" can't match an offset of 200.
        const char* offset;
        const char* label;
        bool previous;
        bool next;
        std::size_t shown;
        const char* first;
    };
    const Step steps[] = {
        {nullptr, "offset=0&", "Page 1 of 3", false, true, 20, "Pack 0"},
        {"search_next", "offset=20&", "Page 2 of 3", true, true, 20, "Pack 20"},
        {"search_next", "offset=40&", "Page 3 of 3", true, false, 5, "Pack 40"},
        {"search_prev", "offset=20&", "Page 2 of 3", true, true, 20, "Pack 20"},
    };
    for (const Step& step : steps) {
        if (step.click) {
            w.click(step.click);
            ASSERT_TRUE(settled()) << step.label;
            ASSERT_TRUE(pump_until([&] { return card(0) != nullptr; })) << step.label;
        }
        EXPECT_THAT(last_search(), ::testing::HasSubstr(step.offset)) << step.label;
        EXPECT_EQ(page_label(), step.label);
        ASSERT_NE(pager_button("search_prev"), nullptr) << step.label;
        EXPECT_EQ(pager_button("search_prev")->isEnabled(), step.previous) << step.label;
        EXPECT_EQ(pager_button("search_next")->isEnabled(), step.next) << step.label;
        EXPECT_EQ(page()->results().size(), step.shown) << step.label;
        EXPECT_EQ(first_title(), step.first) << step.label;
    }
    // Three clicks after the opening search make exactly four requests, so no click was answered
    // from memory and none searched twice.
    EXPECT_EQ(modrinth().service.hits(SEARCH), 4);
}

TEST_F(ModpacksPageTest, TwentyResultsOrFewerNeedNoPaging) {
    // Twenty of twenty is the boundary: the total just fills one page of the size requested with
    // limit=20.
    open({{200, search_page(0, 20, 20)}});
    ASSERT_TRUE(settled());
    // Waiting for a card first means the missing pager is checked on a page that already shows its
    // results, not on one still loading.
    ASSERT_TRUE(pump_until([&] { return card(0) != nullptr; }));
    EXPECT_EQ(w.shown("search_pagination"), nullptr);
    EXPECT_EQ(page()->results().size(), 20u);
}

TEST_F(ModpacksPageTest, TypingSearchesOnceAfterThePauseAndNotAtAllOnceLeft) {
    open({{200, search_page(0, 3, 3)}});
    ASSERT_TRUE(settled());
    ASSERT_NE(search_edit(), nullptr);
    EXPECT_TRUE(search_edit()->hasFocus()) << "the field has the focus when the page opens";

    // The leading space checks trimming: the request and the stored query below are both "abc".
    QTest::keyClicks(search_edit(), " abc");
    EXPECT_TRUE(page()->search_pending());
    EXPECT_FALSE(page()->catalog_state().loading()) << "nothing while typing";
    // The opening search was the first request, so the count reaches 2 when the typed one goes
    // out.
    ASSERT_TRUE(pump_until([&] { return modrinth().service.hits(SEARCH) == 2; }));
    ASSERT_TRUE(settled());
    // The condition is never true, so this simply runs the event loop for 600 ms, giving a surplus
    // request time to show up in the count. The result is deliberately ignored.
    pump_until([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(modrinth().service.hits(SEARCH), 2) << "three keystrokes, one request";
    EXPECT_THAT(last_search(), ::testing::HasSubstr("query=abc&"));
    EXPECT_EQ(page()->catalog_state().query(), "abc");

    // Enter searches at once, without waiting for the pause.
    QTest::keyClicks(search_edit(), "x");
    QTest::keyClick(search_edit(), Qt::Key_Return);
    // No events are pumped between the key press and this check, so Enter has to start the load
    // within its own handler.
    EXPECT_TRUE(page()->catalog_state().loading());
    EXPECT_FALSE(page()->search_pending()) << "the submit replaces the pending search";
    ASSERT_TRUE(settled());
    pump_until([] { return false; }, std::chrono::milliseconds(600));
    // If the pause begun by typing "x" were still running after Enter, it would have ended during
    // the wait and made this 4.
    EXPECT_EQ(modrinth().service.hits(SEARCH), 3);
    EXPECT_THAT(last_search(), ::testing::HasSubstr("query=abcx&"));

    // The letter starts a new pause and the page is left before it ends. From here on only the
    // service is asked, as the browser is no longer the current page.
    QTest::keyClicks(search_edit(), "d");
    app().show_home_page();
    pump_until([] { return false; }, std::chrono::milliseconds(700));
    EXPECT_EQ(modrinth().service.hits(SEARCH), 3) << "a page left within the pause loads nothing";
}

TEST_F(ModpacksPageTest, AnAnswerToAnEarlierQueryThatComesLateIsDropped) {
    open({{200, search_page(0, 3, 3)}});
    ASSERT_TRUE(settled());
    struct Case {
        const char* what;
        Answer slow;
        const char* slow_sign;  // what the log shows once the slow answer reached the page
    };
    // An answer is status, body and delay. Both slow ones are overtaken by "New": the first must
    // not replace the cards, the second must not put up the error message.
    const Case cases[] = {
        {"a result", {200, titled_page("Old"), std::chrono::milliseconds(1500)}, nullptr},
        {"an error", {500, "{}", std::chrono::milliseconds(1500)}, "Error loading modpacks: "},
    };
    for (const Case& c : cases) {
        // Counted anew in each round, since the service keeps counting across cases: 1 before the
        // first case, 3 before the second.
        const int before = modrinth().service.hits(SEARCH);
        modrinth().service.script(SEARCH, {c.slow, {200, titled_page("New")}});
        search_edit()->setText("old");
        QTest::keyClick(search_edit(), Qt::Key_Return);
        // Answers are handed out in the order requests arrive, so the old search must have reached
        // the service before the new one is sent; otherwise "New" could receive the slow answer.
        ASSERT_TRUE(pump_until([&] { return modrinth().service.hits(SEARCH) == before + 1; }))
            << c.what;
        search_edit()->setText("new");
        QTest::keyClick(search_edit(), Qt::Key_Return);
        ASSERT_TRUE(pump_until([&] { return first_title() == "New"; })) << c.what;
        // The baseline is taken once "New" is on screen, so the wait below looks for exactly one
        // further log line, the one from the overtaken request.
        const int errors = w.logged("Error loading modpacks: ");
        // The slow answer goes out 1.5 s after its request came in. Where it leaves a sign,
        // that sign is waited for, as a busy machine may take longer to deliver it.
        if (c.slow_sign) {
            EXPECT_TRUE(pump_until([&] { return w.logged(c.slow_sign) == errors + 1; },
                                   std::chrono::seconds(30)))
                << c.what;
        } else {
            // A dropped result leaves no trace to wait for, so the time is sat out: 1900 ms
            // exceeds the 1500 ms delay, which began even before this wait.
            pump_until([] { return false; }, std::chrono::milliseconds(1900));
        }
        // By now the late answer has come in, and the cards, the message, the query and the
        // loading state must all still belong to the newer search.
        EXPECT_EQ(first_title(), "New") << c.what;
        EXPECT_EQ(message(), nullptr) << c.what;
        EXPECT_EQ(page()->catalog_state().query(), "new") << c.what;
        EXPECT_FALSE(page()->catalog_state().loading()) << c.what;
    }
}

TEST_F(ModpacksPageTest, AFailedSearchSaysNothingFoundInTheErrorColourAndCanBeRetried) {
    // First a failure, then a success without hits. Both show the same text, so only its colour
    // tells them apart: the error colour first, the secondary text colour after the retry.
    open({{503, "{}"}, {200, json{{"hits", json::array()}, {"total_hits", 0}}.dump()}});
    ASSERT_TRUE(settled());
    ASSERT_TRUE(pump_until([&] { return message() != nullptr; }));
    auto theme = current_theme();
    EXPECT_EQ(message()->text().toStdString(), app().trans("no_modpacks_found"));
    EXPECT_THAT(message()->styleSheet().toStdString(), ::testing::HasSubstr(theme->error().css()));
    EXPECT_EQ(w.shown("search_pagination"), nullptr);
    EXPECT_EQ(page()->catalog_state().total_results(), 0);
    EXPECT_EQ(w.logged("Error loading modpacks: "), 1);
    EXPECT_EQ(w.shown("warning_dialog"), nullptr) << "the cause is only in the log";
    EXPECT_TRUE(w.world.screenshot(app(), "modpacks_error"));

    // Submitting again searches again; this time the service finds nothing.
    QTest::keyClick(search_edit(), Qt::Key_Return);
    // The message from the failure has the same text as the one expected next, so the wait goes by
    // the request count and not by the message.
    ASSERT_TRUE(pump_until([&] { return modrinth().service.hits(SEARCH) == 2; }));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(pump_until([&] { return message() != nullptr; }));
    EXPECT_EQ(message()->text().toStdString(), app().trans("no_modpacks_found"));
    EXPECT_THAT(message()->styleSheet().toStdString(),
                ::testing::HasSubstr(theme->text_secondary().css()));
}

TEST_F(ModpacksPageTest, ACardShowsTheHitAsTheServiceSentIt) {
    w.start();
    app().show_modpacks_page();
    // The last character takes two bytes in UTF-8, so the string has 161 bytes but 160 code
    // points. A limit counted in bytes would cut it, and this case expects it whole.
    const std::string exactly = std::string(159, 'd') + "\u0436";  // 160 code points
    struct Case {
        const char* what;
        json hit;
        std::string title;
        std::string byline;
        std::string description;
    };
    // The cases cover the edges: 1234567 gets thousands separators, 160 code points stay whole
    // while a 161st is replaced by "...", and an empty object falls back to "Unknown" and 0
    // downloads.
    const Case cases[] = {
        {"a full hit",
         {{"title", "Big Pack"},
          {"author", "Maker"},
          {"downloads", 1234567},
          {"description", exactly}},
         "Big Pack",
         "by Maker \u2022 1,234,567 downloads",
         exactly},
        {"a long description",
         {{"title", "T"}, {"description", exactly + "e"}},
         "T",
         "by Unknown \u2022 0 downloads",
         exactly + "..."},
        {"no fields at all", json::object(), "Unknown", "by Unknown \u2022 0 downloads", "<none>"},
    };
    for (const Case& c : cases) {
        // The card is built directly from the hit, without a search, and the unique_ptr deletes it
        // at the end of each round.
        std::unique_ptr<QWidget> card(page()->create_card(c.hit));
        EXPECT_EQ(label_of(card.get(), "card_title"), c.title) << c.what;
        EXPECT_EQ(label_of(card.get(), "card_author"), c.byline) << c.what;
        EXPECT_EQ(label_of(card.get(), "card_description"), c.description) << c.what;
        EXPECT_NE(card->findChild<IconWidget*>("card_icon"), nullptr)
            << c.what << ": the placeholder stands in for a missing picture";
        for (const char* button : {"card_install", "card_open_site"})
            EXPECT_NE(card->findChild<QPushButton*>(button), nullptr) << c.what << button;
    }
}

TEST_F(ModpacksPageTest, ACardSpeaksTheChosenLanguage) {
    open({{200, search_page(0, 3, 3)}});
    // Set after the page has opened, so the cards created next show that the language is read when
    // a card is built.
    app().config->set("lang", "uk_UA");
    std::unique_ptr<QWidget> full(
        page()->create_card({{"title", "Big Pack"}, {"author", "Maker"}, {"downloads", 1234567}}));
    // Both the word order and the digits follow the language: thousands are separated by U+202F, a
    // narrow no-break space, where English uses a comma.
    EXPECT_EQ(label_of(full.get(), "card_author"),
              "автор: Maker \u2022 завантажень: 1\u202f234\u202f567");
    std::unique_ptr<QWidget> bare(page()->create_card(json::object()));
    EXPECT_EQ(label_of(bare.get(), "card_title"), "Невідомо");
    EXPECT_EQ(label_of(bare.get(), "card_author"), "автор: Невідомо \u2022 завантажень: 0");
    // The page as a user meets it after choosing the language: opened anew, its header and
    // its list in Ukrainian.
    ASSERT_TRUE(settled());
    // Two answers are needed: one for the search sent by reopening the page, one for the "p" typed
    // further down.
    modrinth().service.script(SEARCH, {{200, search_page(0, 3, 3)}, {200, search_page(0, 3, 3)}});
    app().show_modpacks_page();
    ASSERT_TRUE(settled());
    auto* header = w.shown<QLabel>("header.title");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text().toStdString(), "Модпаки");
    QTest::keyClicks(search_edit(), "p");
    // Waits for a card whose byline begins with the Ukrainian word, so the screenshot is taken of
    // a translated list and not of a loading page.
    ASSERT_TRUE(pump_until(
        [&] { return card(0) && label_of(card(0), "card_author").rfind("автор", 0) == 0; }));
    EXPECT_TRUE(w.world.screenshot(app(), "modpacks_uk_UA"));
}

TEST_F(ModpacksPageTest, PicturesArriveLateAndOnlyFromTheWeb) {
    const std::string png = png_bytes();
    // The two seconds of delay leave time to examine the cards while the picture is still loading.
    modrinth().file("slow.png", png, std::chrono::milliseconds(2000));
    // The file exists and holds a valid picture, so when its cards fail below, the cause can't be
    // a missing or broken file.
    const fs::path local = w.world.home.root() / "local.png";
    zv::testing::write_file(local, png);
    // Guards `opened`, so the observer may be called from a thread other than the test's.
    std::mutex mutex;
    std::vector<std::string> opened;
    set_image_file_open_observer([&](const std::string& path) {
        std::lock_guard lock(mutex);
        // Other images the launcher opens are ignored; only an attempt on the planted file counts.
        if (path.find("local.png") != std::string::npos) opened.push_back(path);
    });
    // Reset also when an assertion ends the case early: the observer points into its locals.
    ScopeGuard unwatch([] { set_image_file_open_observer({}); });
    json hits = json::array();
    for (const std::string& source :
         {modrinth().file_url("slow.png"), local.string(), "file://" + local.string()}) {
        json one = hit(static_cast<int>(hits.size()));
        one["icon_url"] = source;
        hits.push_back(one);
    }
    open({{200, json{{"hits", hits}, {"total_hits", 3}}.dump()}});
    ASSERT_TRUE(pump_until([&] { return card(2) != nullptr; }));

    // A QPointer turns null if the widget is destroyed while events are pumped, which is why the
    // wait below tests `web` before using it.
    QPointer<ImageWidget> web = card(0)->findChild<ImageWidget*>("card_icon");
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(remote_image_state(modrinth().file_url("slow.png")), RemoteImageState::loading)
        << "the cards are up while the picture is still on its way";
    EXPECT_TRUE(web->pixmap().isNull());
    EXPECT_TRUE(drawn_in(web, current_theme()->text_secondary()))
        << "the placeholder shows while the picture is on its way";
    for (int index : {1, 2}) {
        auto* refused = card(index)->findChild<ImageWidget*>("card_icon");
        ASSERT_NE(refused, nullptr);
        EXPECT_TRUE(refused->failed()) << "a path from the service shows the placeholder";
    }
    ASSERT_TRUE(pump_until([&] { return web && !web->pixmap().isNull(); }));
    // The observer is removed before the list is read, and the lock covers a call that might still
    // be writing to it.
    set_image_file_open_observer({});
    std::lock_guard lock(mutex);
    // The streamed message is evaluated only if the expectation fails, so front() is never called
    // on an empty vector.
    EXPECT_TRUE(opened.empty()) << opened.front();
}

TEST(ModpackProjectUrl, TheIdentifierIsOneEncodedSegmentAfterItsFallbacks) {
    struct Case {
        json hit;
        std::optional<std::string> url;
    };
    // The slash ending the base isn't doubled. Inside an identifier, "/", "?" and "#" are encoded
    // so that it stays one path segment; a bare ".." is encoded too, as it would otherwise mean
    // the parent path. Blank values are passed over in the order slug, project_id, id, and if none
    // is left there is no link.
    const Case cases[] = {
        {{{"slug", "cool-pack"}, {"project_id", "P1"}}, "https://m.test/modpack/cool-pack"},
        {{{"slug", "a b/../c?d#e"}}, "https://m.test/modpack/a%20b%2F..%2Fc%3Fd%23e"},
        {{{"slug", ".."}}, "https://m.test/modpack/%2E%2E"},
        {{{"slug", "  "}, {"project_id", " P1 "}}, "https://m.test/modpack/P1"},
        {{{"id", "ID9"}}, "https://m.test/modpack/ID9"},
        {{{"slug", ""}, {"project_id", ""}, {"id", " "}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModpacksPage::project_url("https://m.test/", c.hit), c.url) << c.hit.dump();
    }
}

TEST_F(ModpacksPageTest, OpenOnSiteHandsTheEncodedLinkToTheBrowser) {
    // The link opener starts xdg-open from the launcher's search path.
    const fs::path bin = w.world.home.root() / "bin";
    const fs::path trace = w.world.home.root() / "xdg-open.args";
    auto script = zv::testing::write_file(
        bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + trace.string() + ".tmp'\n" +
                              "/bin/mv '" + trace.string() + ".tmp' '" + trace.string() + "'\n");
    // A script needs the execute permission before it can be started as xdg-open.
    fs::permissions(script, fs::perms::owner_all);
    w.world.home.set_env("PATH", bin.string());
    json odd = hit(0);
    // The space and the slash get encoded but the dots stay, because the segment as a whole is not
    // "..".
    odd["slug"] = "odd pack/..";
    // With an empty slug and no other identifier no link can be built, so the click on this card
    // must end in the notice.
    json nameless = {{"title", "Nameless"}, {"slug", ""}};
    open({{200, json{{"hits", {odd, nameless}}, {"total_hits", 2}}.dump()}});
    ASSERT_TRUE(pump_until([&] { return card(1) != nullptr; }));

    QTest::mouseClick(card(0)->findChild<QPushButton*>("card_open_site"), Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return fs::exists(trace); }));
    // The single line shows that the link arrived as one argument, with the site address taken
    // from the fake's endpoints.
    EXPECT_EQ(zv::testing::read_text(trace), "https://modrinth.test/modpack/odd%20pack%2F..\n");

    QTest::mouseClick(card(1)->findChild<QPushButton*>("card_open_site"), Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] { return w.notice(app().trans("modpack_open_failed")); }));
}

// xdg-open is there but has nothing to open the page with (it exits 3): the player is told.
TEST_F(ModpacksPageTest, OpenOnSiteTellsAnOpenerThatFails) {
    // Put in place before open() starts the application, as in the test above. Here the link
    // itself is good and the failure comes from the opener, yet the notice is the same.
    w.world.home.put_failing_opener();
    open({{200, json{{"hits", {hit(0)}}, {"total_hits", 1}}.dump()}});
    ASSERT_TRUE(pump_until([&] { return card(0) != nullptr; }));
    QTest::mouseClick(card(0)->findChild<QPushButton*>("card_open_site"), Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] { return w.notice(app().trans("modpack_open_failed")); }));
}

// A plain-game pack as version "v1" of project "PackProj", found by the search as "test-pack".
void serve_pack(BrowserServices& services) {
    // Minecraft is the only dependency listed, with no mod loader, so installing needs only the
    // game files and this one mod.
    json index = {{"formatVersion", 1},
                  {"game", "minecraft"},
                  {"versionId", "1.0.0"},
                  {"name", "Test Pack"},
                  {"files", {zv::testing::served_file(services.secure, "mods/a.jar", "jar a")}},
                  {"dependencies", {{"minecraft", "1.0-fake"}}}};
    fs::path path =
        zv::testing::write_pack(services.home.root() / "packs" / "v1.mrpack", index, {});
    // The bytes are read back from the written pack, so the served body, its size and its SHA-512
    // in the version answer all describe the same file.
    const std::string body = read_file(path);
    const std::string url = services.secure.put("/cdn/v1.mrpack", body);
    // The project and its version list are served under the slug, which is what the card knows;
    // the chosen version is served under the project id.
    services.modrinth.json(
        "/project/test-pack",
        {{"id", "PackProj"}, {"slug", "test-pack"}, {"title", "Test Pack"}, {"icon_url", ""}});
    services.modrinth.json("/project/test-pack/version",
                           json::array({{{"id", "v1"},
                                         {"project_id", "PackProj"},
                                         {"version_number", "1.0.0"},
                                         {"game_versions", {"1.0-fake"}}}}));
    services.modrinth.json(
        "/project/PackProj/version/v1",
        {{"id", "v1"},
         {"files",
          {{{"filename", "pack.mrpack"},
            {"url", url},
            {"size", body.size()},
            {"hashes", {{"sha512", digest_hex(DigestAlgorithm::sha512, body)}}}}}}});
}

TEST_F(ModpacksPageTest, InstallOpensTheDialogAndThePackLandsInTheBuildsList) {
    serve_pack(w.fakes);
    json found = hit(0);
    // The slug has to match the paths set up by serve_pack(), as the dialog looks the project up
    // by it.
    found["slug"] = "test-pack";
    found["title"] = "Test Pack";
    open({{200, json{{"hits", {found}}, {"total_hits", 1}}.dump()}});
    ASSERT_TRUE(pump_until([&] { return card(0) != nullptr; }));

    QTest::mouseClick(card(0)->findChild<QPushButton*>("card_install"), Qt::LeftButton);
    // Checked without pumping events, so the click itself must create the dialog; the version list
    // arrives later and is waited for next.
    ASSERT_NE(page()->install_dialog(), nullptr);
    ASSERT_TRUE(pump_until([&] { return w.shown("version_dropdown") != nullptr; }));
    QWidget* dialog = zv::testing::pump_for([&] { return w.shown("modpack_install_dialog"); });
    ASSERT_NE(dialog, nullptr);
    bool titled = false;
    for (auto* label : dialog->findChildren<QLabel*>())
        titled = titled || label->text() == "Test Pack";
    EXPECT_TRUE(titled) << "the dialog is titled with the hit's title";
    // The fake was given this path without "/v2", but requests are counted under the full one. A
    // count of 1 means the dialog asked for the project once.
    EXPECT_EQ(modrinth().service.hits("/v2/project/test-pack"), 1);

    // The name is typed into whichever field has the focus, so this also checks that the dialog
    // puts it in an edit field by itself.
    QLineEdit* name = w.focused_edit();
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, "Browser Pack");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(w.finished_on_builds_list());
    // The build is stored under the lower-cased project id, also the name of its folder, while
    // id() keeps the original spelling and name() is what was typed.
    auto build = app().versions->get("packproj");
    ASSERT_TRUE(build);
    EXPECT_EQ(build->name(), "Browser Pack");
    EXPECT_EQ(build->id(), "PackProj");
    // The content matches what serve_pack() put into the pack's index, so the mod was downloaded
    // and placed in the build's own folder.
    EXPECT_EQ(read_file(w.games() / "packproj" / "mods" / "a.jar"), "jar a");
    bool listed = false;
    // The list may be filled after the page appears, so all version labels are searched again on
    // each round until a visible one has the new name.
    ASSERT_TRUE(pump_until([&] {
        for (auto* label : app().window()->findChildren<QLabel*>("version_name"))
            listed = listed || (label->isVisible() && label->text() == "Browser Pack");
        return listed;
    }));
}

}  // namespace
}  // namespace zv::ui
