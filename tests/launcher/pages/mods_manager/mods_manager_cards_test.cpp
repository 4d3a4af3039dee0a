// The content cards: which actions a card offers in which order, and how its texts are cut.

#include "launcher/pages/mods_manager/mods_manager_cards.h"

#include <memory>

#include <nlohmann/json.hpp>

#include <QIcon>
#include <QImage>
#include <QToolButton>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/patterns/search_hit_card.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"
#include "tests/launcher/pages/page_fixture.h"

namespace zv::ui {
namespace {

using nlohmann::json;

// Collects the names in the order of the card's children, so comparing the list checks order as
// well as presence. A QToolButton is not a QPushButton, so the open-site button does not appear.
std::vector<std::string> action_keys(QWidget* card) {
    std::vector<std::string> keys;
    for (auto* button : card->findChildren<QPushButton*>())
        keys.push_back(button->objectName().toStdString());
    return keys;
}

// The marker tells a label that was never created from one that is there but empty.
std::string label_text(QWidget* card, const char* name) {
    auto* label = card->findChild<QLabel*>(name);
    return label ? label->text().toStdString() : "<none>";
}

// The preset has to come before start(), which reads it. Members are destroyed in reverse order,
// so the card builder goes before the application it was made from.
struct CardsTest : ::testing::Test {
    CardsTest() {
        world.preset(R"({"setup_wizard_completed": "yes"})");
        app = world.start();
        cards = std::make_unique<ModsManagerCards>(*app);
    }
    zv::testing::PageWorld world;
    std::unique_ptr<App> app;
    std::unique_ptr<ModsManagerCards> cards;
};

TEST(ContentCardTexts, CutsCountCodePointsAndNumbersReadAsWritten) {
    // Each of these letters takes two bytes in UTF-8, so the string has 100 characters in 200
    // bytes. A limit counted in bytes would cut it at the fiftieth letter.
    const std::string cyrillic_100 = [] {
        std::string out;
        for (int i = 0; i < 100; ++i) out += "ж";
        return out;
    }();
    struct Cut {
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    // The limit is inclusive and the dots come on top of it: 100 letters stay whole, while 101
    // become 100 and "...", 103 characters in all.
    const Cut cuts[] = {
        {std::string(100, 'a'), 100, std::string(100, 'a')},
        {std::string(101, 'a'), 100, std::string(100, 'a') + "..."},
        {cyrillic_100, 100, cyrillic_100},
        {cyrillic_100 + "ж", 100, cyrillic_100 + "..."},
        {std::string(151, 'b'), 150, std::string(150, 'b') + "..."},
        {"", 100, ""},
    };
    for (const auto& c : cuts) EXPECT_EQ(shortened_text(c.text, c.limit), c.shown);

    const std::pair<long long, const char*> counts[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}};
    for (const auto& [value, shown] : counts) EXPECT_EQ(grouped_digits(value), shown);

    // 1572864 bytes divided by 1048576 is exactly 1.5. An empty file reads 0.0, without the "less
    // than" sign small files get.
    EXPECT_EQ(ModsManagerCards::size_line("a.jar", 1572864), "a.jar \u2022 1.5 MB");
    EXPECT_EQ(ModsManagerCards::size_line("e.zip", 0), "e.zip \u2022 0.0 MB");
}

TEST_F(CardsTest, AModCardOffersRestoreOnlyWithABackupAndUpdateOnlyWhenFlagged) {
    struct Case {
        const char* what;
        bool has_backup;
        json extra;
        std::vector<std::string> actions;
        const char* toggle_tooltip;
    };
    // `extra` is merged over an enabled mod without an update, so each case names only what
    // differs. The tooltip names what a click would do, so an enabled mod offers to disable.
    const Case cases[] = {
        {"with a backup",
         true,
         json::object(),
         {"card_restore", "card_toggle", "card_delete"},
         "disable_mod"},
        {"without one", false, json::object(), {"card_toggle", "card_delete"}, "disable_mod"},
        {"disabled", false, {{"enabled", false}}, {"card_toggle", "card_delete"}, "enable_mod"},
        {"flagged for an update",
         true,
         {{"update_available", true}},
         {"card_update", "card_restore", "card_toggle", "card_delete"},
         "disable_mod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json mod = {{"filename", "sodium.jar"}, {"enabled", true}, {"size", 0}};
        mod.update(c.extra);
        // The card comes back without a parent, so the test owns it. The callbacks do nothing
        // because only the look of the card is checked.
        std::unique_ptr<QWidget> card(cards->installed_mod_card(
            mod, c.has_backup, [] {}, [] {}, [] {}, [] {}));
        EXPECT_EQ(action_keys(card.get()), c.actions);
        auto* toggle = card->findChild<QPushButton*>("card_toggle");
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->toolTip().toStdString(), app->trans(c.toggle_tooltip));
        EXPECT_EQ(label_text(card.get(), "card_title"), "sodium.jar") << "no name: the file name";
        // The mod has neither version nor description, and the card leaves these labels out
        // instead of showing them blank.
        EXPECT_EQ(label_text(card.get(), "card_version"), "<none>");
        EXPECT_EQ(label_text(card.get(), "card_description"), "<none>");
    }
}

// A small jar is never shown as an empty file, and the numbers of a card follow the language.
TEST(ContentCardTexts, ASmallFileIsNotShownAsEmptyAndNumbersFollowTheLanguage) {
    // Asks for the Ukrainian translator by name, so the test needs no running application and does
    // not depend on its language.
    const Translate uk = [](std::string_view key, const Placeholders& values) {
        return Translator::instance("uk_UA")->get(key, values);
    };
    // 4096 bytes are about 0.004 MB, which one decimal would round to 0.0, the text of an empty
    // file.
    EXPECT_EQ(ModsManagerCards::size_line("quiet-chat.jar", 4096),
              "quiet-chat.jar \u2022 < 0.1 MB");
    EXPECT_EQ(ModsManagerCards::size_line("quiet-chat.jar", 4096, uk),
              "quiet-chat.jar \u2022 < 0,1 МБ");
    EXPECT_EQ(ModsManagerCards::size_line("a.jar", 1572864, uk), "a.jar \u2022 1,5 МБ");
    // A file of zero bytes still reads as zero in this language, with its decimal comma.
    EXPECT_EQ(ModsManagerCards::size_line("e.zip", 0, uk), "e.zip \u2022 0,0 МБ");
    // The groups are parted by a narrow no-break space, so a number is not broken across two
    // lines.
    EXPECT_EQ(grouped_digits(1234567, uk), "1\u202f234\u202f567");
}

TEST_F(CardsTest, AModCardOfAJarUnder50KBShowsItIsNotEmpty) {
    // 30 * 1024 bytes are about 0.03 MB, which rounds to 0.0. The same rule is checked here on the
    // finished card, not on the text function alone.
    const json mod = {{"filename", "quiet-chat.jar"}, {"enabled", true}, {"size", 30 * 1024}};
    std::unique_ptr<QWidget> card(cards->installed_mod_card(
        mod, false, [] {}, [] {}, [] {}, [] {}));
    EXPECT_EQ(label_text(card.get(), "card_size"), "quiet-chat.jar \u2022 < 0.1 MB");
}

TEST_F(CardsTest, APackCardReadsAMissingStateAsEnabledAndMayOfferOnlyDelete) {
    // There is no "enabled" key. The card has to read that as enabled, which shows in the tooltip:
    // it is "off", the action left to take.
    const json pack = {{"filename", "faithful.zip"}, {"size", 1572864}};
    std::unique_ptr<QWidget> shown(cards->installed_content_card(
        pack, "palette", "on", "off", true, [] {}, [] {}));
    EXPECT_EQ(action_keys(shown.get()), (std::vector<std::string>{"card_toggle", "card_delete"}));
    EXPECT_EQ(shown->findChild<QPushButton*>("card_toggle")->toolTip().toStdString(), "off");
    EXPECT_EQ(label_text(shown.get(), "card_size"), "faithful.zip \u2022 1.5 MB");

    // The fifth argument decides whether the pack can be toggled. With false the button is not
    // created at all, rather than shown disabled.
    std::unique_ptr<QWidget> fixed(cards->installed_content_card(
        pack, "palette", "on", "off", false, [] {}, [] {}));
    EXPECT_EQ(action_keys(fixed.get()), (std::vector<std::string>{"card_delete"}));
}

TEST_F(CardsTest, ASearchHitShowsDefaultsAndOnlyANotInstalledHitInstalls) {
    int installs = 0;
    // An empty hit shows the fallback of each field: an unknown title and author, zero downloads
    // and no description label.
    std::unique_ptr<QWidget> bare(
        cards->search_result_card(json::object(), false, false, [&] { ++installs; }));
    EXPECT_EQ(label_text(bare.get(), "card_title"), "Unknown");
    EXPECT_EQ(label_text(bare.get(), "card_author"), "by Unknown \u2022 0 downloads");
    EXPECT_EQ(label_text(bare.get(), "card_description"), "<none>");
    EXPECT_NE(bare->findChild<IconWidget*>("card_icon"), nullptr) << "the placeholder icon";
    auto* install = bare->findChild<QPushButton*>("card_install");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->text().toStdString(), app->trans("install"));
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(installs, 1);
    // This hit has no identifier to link to. The click must neither break the card nor count as an
    // install; `installs` is checked again at the end.
    QTest::mouseClick(bare->findChild<QToolButton*>("card_open_site"), Qt::LeftButton);

    // The same counter is handed to this card, so an install from either card would show in it.
    std::unique_ptr<QWidget> installed(cards->search_result_card(
        {{"title", "Sodium"}, {"downloads", 1234567}}, true, false, [&] { ++installs; }));
    EXPECT_EQ(label_text(installed.get(), "card_author"), "by Unknown \u2022 1,234,567 downloads");
    auto* done = installed->findChild<QPushButton*>("card_install");
    EXPECT_FALSE(done->isEnabled());
    EXPECT_EQ(done->text().toStdString(), app->trans("installed"));
    // Its icon is drawn in the colour of its disabled label, not greyed into the dark card.
    const QImage icon = done->icon().pixmap(done->iconSize(), QIcon::Disabled).toImage();
    // Starts fully transparent, so the first visible pixel replaces it. The most opaque pixel is
    // used because the smoothed edges are only partly covered.
    QColor strongest(Qt::transparent);
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            if (pixel.alpha() > strongest.alpha()) strongest = pixel;
        }
    }
    const QColor label = to_qcolor(current_theme()->text_disabled());
    // Makes sure the icon has a nearly solid spot; on an empty pixmap the colour check would
    // compare against the transparent start value.
    EXPECT_GT(strongest.alpha(), 200);
    // rgb() leaves alpha out, so only the colour is compared.
    EXPECT_EQ(strongest.rgb(), label.rgb()) << strongest.name().toStdString();
    EXPECT_EQ(label_text(installed.get(), "card_title"), "Sodium");
    // Qt drops a click on a disabled button, so the card itself must carry no install: a
    // click sent past the enabled state installs nothing either.
    emit done->clicked();
    // Still the single install from the first card.
    EXPECT_EQ(installs, 1);
}

}  // namespace
}  // namespace zv::ui
