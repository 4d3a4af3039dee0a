/*
 * Checks how loosely shaped pack JSON is turned into an id, a description and a stub version, how
 * a list of builds is split by whether they belong to this catalog, and how pending pack ids are
 * kept. The catalog functions are static and work on JSON or builds passed in, so those tests
 * share nothing. Pending ids live in the AppContext handed to each call.
 */
#include "launcher/core/api/didezuvivo_catalog_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/app_context.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/domain/version.h"

namespace zv {
namespace {

using Json = nlohmann::ordered_json;
using Catalog = DidezUvivoCatalogService;

// The key comes back as version_id and is separate from the "id" inside data: the build keyed
// "sky" carries pack id "sky-1". LocalBuilds relies on the two differing.
std::shared_ptr<Version> build(const char* key, Json data) {
    return Version::create(key, std::move(data));
}

TEST(DidezUvivoCatalog, PackIdsOfTheCatalogRule) {
    // Values are trimmed, and blank or non-string ones fall through to the next candidate.
    // client.id beats slug, a blank slug gives way to name, and client.ver_id comes after both.
    // client.name is never taken as an id, and a client that is an array is ignored.
    const std::pair<Json, std::string> cases[] = {
        {{{"slug", "s"}, {"client", {{"id", " c "}, {"ver_id", "v"}}}}, "c"},
        {{{"slug", "  "}, {"name", " n "}, {"client", {{"ver_id", "v"}}}}, "n"},
        {{{"client", {{"name", "cn"}, {"ver_id", " v-1 "}}}}, "v-1"},
        {{{"client", {{"ver_id", 7}}}}, ""},
        {{{"client", Json::array({"id"})}, {"slug", "s"}}, "s"},
    };
    for (const auto& [pack, expected] : cases)
        EXPECT_EQ(Catalog::pack_id(pack), expected) << pack.dump();
    // A pack known only by client.ver_id: the screens show it, the client rule does not.
    Json only_ver_id = {{"client", {{"ver_id", "v"}}}};
    EXPECT_EQ(Catalog::pack_id(only_ver_id), "v");
    EXPECT_EQ(DidezUvivoAPI::pack_id(only_ver_id), "");
}

TEST(DidezUvivoCatalog, Descriptions) {
    // Top-level fields are tried before those under client, and a blank or a number counts as
    // absent. In the fourth case "cd" wins although short_description is written first, so the
    // order comes from the rule and not from the JSON.
    const std::pair<Json, std::string> cases[] = {
        {{{"description", " d "}, {"summary", "s"}}, "d"},
        {{{"description", ""}, {"summary", " "}, {"short_description", "sd"}}, "sd"},
        {{{"description", 5}, {"client", {{"summary", " cs "}}}}, "cs"},
        {{{"client", {{"short_description", "x"}, {"description", "cd"}}}}, "cd"},
        {Json::object(), ""},
    };
    for (const auto& [pack, expected] : cases)
        EXPECT_EQ(Catalog::pack_description(pack), expected) << pack.dump();
}

TEST(DidezUvivoCatalog, StubStandsForAPackNotInstalled) {
    // The blank title is skipped, then client.name wins over the top-level name. The empty image
    // likewise gives way to client.image.
    Json pack = Json::parse(R"({"title": "  ", "name": "Sky", "image": "",
        "summary": "Islands", "client": {"name": " Sky Block ", "image": "sky.png"}})");
    auto stub = Catalog::build_stub(pack, "sky-1");
    // The hyphen becomes an underscore in version_id only; id, version and remote_pack_id below
    // keep "sky-1", the form the catalog knows.
    EXPECT_EQ(stub->version_id(), "sky_1");
    EXPECT_EQ(stub->to_dict(), Json::parse(R"({
        "id": "sky-1", "name": "Sky Block", "version": "sky-1", "loader": null,
        "client": "DidezUvivo", "path": null, "loader_version": null, "force_update": false,
        "options": {"gpuMode": "dgpu"}, "image": "sky.png", "is_remote": true,
        "remote_pack_id": "sky-1", "description": "Islands"})"));
    EXPECT_TRUE(stub->is_didezuvivo());
    EXPECT_FALSE(stub->has_persistence());

    auto titled = Catalog::build_stub({{"title", " Title "}, {"image", "own.png"}}, "p");
    EXPECT_EQ(titled->name(), "Title");
    EXPECT_EQ(titled->image(), "own.png");
    // With no title or name, the pack id serves as the name. A missing image is nullopt, not an
    // empty string.
    auto bare = Catalog::build_stub(Json::object(), "bare-id");
    EXPECT_EQ(bare->name(), "bare-id");
    EXPECT_EQ(bare->image(), std::nullopt);
}

TEST(DidezUvivoCatalog, LocalBuilds) {
    // The client text decides membership, ignoring case and allowing more text after it, so
    // "DIDEZUVIVO pack" belongs. "modrinth" reuses the id "sky-1" but does not belong.
    const Catalog::Builds builds = {
        build("vanilla", {{"client", "minecraft"}}),
        build("sky", {{"id", "sky-1"}, {"client", "DidezUvivo"}}),
        build("pinned",
              {{"id", "pin"}, {"client", "didezuvivo"}, {"options", {{"homePinned", true}}}}),
        build("other", {{"id", "Sky-1"}, {"client", "DIDEZUVIVO pack"}}),
        build("modrinth", {{"id", "sky-1"}, {"client", "modrinth"}}),
    };
    auto keys = [](const Catalog::Builds& list) {
        std::vector<std::string> out;
        for (const auto& v : list) out.push_back(v->version_id());
        return out;
    };
    EXPECT_EQ(keys(Catalog::filter_local_versions(builds, true)),
              (std::vector<std::string>{"vanilla", "sky", "pinned", "other", "modrinth"}));
    // With false, catalog builds are dropped unless homePinned is set: "sky" and "other" go,
    // "pinned" stays.
    EXPECT_EQ(keys(Catalog::filter_local_versions(builds, false)),
              (std::vector<std::string>{"vanilla", "pinned", "modrinth"}));
    EXPECT_EQ(Catalog::local_pack_ids(builds), (std::set<std::string>{"sky-1", "pin", "Sky-1"}));
    // Lookup goes by pack id with exact case, so "sky-1" and "Sky-1" are different builds. The
    // version key "sky" finds nothing.
    EXPECT_EQ(Catalog::find_local(builds, "sky-1"), builds[1]);
    EXPECT_EQ(Catalog::find_local(builds, "Sky-1"), builds[3]);
    EXPECT_EQ(Catalog::find_local(builds, "vanilla"), nullptr);
    EXPECT_EQ(Catalog::find_local(builds, "sky"), nullptr);
}

TEST(DidezUvivoCatalog, PendingPackIdsLiveOnTheApplication) {
    AppContext app;
    EXPECT_TRUE(pending_pack_ids(app).empty());
    mark_pending(app, " pack ");
    mark_pending(app, "");
    mark_pending(app, "   ");
    mark_pending(app, "other");
    EXPECT_EQ(app.pending_didezuvivo_pack_ids, (std::set<std::string>{"pack", "other"}));
    // Comparing addresses proves the accessor returns the field itself and not a copy, so changes
    // through either are seen by both.
    EXPECT_EQ(&pending_pack_ids(app), &app.pending_didezuvivo_pack_ids);
    // Ids are trimmed here as in mark_pending, so "pack  " removes "pack". Unknown and empty ids
    // change nothing.
    unmark_pending(app, "pack  ");
    unmark_pending(app, "never");
    unmark_pending(app, "");
    EXPECT_EQ(pending_pack_ids(app), (std::set<std::string>{"other"}));
}

}  // namespace
}  // namespace zv
