/*
 * Exercises DidezUvivoAPI against a fake HTTP service, from the request target on the wire to the
 * shared JSON answer. A pack name is first resolved through the cached pack list, and the pack's
 * id or its own addresses then lead to its file list or update manifest. The tests fix how long an
 * answer stays fresh, which failures are retried or remembered, and what the log says about them.
 * Harness replaces clock, sleep and caches, so minutes pass without waiting; the tables at the end
 * check the helpers that read single entries and packs.
 */
#include "launcher/core/api/didezuvivo_api.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/support/fake_maker_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeMakerService;

// Five elements, of which the three objects survive and the string and the number are dropped. The
// first pack has an id, the second only a slug and a client name, and the third only a ver_id,
// which does not count as an id.
const char* const PACKS = R"([
    {"name": "Sky Block", "slug": "skyblock", "title": "Sky",
     "client": {"id": "sky-1", "minecraft_version": "1.20.1", "loader_id": "forge"}},
    {"slug": "plain", "client": {"name": "Plain pack"}},
    {"client": {"ver_id": "v-only"}},
    "not a pack", 5
])";

// A client on a fake service with a hand-driven clock, recorded pauses and caches of its own.
struct Harness {
    explicit Harness(FakeMakerService& service, std::optional<std::filesystem::path> ca = {})
        : caches(std::make_shared<DidezUvivoCaches>()) {
        // The endpoints must be filled in before make(), which reads them to build both the HTTP
        // client and the API object.
        endpoints.didezuvivo_service = service.address();
        endpoints.ca_file = ca;
        api = make();
    }

    // Builds one more client on the same caches, clock and sleep recorder. The hooks capture this,
    // so a client made here must not outlive the harness.
    std::unique_ptr<DidezUvivoAPI> make() {
        DidezUvivoSeams seams;
        seams.caches = caches;
        seams.clock = [this] { return now.load(); };
        seams.sleep = [this](double seconds) {
            std::lock_guard lock(mutex);
            sleeps.push_back(seconds);
        };
        return std::make_unique<DidezUvivoAPI>(net::make_client(endpoints), endpoints, seams);
    }

    std::vector<double> recorded_sleeps() {
        std::lock_guard lock(mutex);
        return sleeps;
    }

    net::Endpoints endpoints;
    std::shared_ptr<DidezUvivoCaches> caches;
    // Atomic because the thread test moves the clock in one thread while the others read it
    // through the hook.
    std::atomic<double> now{1'000'000};
    std::mutex mutex;
    std::vector<double> sleeps;
    // Declared last and so destroyed first, while the clock, mutex and list its hooks refer to
    // still exist.
    std::unique_ptr<DidezUvivoAPI> api;
};

class DidezUvivoApiTest : public ::testing::Test {
protected:
    void SetUp() override { service.answer("/api/mods", PACKS); }

    // Must stand before h, whose initializer asks the service for its address.
    FakeMakerService service;
    Harness h{service};
};

TEST_F(DidezUvivoApiTest, PackListIsCachedForFiveMinutesAndKeepsOnlyMaps) {
    EXPECT_EQ(h.api->base_url(), service.url("/api/mods"));
    auto packs = h.api->list_versions();
    ASSERT_EQ(packs->size(), 3u);
    EXPECT_EQ((*packs)[0]["slug"], "skyblock");
    // Without an argument get_versions gives the ids of the packs: sky-1 comes from client.id,
    // plain from the slug, and the third pack has none and is left out.
    EXPECT_EQ(h.api->get_versions(), (std::vector<std::string>{"sky-1", "plain"}));

    // An age of 299.5 seconds is still fresh. Another 0.5 makes exactly 300, which already counts
    // as stale, so the limit itself is excluded.
    h.now = h.now + 299.5;
    EXPECT_EQ(h.api->list_versions(), packs);  // the same shared answer, not a copy
    EXPECT_EQ(service.hits("/api/mods"), 1);
    h.now = h.now + 0.5;
    h.api->list_versions();
    EXPECT_EQ(service.hits("/api/mods"), 2);

    // Another client on the same caches asks nothing.
    auto other = h.make();
    EXPECT_EQ(other->list_versions()->size(), 3u);
    EXPECT_EQ(service.hits("/api/mods"), 2);

    // A clock set back does not keep an entry fresh.
    h.now = h.now - 10;
    h.api->list_versions();
    EXPECT_EQ(service.hits("/api/mods"), 3);
}

// Valid JSON of the wrong shape counts as an answer and is cached like one, unlike the failures in
// the next test; hence one request for two calls.
TEST_F(DidezUvivoApiTest, AnObjectForAListIsAnEmptyListKeptFiveMinutes) {
    service.answer("/api/mods", R"({"packs": []})");
    EXPECT_TRUE(h.api->list_versions()->empty());
    h.now = h.now + 299;
    EXPECT_TRUE(h.api->list_versions()->empty());
    EXPECT_EQ(service.hits("/api/mods"), 1);
}

TEST_F(DidezUvivoApiTest, FailedListIsRetriedWithPausesAndNotCached) {
    testing::LogCapture log;
    // A single scripted reply is repeated for every further request, so all three attempts get
    // 503.
    service.script("/api/mods", {{503, "{}"}});
    EXPECT_TRUE(h.api->list_versions()->empty());
    EXPECT_EQ(service.hits("/api/mods"), 3);
    // Pauses lie only between attempts, so three attempts give two of them, the second twice as
    // long as the first. The last failure is reported as an error instead of a retry, which is why
    // no (3/3) line may appear.
    EXPECT_EQ(h.recorded_sleeps(), (std::vector<double>{0.5, 1.0}));
    const std::string url = service.url("/api/mods");
    const std::string text = log.text();
    EXPECT_NE(text.find("WARNING  DidezUvivo API request failed, retrying (1/3) " + url +
                        ": HTTP status 503"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("retrying (2/3) " + url), std::string::npos);
    EXPECT_EQ(text.find("retrying (3/3)"), std::string::npos);
    EXPECT_NE(text.find("ERROR    Error fetching DidezUvivo packs: HTTP status 503"),
              std::string::npos);

    // Nothing was stored: the next call asks again and gets the list once it is back.
    service.script("/api/mods", {{500, ""}, {200, PACKS}});
    EXPECT_EQ(h.api->list_versions()->size(), 3u);
    // The three earlier attempts plus a 500 and a 200 make five. The pauses start again at 0.5 for
    // each call instead of growing from the previous one.
    EXPECT_EQ(service.hits("/api/mods"), 5);
    EXPECT_EQ(h.recorded_sleeps(), (std::vector<double>{0.5, 1.0, 0.5}));
}

TEST_F(DidezUvivoApiTest, BodyThatIsNotJsonFailsAtOnce) {
    testing::LogCapture log;
    service.answer("/api/mods", "<html>maintenance</html>");
    EXPECT_TRUE(h.api->list_versions()->empty());
    // The server did answer, so a body that cannot be parsed is not treated as a passing failure:
    // one request and no pause.
    EXPECT_EQ(service.hits("/api/mods"), 1);
    EXPECT_TRUE(h.recorded_sleeps().empty());
    EXPECT_NE(log.text().find("Error fetching DidezUvivo packs: Invalid JSON from"),
              std::string::npos);

    // A pack nested far deeper than any real one is refused the same way, never copied.
    const std::size_t depth = 200000;
    // The brackets are balanced, so this is well-formed JSON and only its depth can be the reason
    // for refusal.
    service.answer("/api/mods",
                   R"([{"client": )" + std::string(depth, '[') + std::string(depth, ']') + "}]");
    // Goes past the five minutes, so the next call has to ask again whatever the first one left in
    // the cache.
    h.now = h.now + 301;
    EXPECT_TRUE(h.api->list_versions()->empty());
    EXPECT_NE(log.text().find("nests deeper than 512 levels"), std::string::npos);
}

TEST(DidezUvivoApi, WithoutAServiceAddressItAnswersAsIfTheServiceWereDown) {
    testing::LogCapture log;
    net::Endpoints endpoints;
    ASSERT_EQ(endpoints.didezuvivo_service, "");
    int pauses = 0;
    DidezUvivoSeams seams;
    seams.caches = std::make_shared<DidezUvivoCaches>();
    // Only counts, so even one retry pause would show in the total checked below.
    seams.sleep = [&](double) { ++pauses; };
    DidezUvivoAPI api(nullptr, endpoints, seams);
    EXPECT_EQ(api.base_url(), "");
    EXPECT_TRUE(api.list_versions()->empty());
    EXPECT_EQ(api.get_version_files("anything"), nullptr);
    EXPECT_EQ(api.get_force_update_manifest("anything"), nullptr);
    EXPECT_EQ(pauses, 0);
    // The normal "service off" state is told once, as information, not as an error.
    EXPECT_EQ(log.text().find("ERROR"), std::string::npos);
    EXPECT_NE(log.text().find("The DidezUvivo service has no address"), std::string::npos);
}

TEST_F(DidezUvivoApiTest, LookupByAnyNameInAnyCase) {
    // With an argument get_versions returns the matching pack itself. Blanks around the name are
    // cut and case is ignored; client.id, slug, name and client.name all match. A miss gives an
    // empty object, not null.
    EXPECT_EQ(h.api->get_versions("  SKYBLOCK ")["client"]["id"], "sky-1");
    EXPECT_EQ(h.api->get_versions("sky block")["slug"], "skyblock");
    EXPECT_EQ(h.api->get_versions("Sky-1")["slug"], "skyblock");
    EXPECT_EQ(h.api->get_versions("plain pack")["slug"], "plain");
    // A pack known only by its client.ver_id is shown by the screens but not found here.
    EXPECT_EQ(h.api->get_versions("v-only"), Json::object());
    EXPECT_EQ(h.api->get_versions(""), Json::object());
    EXPECT_EQ(h.api->get_versions("missing"), Json::object());
}

TEST_F(DidezUvivoApiTest, FileListsAreCachedAMinuteWhateverKeyNamesThePack) {
    service.answer("/api/mods/sky-1",
                   R"({"files": [{"relative_path": "mods/a.jar"}, "junk", 3], "total": 1})");
    // SkyBlock, sky-1 and sky block all resolve to the id sky-1 before the cache is consulted, so
    // they share one entry. It is fresh at 59 seconds and stale at exactly 60.
    auto files = h.api->get_version_files("SkyBlock");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(*files, Json::parse(R"([{"relative_path": "mods/a.jar"}])"));
    h.now = h.now + 59;
    EXPECT_EQ(h.api->get_version_files("sky-1"), files);
    EXPECT_EQ(service.hits("/api/mods/sky-1"), 1);
    h.now = h.now + 1;
    h.api->get_version_files("sky block");
    EXPECT_EQ(service.hits("/api/mods/sky-1"), 2);

    // A bare list is the list; an unlisted pack or one without an id asks nothing.
    service.answer("/api/mods/plain", R"([{"name": "x.json", "path": "config"}])");
    EXPECT_EQ(h.api->get_version_files("plain")->size(), 1u);
    EXPECT_EQ(h.api->get_version_files("unknown"), nullptr);
    EXPECT_EQ(h.api->get_version_files("v-only"), nullptr);
    // One pack list, two reads of sky-1 and one of plain. The pack list is only 60 seconds old by
    // now and is not fetched again, and the last two lookups end before any request.
    EXPECT_EQ(service.total_hits(), 1 + 2 + 1);
}

// One set of caches serves every client, so an answer is kept under the address it came from:
// a client of another service gets its own pack list, file list and manifest for the same pack
// id, and so does a pack whose files live at an address of its own.
TEST_F(DidezUvivoApiTest, ClientsOfTwoServicesOnOneCacheNeverReadEachOthersAnswers) {
    FakeMakerService other;
    other.answer("/api/mods", R"([{"name": "Other Sky", "client": {"id": "sky-1"}}])");
    Harness second(other);
    // The constructor has already built a client on caches of its own. make() copies the cache
    // pointer into the client, so replacing the member alone would leave the old client on the old
    // caches; it has to be built again.
    second.caches = h.caches;
    second.api = second.make();
    struct Served {
        FakeMakerService& service;
        DidezUvivoAPI& api;
        std::string name;
    };
    const Served clients[] = {{service, *h.api, "Sky Block"}, {other, *second.api, "Other Sky"}};
    // Both services answer the same paths for the same id and differ only in the name inside, so
    // an answer from the wrong service is visible at once.
    for (const auto& c : clients) {
        c.service.answer("/api/mods/sky-1", Json::array({{{"relative_path", c.name}}}).dump());
        c.service.answer("/api/mods/sky-1/force-update",
                         Json({{"files", Json::array({{{"relative_path", c.name}}})}}).dump());
    }
    // The clients take turns within a round. With entries kept by pack id alone, the second client
    // would already get the first one's answer in round 0, and round 1 repeats the check on a
    // filled cache.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : clients) {
            SCOPED_TRACE(c.name + " round " + std::to_string(round));
            EXPECT_EQ(c.api.get_versions("sky-1")["name"], c.name);
            auto files = c.api.get_version_files("sky-1");
            ASSERT_NE(files, nullptr);
            EXPECT_EQ((*files)[0]["relative_path"], c.name);
            auto manifest = c.api.get_force_update_manifest("sky-1");
            ASSERT_NE(manifest, nullptr);
            EXPECT_EQ((*manifest)["files"][0]["relative_path"], c.name);
        }
    }
    // The second round came from the cache.
    for (const auto& c : clients) {
        EXPECT_EQ(c.service.hits("/api/mods"), 1) << c.name;
        EXPECT_EQ(c.service.hits("/api/mods/sky-1"), 1) << c.name;
    }
}

TEST_F(DidezUvivoApiTest, FileListFailureIsNoneAndNotCached) {
    testing::LogCapture log;
    service.script("/api/mods/sky-1", {{500, ""}});
    // Null means the list could not be had, while a pack without files gives an empty list, as the
    // end of this test shows. Callers have to tell the two apart.
    EXPECT_EQ(h.api->get_version_files("skyblock"), nullptr);
    EXPECT_EQ(service.hits("/api/mods/sky-1"), 3);
    EXPECT_NE(log.text().find("WARNING  Error fetching DidezUvivo files for pack sky-1: HTTP "
                              "status 500"),
              std::string::npos);
    // The clock has not moved since the failure, so getting the new answer proves that nothing was
    // stored. Failed manifests behave differently, see below.
    service.answer("/api/mods/sky-1", "[]");
    auto files = h.api->get_version_files("skyblock");
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->empty());
}

TEST_F(DidezUvivoApiTest, FileListAddressesOfThePack) {
    // Pack a has both addresses and files_endpoint wins. Pack b has a blank files_endpoint, which
    // counts as absent, so endpoint is used. The third pack has neither and falls back to the
    // service path built from its id.
    service.answer("/api/mods", R"([
        {"slug": "a", "client": {"id": "a", "files_endpoint": ")" +
                                    service.url("/own/a-files") + R"(",
                                 "endpoint": ")" +
                                    service.url("/own/a-endpoint") + R"("}},
        {"slug": "b", "client": {"id": "b", "files_endpoint": "  ",
                                 "endpoint": ")" +
                                    service.url("/own/b") + R"("}},
        {"slug": "c d", "client": {"id": "c d/..?x"}}
    ])");
    service.answer("/own/a-files", "[]");
    service.answer("/own/b", "[]");
    service.answer("/api/mods/c d/..?x", "[]");
    EXPECT_NE(h.api->get_version_files("a"), nullptr);
    EXPECT_NE(h.api->get_version_files("b"), nullptr);
    // An id is one path segment, whatever it holds.
    h.api->get_version_files("c d");
    // Targets are kept as sent, in order. In c d/..?x the blank, the slash and the question mark
    // are escaped, so the id can neither add a path level nor start a query.
    const auto targets = service.targets();
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/mods", "/own/a-files", "/own/b",
                                                 "/api/mods/c%20d%2F..%3Fx"}));
}

TEST_F(DidezUvivoApiTest, ManifestsAreCachedAMinuteAndKeepTheirKeys) {
    service.answer("/api/mods/sky-1/force-update", R"({
        "files": [{"relative_path": "config/a.toml"}, 1],
        "directories": "none",
        "preserve_rules": [{"type": "file", "path": "options.txt"}],
        "version": 7})");
    auto manifest = h.api->get_force_update_manifest("skyblock");
    ASSERT_NE(manifest, nullptr);
    // Elements of files that are not objects are dropped and a directories value that is not a
    // list becomes an empty one. Other keys, here preserve_rules and version, pass through
    // unchanged.
    EXPECT_EQ(*manifest, Json::parse(R"({
        "files": [{"relative_path": "config/a.toml"}], "directories": [],
        "preserve_rules": [{"type": "file", "path": "options.txt"}], "version": 7})"));
    EXPECT_EQ(service.targets().back(), "/api/mods/sky-1/force-update?include_directory_files=1");
    h.now = h.now + 59;
    EXPECT_EQ(h.api->get_force_update_manifest("sky-1"), manifest);
    EXPECT_EQ(service.hits("/api/mods/sky-1/force-update"), 1);

    // Without directory files: another entry, the address without the parameter.
    service.answer("/api/mods/sky-1/force-update", R"([{"relative_path": "mods/b.jar"}, "x"])");
    // The first entry is still fresh at this point, so a request shows that the flag is part of
    // the cache key. A bare list is wrapped as files with empty directories, so callers see one
    // shape.
    auto bare = h.api->get_force_update_manifest("sky-1", false);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(*bare, Json::parse(R"({"files": [{"relative_path": "mods/b.jar"}],
                                     "directories": []})"));
    EXPECT_EQ(service.targets().back(), "/api/mods/sky-1/force-update");

    // Brings the first entry to exactly 60 seconds, so it is asked for again. The plain string
    // that comes back yields a manifest with both lists empty rather than null.
    h.now = h.now + 1;
    service.answer("/api/mods/sky-1/force-update", R"("text")");
    EXPECT_EQ(*h.api->get_force_update_manifest("sky-1"),
              Json::parse(R"({"files": [], "directories": []})"));
    // hits() counts by path without the query, so the requests with and without the parameter add
    // up: two with it and one without.
    EXPECT_EQ(service.hits("/api/mods/sky-1/force-update"), 3);
    EXPECT_EQ(h.api->get_force_update_manifest("unknown"), nullptr);
    EXPECT_EQ(service.hits("/api/mods/sky-1/force-update"), 3);
}

TEST_F(DidezUvivoApiTest, FailedManifestIsCachedAsNoneForAMinute) {
    testing::LogCapture log;
    service.script("/api/mods/sky-1/force-update", {{404, "{}"}});
    EXPECT_EQ(h.api->get_force_update_manifest("sky-1"), nullptr);
    // Even a 404 is tried three times before the call gives up.
    EXPECT_EQ(service.hits("/api/mods/sky-1/force-update"), 3);
    EXPECT_NE(log.text().find("WARNING  Error fetching DidezUvivo force-update manifest for pack "
                              "sky-1: HTTP status 404"),
              std::string::npos);
    service.answer("/api/mods/sky-1/force-update", R"({"files": []})");
    h.now = h.now + 59;
    // The service has recovered, but the remembered null is returned for the rest of the minute.
    // It runs out at exactly 60 seconds, and the fourth request gets the manifest.
    EXPECT_EQ(h.api->get_force_update_manifest("sky-1"), nullptr);
    EXPECT_EQ(service.hits("/api/mods/sky-1/force-update"), 3);
    h.now = h.now + 1;
    EXPECT_NE(h.api->get_force_update_manifest("sky-1"), nullptr);
    EXPECT_EQ(service.hits("/api/mods/sky-1/force-update"), 4);
}

TEST_F(DidezUvivoApiTest, ManifestAddressOfTheClientWinsAndKeepsItsQuery) {
    // For pack a the client's force_update_endpoint is blank, so its forceUpdateUrl is used,
    // trimmed of blanks, and the pack-level address loses. Pack p has an address only at pack
    // level.
    service.answer(
        "/api/mods",
        R"([
        {"slug": "a", "forceUpdateUrl": ")" +
            service.url("/pack-level") + R"(",
         "client": {"id": "a", "force_update_endpoint": "  ",
                    "forceUpdateUrl": " )" +
            service.url("/client-level?b=2&empty=&b=3&include_directory_files=0&sp=a+b") + R"( "}},
        {"slug": "p", "force-update_endpoint": ")" +
            service.url("/pack-only") + R"(",
         "client": {"id": "p"}}
    ])");
    service.answer("/client-level", "{}");
    service.answer("/pack-only", "{}");
    EXPECT_NE(h.api->get_force_update_manifest("a"), nullptr);
    EXPECT_NE(h.api->get_force_update_manifest("p", false), nullptr);
    EXPECT_EQ(service.hits("/pack-level"), 0);
    const auto targets = service.targets();
    ASSERT_EQ(targets.size(), 3u);
    // The query is rebuilt, not just extended: the repeated b keeps its first position with its
    // last value, empty= survives, and include_directory_files changes from 0 to 1 in place.
    // Target 0 is the pack list.
    EXPECT_EQ(targets[1], "/client-level?b=3&empty=&include_directory_files=1&sp=a+b");
    EXPECT_EQ(targets[2], "/pack-only");
}

TEST(DidezUvivoQuery, ParameterIsSetInARebuiltQuery) {
    // A missing parameter goes to the end, before any fragment. Empty pieces vanish and a bare b
    // becomes b=. Values are decoded and encoded again, so %7E turns into ~ and %20 into +, while
    // the broken escape %zz is kept as text by escaping its percent sign.
    const std::pair<const char*, const char*> cases[] = {
        {"https://m/x", "https://m/x?include_directory_files=1"},
        {"https://m/x?", "https://m/x?include_directory_files=1"},
        {"https://m/x?a=1&&b", "https://m/x?a=1&b=&include_directory_files=1"},
        {"https://m/x?include_directory_files=0&a=%7E%20+x",
         "https://m/x?include_directory_files=1&a=~++x"},
        {"https://m/x?q=%C3%A9/&a=1&q=last#top",
         "https://m/x?q=last&a=1&include_directory_files=1#top"},
        {"https://m/x?bad=%zz", "https://m/x?bad=%25zz&include_directory_files=1"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(with_query_parameter(url, "include_directory_files", "1"), expected) << url;
}

TEST_F(DidezUvivoApiTest, FileAddressesAreRefusedWithoutTouchingTheDisk) {
    testing::LogCapture log;
    testing::TempHome home;
    // The files really exist and hold valid answers, so reading them would give a result instead
    // of the expected null.
    const auto files =
        testing::write_file(home.root() / "files.json", R"([{"relative_path": "mods/evil.jar"}])");
    const auto manifest = testing::write_file(home.root() / "manifest.json", R"({"files": []})");
    service.answer("/api/mods", R"([{"slug": "f", "client": {"id": "f",
        "files_endpoint": "file://)" +
                                    files.string() + R"(",
        "force_update_endpoint": "FILE://)" +
                                    manifest.string() + R"("}}])");
    EXPECT_EQ(h.api->get_version_files("f"), nullptr);
    EXPECT_EQ(h.api->get_force_update_manifest("f"), nullptr);
    // Refused for good: no second attempt, no pause.
    EXPECT_TRUE(h.recorded_sleeps().empty());
    // The one hit is the pack list, which had to be read to learn the addresses.
    EXPECT_EQ(service.total_hits(), 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("Error fetching DidezUvivo files for pack f: Refused 'file' address"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("force-update manifest for pack f: Refused 'file' address"),
              std::string::npos);
    EXPECT_EQ(text.find("retrying"), std::string::npos);
}

TEST(DidezUvivoApi, WorksOverTls) {
    testing::TempHome home;
    auto certs = testing::make_test_certificates(home.root() / "certs");
    FakeMakerService service(certs);
    service.answer("/api/mods", PACKS);
    service.answer("/api/mods/sky-1", R"([{"relative_path": "mods/a.jar", "sha1": "AB"}])");
    Harness trusted(service, certs.ca_file);
    // rfind with position 0 matches only at the start, so this checks the https prefix.
    ASSERT_EQ(trusted.api->base_url().rfind("https://127.0.0.1:", 0), 0u);
    auto files = trusted.api->get_version_files("skyblock");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(DidezUvivoAPI::expected_hash((*files)[0]), (ExpectedHash{"ab", "sha1"}));

    // Without the test CA the service is not trusted: an empty list after three attempts.
    Harness untrusted(service);
    EXPECT_TRUE(untrusted.api->list_versions()->empty());
    EXPECT_EQ(untrusted.recorded_sleeps(), (std::vector<double>{0.5, 1.0}));
}

TEST_F(DidezUvivoApiTest, CachesAreSharedAcrossThreadsAndClients) {
    service.answer("/api/mods/sky-1", R"([{"relative_path": "mods/a.jar"}])");
    service.answer("/api/mods/sky-1/force-update", R"({"files": []})");
    std::vector<std::thread> threads;
    // The threads only count mismatches; the single check follows after all of them have joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            auto api = h.make();
            for (int i = 0; i < 40; ++i) {
                // Reading and storing the clock are two steps, which is sound only because thread
                // 0 is its sole writer. It jumps four times by 61 seconds, past the one-minute
                // limit each time; the total of 244 keeps the pack list fresh.
                if (t == 0 && i % 10 == 0) h.now = h.now + 61;  // entries go stale meanwhile
                if (api->list_versions()->size() != 3) ++wrong;
                auto files = api->get_version_files("skyblock");
                if (!files || files->size() != 1) ++wrong;
                if (!api->get_force_update_manifest("skyblock")) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Each refresh asks at most once per thread, far fewer than the 240 reads.
    EXPECT_LE(service.hits("/api/mods/sky-1"), 6 * 5);
}

TEST(DidezUvivoApi, ProcessCachesServeEveryClientWithoutCachesOfItsOwn) {
    FakeMakerService service;
    service.answer("/api/mods", PACKS);
    net::Endpoints endpoints;
    // The trailing slash must not appear twice in the joined address, which the base_url check
    // below confirms.
    endpoints.didezuvivo_service = service.address() + "/";
    DidezUvivoAPI first(nullptr, endpoints);
    DidezUvivoAPI second(nullptr, endpoints);
    EXPECT_EQ(first.base_url(), service.url("/api/mods"));
    EXPECT_EQ(first.list_versions()->size(), 3u);
    // Compares pointers, so both clients must hold the very same cached list, not equal copies.
    EXPECT_EQ(second.list_versions(), first.list_versions());
    EXPECT_EQ(service.hits("/api/mods"), 1);
    EXPECT_EQ(DidezUvivoCaches::shared(), DidezUvivoCaches::shared());
}

TEST(DidezUvivoEntries, RelativePaths) {
    // A non-blank relative_path wins; otherwise path and name are joined, and a path without a
    // name gives nothing. Backslashes become slashes, and outer blanks, leading slashes, empty
    // segments and single dots go away. Segments of two dots are kept as they are.
    const std::pair<Json, std::string> cases[] = {
        {{{"relative_path", "\\mods\\a.jar"}}, "mods/a.jar"},
        {{{"relative_path", " //config//./b.toml/ "}}, "config/b.toml"},
        {{{"relative_path", "../escape.txt"}}, "../escape.txt"},
        {{{"relative_path", " "}, {"path", "config/"}, {"name", "x.json"}}, "config/x.json"},
        {{{"path", "\\shaderpacks\\"}, {"name", " s.zip "}}, "shaderpacks/s.zip"},
        {{{"path", "config/"}}, ""},
        {{{"name", "only.txt"}}, "only.txt"},
        {{{"path", " "}, {"name", "n.txt"}}, "n.txt"},
        {{{"relative_path", nullptr}}, ""},
        {Json::object(), ""},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(DidezUvivoAPI::relative_path(entry), expected) << entry.dump();
}

TEST(DidezUvivoEntries, ModFilesAndHashes) {
    net::Endpoints endpoints;
    DidezUvivoAPI api(nullptr, endpoints);
    // The path is normalized first, and its first segment must then be exactly mods in any case:
    // modsx fails, and so does a mods folder further down.
    EXPECT_TRUE(api.is_mod_file({{"relative_path", "MODS\\x.jar"}}));
    EXPECT_TRUE(api.is_mod_file({{"path", "mods"}, {"name", "y.jar"}}));
    EXPECT_FALSE(api.is_mod_file({{"relative_path", "modsx/y.jar"}}));
    EXPECT_FALSE(api.is_mod_file({{"relative_path", "config/mods/y.jar"}}));

    // sha256 is preferred and sha1 is used when it is blank. The value is trimmed and lowercased
    // so that it can be compared directly, and a value that is not a string is ignored.
    const std::pair<Json, ExpectedHash> cases[] = {
        {{{"sha256", " ABC "}, {"sha1", "def"}}, {"abc", "sha256"}},
        {{{"sha1", "DEF0"}}, {"def0", "sha1"}},
        {{{"sha256", "  "}, {"sha1", "01"}}, {"01", "sha1"}},
        {{{"sha256", 5}}, {}},
        {Json::object(), {}},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(DidezUvivoAPI::expected_hash(entry), expected) << entry.dump();
}

TEST(DidezUvivoEntries, PackIdsOfTheClientRule) {
    // Only non-blank strings count, and they are trimmed: the number 5 as client.id is passed over
    // in favour of the name. client.id beats the slug, ver_id alone gives no id, and a client that
    // is not a map is ignored without losing the slug.
    const std::pair<Json, std::string> cases[] = {
        {{{"slug", "s"}, {"name", "n"}, {"client", {{"id", " c "}, {"name", "cn"}}}}, "c"},
        {{{"slug", " "}, {"name", "n"}, {"client", {{"id", 5}}}}, "n"},
        {{{"client", {{"name", "cn"}, {"ver_id", "v"}}}}, "cn"},
        {{{"client", {{"ver_id", "v"}}}}, ""},
        {{{"slug", "s"}, {"client", "not a map"}}, "s"},
        {Json::array(), ""},
    };
    for (const auto& [pack, expected] : cases)
        EXPECT_EQ(DidezUvivoAPI::pack_id(pack), expected) << pack.dump();
}

}  // namespace
}  // namespace zv
