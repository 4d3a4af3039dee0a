/*
 * Checks how player pictures are fetched from three services in turn, cached on disk and
 * refreshed, using local HTTP servers. Each case builds an AvatarServices, sets what the servers
 * answer, calls the SystemService inside it, then compares the returned string, the cache file and
 * the request paths the servers recorded. The servers answer on threads other than the test's, so
 * the answers and records of each service sit behind that service's mutex. The last case builds an
 * AvatarCache directly, because it needs a clock it can move by hand.
 */
#include <atomic>
#include <condition_variable>
#include <future>

#include <httplib.h>

#include "base/digest.h"
#include "launcher/platform/avatar_cache.h"
#include "launcher/platform/system_service.h"
#include "net/http_client.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::TestHttpServer;
using testing::write_file;

using Behaviour = std::function<void(const httplib::Request&, httplib::Response&)>;

// The content type matters: an answer with another type is turned down, as the text/html row below
// shows.
void image(httplib::Response& res, const std::string& body) { res.set_content(body, "image/png"); }

// Three fake avatar services whose answers each case sets.
struct AvatarServices {
    // Kept behind a unique_ptr because the request handler holds a raw pointer to it and the mutex
    // cannot be moved, so its address must stay the same.
    struct Service {
        TestHttpServer server;
        std::mutex mutex;
        // Empty means the service answers 404.
        Behaviour behaviour;
        std::vector<std::string> paths;
        std::string user_agent;
    };
    // The index is the order in which the services are tried: 0 first, 2 last.
    std::array<std::unique_ptr<Service>, 3> services;
    TempHome home;
    LauncherPaths paths;
    // Declared last so that it is destroyed first, while the servers and the temporary directory
    // still exist.
    std::unique_ptr<SystemService> system;

    AvatarServices() {
        net::Endpoints endpoints;
        for (std::size_t i = 0; i < 3; ++i) {
            services[i] = std::make_unique<Service>();
            Service* s = services[i].get();
            // One handler for every path, so a case can check afterwards which address was asked
            // for.
            s->server.server().Get(".*", [s](const httplib::Request& req, httplib::Response& res) {
                Behaviour behaviour;
                {
                    // The behaviour is copied out under the lock and run after its release. A
                    // behaviour may block, as in the shared download case, and set() and
                    // requests() must still get the mutex meanwhile.
                    std::lock_guard lock(s->mutex);
                    s->paths.push_back(req.path);
                    s->user_agent = req.get_header_value("User-Agent");
                    behaviour = s->behaviour;
                }
                if (behaviour) {
                    behaviour(req, res);
                } else {
                    res.status = 404;
                }
            });
            s->server.start();
            endpoints.avatar_bases[i] = s->server.url();
        }
        // Set by hand instead of detected, so that the cache lands below the temporary root.
        paths.app_state_dir = paths.app_dir = home.root() / "data";
        paths.minecraft_dir = home.root() / "mc";
        paths.games_dir = paths.minecraft_dir / "games";
        // A shared client with a User-Agent of its own: the avatar one must travel with each
        // request.
        net::ClientOptions options;
        options.user_agent = "shared/1.0";
        // The lambda returns the paths member as it stands at the moment of the call. It holds
        // this, so the fixture must not be moved once built.
        system = std::make_unique<SystemService>([this] { return paths; }, endpoints,
                                                 std::make_shared<net::HttpClient>(options));
    }

    // May be called between requests to change the answer; nullptr brings the 404 back.
    void set(std::size_t i, Behaviour behaviour) {
        std::lock_guard lock(services[i]->mutex);
        services[i]->behaviour = std::move(behaviour);
    }
    std::size_t requests(std::size_t i) {
        std::lock_guard lock(services[i]->mutex);
        return services[i]->paths.size();
    }
    std::size_t all_requests() { return requests(0) + requests(1) + requests(2); }
    fs::path cache_file(const std::string& name) {
        return avatar_cache_file(paths.app_state_dir, name);
    }
};

TEST(AvatarIdentity, BlankNameIsSteveAndNamesAreEncoded) {
    EXPECT_EQ(avatar_identifier("  "), "Steve");
    EXPECT_EQ(avatar_identifier(" Alex "), "Alex");
    // Sixteen hex digits are the first 8 bytes of the SHA-1 digest, so no character of the
    // player's name reaches the file name. The empty name gets the file of Steve.
    std::string digest = digest_hex(DigestAlgorithm::sha1, "Steve").substr(0, 16);
    EXPECT_EQ(avatar_cache_file("/d", ""), fs::path("/d/cache/avatars") / (digest + ".png"));
    // The slash is encoded too, so a name cannot add a path segment. The é is two UTF-8 bytes and
    // becomes %C3%A9, while the last four signs pass unchanged.
    EXPECT_EQ(percent_encode("a/b c?é_-.~"), "a%2Fb%20c%3F%C3%A9_-.~");
}

// Each row gives the first service a different useless answer and the second says 404, so finding
// PNG-third in the cache shows that both were passed over.
TEST(AvatarCacheTest, FallsThroughBadAnswersToTheNextService) {
    // One byte over the limit, the smallest body that must be refused.
    const std::string big(AVATAR_MAX_BYTES + 1, 'x');
    struct Case {
        std::string name;
        Behaviour first;
        Behaviour second;
    };
    std::vector<Case> cases = {
        {"status", [](auto&, auto& res) { res.status = 500; }, nullptr},
        {"content type", [](auto&, auto& res) { res.set_content("<html>", "text/html"); }, nullptr},
        {"empty body", [](auto&, auto& res) { res.set_content("", "image/png"); }, nullptr},
        {"too large", [big](auto&, auto& res) { image(res, big); }, nullptr},
        {"cut transfer",
         [](auto&, auto& res) {
             // The header promises 100 bytes and 4 arrive, so the status and the type look right
             // and only the length gives the failure away.
             res.set_content_provider(
                 100, "image/png", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                     sink.write("half", 4);
                     return false;  // the connection drops before the promised length
                 });
         },
         nullptr},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so that a file cached by the row before cannot answer for
        // this one.
        AvatarServices fake;
        fake.set(0, c.first);
        fake.set(1, [](auto&, auto& res) { res.status = 404; });
        fake.set(2, [](auto&, auto& res) { image(res, "PNG-third"); });
        std::string result = fake.system->ensure_skin_cached("Alex");
        EXPECT_EQ(result, fake.cache_file("Alex").string()) << c.name;
        EXPECT_EQ(read_text(fake.cache_file("Alex")), "PNG-third") << c.name;
        EXPECT_EQ(fake.services[0]->user_agent, "ZaruvAvivediz/1.0");
    }
}

// Follows one picture through its life: fetched, fresh, stale, and kept after a refresh that
// failed. A player without any cached file comes last.
TEST(AvatarCacheTest, PathsAndFreshness) {
    AvatarServices fake;
    fake.set(0, [](auto&, auto& res) { image(res, "PNG-1"); });
    EXPECT_EQ(fake.system->ensure_skin_cached(""), fake.cache_file("Steve").string());
    EXPECT_EQ(fake.services[0]->paths, (std::vector<std::string>{"/avatar/Steve/64"}));

    // Fresh: no request at all; the prefetch neither starts nor calls back.
    bool called = false;
    EXPECT_EQ(fake.system->ensure_skin_cached("Steve"), fake.cache_file("Steve").string());
    EXPECT_FALSE(fake.system->prefetch_skin("Steve", [&](const std::string&) { called = true; }));
    // This one request is the first fetch above.
    EXPECT_EQ(fake.all_requests(), 1u);
    EXPECT_FALSE(called);
    EXPECT_EQ(fake.system->get_cached_skin_url("Steve", false), fake.cache_file("Steve").string());

    // A day old: stale; asked for again, and kept when every service fails.
    fs::last_write_time(fake.cache_file("Steve"),
                        fs::file_time_type::clock::now() - std::chrono::hours(25));
    // The second argument decides whether a stale file counts: with false the 25-hour-old file
    // gives nothing, with the default it is still returned.
    EXPECT_FALSE(fake.system->get_cached_skin_url("Steve", false));
    EXPECT_EQ(fake.system->get_cached_skin_url("Steve"), fake.cache_file("Steve").string());
    // The first service goes back to 404 and the other two were never given an answer, so all
    // three fail.
    fake.set(0, nullptr);
    EXPECT_EQ(fake.system->ensure_skin_cached("Steve"), fake.cache_file("Steve").string());
    EXPECT_EQ(read_text(fake.cache_file("Steve")), "PNG-1");
    // The services differ in address layout: /helm/Steve/64.png here, /avatar/Steve/64 at the
    // first. The single entry also shows that the first fetch stopped at the service that
    // answered.
    EXPECT_EQ(fake.services[1]->paths, (std::vector<std::string>{"/helm/Steve/64.png"}));

    // Nothing cached and nothing answers: the third service's address.
    EXPECT_EQ(fake.system->ensure_skin_cached("Nobody"),
              fake.services[2]->server.url("/avatar/Nobody/64"));
    // ensure_skin_cached falls back to an address, while get_cached_skin_url reports only what is
    // on disk.
    EXPECT_FALSE(fake.system->get_cached_skin_url("Nobody"));
}

// When the download works but cannot be stored, the caller gets the address of the service that
// answered, here the second, not the third as when nothing answers.
TEST(AvatarCacheTest, UnwritableCacheAnswersTheAddress) {
    AvatarServices fake;
    // With a file named cache in place, the cache/avatars directory cannot be created.
    write_file(fake.paths.app_state_dir / "cache", "a plain file in the way");
    fake.set(1, [](auto&, auto& res) { image(res, "PNG-2"); });
    EXPECT_EQ(fake.system->ensure_skin_cached("Alex"),
              fake.services[1]->server.url("/helm/Alex/64.png"));
}

// Two prefetches of one name join the same download and both callbacks get its result. The return
// value is true only for the call that started it.
TEST(AvatarCacheTest, ConcurrentPrefetchesShareOneDownload) {
    AvatarServices fake;
    std::promise<void> release;
    // Shared, because std::function needs a copyable callable and the behaviour is copied for each
    // request.
    std::shared_future<void> released = release.get_future().share();
    // Holds the first request open until both prefetches are made. Without the wait the download
    // could finish early, and the second call would find a fresh file and never call back.
    fake.set(0, [released](auto&, auto& res) {
        released.wait();
        image(res, "PNG-slow");
    });
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::string> results;
    auto callback = [&](const std::string& result) {
        std::lock_guard lock(mutex);
        results.push_back(result);
        done.notify_all();
    };
    EXPECT_TRUE(fake.system->prefetch_skin("Alex", callback));
    EXPECT_FALSE(fake.system->prefetch_skin("Alex", callback));
    release.set_value();
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so callbacks that ran earlier are not missed. Ten
    // seconds is just a ceiling for a stuck run.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() == 2; }));
    EXPECT_EQ(results[0], fake.cache_file("Alex").string());
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(fake.requests(0), 1u);
}

// The fetch reports back also when every service failed, and the redraw that report causes asks
// again: the cache itself keeps that from becoming a loop of fetches.
TEST(AvatarCacheTest, AFailedFetchIsAskedForAgainOnlyAfterTheInterval) {
    AvatarServices fake;
    for (std::size_t i = 0; i < 3; ++i) fake.set(i, [](auto&, auto& res) { res.status = 500; });
    net::Endpoints endpoints;
    for (std::size_t i = 0; i < 3; ++i) endpoints.avatar_bases[i] = fake.services[i]->server.url();
    std::atomic<double> now{1000};
    // The clock is a function giving seconds, so time passes by adding to now. It is atomic
    // because the cache may read it from another thread.
    auto cache = std::make_shared<AvatarCache>(endpoints, std::make_shared<net::HttpClient>(),
                                               [&now] { return now.load(); });
    std::mutex mutex;
    std::condition_variable reported;
    int reports = 0;
    auto on_ready = [&](const std::string&) {
        std::lock_guard lock(mutex);
        ++reports;
        reported.notify_all();
    };
    // Waits for at least this many reports; the exact number is checked at the end of the case.
    auto wait_reports = [&](int count) {
        std::unique_lock lock(mutex);
        return reported.wait_for(lock, std::chrono::seconds(10), [&] { return reports >= count; });
    };
    const fs::path dir = fake.paths.app_state_dir;
    ASSERT_TRUE(cache->prefetch(dir, "Steve", on_ready));
    ASSERT_TRUE(wait_reports(1));
    EXPECT_EQ(fake.all_requests(), 3u) << "one try per service";
    // The report's redraws, within the interval: no fetch, no report.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(cache->prefetch(dir, "Steve", on_ready));
    // One second short of the interval, so still refused. The later step adds 2 and lands one
    // second past it: with an interval of 60 the clock would read 1000, 1059, 1061.
    now = now + AVATAR_RETRY_INTERVAL.count() - 1;
    EXPECT_FALSE(cache->prefetch(dir, "Steve", on_ready));
    EXPECT_TRUE(cache->prefetch(dir, "Alex", on_ready)) << "the interval is per player";
    ASSERT_TRUE(wait_reports(2));
    now = now + 2;
    EXPECT_TRUE(cache->prefetch(dir, "Steve", on_ready));
    ASSERT_TRUE(wait_reports(3));
    // Three fetches (Steve, Alex, Steve again) with one request to each of three services make 9;
    // the refused calls added none.
    EXPECT_EQ(fake.all_requests(), 9u);
    std::lock_guard lock(mutex);
    // Equality, unlike the lower bound in wait_reports, can catch a report sent for a refused
    // call.
    EXPECT_EQ(reports, 3);
}

}  // namespace
}  // namespace zv
