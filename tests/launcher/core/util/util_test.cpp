#include "launcher/core/util/util.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "base/error.h"
#include "launcher/platform/resource_service.h"
#include "tests/support/packaged_home.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::PackagedHome;
using testing::write_file;

TEST(UtilFacade, InitPublishesAndCreatesFoldersOnlyWhenAsked) {
    PackagedHome ph;
    UtilService service;
    const fs::path game = ph.home.home() / ".local" / "share" / "ZaruvAvivediz";
    EXPECT_EQ(service.minecraft_dir(), game.string());
    EXPECT_EQ(service.launcher_version(), "4.3.0");
    EXPECT_EQ(service.launcher_name(), "ZaruvAvivediz");

    service.init(false);
    EXPECT_FALSE(fs::exists(game));
    EXPECT_FALSE(service.minecraft_dir_error());

    service.init();
    EXPECT_TRUE(fs::is_directory(game / "games"));
    EXPECT_EQ(service.games_path(), (game / "games").string());
    EXPECT_EQ(service.app_dir(), service.app_state_dir());
}

TEST(UtilFacade, UnusableGameDirectoryIsRecordedNotRaised) {
    PackagedHome ph;
    UtilService service;
    const fs::path game = ph.home.home() / ".local" / "share" / "ZaruvAvivediz";
    fs::create_directories(game);
    write_file(game / "games", "a plain file in the way");
    service.init();
    ASSERT_TRUE(service.minecraft_dir_error());
    EXPECT_NE(service.minecraft_dir_error()->find("games"), std::string::npos);
    EXPECT_EQ(service.minecraft_dir(), game.string());
    // An override change keeps the error; the next init clears it.
    EXPECT_TRUE(service.set_minecraft_dir_override(std::nullopt));
    EXPECT_TRUE(service.minecraft_dir_error());
}

TEST(UtilFacade, RefusedOverrideFallsBackToDefault) {
    PackagedHome ph;
    UtilService service;
    write_file(ph.home.root() / "file", "x");
    EXPECT_FALSE(service.set_minecraft_dir_override((ph.home.root() / "file" / "mc").string()));
    EXPECT_EQ(service.minecraft_dir(),
              (ph.home.home() / ".local" / "share" / "ZaruvAvivediz").string());
}

TEST(UtilFacade, ConcurrentReadersSeeWholeSnapshots) {
    PackagedHome ph;
    UtilService service;
    const std::string a = (ph.home.root() / "a").string();
    const std::string b = (ph.home.root() / "b").string();
    ASSERT_TRUE(service.set_minecraft_dir_override(a));
    const std::string app_dir = service.app_dir();
    const std::string app_state_dir = service.app_state_dir();

    // Each field of a snapshot must agree with the others; a reader that ever sees two
    // publications mixed counts it. Every reader has to watch the directory change many times,
    // so the reads provably overlap the writes.
    constexpr int READERS = 4;
    constexpr int CHANGES_SEEN = 50;
    std::atomic<int> ready = 0;
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::array<std::atomic<int>, READERS> changes{};
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r) {
        readers.emplace_back([&, r] {
            ++ready;
            std::string last;
            while (!stop) {
                auto snap = service.snapshot();
                const std::string& dir = snap->minecraft_dir;
                if ((dir != a && dir != b) || snap->games_path != dir + "/games" ||
                    snap->paths.minecraft_dir.string() != dir ||
                    snap->paths.games_dir.string() != snap->games_path ||
                    snap->app_dir != app_dir || snap->app_state_dir != app_state_dir ||
                    snap->paths.app_dir.string() != app_dir) {
                    ++torn;
                }
                if (dir != last) {
                    ++changes[r];
                    last = dir;
                }
            }
        });
    }
    while (ready < READERS) std::this_thread::yield();
    auto all_saw_enough = [&] {
        return std::all_of(changes.begin(), changes.end(),
                           [](const std::atomic<int>& n) { return n >= CHANGES_SEEN; });
    };
    bool changed = true;
    for (int i = 0; i < 100000 && changed && !all_saw_enough(); ++i)
        changed = service.set_minecraft_dir_override(i % 2 ? a : b);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_TRUE(changed);
    EXPECT_EQ(torn, 0);
    for (const auto& n : changes) EXPECT_GE(n, CHANGES_SEEN);
}

class FakeSecrets : public UserSecretSource {
public:
    std::string get_user_secret(const std::optional<fs::path>& dir) override {
        return "key-for-" + dir.value_or("none").string();
    }
    std::string get_legacy_user_secret() override { return "legacy"; }
};

TEST(UtilFacade, ForwardsToTheAttachedServices) {
    PackagedHome ph;
    UtilService service;
    EXPECT_THROW(service.get_user_secret(), NotFoundError);
    service.set_security(std::make_shared<FakeSecrets>());
    EXPECT_EQ(service.get_user_secret(), "key-for-" + service.app_state_dir());
    EXPECT_EQ(service.get_legacy_user_secret(), "legacy");
    EXPECT_EQ(service.normalize_string("Abc"), normalize_string("Abc"));
    EXPECT_FALSE(service.is_macos());
    EXPECT_EQ(service.request_macos_microphone_access(), "unavailable");
    // The system services read the facade's current layout.
    fs::path exe = write_file(
        fs::path(service.minecraft_dir()) / "runtime" / "java-runtime-beta" / "bin" / "java", "");
    ph.home.set_env("PATH", "");
    auto entries = service.get_all_java();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (JavaEntry{"Launcher Java (java-runtime-beta)", exe.string()}));
    EXPECT_EQ(service.get_cached_skin_url("Steve"), std::nullopt);
}

}  // namespace
}  // namespace zv
