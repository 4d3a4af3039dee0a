/*
 * Exercises the static registry in Game, which holds launch slots and running processes, and the
 * rules that turn a build into a key and a directory. The fixture empties the registry around each
 * test and installs a clock that moves only when a test changes it, so slot expiry needs no
 * waiting. Process tests register a handle under the key from launch_key and then ask, by
 * directory, whether it is active. Fake handles script what a poll reports, and the last test runs
 * a real JVM with a second thread waiting on the same process.
 */
#include "launcher/core/launch/game.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/error.h"
#include "base/process.h"
#include "launcher/domain/version.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class GameRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Game::reset_registry();
        // The lambda reads the member at each call, so adding to now moves time for Game at once.
        Game::set_clock([this] { return now; });
    }
    void TearDown() override {
        // The clock points at this fixture while Game's static state outlives it, so the clock has
        // to go before the fixture is destroyed.
        Game::set_clock(nullptr);
        Game::reset_registry();
    }
    double now = 100.0;
};

TEST_F(GameRegistryTest, LaunchSlotsLastThreeSeconds) {
    EXPECT_TRUE(Game::acquire_launch_slot("/games/a").accepted);
    now += 2.2;
    // The slot was taken at 100.0 and it is now 102.2, so 3.0 - 2.2 leaves 0.8 s. The comparison
    // allows 1e-9 because these sums are not exact in binary.
    LaunchSlot refused = Game::acquire_launch_slot("/games/a");
    EXPECT_FALSE(refused.accepted);
    EXPECT_NEAR(refused.remaining_seconds, 0.8, 1e-9);
    EXPECT_TRUE(Game::acquire_launch_slot("/games/b").accepted);
    now += 0.8;  // "a" taken 3.0 s ago
    EXPECT_TRUE(Game::acquire_launch_slot("/games/a").accepted);
    // "b" is 0.8 s old; a release frees it at once, an empty key does nothing.
    EXPECT_FALSE(Game::acquire_launch_slot("/games/b").accepted);
    Game::release_launch_slot("/games/b");
    Game::release_launch_slot("");
    EXPECT_TRUE(Game::acquire_launch_slot("/games/b").accepted);
}

// An empty exit_code means still running, and any value means ended. With fail set, poll throws
// instead of answering.
struct FakeProcess : GameProcessHandle {
    std::optional<int> exit_code;
    bool fail = false;
    std::optional<int> poll() override {
        if (fail) throw std::runtime_error("poll failed");
        return exit_code;
    }
};

TEST_F(GameRegistryTest, ADirectoryStaysActiveUntilEveryProcessEndedOrIsReleased) {
    testing::TempHome home;
    auto game = GameDirectory::resolve(home.root() / "mc");
    fs::path dir = home.root() / "mc/games/build";
    // The relative path joined to the game directory must give the same key as the absolute path,
    // or a process registered through one form would be missed when asked for through the other.
    std::string key = Game::launch_key("games/build", game);
    EXPECT_EQ(key, Game::launch_key(dir));

    auto first = std::make_shared<FakeProcess>();
    auto second = std::make_shared<FakeProcess>();
    Game::register_process(key, first);
    Game::register_process(key, second);
    EXPECT_TRUE(Game::is_game_dir_active(dir, game));
    // A build's relative path counts under the shared game directory, wherever the launcher
    // was started from; without that directory the question is refused, never guessed.
    EXPECT_TRUE(Game::is_game_dir_active("games/build", game));
    auto build = Version::create("build", Version::Json{{"path", "games/build"}});
    EXPECT_TRUE(Game::is_game_dir_active(*build, game));
    EXPECT_THROW(Game::is_game_dir_active("games/build", GameDirectory{}), InvalidArgument);
    // One ended process is not enough while the other still polls as running. Code 1 then counts
    // as ended just as code 0 does.
    first->exit_code = 0;
    EXPECT_TRUE(Game::is_game_dir_active(dir, game));
    second->exit_code = 1;
    EXPECT_FALSE(Game::is_game_dir_active(dir, game));

    auto broken = std::make_shared<FakeProcess>();
    broken->fail = true;
    Game::register_process(key, broken);
    // A poll that throws says nothing about the process, so the directory stays active until the
    // handle is released explicitly.
    EXPECT_TRUE(Game::is_game_dir_active(dir, game));
    Game::release_process(key, broken);
    EXPECT_FALSE(Game::is_game_dir_active(dir, game));

    Game::register_process(key, std::make_shared<FakeProcess>());
    // Without a handle the release clears the key, although this process still polls as running.
    Game::release_process(key);
    EXPECT_FALSE(Game::is_game_dir_active(dir, game));
}

TEST_F(GameRegistryTest, WhereCaseIsIgnoredTwoSpellingsOfADirectoryShareAKey) {
    testing::TempHome home(OsKind::windows);
    fs::path dir = home.root() / "Games" / "Build";
    EXPECT_EQ(Game::launch_key(dir), Game::launch_key(home.root() / "games" / "BUILD"));
    // The same two paths now give different keys, so the case rule is read at each call and is not
    // fixed when the home is created.
    home.set_os(OsKind::linux);
    EXPECT_NE(Game::launch_key(dir), Game::launch_key(home.root() / "games" / "BUILD"));
}

TEST_F(GameRegistryTest, ABuildsGameDirectoryIsItsPathElseItsKeyUnderTheGameDirectory) {
    testing::TempHome home;
    auto game = GameDirectory::resolve(home.root() / "mc");
    auto version = Version::create("My Build");
    EXPECT_EQ(Game::version_game_dir(*version, game), game.path() / version->version_id());
    version->set_path("games/mine");
    EXPECT_EQ(Game::version_game_dir(*version, game), game.path() / "games/mine");
    // An absolute path is taken as it is and is not placed under the game directory.
    version->set_path((home.root() / "elsewhere").string());
    EXPECT_EQ(Game::version_game_dir(*version, game), home.root() / "elsewhere");
}

// Polls for the file named by its argument every 10 ms, then exits with 7, which differs both from
// success and from the -1 that the test starts with.
const char* WAITER = R"(public class Waiter {
    public static void main(String[] args) throws Exception {
        java.nio.file.Path go = java.nio.file.Paths.get(args[0]);
        while (!java.nio.file.Files.exists(go)) Thread.sleep(10);
        System.exit(7);
    }
}
)";

TEST_F(GameRegistryTest, ARealJvmKeepsItsDirectoryActiveUntilItExits) {
    testing::TempHome home;
    fs::path classes = home.root() / "classes";
    testing::write_file(classes / "Waiter.java", WAITER);
    ProcessCommand javac;
    javac.argv = {"javac", "-d", classes.string(), (classes / "Waiter.java").string()};
    javac.env = {{"PATH", "/usr/bin:/bin"}};
    ASSERT_EQ(run_process(javac).exit_code, 0);

    fs::path dir = home.root() / "games/build";
    fs::create_directories(dir);
    ProcessCommand jvm;
    jvm.argv = {gamelib::testing::real_java().string(), "-cp", classes.string(), "Waiter",
                (dir / "go").string()};
    jvm.env = {{"PATH", "/usr/bin:/bin"}};
    jvm.output = OutputMode::discard;
    auto process = std::make_shared<GameProcess>(ChildProcess::start(jvm));
    std::string key = Game::launch_key(dir);
    Game::register_process(key, process);

    // The monitor waits while the registry polls: one of them reaps, both see the same end.
    int monitored = -1;
    // The lambda writes to locals by reference, so the thread must be joined before monitored is
    // read or the test returns.
    std::thread monitor([&] {
        monitored = process->wait();
        Game::release_process(key, process);
    });
    EXPECT_TRUE(Game::is_game_dir_active(dir, GameDirectory{}));
    EXPECT_TRUE(Game::is_game_dir_active(dir.string() + "/", GameDirectory{}));
    // Created only after the checks above, so the JVM cannot have ended before they ran.
    testing::write_file(dir / "go", "");
    while (Game::is_game_dir_active(dir, GameDirectory{})) std::this_thread::yield();
    monitor.join();
    EXPECT_EQ(monitored, 7);
    // The exit code is still reported after the process was waited for and released from the
    // registry.
    EXPECT_EQ(process->poll(), 7);
    EXPECT_FALSE(Game::is_game_dir_active(dir, GameDirectory{}));
}

}  // namespace
}  // namespace zv
