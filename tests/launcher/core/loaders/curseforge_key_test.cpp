#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "launcher/domain/version.h"
#include "launcher/models/explained_error.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/support/fake_curseforge.h"
#include "tests/support/log_capture.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::entry;
using testing::FakeCurseForge;
using Place = FakeCurseForge::Place;

// A plain-game pack world whose CurseForge is the fake, with or without the build's key.
struct KeyWorld {
    explicit KeyWorld(bool with_key) {
        endpoints = world.endpoints;
        curseforge.aim(endpoints, with_key);
        strategy = std::make_shared<CurseForgeLoader>(world.services, world.http, endpoints);
    }
    fs::path pack(const json& files) {
        json manifest = testing::fabric_manifest(files);
        manifest["minecraft"].erase("modLoaders");
        const fs::path zip = world.home.root() / "packs" / "pack.zip";
        fs::create_directories(zip.parent_path());
        testing::write_raw_zip(zip, {{"manifest.json", manifest.dump()}});
        return zip;
    }
    // The explanation the player reads, or "" when the install went through.
    std::string install(const std::string& name, const fs::path& zip) {
        try {
            strategy->install(world.build(name, zip, "zip"));
        } catch (const ExplainedError& e) {
            return e.explanation();
        }
        return "";
    }

    testing::LogCapture log;
    testing::CurseForgeWorld world;
    FakeCurseForge curseforge{world.certificates, "test-key-$2a$10$not.a.real.key"};
    net::Endpoints endpoints;
    std::shared_ptr<CurseForgeLoader> strategy;
};

TEST(CurseForgeApiKey, APackIsLookedUpInBatchesAndOnlyCurseForgesHostsGetTheKey) {
    KeyWorld key(true);
    json files = json::array();
    for (int i = 1; i <= 300; ++i) {
        // One file the batch answers leave out, one that redirects to a mirror on another host,
        // one without a download address in its description.
        const Place place = i == 2 ? Place::elsewhere : i == 3 ? Place::none : Place::file_host;
        key.curseforge.add(1000 + i, 5000 + i, fmt::format("mod-{}.jar", i),
                           fmt::format("bytes of mod {}", i), place);
        files.push_back(entry(1000 + i, 5000 + i));
    }
    key.curseforge.leave_out_of_batches(5001);
    EXPECT_EQ(key.install("Keyed", key.pack(files)), "");

    const auto mods = testing::file_tree(key.world.game("Keyed") / "mods");
    EXPECT_EQ(mods.size(), 300u);
    EXPECT_EQ(mods.at("mod-2.jar"), "bytes of mod 2");

    EXPECT_EQ(key.curseforge.requests("/core/v1/mods/files").size(), 1u);
    const auto alone = key.curseforge.requests("/core/v1/mods/1001/files/5001");
    EXPECT_EQ(alone.size(), 1u) << "the file the answers lack is asked for alone";
    EXPECT_EQ(key.curseforge.requests("/core/").size(),
              key.curseforge.requests("/core/v1/mods/files").size() + 1);
    EXPECT_EQ(key.curseforge.requests("/site/api/v1/mods/1003/files/5003/download").size(), 1u);
    EXPECT_EQ(key.curseforge.requests("/site/").size(), 1u) << "no lookup goes to the site";
    EXPECT_EQ(key.curseforge.requests("/files/").size(), 299u);

    for (const auto& seen : key.curseforge.requests()) {
        if (seen.path.starts_with("/mirror/")) {
            EXPECT_EQ(seen.host, "localhost");
            EXPECT_EQ(seen.key, "") << "a redirect to another host goes without the key";
        } else {
            EXPECT_EQ(seen.host, "127.0.0.1") << seen.path;
            EXPECT_EQ(seen.key, key.curseforge.key()) << seen.path;
        }
    }
    EXPECT_EQ(key.curseforge.requests("/mirror/").size(), 1u);
    EXPECT_EQ(testing::count_of(key.log.text(), key.curseforge.key()), 0u);
    EXPECT_EQ(testing::count_of(key.log.text(), "not.a.real"), 0u);
}

// Without a key the site's road is taken; its download path ends on the file host, which
// refuses a download without a key. The player is told once, with the status, and why.
TEST(CurseForgeApiKey, WithoutAKeyTheFileHostsRefusalIsToldOnceWithItsReason) {
    KeyWorld bare(false);
    json files = json::array();
    for (int i = 1; i <= 7; ++i) {
        bare.curseforge.add(10 + i, 20 + i, fmt::format("m{}.jar", i), "bytes");
        files.push_back(entry(10 + i, 20 + i));
    }
    const std::string shown = bare.install("Bare", bare.pack(files));
    EXPECT_EQ(shown,
              "CurseForge at " + bare.curseforge.url("") +
                  " refused to hand out the pack's files (status 401). This build of the "
                  "launcher has no CurseForge API key, and CurseForge asks for one to hand out "
                  "its files");
    EXPECT_EQ(bare.curseforge.requests("/core/").size(), 0u);
    EXPECT_EQ(bare.curseforge.requests("/site/api/v1/mods/11/files/21").size(), 1u + 1u)
        << "one lookup and one download: a refusal is an answer";
    for (const auto& seen : bare.curseforge.requests()) EXPECT_EQ(seen.key, "") << seen.path;
    EXPECT_FALSE(fs::exists(bare.world.game("Bare") / "mods"));

    // A key in the endpoints file makes the same pack import.
    KeyWorld keyed(true);
    for (int i = 1; i <= 7; ++i)
        keyed.curseforge.add(10 + i, 20 + i, fmt::format("m{}.jar", i), "b");
    EXPECT_EQ(keyed.install("Keyed", keyed.pack(files)), "");
}

// A refused batch is not asked again file by file: the refusal is told once.
TEST(CurseForgeApiKey, ARefusedKeyIsToldOnceAndNotTriedFileByFile) {
    KeyWorld key(true);
    key.endpoints.curseforge_api_key = "a revoked key";
    key.strategy =
        std::make_shared<CurseForgeLoader>(key.world.services, key.world.http, key.endpoints);
    json files = json::array();
    for (int i = 1; i <= 5; ++i) {
        key.curseforge.add(i, 100 + i, fmt::format("m{}.jar", i), "bytes");
        files.push_back(entry(i, 100 + i));
    }
    EXPECT_EQ(key.install("Revoked", key.pack(files)),
              "The CurseForge service at " + key.curseforge.url("") +
                  " refused to look up the pack's files (status 403)");
    EXPECT_EQ(key.curseforge.requests("/core/").size(), 1u);
}

// A key that would break the request's headers open is not used: nothing carries it.
TEST(CurseForgeApiKey, AKeyHoldingALineBreakIsRefusedAndNeverSent) {
    for (const std::string broken :
         {"half\r\nX-Injected: yes", "half\nX-Injected: yes", "half\rX-Injected: yes"}) {
        KeyWorld key(true);
        key.endpoints.curseforge_api_key = broken;
        key.strategy =
            std::make_shared<CurseForgeLoader>(key.world.services, key.world.http, key.endpoints);
        EXPECT_FALSE(key.strategy->has_api_key());
        key.curseforge.add(11, 21, "m.jar", "bytes");
        key.install("Broken Key", key.pack(json::array({entry(11, 21)})));
        ASSERT_FALSE(key.curseforge.requests().empty());
        EXPECT_EQ(key.curseforge.requests("/core/").size(), 0u) << "the keyless road is taken";
        for (const auto& seen : key.curseforge.requests()) EXPECT_EQ(seen.key, "") << seen.path;
        EXPECT_EQ(testing::count_of(key.log.text(), "X-Injected"), 0u);
        EXPECT_EQ(testing::count_of(key.log.text(), "half"), 0u);
    }
}

// A lookup's answer is read only as far as its request can need: one far larger is no
// description, and the file is told as one whose answer could not be read.
TEST(CurseForgeApiKey, ALookupAnswerIsReadOnlyAsFarAsItsRequestNeeds) {
    for (bool with_key : {false, true}) {
        KeyWorld world(with_key);
        json files = json::array();
        for (int i = 1; i <= 3; ++i) {
            world.curseforge.add(10 + i, 20 + i, fmt::format("m{}.jar", i), "bytes");
            files.push_back(entry(10 + i, 20 + i));
        }
        world.curseforge.require_key_for_files(false);
        world.curseforge.pad_description(22, std::size_t{8} << 20);
        EXPECT_EQ(world.install("Padded", world.pack(files)),
                  "The file 22 of project 12 could not be looked up on CurseForge. " +
                      world.curseforge.url("") + " sent an answer that could not be read")
            << with_key;
        if (with_key) {
            EXPECT_EQ(world.curseforge.requests("/core/v1/mods/files").size(), 1u);
            EXPECT_EQ(world.curseforge.requests("/core/v1/mods/12/files/22").size(), 1u)
                << "the batch too large to read, each file is asked alone";
        }
        // Without the padding the same pack's description is read whole.
        world.curseforge.pad_description(22, 0);
        EXPECT_EQ(world.install("Padded", world.pack(files)), "") << with_key;
    }
}

}  // namespace
}  // namespace zv
