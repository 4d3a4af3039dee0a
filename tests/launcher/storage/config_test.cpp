#include "launcher/storage/config.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/atomic_write.h"
#include "base/error.h"
#include "launcher/app_context.h"
#include "launcher/storage/settings.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::list_names;
using testing::read_text;
using testing::write_file;

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::reset_for_tests(); }
    void TearDown() override { Logger::reset_for_tests(); }
    testing::TempHome t;
    fs::path dir() { return t.root() / "data"; }
    fs::path file() { return dir() / "config.json"; }
};

TEST_F(ConfigTest, WhereTheFileIs) {
    EXPECT_EQ(Config::at_file(t.root() / "x.json").path(), t.root() / "x.json");
    EXPECT_EQ(Config::in_dir(dir()).path(), file());
    AppContext app;
    LauncherPaths layout;
    layout.app_state_dir = dir();
    EXPECT_EQ(Config(&layout).path(), file());
    try {
        Config none;
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(
            e.what(),
            "Config requires either app, filename, or storage_dir to determine storage path.");
    }
}

TEST_F(ConfigTest, SavesInInsertionOrderAndKeepsNonAscii) {
    Config config = Config::in_dir(dir());
    EXPECT_FALSE(fs::exists(file()));  // defaults are never written on their own
    config.set("lang", "uk_UA");
    config.update(
        {{"custom_java_versions", {{{"Java 21", "/opt/java/bin/java"}}}}, {"auto_update", "no"}});
    EXPECT_EQ(read_text(file()),
              "{\n    \"lang\": \"uk_UA\",\n    \"custom_java_versions\": [\n        {\n"
              "            \"Java 21\": \"/opt/java/bin/java\"\n        }\n    ],\n"
              "    \"auto_update\": \"no\"\n}");
    config.set("report_contact", "Тарас", false);
    EXPECT_EQ(read_text(file()).find("Тарас"), std::string::npos);  // not persisted yet
    config.remove("absent_key");                                    // still saves
    EXPECT_NE(read_text(file()).find("Тарас"), std::string::npos);

    Config again = Config::in_dir(dir());
    EXPECT_EQ(again.keys(), (std::vector<std::string>{"lang", "custom_java_versions", "auto_update",
                                                      "report_contact"}));
    EXPECT_EQ(again.get("lang"), "uk_UA");
    EXPECT_EQ(again.get("missing", "fallback"), "fallback");
    EXPECT_TRUE(again.contains("auto_update"));
}

// A text that is no UTF-8 (a Latin-1 folder name) could only be written with U+FFFD in its
// place: it is refused before the map takes it, so the file and later saves stay as they were.
TEST_F(ConfigTest, TextThatIsNoUtf8IsRefusedAndLaterSavesStillWrite) {
    Config config = Config::in_dir(dir());
    config.set("world_backups_dir", "/home/anna/backups");
    const std::string before = read_text(file());
    EXPECT_THROW(config.set("world_backups_dir", "/home/zvus\xE9r/backups"), NotUtf8Error);
    EXPECT_THROW(
        config.update({{"lang", "en_US"},
                       {"custom_java_versions", {{{"Java", "/home/zvus\xE9r/jdk/bin/java"}}}}}),
        NotUtf8Error);
    EXPECT_THROW(config.set("key\xE9", "x"), NotUtf8Error);
    EXPECT_EQ(read_text(file()), before);
    EXPECT_EQ(config.get("world_backups_dir"), "/home/anna/backups");
    EXPECT_FALSE(config.contains("lang"));
    config.set("lang", "uk_UA");
    EXPECT_EQ(Config::in_dir(dir()).get("lang"), "uk_UA");
}

TEST_F(ConfigTest, GetAnswersACopy) {
    Config config = Config::in_dir(dir());
    config.set("custom_java_versions", nlohmann::ordered_json::array());
    auto list = config.get("custom_java_versions");
    list.push_back("changed");
    EXPECT_TRUE(config.get("custom_java_versions").empty());
}

TEST_F(ConfigTest, UnusableFileStartsEmptyAndIsKeptAsideBeforeTheFirstSave) {
    for (const char* content : {"[1, 2]", "42", "{\"lang\": \"uk_UA\",,}"}) {
        fs::remove_all(dir());
        write_file(file(), content);
        Config config = Config::in_dir(dir());
        EXPECT_TRUE(config.keys().empty());
        config.set("lang", "en_US");
        EXPECT_EQ(read_text(file()), "{\n    \"lang\": \"en_US\"\n}");
        auto names = list_names(dir());
        ASSERT_EQ(names.size(), 2u) << content;
        EXPECT_TRUE(names[1].starts_with("config.json.bad-")) << names[1];
        EXPECT_EQ(names[1].size(), std::string("config.json.bad-20261215T081741Z").size());
        EXPECT_EQ(read_text(dir() / names[1]), content);
    }
    std::string log = read_text(Logger::log_file());
    EXPECT_NE(log.find("is not valid JSON; starting with empty config."), std::string::npos);
}

// A kept-aside copy that cannot be made (here: a file-size limit below the file's size, as a
// full disk would) leaves the user's file where it is, byte for byte.
TEST_F(ConfigTest, AnUnusableFileIsNeverReplacedWhenNoCopyOfItCanBeKept) {
    const std::string content = "{\"lang\": " + std::string(8192, ' ') + ",,}";
    write_file(file(), content);
    auto save_under_a_size_limit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Config config = Config::in_dir(dir());
        config.set("lang", "en_US");
        config.set("lang", "uk_UA");
        std::_Exit(read_text(file()) == content ? 0 : 1);
    };
    EXPECT_EXIT(save_under_a_size_limit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_text(file()), content);
    EXPECT_EQ(list_names(dir()).size(), 1u);
    // Once a copy can be kept, the next save goes ahead.
    Config config = Config::in_dir(dir());
    config.set("lang", "en_US");
    EXPECT_EQ(config.get("lang"), "en_US");
    EXPECT_EQ(list_names(dir()).size(), 2u);
}

TEST_F(ConfigTest, AnUnreadableFileIsLoggedAndAFailedSaveKeepsTheChangeInMemory) {
    fs::create_directories(file());  // a folder where the file should be
    Config config = Config::in_dir(dir());
    EXPECT_TRUE(config.keys().empty());
    config.set("lang", "uk_UA");
    EXPECT_EQ(config.get("lang"), "uk_UA");
    std::string log = read_text(Logger::log_file());
    EXPECT_NE(log.find("ERROR    Unable to read config file '" + file().string() + "'"),
              std::string::npos);
    EXPECT_NE(log.find("ERROR    Unable to save config file '" + file().string() + "'"),
              std::string::npos);
}

// The window is told of the first refused save of each run of them, with the reason the file
// could not be read when it was loaded.
TEST_F(ConfigTest, ARefusedSaveIsToldOncePerRunOfRefusals) {
    fs::create_directories(file());
    Config config = Config::in_dir(dir());
    EXPECT_EQ(config.unreadable_error(), EISDIR);
    std::vector<std::string> told;
    config.on_refused_save([&](const fs::path& at, const std::exception& error) {
        EXPECT_EQ(at, file());
        told.push_back(error.what());
    });
    config.set("lang", "uk_UA");
    config.set("lang", "en_US");
    EXPECT_EQ(told.size(), 1u);
    fs::remove(file());
    config.set("lang", "uk_UA");
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(Config::in_dir(dir()).get("lang"), "uk_UA");
    fs::remove(file());
    fs::create_directories(file());
    config.set("lang", "en_US");
    EXPECT_EQ(told.size(), 2u);
    EXPECT_FALSE(Config::in_dir(t.root() / "other").unreadable_error());
}

TEST_F(ConfigTest, ConcurrentWritersLeaveAWholeFile) {
    Config config = Config::in_dir(dir());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&config, i] {
            for (int j = 0; j < 25; ++j) config.set("key_" + std::to_string(i), j);
        });
    }
    for (auto& thread : threads) thread.join();
    Config reloaded = Config::in_dir(dir());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reloaded.get("key_" + std::to_string(i)), 24);
}

// Whether the thread sleeps in the kernel waiting for the other end of a FIFO.
bool waits_on_fifo(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    std::getline(in, where);
    return where == "wait_for_partner" || where == "fifo_open";
}

// A save that cannot finish (it must first keep the unusable file aside, and that file is now a
// FIFO nobody writes to) holds the writer; the map stays readable all the while.
TEST_F(ConfigTest, ReadsDoNotWaitForASaveInProgress) {
    write_file(file(), "not json");
    Config config = Config::in_dir(dir());
    fs::remove(file());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);

    std::atomic<pid_t> saver_tid{0};
    std::atomic<bool> saved{false};
    std::thread saver([&] {
        saver_tid = ::gettid();
        config.set("lang", "uk_UA");
        saved = true;
    });
    bool blocked = false;
    for (int i = 0; i < 20000 && !blocked; ++i) {
        blocked = saver_tid != 0 && waits_on_fifo(saver_tid);
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(blocked) << "the save never reached the FIFO";

    auto read = std::async(std::launch::async, [&] {
        return std::make_pair(config.get_string("lang", ""), config.keys());
    });
    // Not a timing bound: a read that waits for the held save never ends before the release.
    const bool answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const bool save_still_held = !saved;

    const int writer = ::open(file().c_str(), O_WRONLY);  // lets the held save go on
    ASSERT_GE(writer, 0);
    ::close(writer);
    saver.join();

    EXPECT_TRUE(answered) << "a read waited for the save";
    EXPECT_TRUE(save_still_held);
    const auto [lang, keys] = read.get();
    EXPECT_EQ(lang, "uk_UA");
    EXPECT_EQ(keys, std::vector<std::string>{"lang"});
}

// Holds the writer of "config.json" between closing its temporary and renaming it, until the
// test lets it go.
struct HeldRename {
    static inline std::promise<fs::path> reached;
    static inline std::shared_future<void> released;
    static void gate(const fs::path& temp, const fs::path& target) {
        if (target.filename() != "config.json") return;
        reached.set_value(temp);
        released.wait();
    }
};

// Another start cleans up while a save's temporary is closed but not yet renamed: the
// temporary is still the live writer's, so it stays, and the save lands whole.
TEST_F(ConfigTest, ASavesTemporaryOutlivesAnotherStartsCleanUpUntilItsRename) {
    Config config = Config::in_dir(dir());
    config.set("lang", "en_US");
    std::promise<void> release;
    HeldRename::reached = {};
    HeldRename::released = release.get_future().share();
    detail::set_replace_gate(&HeldRename::gate);
    std::thread saver([&] { config.set("lang", "uk_UA"); });
    const fs::path temp = HeldRename::reached.get_future().get();

    const Config other_start = Config::in_dir(dir());
    const bool kept = fs::exists(temp);
    release.set_value();
    saver.join();
    detail::set_replace_gate(nullptr);

    EXPECT_TRUE(kept) << "the clean-up took the live writer's temporary";
    EXPECT_EQ(other_start.get("lang"), "en_US");
    EXPECT_EQ(Config::in_dir(dir()).get("lang"), "uk_UA");
    EXPECT_EQ(list_names(dir()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, ReadersDefaults) {
    Config config = Config::in_dir(dir());
    EXPECT_TRUE(settings::release_check_enabled(config));
    config.set("check_updates", "no");
    config.set("auto_update", "yes");
    EXPECT_FALSE(settings::release_check_enabled(config));  // the older switch decides
    struct Case {
        nlohmann::ordered_json stored;
        int kept;
    };
    for (const Case& c :
         {Case{"abc", 3}, Case{0, 1}, Case{-5, 1}, Case{7, 7}, Case{"4", 4}, Case{2.5, 2}}) {
        config.set("world_backups_keep_count", c.stored, false);
        EXPECT_EQ(settings::world_backups_keep_count(config), c.kept) << c.stored.dump();
    }
    EXPECT_EQ(settings::ui_click_sound(config), "gate_latch_click");
    config.set("ui_click_sound", "loud_bang", false);
    EXPECT_EQ(settings::ui_click_sound(config), "gate_latch_click");
    EXPECT_FALSE(settings::switch_on(config, "world_backups_enabled", false));
    config.set("world_backups_enabled", " YES ", false);
    EXPECT_TRUE(settings::switch_on(config, "world_backups_enabled", false));
}

}  // namespace
}  // namespace zv
