/*
 * Checks how a CurseForge pack's list of project and file numbers becomes an installed game
 * directory and a stored build. The loader tests serve metadata and file bytes from a fake server,
 * write a zip or a loose manifest, run install on a build, then compare the game tree, the store,
 * the build's fields and the error text. The service tests go below the loader and hand planning a
 * table of answers or a small archive, so path and limit rules can be tried without a server.
 * Later steps of a test often rely on what its earlier installs left behind, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "launcher/application/packs/curseforge_install_service.h"
#include "launcher/core/loaders/curseforge_loader.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "net/http_client.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/support/failure_text.h"
#include "tests/support/recording_displays.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CurseForgeWorld;
using testing::entry;
using testing::fabric_manifest;
using testing::failure;
using testing::file_tree;
using testing::RawZipMember;

using Service = CurseForgeInstallService;

// One full import from a zip: the loader installs the base loader, looks the files up, downloads
// them, unpacks the overrides and saves the build. The assertions follow that result outward, from
// the build object to the store, the shared versions folder and the game directory.
TEST(CurseForgeLoader, AZipPackInstallsOnFabricWithItsModsAndOverrides) {
    CurseForgeWorld world;
    world.serve_mod(100, 200, "alpha.jar", "alpha bytes");
    // File 201 is never served. If the entry were treated as required, its lookup would answer 404
    // and fail the install, so success shows that "required": false is honoured.
    json optional = entry(101, 201);
    optional["required"] = false;
    json manifest = fabric_manifest({entry(100, 200), optional});
    fs::path zip = world.home.root() / "Test Pack.zip";
    // The override's own config file comes first in the archive and must not be read as the pack.
    testing::write_raw_zip(zip, {{"overrides/config/manifest.json", R"({"config": true})"},
                                 {"manifest.json", manifest.dump()},
                                 {"overrides/options.txt", "fov:1"},
                                 {"overrides/mods/", ""}});
    // The build goes in as a request naming the archive and its type, and the same object comes
    // back as the installed build, which is why the checks below read it again.
    auto build = world.build("CF Pack", zip, "zip");
    bool called = false;
    InstallRequest request;
    request.callback = [&] { called = true; };
    world.strategy->install(build, request);
    EXPECT_TRUE(called);

    const testing::Family& fabric = testing::FABRIC;
    EXPECT_EQ(build->client(), "Fabric");
    EXPECT_EQ(build->loader(), fabric.component);
    EXPECT_EQ(build->loader_version(), fabric.loader);
    EXPECT_EQ(build->path(), world.game("CF Pack").string());
    json options = build->options();
    // The source path and type only serve the import and are dropped once it succeeds. After a
    // failed install the path is still there, so the same build can be tried again.
    EXPECT_FALSE(options.contains("curseforge_source_path"));
    EXPECT_FALSE(options.contains("curseforge_source_type"));
    EXPECT_EQ(options["curseforge_manifest_name"], "Test Pack");
    EXPECT_EQ(options["curseforge_manifest_version"], "2.0");
    // The build object and the stored record are separate checks: changing the object in memory
    // alone would pass the lines above and still lose the install.
    ASSERT_TRUE(world.store->get(build->version_id()));
    EXPECT_EQ(world.store->get(build->version_id())->client(), "Fabric");
    // The loader's profile lives in the shared versions folder under the component's name, not in
    // the pack's own game directory.
    fs::path profile =
        world.mc / "versions" / fabric.component / (std::string(fabric.component) + ".json");
    EXPECT_EQ(json::parse(read_file(profile))["id"], fabric.component);
    // A profile can parse and still not start. Here the installed files are played, and the answer
    // must name the game's main class behind Fabric's knot.
    EXPECT_EQ(gamelib::testing::play_installed(world.mc, fabric.component, "Alex")["loader"],
              "knot:net.minecraft.client.main.Main");

    const fs::path game = world.game("CF Pack");
    // The comparison is exact, so it also shows what must be absent: the "overrides/" prefix, the
    // pack's own manifest.json and any file for the optional entry. The config file with the same
    // name survives because it came from the overrides.
    EXPECT_EQ(file_tree(game),
              (std::map<std::string, std::string>{{"config/manifest.json", R"({"config": true})"},
                                                  {"mods/alpha.jar", "alpha bytes"},
                                                  {"options.txt", "fov:1"}}));

    // The metadata is kept for the run: a second import asks only for the file itself.
    world.secure.reset_requests();
    world.strategy->install(world.build("CF Again", zip, "zip"));
    // The one request is the download of 100/200. Asking for its metadata again would make it two.
    EXPECT_EQ(world.secure.requests(), 1);
}

// The commit record written during the install has to agree with the build saved at its end,
// otherwise the two would describe different launches.
TEST(CurseForgeLoader, TheCommitRecordsTheLaunchFieldsItSaves) {
    CurseForgeWorld world;
    world.serve_mod(100, 200, "alpha.jar", "alpha bytes");
    fs::path zip = world.home.root() / "Pack.zip";
    testing::write_raw_zip(zip, {{"manifest.json", fabric_manifest({entry(100, 200)}).dump()}});
    auto build = world.build("CF Pack", zip, "zip");
    // The record is caught while install runs, so the install must happen inside this callback.
    // The stored build is read only afterwards, for the comparison.
    const json seen_commit_record =
        testing::commit_record_during([&] { world.strategy->install(build); });
    auto stored = world.store->get(build->version_id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(seen_commit_record["loader"], testing::FABRIC.component);
    EXPECT_EQ(seen_commit_record["path"], world.game("CF Pack").string());
    EXPECT_TRUE(launch_profile_matches(launch_profile(*stored), seen_commit_record))
        << seen_commit_record.dump();
}

// Takes one build through three failures in a row: a lookup that answers 404, a game directory
// that is busy, and a download that answers 404. The player's files must be the same after each
// failure that gets as far as the pack's content.
TEST(CurseForgeLoader, AnUnansweredFileFailsTheInstallAndChangesNoFile) {
    CurseForgeWorld world;
    fs::path zip = world.home.root() / "pack.zip";
    testing::write_raw_zip(zip, {{"manifest.json", fabric_manifest({entry(11, 22)}).dump()},
                                 {"overrides/options.txt", "fov:1"}});
    // The pack's override has this same path, so a careless install would replace "mine" with
    // "fov:1". The tree taken next is the reference for the comparisons below.
    testing::write_file(world.game("CF Pack") / "options.txt", "mine");
    const auto before = file_tree(world.game("CF Pack"));
    auto build = world.build("CF Pack", zip, "zip");
    // With no metadata there is no file name yet, so the message falls back to project:file, here
    // 11:22. Once metadata is served, the later failure names beta.jar instead.
    EXPECT_EQ(
        failure([&] { world.strategy->install(build); }),
        "Failed to download 1 files. 11:22: CurseForge metadata request failed with HTTP 404");
    EXPECT_EQ(file_tree(world.game("CF Pack")), before);
    // A failed install neither saves a record nor turns the build into a Fabric one. It keeps its
    // client and source path, and the calls below depend on that to install the same object again.
    EXPECT_FALSE(world.store->get(build->version_id()));
    EXPECT_EQ(build->client(), "curseforge");
    EXPECT_EQ(build->option("curseforge_source_path"), zip.string());
    // A game directory another operation holds is refused before anything is asked.
    {
        // The hold lasts as long as this variable, so the block's end releases the directory.
        // Without the block the last install would be refused as busy too.
        auto held = world.services->instance_operations->operation(world.game("CF Pack"), "backup");
        world.secure.reset_requests();
        EXPECT_EQ(failure([&] { world.strategy->install(build); }),
                  "Build CF Pack is busy with another operation. Try again when it has finished.");
        // The counter was reset just before the call, so zero means the busy check comes ahead of
        // the network.
        EXPECT_EQ(world.secure.requests(), 0);
    }
    // The base loader was installed first and stays.
    EXPECT_TRUE(fs::exists(world.mc / "versions" / testing::FABRIC.component));

    // A file whose download answers 404 fails the same way, after staging nothing.
    world.serve_metadata(11, 22,
                         {{"fileName", "beta.jar"},
                          {"fileLength", 4},
                          {"hashes", {{{"algo", 1}, {"value", std::string(40, 'a')}}}}});
    // The build now gets past the lookup, which also shows that the earlier 404 was not remembered
    // as the answer for 11/22. Its invented hash plays no part, since no bytes arrive to compare.
    std::string error = failure([&] { world.strategy->install(build); });
    EXPECT_TRUE(error.starts_with("Failed to download 1 files. beta.jar: ")) << error;
    EXPECT_EQ(file_tree(world.game("CF Pack")), before);
}

// The site's own API serves the metadata and download paths without a key; the public core
// API at api.curseforge.com serves others and wants one.
TEST(CurseForgeLoader, TheDefaultAddressIsTheSitesOwnApi) {
    CurseForgeWorld world;
    // Default endpoints are passed instead of the world's, so the expected text is the built-in
    // address. Only the composed address is compared.
    CurseForgeLoader real(world.services, world.http, net::Endpoints{});
    EXPECT_EQ(real._download_url(238222, 4593548),
              "https://www.curseforge.com/api/v1/mods/238222/files/4593548/download");
}

// A pack's files are looked up side by side, as many at once as the downloader fetches and no
// more, and the sheet shows that step with its own count.
TEST(CurseForgeLoader, TheFilesAreLookedUpSideBySideWithinTheDownloadersBounds) {
    CurseForgeWorld world;
    json files = json::array();
    // Nine lookups must be at least as many as the downloader's workers. If DOWNLOAD_WORKERS grew
    // past nine, the gathering could never fill and this count would have to grow with it.
    for (int project = 1; project <= 9; ++project) {
        world.serve_mod(project, 100 + project, fmt::format("m{}.jar", project),
                        fmt::format("bytes of {}", project));
        files.push_back(entry(project, 100 + project));
    }
    fs::path zip = world.home.root() / "wide.zip";
    testing::write_raw_zip(zip, {{"manifest.json", fabric_manifest(files).dump()}});
    auto overlay = std::make_shared<testing::RecordingProgressOverlay>();
    // The overlay has to be attached before the install starts, or the early progress lines would
    // not be recorded.
    world.services->feedback->attach(overlay, nullptr);
    // Each lookup waits until as many as the downloader's workers are asked at once.
    const int bound = Service::DOWNLOAD_WORKERS;
    world.secure.gather(
        [](const std::string& path) {
            // Lookups and downloads share the prefix and differ only in the ending. Without the
            // second test, downloads would be gathered as well and could hide lookups that run one
            // by one.
            return path.starts_with("/cf/api/v1/mods/") && !path.ends_with("/download");
        },
        bound);
    world.strategy->install(world.build("Wide", zip, "zip"));
    // Equality checks both sides: a lower number means the lookups did not run side by side, a
    // higher one that they went over the bound.
    EXPECT_EQ(world.secure.most_gathered(), bound);
    EXPECT_EQ(file_tree(world.game("Wide")).size(), 9u);

    std::vector<std::string> shown;
    for (const auto& call : overlay->calls()) {
        if (call.method != "show") continue;
        const std::string line = fmt::format("{} {}/{}", call.status, call.progress, call.total);
        // Repeats in a row are folded into one line, so a status shown twice with the same count
        // does not matter. The order of different lines is kept.
        if (shown.empty() || shown.back() != line) shown.push_back(line);
    }
    auto at = [&](const std::string& line) {
        // A line that was never shown gets the position shown.size(), one past the last index, and
        // not an error.
        return std::find(shown.begin(), shown.end(), line) - shown.begin();
    };
    const auto base = at("Installing base loader for Minecraft 1.0-fake 0/100");
    const auto first = at("Looking up the pack's files on CurseForge: 0 of 9 0/9");
    const auto last = at("Looking up the pack's files on CurseForge: 9 of 9 9/9");
    const auto downloads = at("Downloading the pack's files: 9 of 9 9/9");
    const auto end = static_cast<std::ptrdiff_t>(shown.size());
    // The four comparisons form a chain that ends at the list's size, so they prove presence as
    // well as order. If the list holds 20 lines and the first lookup line is missing, its position
    // is 20, and the next comparison would need a position above 20, which does not exist.
    EXPECT_LT(base, first);
    EXPECT_LT(first, last);
    EXPECT_LT(last, downloads);
    EXPECT_LT(downloads, end) << ::testing::PrintToString(shown);
}

// The other source type: the path names a manifest file instead of an archive, and its overrides
// are read from a folder next to it.
TEST(CurseForgeLoader, ALooseManifestInstallsWithTheOverridesFolderBesideIt) {
    CurseForgeWorld world;
    world.serve_mod(5, 6, "gamma.jar", "gamma");
    fs::path folder = world.home.root() / "import";
    json manifest = fabric_manifest({entry(5, 6)});
    // With no modLoaders the pack is for the plain game. The build then has the Minecraft version
    // as its loader and no loader version at all.
    manifest["minecraft"].erase("modLoaders");
    // The folder's name comes from the manifest, so "extra" is used here and its own name is left
    // out of the installed path: extra/config/b.cfg becomes config/b.cfg.
    manifest["overrides"] = "extra";
    testing::write_file(folder / "manifest.json", manifest.dump());
    testing::write_file(folder / "extra" / "config" / "b.cfg", "b=2");
    auto build = world.build("Loose", folder / "manifest.json", "manifest");
    world.strategy->install(build);
    EXPECT_EQ(build->client(), "Minecraft");
    EXPECT_EQ(build->loader(), "1.0-fake");
    EXPECT_FALSE(build->loader_version());
    EXPECT_EQ(
        file_tree(world.game("Loose")),
        (std::map<std::string, std::string>{{"config/b.cfg", "b=2"}, {"mods/gamma.jar", "gamma"}}));

    // Nothing to place: the record is saved without a transaction.
    json empty = manifest;
    empty["files"] = json::array();
    // A blank name means no overrides, not the default folder. Together with the empty file list,
    // that leaves no content to install.
    empty["overrides"] = "  ";
    testing::write_file(folder / "empty.json", empty.dump());
    auto bare = world.build("Bare", folder / "empty.json", "manifest");
    world.strategy->install(bare);
    EXPECT_TRUE(world.store->get(bare->version_id()));
    EXPECT_FALSE(fs::exists(world.game("Bare") / ".zaruvavivediz-sync.json"));
}

// Each case serves one description and expects either the algorithm chosen or the exact error. The
// order of the hashes in the answer must not matter, only their strength and whether they are
// valid.
TEST(CurseForgeLoader, FileMetadataTakesTheStrongestValidHash) {
    CurseForgeWorld world;
    // These are the lengths in hex digits a valid value must have: 40 for SHA-1, 64 for SHA-256
    // and 128 for SHA-512.
    const std::string sha1(40, 'a'), sha256(64, 'b'), sha512(128, 'c');
    struct Case {
        json data;
        std::string algorithm;  // or the error
    };
    // An algorithm may come as a number or a name, and 1 means SHA-1. A SHA-256 value one digit
    // short is passed over, so the weaker but valid SHA-1 wins. The value true must not pass for
    // the number 1, neither as an algorithm nor as a length, and a length of 0 is refused.
    std::vector<Case> cases = {
        {{{"fileName", "a.jar"}, {"fileLength", 5}, {"hashes", {{{"algo", 1}, {"value", sha1}}}}},
         "sha1"},
        {{{"fileName", "a.jar"},
          {"fileLength", 5},
          {"hashes", {{{"algo", 1}, {"value", sha1}}, {{"algo", "SHA-256"}, {"value", sha256}}}}},
         "sha256"},
        {{{"fileName", "a.jar"},
          {"fileLength", 5},
          {"hashes",
           {{{"algo", "sha512"}, {"value", sha512}},
            {{"algo", 1}, {"value", sha1}},
            {{"algo", "SHA-256"}, {"value", sha256}}}}},
         "sha512"},
        {{{"fileName", "a.jar"},
          {"fileLength", 5},
          {"hashes",
           {{{"algo", "sha256"}, {"value", sha256.substr(1)}}, {{"algo", 1}, {"value", sha1}}}}},
         "sha1"},
        {{{"fileName", "a.jar"}, {"fileLength", 5}, {"hashes", {{{"algo", 2}, {"value", sha1}}}}},
         "CurseForge metadata has no supported valid file hash"},
        {{{"fileName", "a.jar"},
          {"fileLength", 5},
          {"hashes", {{{"algo", true}, {"value", sha1}}}}},
         "CurseForge metadata has no supported valid file hash"},
        {{{"fileName", "a.jar"}, {"fileLength", 5}}, "CurseForge metadata is missing file hashes"},
        {{{"fileName", "a.jar"}, {"fileLength", true}, {"hashes", json::array()}},
         "CurseForge metadata is missing a valid fileLength"},
        {{{"fileName", "a.jar"}, {"fileLength", 0}, {"hashes", json::array()}},
         "CurseForge metadata is missing a valid fileLength"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own project number, because metadata is kept for the run and a reused
        // pair could be answered from an earlier case.
        const auto project = static_cast<std::int64_t>(i + 1);
        world.serve_metadata(project, 9, cases[i].data);
        // failure gives back the error text, or an empty string when nothing was thrown. On a
        // throw the inner expectation is never reached, so the text is compared separately below.
        std::string error = failure([&] {
            EXPECT_EQ(world.strategy->_resolve_file_metadata(project, 9).hash_algorithm,
                      cases[i].algorithm)
                << i;
        });
        if (cases[i].algorithm.starts_with("sha")) {
            EXPECT_EQ(error, "") << i;
        } else {
            EXPECT_EQ(error, cases[i].algorithm) << i;
        }
    }
    // Only the beginning of this message is compared, because the rest depends on the JSON
    // parser's own wording.
    world.secure.put(world.file_path(77, 9), "not json");
    EXPECT_TRUE(failure([&] {
                    world.strategy->_resolve_file_metadata(77, 9);
                }).starts_with("Could not read CurseForge metadata for 77/9: "));
}

// Planning against a resolver that answers from a table.
TEST(CurseForgeInstallService, PlanningCountsEveryBadEntryAndGoesOn) {
    testing::TempHome home;
    // Planning gets its answers from the resolver below and downloads nothing, so no downloader
    // factory is needed.
    Service service({}, nullptr);
    // Most names here break one rule each: con is a Windows device name, a trailing dot, a colon
    // and a slash are refused, and a blank name is no name. Project 3 differs from project 2 only
    // in case. auxiliary.jar must pass although it begins like the device name aux.
    std::map<std::int64_t, std::string> names = {
        {1, "auxiliary.jar"}, {2, "Mod.jar"}, {3, "MOD.jar"},     {4, "con.jar"},
        {5, "mod.jar."},      {6, "a:b.jar"}, {7, "sub/mod.jar"}, {8, "  "}};
    auto resolver = [&](std::int64_t project, std::int64_t) {
        // A failed lookup for one file must end up as an error line for that entry, not stop the
        // planning of the entries after it.
        if (project == 9) throw CurseForgeInstallError("no such file");
        return Service::FileMetadata{names.at(project), 3, std::string(40, 'a'), "sha1"};
    };
    auto url = [](std::int64_t project, std::int64_t file) {
        return fmt::format("https://cf.example/{}/{}", project, file);
    };
    json entries = json::array();
    // A name longer than a file system takes is refused like any unsafe name.
    const std::string long_name = std::string(252, 'n') + ".jar";
    // The resolver captures the table by reference, so names added up to the planning call are
    // found. The entry for project 12 relies on this too.
    names[10] = long_name;
    for (std::int64_t p = 1; p <= 10; ++p) entries.push_back({{"projectID", p}, {"fileID", 10}});
    // Numbers are read leniently: the text "12" counts as 12, and 10.7 is cut to 10. This entry is
    // optional and so not planned; the same pair without the flag is planned further down as
    // 12:10.
    entries.push_back({{"projectID", "12"}, {"fileID", 10.7}, {"required", false}});
    entries.push_back("not an entry");
    for (json bad : {json(0), json(-5), json(true), json("abc")})
        entries.push_back({{"projectID", bad}, {"fileID", 10}});
    names[12] = "digits.jar";
    entries.push_back({{"projectID", "12"}, {"fileID", 10.7}});

    auto [files, result] =
        service.plan_manifest_files(entries, home.root() / "game", resolver, url);
    std::vector<std::string> planned;
    for (const auto& file : files) planned.push_back(file.relative_path + " " + file.task_id);
    // The first file to claim a path keeps it: Mod.jar is planned and MOD.jar is reported, since
    // both would be one file on a file system that ignores case.
    EXPECT_EQ(planned, (std::vector<std::string>{"mods/auxiliary.jar 1:10", "mods/Mod.jar 2:10",
                                                 "mods/digits.jar 12:10"}));
    EXPECT_EQ(files[0].url, "https://cf.example/1/10");
    // The optional entry and the bare string, which is no object, add a single skip between them
    // and no error line.
    EXPECT_EQ(result.skipped, 1);
    // Twelve is projects 3 to 10, which makes eight, plus the four entries whose project number is
    // 0, negative, a boolean or letters.
    EXPECT_EQ(result.failed, 12);
    // The errors come in the order of the entries. An invalid entry is quoted as JSON with its
    // keys sorted, so fileID stands before projectID although it was written after it.
    std::vector<std::string> expected = {
        "3:10: duplicate destination mods/MOD.jar",
        "4:10: CurseForge returned an unsafe fileName: con.jar",
        "5:10: CurseForge returned an unsafe fileName: mod.jar.",
        "6:10: CurseForge returned an unsafe fileName: a:b.jar",
        "7:10: CurseForge returned an unsafe fileName: sub/mod.jar",
        "8:10: CurseForge returned an unsafe fileName:   ",
        "9:10: no such file",
        "10:10: CurseForge returned an unsafe fileName: " + long_name,
        R"(Invalid manifest file entry: {"fileID":10,"projectID":0})",
        R"(Invalid manifest file entry: {"fileID":10,"projectID":-5})",
        R"(Invalid manifest file entry: {"fileID":10,"projectID":true})",
        R"(Invalid manifest file entry: {"fileID":10,"projectID":"abc"})"};
    EXPECT_EQ(result.errors, expected);
}

// Planning the overrides only lists what would be copied, so a refused archive is found out before
// the game directory is touched.
TEST(CurseForgeInstallService, OverridesArePlannedWithTheirLimitsAndPathRules) {
    testing::TempHome home;
    const fs::path game = home.root() / "game";
    fs::create_directories(game);
    // At most 3 files, 10 bytes for one file and 15 bytes for all of them, small enough for each
    // limit to be crossed with a few bytes.
    CurseForgeInstallLimits small{3, 10, 15};
    Service service(small, nullptr);
    auto zip_plan = [&](const std::vector<RawZipMember>& members, json manifest = json::object()) {
        // Each call writes the same pack.zip anew, so a plan must be finished before the next case
        // starts.
        fs::path zip = home.root() / "pack.zip";
        testing::write_raw_zip(zip, members);
        std::vector<std::string> paths;
        for (const auto& item : service.plan_overrides(zip, "zip", manifest, game))
            paths.push_back(item.relative_path);
        return paths;
    };
    struct Case {
        const char* name;
        std::vector<RawZipMember> members;
        json manifest;
        std::string error;  // empty: `planned` is the answer
        std::vector<std::string> planned;
    };
    // The folder's name is matched by exact case, so "Overrides" gives an empty plan and no error,
    // while two paths that differ only in case count as duplicates. For the total, 8 + 8 = 16
    // bytes passes the limit of 15 although each file is under 10. The link case stores the Unix
    // mode of a symbolic link, 0120777, with the target as its content.
    std::vector<Case> cases = {
        {"spelled otherwise", {{"Overrides/x.txt", "x"}}, json::object(), "", {}},
        {"blank folder", {{"overrides/x.txt", "x"}}, {{"overrides", "  "}}, "", {}},
        {"named folder",
         {{"extra/a/b.txt", "b"}, {"overrides/x.txt", "x"}},
         {{"overrides", "extra"}},
         "",
         {"a/b.txt"}},
        {"backslashes", {{"overrides\\config\\c.txt", "c"}}, json::object(), "", {"config/c.txt"}},
        {"too many",
         {{"overrides/1", "1"}, {"overrides/2", "2"}, {"overrides/3", "3"}, {"overrides/4", "4"}},
         json::object(),
         "CurseForge overrides contain too many files: 4 > 3",
         {}},
        {"entry too large",
         {{"overrides/big", std::string(11, 'b')}},
         json::object(),
         "CurseForge override is too large: overrides/big (11 bytes)",
         {}},
        {"total too large",
         {{"overrides/a", std::string(8, 'a')}, {"overrides/b", std::string(8, 'b')}},
         json::object(),
         "CurseForge overrides are too large: 16 > 15 bytes",
         {}},
        {"link",
         {{"overrides/l", "/etc", false, std::nullopt, 0120777}},
         json::object(),
         "CurseForge override cannot be a symbolic link: overrides/l",
         {}},
        {"duplicate",
         {{"overrides/A.txt", "a"}, {"overrides/a.txt", "a"}},
         json::object(),
         "CurseForge overrides contain a duplicate path: a.txt",
         {}},
        {"parent",
         {{"overrides/../x", "x"}},
         json::object(),
         "CurseForge contains an unsafe override path overrides/../x: ../x",
         {}},
        {"device",
         {{"overrides/nul.txt", "x"}},
         json::object(),
         "CurseForge contains an unsafe override path overrides/nul.txt: nul.txt",
         {}},
        {"unsafe folder",
         {{"overrides/x", "x"}},
         {{"overrides", "../up"}},
         "CurseForge contains an unsafe overrides directory: ../up",
         {}},
    };
    // Paths the file system cannot take: a name too long, or too long as a whole.
    const std::string long_name(256, 'n');
    std::string long_path;
    while (long_path.size() < 5000) long_path += "folder0123/";
    // Each folder piece is 11 characters, so the loop stops at 455 pieces, or 5005 characters, and
    // this makes 5010. Every single name is short, so only the length of the whole path can be at
    // fault.
    long_path += "a.txt";
    cases.push_back(
        {"long name",
         {{"overrides/" + long_name, "x"}},
         json::object(),
         "CurseForge contains an unsafe override path overrides/" + long_name + ": " + long_name,
         {}});
    // The message differs from the long name's: the path's parts pass the name rules, and it is
    // the destination built from them that is refused.
    cases.push_back({"long path",
                     {{"overrides/" + long_path, "x"}},
                     json::object(),
                     "CurseForge contains an unsafe destination path: " + long_path,
                     {}});
    for (const Case& c : cases) {
        // When planning throws, the comparison with the planned paths is never made. The error
        // check after it therefore decides the refused cases, and expects an empty text for the
        // others.
        std::string error =
            failure([&] { EXPECT_EQ(zip_plan(c.members, c.manifest), c.planned) << c.name; });
        EXPECT_EQ(error, c.error) << c.name;
    }

    // A loose manifest whose overrides folder is a link is refused.
    fs::path folder = home.root() / "loose";
    testing::write_file(folder / "manifest.json", "{}");
    testing::write_file(home.root() / "real" / "a.txt", "a");
    // No folder is named in the manifest, so the default "overrides" is looked for beside it.
    // Following the link would copy files from outside the pack.
    fs::create_symlink(home.root() / "real", folder / "overrides");
    EXPECT_EQ(failure([&] {
                  service.plan_overrides(folder / "manifest.json", "manifest", json::object(),
                                         game);
              }),
              "CurseForge overrides directory cannot use a symbolic link or reparse point: " +
                  (folder / "overrides").string());
    // The linked folder is still in place, yet the message is about the type, so the type is
    // checked first.
    EXPECT_EQ(failure([&] {
                  service.plan_overrides(folder / "manifest.json", "tar", json::object(), game);
              }),
              "Unsupported CurseForge source type: tar");
}

// Remote files and overrides are planned by separate calls that do not see each other's paths, so
// a path claimed by both can first be noticed when install_content gets the two lists together.
TEST(CurseForgeInstallService,
     AnOverrideBesideARemoteFileOfThePathIsRefusedWhenTheTransactionBegins) {
    testing::TempHome home;
    const fs::path game = home.root() / "game";
    testing::write_file(game / "mods" / "x.jar", "old");
    const auto before = file_tree(game);
    bool downloaded = false;
    // The factory only notes that it was asked for a downloader. The flag must still be false at
    // the end, which shows that the refusal comes before any download is set up.
    Service service({}, [&](int) -> std::unique_ptr<AsyncDownloader> {
        downloaded = true;
        return nullptr;
    });
    Service::RemoteFile remote{
        "mods/x.jar", "https://cf.example/x", "1:2", {"x.jar", 3, std::string(40, 'a'), "sha1"}};
    Service::OverrideFile override_file{"mods/x.jar", 3, home.root() / "x.jar", std::nullopt,
                                        std::nullopt};
    EXPECT_THROW(service.install_content(game, {remote}, {override_file}, home.root() / "m.json",
                                         "manifest", "curseforge-install"),
                 Error);
    EXPECT_FALSE(downloaded);
    // The old x.jar must still hold its content: neither the remote file nor the override may
    // replace it.
    EXPECT_EQ(file_tree(game), before);
}

}  // namespace
}  // namespace zv
