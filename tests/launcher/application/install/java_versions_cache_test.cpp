/*
 * Checks when a stored list of Java installations is reused, when it is scanned again and what a
 * refresh writes back. CacheFixture puts a config.json in a temporary home, opens a Config on it
 * and gives the cache a fake scan and a fixed clock. The start-up scan runs on another thread, so
 * scans are counted under a mutex and signalled. The other tests call the refresh directly and
 * read the settings file again.
 */
#include "launcher/application/install/java_versions_cache.h"

#include <condition_variable>
#include <thread>

#include "launcher/storage/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

using testing::TempHome;
using testing::write_file;

constexpr double NOW = 1'800'000'000.0;

// The scan function captures this, so the fixture must outlive a scan that can still run.
struct CacheFixture {
    TempHome home;
    std::shared_ptr<Config> config;
    std::mutex mutex;
    std::condition_variable scanned;
    int scans = 0;
    std::vector<JavaEntry> result = {{"Debian Java 17.0.15", "/usr/lib/jvm/17/bin/java"}};

    explicit CacheFixture(const std::string& stored) {
        write_file(home.root() / "config.json", stored);
        config = std::make_shared<Config>(nullptr, home.root() / "config.json");
    }
    std::shared_ptr<JavaVersionsCache> cache(bool fail = false) {
        return std::make_shared<JavaVersionsCache>(
            config,
            [this, fail] {
                std::lock_guard lock(mutex);
                ++scans;
                // The lock is still held, so a waiter goes on only after the return value is
                // built; the cache may not have stored it yet.
                scanned.notify_all();
                if (fail) throw std::runtime_error("scan failed");
                return result;
            },
            [] { return NOW; });
    }
};

TEST(JavaVersionsCache, StartUpRescanRules) {
    struct Case {
        std::string stored;
        bool rescans;
    };
    const std::string list = R"([{"Java 17": "/j/bin/java"}])";
    // Against NOW, a list 1000 seconds old is kept, while one 86401 seconds old, a second over a
    // day, is scanned again. An empty list or a bare runtime name as label forces a scan even when
    // the stored time equals NOW.
    const std::vector<Case> cases = {
        {"{}", true},
        {R"({"launcher_java_versions": [], "launcher_java_versions_last_scan": 1800000000})", true},
        {R"({"launcher_java_versions": )" + list +
             R"(, "launcher_java_versions_last_scan": 1799999000})",
         false},
        {R"({"launcher_java_versions": )" + list +
             R"(, "launcher_java_versions_last_scan": 1799913599})",
         true},
        {R"({"launcher_java_versions": )" + list +
             R"(, "launcher_java_versions_last_scan": "soon"})",
         true},
        {R"({"launcher_java_versions": [{"java-runtime-gamma": "/g/bin/java"}],
             "launcher_java_versions_last_scan": 1800000000})",
         true},
    };
    for (const auto& c : cases) {
        CacheFixture fx(c.stored);
        auto cache = fx.cache();
        EXPECT_EQ(cache->start_up_check(), c.rescans) << c.stored;
        if (!c.rescans) {
            EXPECT_EQ(cache->list(), (std::vector<JavaEntry>{{"Java 17", "/j/bin/java"}}));
            continue;
        }
        // The predicate is tested before waiting, so a scan that signalled earlier still counts.
        std::unique_lock lock(fx.mutex);
        ASSERT_TRUE(
            fx.scanned.wait_for(lock, std::chrono::seconds(10), [&] { return fx.scans == 1; }));
        lock.unlock();
        // The thread stores once the scan returned; wait for the list to land.
        for (int i = 0; i < 500 && cache->list() != fx.result; ++i) {
            // 500 rounds of 2 ms give the list about a second to land.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(cache->list(), fx.result);
    }
}

TEST(JavaVersionsCache, RefreshStoresListAndTimeInOneSave) {
    CacheFixture fx("{}");
    auto cache = fx.cache();
    cache->refresh_java_versions();
    // A second Config on the same path shows what reached the disk, not what the first holds in
    // memory.
    Config reread(nullptr, fx.home.root() / "config.json");
    EXPECT_EQ(
        reread.get("launcher_java_versions"),
        nlohmann::ordered_json::parse(R"([{"Debian Java 17.0.15": "/usr/lib/jvm/17/bin/java"}])"));
    EXPECT_EQ(reread.get("launcher_java_versions_last_scan"), NOW);
    EXPECT_EQ(cache->list(), fx.result);
}

// A Java found under a folder whose name is no UTF-8 cannot be written to the settings: the
// rest of the scan and its time are stored without it, and the log names it.
TEST(JavaVersionsCache, AJavaWhosePathIsNoUtf8IsLeftOutAndNamedInTheLog) {
    testing::LogCapture log;
    CacheFixture fx("{}");
    // The byte E9 opens a three-byte UTF-8 sequence, but an r or the end of the text follows, so
    // the second path and the third name are invalid.
    fx.result = {{"Java 17", "/usr/lib/jvm/17/bin/java"},
                 {"Java 21", "/home/zvus\xE9r/jdk-21/bin/java"},
                 {"Java \xE9", "/opt/jdk/bin/java"}};
    auto cache = fx.cache();
    cache->refresh_java_versions();
    Config reread(nullptr, fx.home.root() / "config.json");
    EXPECT_EQ(reread.get("launcher_java_versions"),
              nlohmann::ordered_json::parse(R"([{"Java 17": "/usr/lib/jvm/17/bin/java"}])"));
    EXPECT_EQ(reread.get("launcher_java_versions_last_scan"), NOW);
    EXPECT_EQ(cache->list(), (std::vector<JavaEntry>{{"Java 17", "/usr/lib/jvm/17/bin/java"}}));
    EXPECT_NE(log.text().find("Java at '/home/zvus\\xE9r/jdk-21/bin/java' is not listed"),
              std::string::npos)
        << log.text();
}

TEST(JavaVersionsCache, FailedScanChangesNothing) {
    const std::string stored =
        R"({"launcher_java_versions": [{"A": "/a"}], "launcher_java_versions_last_scan": 5})";
    CacheFixture fx(stored);
    auto cache = fx.cache(true);
    // Loads the stored list first, so that a failed scan has something it could overwrite.
    cache->load();
    cache->refresh_java_versions();
    EXPECT_EQ(cache->list(), (std::vector<JavaEntry>{{"A", "/a"}}));
    // Comparing the raw text shows that the time 5 stayed too.
    EXPECT_EQ(testing::read_text(fx.home.root() / "config.json"), stored);
}

}  // namespace
}  // namespace zv
