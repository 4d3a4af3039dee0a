#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/application/foundation/ui_sound.h"
#include "launcher/storage/config.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

// Members are built in declaration order, so config must stay above service, whose constructor
// takes it.
struct UiSoundTest : ::testing::Test {
    zv::testing::TempHome home;
    std::shared_ptr<Config> config = std::make_shared<Config>(nullptr, home.root() / "config.json");
    double now = 10.0;
    std::vector<std::string> played;
    UiSoundService service{config, [this](const std::string& path) { played.push_back(path); },
                           false, [this]() { return now; }};
};

TEST_F(UiSoundTest, TheMinimumIntervalBetweenClicks) {
    struct Step {
        double at;
        bool sounds;
    };
    // Measured from the last accepted click: 0.03 s is too soon, 0.05 s after the first is not.
    for (const auto& step : {Step{10.0, true}, Step{10.03, false}, Step{10.05, true},
                             Step{10.08, false}, Step{10.1, true}}) {
        // A refused click must not move the reference: if 10.03 did, 10.05 would come only 0.02 s
        // later and be refused too.
        now = step.at;
        EXPECT_EQ(service.play_click(), step.sounds) << step.at;
    }
    EXPECT_EQ(played.size(), 3u);
}

TEST_F(UiSoundTest, SettingsChooseWhetherAndWhichSoundPlays) {
    struct Case {
        std::optional<std::string> enabled;
        std::optional<std::string> sound;
        std::optional<std::string> played;
    };
    // An empty optional in the first two columns means the key is absent, and in the last that
    // nothing plays. An absent switch counts as on, but a present one must be exactly "yes".
    const Case cases[] = {
        {{}, {}, "assets/sounds/gate-latch-click.wav"},
        {"yes", "typewriter_soft_click", "assets/sounds/typewriter-soft-click.wav"},
        {"yes", "plastic_bubble_click", "assets/sounds/plastic-bubble-click.wav"},
        {"yes", "no_such_sound", "assets/sounds/gate-latch-click.wav"},
        {"yes", "", "assets/sounds/gate-latch-click.wav"},
        {"no", "typewriter_soft_click", {}},
        {"YES", {}, {}},
        {"true", {}, {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.enabled.value_or("(absent)") + " " + tc.sound.value_or("(absent)"));
        // The config is shared by all cases, so an absent key has to be removed or the previous
        // case's value would stay.
        if (tc.enabled)
            config->set("ui_click_sound_enabled", *tc.enabled);
        else
            config->remove("ui_click_sound_enabled");
        if (tc.sound)
            config->set("ui_click_sound", *tc.sound);
        else
            config->remove("ui_click_sound");
        played.clear();
        // Moves past the minimum interval, so a refusal can only come from the settings.
        now += 1.0;
        EXPECT_EQ(service.play_click(), tc.played.has_value());
        EXPECT_EQ(played,
                  tc.played ? std::vector<std::string>{*tc.played} : std::vector<std::string>{});
    }
}

TEST_F(UiSoundTest, AFailingPlayerIsOnlyLogged) {
    UiSoundService failing(
        config, [](const std::string&) { throw std::runtime_error("no device"); }, false,
        [this]() { return now; });
    // True means the click was accepted, not that it was heard.
    EXPECT_TRUE(failing.play_click());
}

TEST(UiSoundChoicesTest, TheThreeChoicesInOrder) {
    auto choices = UiSoundService::click_sound_choices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].key, "typewriter_soft_click");
    EXPECT_EQ(choices[0].label, "click_sound_typewriter");
    EXPECT_EQ(choices[1].key, "gate_latch_click");
    EXPECT_EQ(choices[2].asset_path, "assets/sounds/plastic-bubble-click.wav");
    EXPECT_EQ(UiSoundService::sound_asset_path("nothing"), std::nullopt);
    EXPECT_EQ(UiSoundService::selected_sound_key(nullptr), "gate_latch_click");
    // The shipped files exist where the table says.
    for (const auto& choice : choices) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(ZV_SOURCE_DIR) /
                                                     "launcher" / *choice.asset_path))
            << *choice.asset_path;
    }
}

TEST(UiSoundChoicesTest, ThreadedClicksPlayOnAWorker) {
    std::promise<std::thread::id> played_on;
    auto future = played_on.get_future();
    UiSoundService threaded(
        nullptr, [&](const std::string&) { played_on.set_value(std::this_thread::get_id()); },
        true);
    EXPECT_TRUE(threaded.play_click());
    // An ASSERT, because get() below would block forever if the worker never played.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace zv
