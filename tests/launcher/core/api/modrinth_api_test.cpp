/*
 * Exercises a Modrinth client over TLS against a local fake, the catalog service that turns its
 * replies into pages, and the paging state a view keeps. The fake returns canned replies and
 * records request targets, so tests can check both what was sent and what came back. The catalog
 * service wraps the fixture's API object, and CatalogState receives the resulting page through
 * apply. A view calls begin first, keeps the token it returns, and checks that token before
 * applying the answer.
 */
#include "launcher/core/api/modrinth_api.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/core/api/modrinth_catalog_service.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/support/fake_maker_service.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

using Json = nlohmann::json;
using testing::FakeMakerService;

// A TLS fake of the API under "/v2", trusted through the test CA.
class ModrinthApiTest : public ::testing::Test {
protected:
    ModrinthApiTest()
        : certificates(testing::make_test_certificates(home.root() / "certs")),
          service(certificates) {
        // Both endpoint fields must be set before the next step, because the client and the API
        // are built from endpoints there.
        endpoints.modrinth_api = service.url("/v2");
        endpoints.ca_file = certificates.ca_file;
        api = std::make_shared<ModrinthAPI>(net::make_client(endpoints), endpoints);
    }

    // Needs at least one recorded request, since back() on an empty list is undefined.
    std::string last_target() const { return service.targets().back(); }

    // Declaration order matters: members are built top to bottom, the certificates are written
    // under home, and the service starts from the certificates.
    testing::TempHome home;
    testing::TestCertificates certificates;
    FakeMakerService service;
    net::Endpoints endpoints;
    std::shared_ptr<ModrinthAPI> api;
};

TEST_F(ModrinthApiTest, RequestsUseTheFixedPathsAndParameters) {
    // Answers are keyed by path without the query string, so this one serves every search below
    // whatever its parameters.
    service.answer("/v2/search", R"({"hits": [], "total_hits": 0})");
    service.answer("/v2/project/AANobbMI", R"({"id": "AANobbMI", "slug": "sodium"})");
    service.answer("/v2/project/AANobbMI/version", "[]");
    service.answer("/v2/project/AANobbMI/version/mc1.20", R"({"id": "mc1.20"})");
    service.answer("/v2/version/IZskON6d", R"({"id": "IZskON6d"})");

    // The modpack search adds its own facet, [["project_type:modpack"]] once decoded. The numbers
    // are offset, then limit.
    api->search_modpacks("sky block", 40, 20);
    EXPECT_EQ(last_target(),
              "/v2/search?query=sky%20block&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D"
              "&index=relevance&offset=40&limit=20");
    // An empty facets string leaves the parameter out, while an empty query is still sent as
    // "query=".
    api->search_mods("", "", 0, 10);
    EXPECT_EQ(last_target(), "/v2/search?query=&index=relevance&offset=0&limit=10");
    // Offset and limit fall back to 0 and 20 when omitted.
    api->search_mods("lith", R"([["project_type:mod"]])");
    EXPECT_EQ(last_target(),
              "/v2/search?query=lith&index=relevance&offset=0&limit=20"
              "&facets=%5B%5B%22project_type%3Amod%22%5D%5D");

    EXPECT_EQ(api->get_mod("AANobbMI")["slug"], "sodium");
    EXPECT_EQ(api->get_modpack("AANobbMI")["id"], "AANobbMI");
    EXPECT_TRUE(api->get_versions("AANobbMI").is_array());
    api->get_mod_versions("AANobbMI");
    EXPECT_EQ(last_target(), "/v2/project/AANobbMI/version");
    // Filters travel as JSON arrays, percent-encoded: ["1.20.1"] becomes %5B%221.20.1%22%5D.
    // Without filters, as above, the target has no query string at all.
    api->get_mod_versions("AANobbMI", {"1.20.1"}, {"fabric"});
    EXPECT_EQ(last_target(),
              "/v2/project/AANobbMI/version?game_versions=%5B%221.20.1%22%5D"
              "&loaders=%5B%22fabric%22%5D");
    EXPECT_EQ(api->get_version("AANobbMI", "mc1.20")["id"], "mc1.20");
    EXPECT_EQ(api->get_version_by_id("IZskON6d")["id"], "IZskON6d");
}

TEST_F(ModrinthApiTest, EachIdentifierFillsExactlyOnePathSegment) {
    struct Case {
        std::string id;
        std::string target;
    };
    // A raw slash would add a segment, "?" or "#" would end the path, and a segment of just "." or
    // ".." could be resolved away as a relative step, so its dots are encoded. Dots inside a
    // longer id such as "a..b" stay as they are.
    for (const Case& c : std::vector<Case>{{"a/b", "/v2/version/a%2Fb"},
                                           {"..", "/v2/version/%2E%2E"},
                                           {".", "/v2/version/%2E"},
                                           {"x?y#z", "/v2/version/x%3Fy%23z"},
                                           {"a..b", "/v2/version/a..b"}}) {
        // No answer is set for these paths, so the call fails with a status error, but the target
        // is recorded all the same.
        EXPECT_THROW(api->get_version_by_id(c.id), net::HttpStatusError) << c.id;
        EXPECT_EQ(last_target(), c.target) << c.id;
    }
}

TEST_F(ModrinthApiTest, FailuresReachTheCallerUnchangedWithoutRetry) {
    service.script("/v2/project/missing", {{404, R"({"error": "not_found"})"}});
    // A try block is used instead of EXPECT_THROW so that the status carried by the exception can
    // be checked.
    try {
        api->get_mod("missing");
        FAIL() << "no error";
    } catch (const net::HttpStatusError& error) {
        EXPECT_EQ(error.status(), 404);
    }
    EXPECT_EQ(service.hits("/v2/project/missing"), 1);

    // A 200 reply whose body is not JSON surfaces as NetworkError, and is not requested again
    // either.
    service.script("/v2/project/broken", {{200, "<html>"}});
    EXPECT_THROW(api->get_mod("broken"), net::NetworkError);
    EXPECT_EQ(service.hits("/v2/project/broken"), 1);

    ModrinthCatalogService catalog(api);
    service.script("/v2/search", {{503, "{}"}});
    EXPECT_THROW(catalog.search_mods("x"), net::HttpStatusError);

    // A reply nested far deeper than any real one is refused, never built or copied.
    const std::size_t depth = 200000;
    // The brackets balance, so the body is valid JSON and the refusal comes from its depth, not
    // from a syntax error.
    service.script("/v2/search", {{200, R"({"hits": [)" + std::string(depth, '[') +
                                            std::string(depth, ']') + "]}"}});
    EXPECT_THROW(catalog.search_mods("x"), net::NetworkError);
}

TEST_F(ModrinthApiTest, CatalogPagesCopyTheHitsAndFallBackToTheirCount) {
    ModrinthCatalogService catalog(api);
    // The total is what the reply reports, 41, not the two hits on this page, and the hits keep
    // the order of the reply.
    service.answer("/v2/search", R"({"hits": [{"slug": "b"}, {"slug": "a"}], "total_hits": 41})");
    CatalogPage page = catalog.search_mods("x", R"([["project_type:mod"]])");
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0]["slug"], "b");
    EXPECT_EQ(page.total_results, 41);

    struct Case {
        const char* answer;
        std::size_t items;
        std::int64_t total;
    };
    const char* five = R"([{"a":1},{"a":2},{"a":3},{"a":4},{"a":5}])";
    // Replies that are not objects give an empty page, and 7.9 is cut to 7. 1e19 lies above the
    // int64 range, where a plain cast from double is undefined, and 18446744073709551615 would
    // wrap to -1, so the limit has to be applied before converting.
    for (const Case& c : std::vector<Case>{
             {"null", 0, 0},
             {"{}", 0, 0},
             {"[]", 0, 0},
             {R"({"total_hits": 7})", 0, 7},
             {R"({"total_hits": 7.9})", 0, 7},
             // Counts no page can reach are held at the ceiling; negative ones are none.
             {R"({"total_hits": 1e19})", 0, CatalogPage::MAX_TOTAL_RESULTS},
             {R"({"total_hits": 18446744073709551615})", 0, CatalogPage::MAX_TOTAL_RESULTS},
             {R"({"total_hits": 9223372036854775807})", 0, CatalogPage::MAX_TOTAL_RESULTS},
             {R"({"total_hits": -3})", 0, 0},
             {R"({"total_hits": -1e300})", 0, 0},
         }) {
        CatalogPage p = ModrinthCatalogService::to_page(Json::parse(c.answer));
        EXPECT_EQ(p.items.size(), c.items) << c.answer;
        EXPECT_EQ(p.total_results, c.total) << c.answer;
    }
    // A total that is missing, or 0 despite five hits, is replaced by the number of hits.
    for (std::string answer : {std::string(R"({"hits": )") + five + "}",
                               std::string(R"({"total_hits": 0, "hits": )") + five + "}"}) {
        service.answer("/v2/search", answer);
        EXPECT_EQ(catalog.search_modpacks().total_results, 5) << answer;
    }
}

TEST(CatalogStateTest, PagingFollowsTheTable) {
    CatalogState state(20);
    // Before anything is loaded there is still one page, so the count never shows as zero.
    EXPECT_EQ(state.total_pages(), 1);
    EXPECT_FALSE(state.show_pagination());

    // begin trims the query, raises a negative offset to 0, marks the state as loading and hands
    // out a token, 1 for the first request.
    std::uint64_t first = state.begin("  sky  ", -20);
    EXPECT_EQ(state.query(), "sky");
    EXPECT_EQ(state.offset(), 0);
    EXPECT_TRUE(state.loading());
    EXPECT_EQ(first, 1u);

    CatalogPage page;
    page.items.assign(5, Json::object());
    // A total of 3 is below the 5 items delivered, so apply raises it to 5.
    page.total_results = 3;
    state.apply(page);
    EXPECT_EQ(state.total_results(), 5);
    EXPECT_EQ(state.current_page_size(), 5);
    EXPECT_FALSE(state.loading());

    page.items.assign(20, Json::object());
    // 41 results at 20 per page need three pages, the last holding one item.
    page.total_results = 41;
    state.apply(page);
    EXPECT_EQ(state.total_pages(), 3);
    EXPECT_TRUE(state.has_next());
    EXPECT_FALSE(state.has_previous());
    EXPECT_EQ(state.next_offset(), 20);
    EXPECT_TRUE(state.show_pagination());

    state.begin(state.query(), 40);  // a page change keeps the known total
    EXPECT_EQ(state.total_results(), 41);
    EXPECT_EQ(state.current_page_size(), 0);
    EXPECT_EQ(state.previous_offset(), 20);
    EXPECT_EQ(state.current_page(), 3);

    // A missing query becomes an empty one. Offset 60 would be page 60 / 20 + 1 = 4, but the page
    // number is capped at the three pages that 41 results fill.
    state.begin(std::nullopt, 60);
    EXPECT_EQ(state.query(), "");
    EXPECT_EQ(state.current_page(), 3);  // offset 60 with total 41

    state.begin("new", 0);  // a new search clears it
    EXPECT_EQ(state.total_results(), 0);

    struct Case {
        std::int64_t total;
        bool pagination;
        std::int64_t pages;
    };
    // Pages are rounded up: 20 results fill exactly one page and need no pagination, 21 need two.
    // For INT64_MAX, adding 19 before dividing would overflow; dividing first and adding one for
    // the remainder of 7 does not.
    for (const Case& c : std::vector<Case>{{0, false, 1},
                                           {20, false, 1},
                                           {21, true, 2},
                                           {41, true, 3},
                                           {INT64_MAX, true, INT64_MAX / 20 + 1}}) {
        CatalogState s(20);
        s.begin("", 0);
        CatalogPage p;
        p.total_results = c.total;
        s.apply(p);
        EXPECT_EQ(s.show_pagination(), c.pagination) << c.total;
        EXPECT_EQ(s.total_pages(), c.pages) << c.total;
    }

    // The begin("new", 0) above left the state loading; fail ends that without a page ever being
    // applied.
    state.fail(true);
    EXPECT_FALSE(state.loading());
    EXPECT_EQ(state.total_results(), 0);
    EXPECT_FALSE(state.show_pagination());
}

// A view's use of the state: each answer comes back with the token its request got.
TEST_F(ModrinthApiTest, OnlyTheAnswerToTheLatestSearchIsShown) {
    ModrinthCatalogService catalog(api);
    CatalogState state(20);
    std::vector<std::string> shown;
    // The token is checked before anything is touched, so an outdated answer changes neither the
    // state nor the shown list. at(0) throws on an empty page, so each page delivered here needs a
    // hit.
    auto deliver = [&](std::uint64_t token, const CatalogPage& page) {
        if (!state.is_current(token)) return;
        state.apply(page);
        shown.push_back(page.items.at(0)["slug"]);
    };

    service.answer("/v2/search", R"({"hits": [{"slug": "first"}], "total_hits": 1})");
    std::uint64_t first = state.begin("fir", 0);
    // Requests run one after the other here; keeping both pages lets the test deliver them in the
    // reverse order, as if the first reply had been slow.
    CatalogPage first_page = catalog.search_mods(state.query(), "", state.offset(), state.limit());
    service.answer("/v2/search", R"({"hits": [{"slug": "second"}], "total_hits": 1})");
    std::uint64_t second = state.begin("second", 0);
    CatalogPage second_page = catalog.search_mods(state.query(), "", state.offset(), state.limit());

    deliver(second, second_page);
    deliver(first, first_page);  // arrives last, yet is older
    EXPECT_EQ(shown, std::vector<std::string>{"second"});
    EXPECT_EQ(state.current_page_size(), 1);

    std::uint64_t third = state.begin("third", 0);
    // cancel ends loading and also makes the outstanding token stale, so a page delivered under it
    // is dropped. Any page would do here, hence the reuse of first_page.
    state.cancel();
    deliver(third, first_page);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(state.loading());

    state.clear();
    EXPECT_EQ(state.query(), "");
    EXPECT_EQ(state.total_results(), 0);
}

}  // namespace
}  // namespace zv
