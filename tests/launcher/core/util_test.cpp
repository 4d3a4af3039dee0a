#include "launcher/core/util.h"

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
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::atomic<int> reads = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                auto snap = service.snapshot();
                if (snap->games_path != snap->minecraft_dir + "/games" ||
                    snap->paths.minecraft_dir.string() != snap->minecraft_dir) {
                    ++torn;
                }
                ++reads;
            }
        });
    }
    for (int i = 0; i < 200; ++i) service.set_minecraft_dir_override(i % 2 ? a : b);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(reads, 0);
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
