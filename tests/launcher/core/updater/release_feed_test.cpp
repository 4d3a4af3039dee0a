/*
 * Feeds hand-built release lists to pick_update and checks which release is offered, with which
 * record and which warnings. The later tests take the steps one by one: choosing an asset for a
 * platform, reading its digest, and forming the local file name. The helpers build entries that
 * are valid by default, so a test states only what it changes. No network is involved.
 */
#include "launcher/core/updater/release_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zv {
namespace {

using nlohmann::json;

// The digest value that asset() gives by default, 64 hexadecimal characters as SHA-256 needs.
const std::string SHA = std::string(64, 'a');

// The spaces around the address are deliberate: the record is expected to hold it trimmed.
json asset(const std::string& name, std::string digest = "sha256:" + std::string(64, 'a')) {
    return {{"name", name},
            {"browser_download_url", " https://files.example/" + name + " "},
            {"digest", digest}};
}

// Name and body are derived from the tag, so an expected text such as `notes v4.4.0` tells which
// entry it came from.
json release(const std::string& tag, json assets, bool prerelease = false) {
    return {{"tag_name", tag},          {"name", "Release " + tag}, {"body", "notes " + tag},
            {"prerelease", prerelease}, {"draft", false},           {"assets", std::move(assets)}};
}

struct Picked {
    std::optional<UpdateRecord> record;
    std::vector<std::string> warnings;
};

// Runs the choice as launcher 4.3.0 and collects each warning, so tests can compare the full list
// and notice an unexpected one.
Picked pick(const json& feed, std::string platform = "linux", bool appimage = true,
            bool beta = false) {
    Picked out;
    ReleaseFilter filter{"4.3.0", beta, std::move(platform), appimage};
    out.record =
        pick_update(feed, filter, [&](const std::string& line) { out.warnings.push_back(line); });
    return out;
}

TEST(ReleaseFeedTest, OffersTheNewestAllowedReleaseWithItsRecord) {
    // Only one entry is both allowed and newer. The string is skipped, the beta needs the beta
    // channel, the draft is ignored despite its high version, and 4.3.0 equals the running
    // version. The last entry has neither tag nor name and causes the single warning; the others
    // are passed over silently.
    json feed = json::array({
        "not a release",
        release("v4.4.0", json::array({asset("ZaruvAvivediz-x86_64.AppImage")})),
        release("4.5.0-beta.1", json::array({asset("ZaruvAvivediz-x86_64.AppImage")}), true),
        {{"tag_name", "9.0.0"},
         {"draft", true},
         {"assets", json::array({asset("ZaruvAvivediz.AppImage")})}},
        release("4.3.0", json::array({asset("ZaruvAvivediz.AppImage")})),
        {{"tag_name", ""}, {"name", ""}},
    });
    Picked stable = pick(feed);
    ASSERT_TRUE(stable.record);
    // The leading `v` of the tag is gone in the version, while the changelog is the body text as
    // it was.
    EXPECT_EQ(stable.record->version, "4.4.0");
    EXPECT_EQ(stable.record->channel, "stable");
    EXPECT_EQ(stable.record->changelog, "notes v4.4.0");
    EXPECT_EQ(stable.record->download_url, "https://files.example/ZaruvAvivediz-x86_64.AppImage");
    EXPECT_EQ(stable.record->download_urls, std::vector<std::string>{stable.record->download_url});
    EXPECT_EQ(stable.record->download_hash, SHA);
    EXPECT_EQ(stable.record->download_hash_algorithm, "sha256");
    EXPECT_EQ(stable.warnings,
              std::vector<std::string>{"GitHub release payload did not provide a tag name"});

    // The same feed with betas allowed: 4.5.0-beta.1 is ahead of 4.4.0 because its numbers are
    // higher, pre-release or not.
    Picked beta = pick(feed, "linux", true, true);
    ASSERT_TRUE(beta.record);
    EXPECT_EQ(beta.record->version, "4.5.0-beta.1");
    EXPECT_EQ(beta.record->channel, "beta");

    // Equal versions: the first listed stays; the name stands in for a missing tag.
    json twins =
        json::array({release("4.4.0", json::array({asset("ZaruvAvivediz-x86_64.AppImage")})),
                     release("v4.4.0", json::array({asset("ZaruvAvivediz.AppImage")}))});
    // With no body and a null tag, the name `4.4.0` supplies both the version and the changelog.
    // It equals the second entry's `v4.4.0`, so the asset name is what shows which entry was kept.
    twins[0]["body"] = "";
    twins[0]["tag_name"] = nullptr;
    twins[0]["name"] = "4.4.0";
    Picked first = pick(twins);
    ASSERT_TRUE(first.record);
    EXPECT_EQ(first.record->download_file_name, "ZaruvAvivediz-x86_64.AppImage");
    EXPECT_EQ(first.record->changelog, "4.4.0");
}

TEST(ReleaseFeedTest, AssetChoiceFollowsThePlatformRules) {
    struct Case {
        const char* name;
        json assets;
        std::string platform;
        bool appimage;
        // Empty means that no asset may be chosen, which is a normal outcome and not an error.
        std::optional<std::string> chosen;
    };
    // An exact name beats list order, and case is ignored. Without it another .exe will do on
    // Windows, except an installer. A plain Linux build has no such fallback: it must not take an
    // AppImage, since that is a different kind of file.
    const std::vector<Case> cases = {
        {"name wins over an earlier installer, case ignored",
         json::array({asset("ZaruvAvivediz-Installer.exe"), asset("zaruvavivediz.EXE")}), "windows",
         false, "zaruvavivediz.EXE"},
        {"installer only", json::array({asset("ZaruvAvivediz-Installer.exe")}), "windows", false,
         std::nullopt},
        {"any other exe", json::array({asset("notes.txt"), asset("Portable.exe")}), "windows",
         false, "Portable.exe"},
        {"x86_64 AppImage first",
         json::array({asset("ZaruvAvivediz.AppImage"), asset("ZaruvAvivediz-x86_64.AppImage")}),
         "linux", true, "ZaruvAvivediz-x86_64.AppImage"},
        {"any AppImage", json::array({asset("Other.appimage")}), "linux", true, "Other.appimage"},
        {"plain Linux build takes only its name", json::array({asset("ZaruvAvivediz.AppImage")}),
         "linux", false, std::nullopt},
        {"plain Linux build", json::array({asset("ZaruvAvivediz")}), "linux", false,
         "ZaruvAvivediz"},
        {"disk image", json::array({asset("Launcher.dmg")}), "macos", false, "Launcher.dmg"},
        {"unknown system", json::array({asset("ZaruvAvivediz")}), "unknown", false, std::nullopt},
        {"no address",
         json::array({{{"name", "ZaruvAvivediz.exe"}, {"browser_download_url", "  "}}}), "windows",
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        const json holder = {{"assets", c.assets}};
        // The result is null when nothing fits, so the name is read only after that check.
        const json* found = choose_release_asset(holder, c.platform, c.appimage);
        EXPECT_EQ(
            found ? std::optional<std::string>((*found)["name"].get<std::string>()) : std::nullopt,
            c.chosen)
            << c.name;
    }
    // 4.4.0 is newer than 4.3.0, but its only asset is an installer. The release is dropped with a
    // warning instead of being offered without a download.
    Picked none =
        pick(json::array({release("4.4.0", json::array({asset("ZaruvAvivediz-Installer.exe")}))}),
             "windows");
    EXPECT_FALSE(none.record);
    EXPECT_EQ(none.warnings, std::vector<std::string>{
                                 "GitHub release 4.4.0 does not provide a windows launcher asset"});
}

// Downloaded code runs only after its digest was checked, so a release without one is not
// offered at all.
TEST(ReleaseFeedTest, DigestsAreNormalisedAndAReleaseWithoutOneIsSkipped) {
    auto digest_of = [](const std::string& text) {
        return parse_asset_digest(json{{"digest", text}});
    };
    // Spaces around both parts are dropped and both are lowered, so later comparisons can use
    // plain string equality.
    auto upper = digest_of(" SHA256 : " + std::string(64, 'A') + " ");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->algorithm_name, "sha256");
    EXPECT_EQ(upper->value, SHA);
    EXPECT_TRUE(digest_of("sha512:" + std::string(128, 'b')));
    // In order: no algorithm, an algorithm that is not accepted, no value, no algorithm name, a
    // value that is too short, and again a refused algorithm. The md5 and sha1 values have the
    // right length for their kind, so it is the algorithm that rules them out.
    for (const std::string& bad :
         std::vector<std::string>{SHA, "md5:" + std::string(32, 'a'), "sha256:", ":abc",
                                  "sha256:abc", "sha1:" + std::string(40, 'a')}) {
        EXPECT_FALSE(digest_of(bad)) << bad;
    }
    // The asset name is the preferred one for this platform, so the skip can only come from the
    // digest, which has no colon and no value.
    Picked skipped = pick(json::array(
        {release("4.4.0", json::array({asset("ZaruvAvivediz-x86_64.AppImage", "sha256")}))}));
    EXPECT_FALSE(skipped.record);
    EXPECT_EQ(
        skipped.warnings,
        std::vector<std::string>{
            "GitHub release 4.4.0 provides no verifiable digest for its linux launcher asset"});
}

TEST(ReleaseFeedTest, DownloadFileNamesAreSafeAndCarryTheVersion) {
    struct Case {
        std::string asset;
        std::string version;
        std::string platform;
        bool appimage;
        std::string file;
    };
    // The version goes between the name and its extension, and a missing extension is supplied
    // from the platform and build kind. In the fifth row spaces and slashes become hyphens, so
    // `..` remains as plain text within one file name and cannot lead to another folder. Blank
    // name and empty version each become `latest`.
    const Case cases[] = {
        {"ZaruvAvivediz.exe", "4.4.0", "windows", false, "ZaruvAvivediz-4.4.0.exe"},
        {"ZaruvAvivediz", "4.4.0", "windows", false, "ZaruvAvivediz-4.4.0.exe"},
        {"ZaruvAvivediz", "4.4.0", "linux", true, "ZaruvAvivediz-4.4.0.AppImage"},
        {"ZaruvAvivediz", "4.4.0", "linux", false, "ZaruvAvivediz-4.4.0"},
        {"Zaruv Avivediz/../x.dmg", "4.4.0 beta", "macos", false,
         "Zaruv-Avivediz-..-x-4.4.0-beta.dmg"},
        {"  ", "", "linux", false, "latest-latest"},
    };
    for (const auto& c : cases) {
        // Only these two fields are filled in, so the file name cannot depend on the address or
        // the digest.
        UpdateRecord record;
        record.download_file_name = c.asset;
        record.version = c.version;
        EXPECT_EQ(update_file_name(record, c.platform, c.appimage), c.file);
    }
}

}  // namespace
}  // namespace zv
