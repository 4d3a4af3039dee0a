/*
 * Tests installing a Modrinth pack at two levels. The rule and index tests call the pack service
 * on plain values and small archives. The install tests write a pack, run the service against a
 * local HTTPS server, and compare the game directory before and after. The loader tests go through
 * the whole strategy: a pack version is served, a build is made for it and installed, then the
 * files, the build and the store are checked. Refusals are compared by message text, where an
 * empty text means that nothing failed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "base/text.h"
#include "launcher/application/packs/modrinth_pack_service.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "net/http_client.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/launcher/core/loaders/modrinth_world.h"
#include "tests/support/failure_text.h"
#include "tests/support/recording_displays.h"
#include "tests/support/zip_builder.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::fabric_index;
using testing::failure;
using testing::Family;
using testing::ModrinthWorld;
using testing::RawZipMember;
using testing::served_file;
using testing::write_pack;

using Service = ModrinthPackService;

// Every file and folder below `root` with its bytes, so a test can tell "nothing changed".
std::map<std::string, std::string> tree(const fs::path& root, bool with_journal = true) {
    // Keys are relative paths with forward slashes, so two snapshots can be compared with == on
    // every platform.
    std::map<std::string, std::string> found;
    // A missing root gives the same empty map as an empty folder.
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        // The prefix test drops the work folder and everything below it. Tests of failed installs
        // pass false, so a work folder left behind does not count as a change to the game's own
        // files.
        if (!with_journal && name.starts_with(".zaruvavivediz-sync")) continue;
        // A link to a folder is also noted as "<dir>", since is_directory() follows links, but the
        // iterator does not walk into it. Its target's contents therefore stay out of the
        // snapshot.
        found[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
    }
    return found;
}

// The HTTPS file server and the service, without the game's services.
struct PackWorld {
    // Members are built in the order they are declared: the certificates are written below home,
    // the server needs the certificates, and game is a path below home. Moving one above what it
    // uses would read an object that is not built yet.
    testing::TempHome home;
    testing::TestCertificates certificates = testing::make_test_certificates(home.root() / "tls");
    testing::FakeGameFiles cdn{certificates};
    std::shared_ptr<net::HttpClient> http;
    fs::path game = home.root() / "games" / "pack";
    // Starts without a downloader because the HTTP client can only be made once the certificates
    // exist; the constructor then replaces it.
    Service service{nullptr};

    PackWorld() {
        net::Endpoints endpoints;
        // The server's certificate comes from the test's own authority, so without this file the
        // client would refuse each HTTPS connection to it.
        endpoints.ca_file = certificates.ca_file;
        http = net::make_client(endpoints);
        service = Service(verified_downloader_factory(http));
        fs::create_directories(game);
    }

    // The index is used twice, written into the archive and passed to the service as already read,
    // so the two cannot differ. The archive path is the same for each call, which lets one world
    // run many packs in turn.
    void install(const json& index, std::vector<RawZipMember> members = {}) {
        fs::path pack = write_pack(home.root() / "pack.mrpack", index, std::move(members));
        service.install_content(pack, index, game);
    }
};

// Tables of input and expected result for the small rules that the install builds on.
TEST(ModrinthPackRules, LaunchVersionsLoaderKeysSizesAndAddresses) {
    struct Launch {
        std::optional<std::string> loader;
        const char* loader_version;
        const char* expected;
        std::optional<std::string> key;
    };
    // Fabric and Quilt put the game version last, Forge puts it first and NeoForge leaves it out.
    // A loader without a rule, such as liteloader, falls back to the plain game version and has no
    // key, as does a pack with no loader for its launch version.
    for (const Launch& c :
         std::vector<Launch>{{"fabric-loader", "0.15.0", "fabric-loader-0.15.0-1.20.1", "fabric"},
                             {"forge", "47.2.0", "1.20.1-forge-47.2.0", "forge"},
                             {"neoforge", "20.4.80", "neoforge-20.4.80", "neoforge"},
                             {"quilt-loader", "0.23.1", "quilt-loader-0.23.1-1.20.1", "quilt"},
                             {"liteloader", "1", "1.20.1", std::nullopt},
                             {std::nullopt, "", "1.20.1", std::nullopt}}) {
        EXPECT_EQ(Service::build_launch_version(c.loader, "1.20.1", c.loader_version), c.expected);
        if (c.loader) {
            EXPECT_EQ(Service::loader_key(*c.loader), c.key) << *c.loader;
        }
    }

    struct Size {
        json raw;
        std::optional<std::int64_t> expected;
    };
    // Whole positive numbers pass, also as text with blanks around them, so " 7 " gives 7. Zero,
    // negatives, fractions, booleans, null and text with a unit give no size at all instead of a
    // rounded or partly read one.
    for (const Size& c : std::vector<Size>{{2048, 2048},
                                           {"2048", 2048},
                                           {" 7 ", 7},
                                           {0, std::nullopt},
                                           {-5, std::nullopt},
                                           {true, std::nullopt},
                                           {"2kb", std::nullopt},
                                           {2.5, std::nullopt},
                                           {json(), std::nullopt}})
        EXPECT_EQ(Service::normalized_size(c.raw), c.expected) << c.raw.dump();

    // The scheme is matched without regard to case, but the result is only trimmed: the second
    // address keeps its capital HTTPS and its port.
    for (const char* good : {"https://cdn.example/a.jar", " HTTPS://cdn.example:8443/a.jar "})
        EXPECT_EQ(Service::validated_download_url(good), trim_blanks(good));
    // One reason for refusal each: plain HTTP, a user name, a user with password, a port above
    // 65535, no host, another scheme, and no text at all.
    for (const char* bad : {"http://cdn.example/a.jar", "https://user@cdn.example/a.jar",
                            "https://u:p@cdn.example/a.jar", "https://cdn.example:70000/a.jar",
                            "https:///a.jar", "ftp://cdn.example/a", ""}) {
        // The message names an empty address as <empty>, so that it does not end in nothing.
        std::string shown = std::string(bad).empty() ? "<empty>" : bad;
        EXPECT_EQ(failure([&] { Service::validated_download_url(bad); }),
                  "Modrinth pack contains an unsafe download URL: " + shown);
    }
}

// "First" refers to the service's own order of loaders, not to the order of the keys in the index.
TEST(ModrinthPackRules, TheLoaderIsTheFirstPresentDependency) {
    struct Case {
        json dependencies;
        const char* game;
        std::optional<std::string> loader;
        std::optional<std::string> version;
        const char* error;
    };
    // The first case lists both loaders and Forge wins, although fabric-loader comes first in the
    // text and in the sorted keys of a JSON object. It also shows that " 1.20.1 " is trimmed. In
    // the second case an empty loader version still names the loader but leaves its version unset.
    for (const Case& c : std::vector<Case>{
             {{{"minecraft", " 1.20.1 "}, {"fabric-loader", "0.15.0"}, {"forge", "47.2.0"}},
              "1.20.1",
              "forge",
              "47.2.0",
              ""},
             {{{"minecraft", "1.20.1"}, {"fabric-loader", ""}},
              "1.20.1",
              "fabric-loader",
              std::nullopt,
              ""},
             {{{"minecraft", "1.20.1"}}, "1.20.1", std::nullopt, std::nullopt, ""},
             {{{"fabric-loader", "0.15.0"}},
              "",
              std::nullopt,
              std::nullopt,
              "Modrinth pack is missing the Minecraft dependency"},
             {json::array(), "", std::nullopt, std::nullopt,
              "Modrinth pack dependencies have an invalid format"},
             // Values that are not text are not read as their JSON text.
             {{{"minecraft", json::object()}},
              "",
              std::nullopt,
              std::nullopt,
              "Modrinth pack dependencies have an invalid format"},
             {{{"minecraft", 1.2}},
              "",
              std::nullopt,
              std::nullopt,
              "Modrinth pack dependencies have an invalid format"},
             {{{"minecraft", "1.20.1"}, {"fabric-loader", json::array()}},
              "",
              std::nullopt,
              std::nullopt,
              "Modrinth pack dependencies have an invalid format"}}) {
        json index = {{"dependencies", c.dependencies}};
        // A case with an error text must throw, so there is no result whose fields could be
        // compared.
        if (*c.error) {
            EXPECT_EQ(failure([&] { Service::resolve_loader(index); }), c.error);
            continue;
        }
        ModrinthPackLoader loader = Service::resolve_loader(index);
        EXPECT_EQ(loader.game_version, c.game);
        EXPECT_EQ(loader.loader_id, c.loader);
        EXPECT_EQ(loader.loader_version, c.version);
    }
}

TEST(ModrinthPackIndex, OneRootIndexOfAtMostSixteenMebibytes) {
    testing::TempHome home;
    // Reading the index only opens the archive, so no downloader is needed.
    Service service(nullptr);
    const std::string index = R"({"dependencies":{"minecraft":"1.20.1"}})";
    // Exactly the limit: an object padded with blanks.
    std::string full = index;
    // The blanks go in before the closing brace, which keeps the text valid JSON. Their count is
    // the limit minus the index's own length, so the total is exactly 16777216 bytes, and the one
    // extra blank used below makes 16777217.
    full.insert(full.size() - 1, std::string(Service::MAX_INDEX_SIZE - index.size(), ' '));
    struct Case {
        const char* name;
        std::vector<RawZipMember> members;
        std::string error;
    };
    // The size is tested in two ways. One member truthfully declares one byte too many and is
    // refused by its declared size. The other declares 100 bytes but holds far more, so it passes
    // that check and has to be stopped while it is being read. The mode 0120777 marks a member as
    // a symbolic link in Unix terms.
    std::vector<Case> cases = {
        {"twice",
         {{"modrinth.index.json", index}, {"modrinth.index.json", index}},
         "Modrinth pack must contain exactly one modrinth.index.json"},
        {"in a folder",
         {{"pack/modrinth.index.json", index}},
         "Modrinth pack must contain exactly one modrinth.index.json"},
        {"link",
         {{"modrinth.index.json", index, false, std::nullopt, 0120777}},
         "modrinth.index.json cannot be a symbolic link"},
        {"declared too large",
         {{"modrinth.index.json", full + " "}},
         "modrinth.index.json is too large: 16777217 > 16777216"},
        {"larger than declared",
         {{"modrinth.index.json", full + " ", false, std::uint32_t(100)}},
         "modrinth.index.json exceeded its declared size limit"},
        {"not an object",
         {{"modrinth.index.json", "[1]"}},
         "modrinth.index.json has an invalid format"},
        {"at the limit", {{"modrinth.index.json", full}}, ""},
    };
    for (const Case& c : cases) {
        fs::path path = home.root() / (std::string(c.name) + ".mrpack");
        testing::write_raw_zip(path, c.members);
        // The check on the parsed value sits inside the call, so it only runs for an index that
        // was accepted.
        std::string error = failure(
            [&] { EXPECT_EQ(service.read_index(path)["dependencies"]["minecraft"], "1.20.1"); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // Searching for an empty text always succeeds, so the search above proves nothing for the
        // case that should pass. This asks for no error at all.
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.name;
        }
    }
}

// All cases share one world and one snapshot. A refusal has to come before the first request and
// before the first change on disk, and a single case that breaks this fails the checks after the
// loop.
TEST(ModrinthPackInstall, UnsafePacksAreRefusedBeforeAnythingIsDownloaded) {
    PackWorld world;
    // Gives the cases an existing file that a pack path tries to use as a folder, and below it a
    // link that a pack path tries to pass through.
    testing::write_file(world.game / "config" / "keep.cfg", "mine");
    fs::create_directories(world.home.root() / "elsewhere");
    fs::create_symlink(world.home.root() / "elsewhere", world.game / "linked");
    const auto before = tree(world.game);
    auto file = [&](const std::string& path) { return served_file(world.cdn, "f/" + path, "x"); };
    // Takes a complete entry with working download, hash and size and changes only its path, so a
    // refusal can only be about the path.
    auto at = [&](const std::string& path) {
        json entry = file("a.jar");
        entry["path"] = path;
        return entry;
    };
    struct Case {
        const char* name;
        json files;
        std::vector<RawZipMember> members;
        std::string error;
    };
    json plain_url = at("mods/a.jar");
    // The second address is the good one. A pack is refused for its first bad address and does not
    // fall through to the next.
    plain_url["downloads"] = {"http://cdn.example/a.jar", plain_url["downloads"][0]};
    json many = json::array();
    // The loop runs to the limit inclusive and so makes 20001 entries. Each is marked as not for
    // the client, which shows that the limit counts entries before those are skipped.
    for (std::size_t i = 0; i <= Service::MAX_INDEX_FILES; ++i)
        many.push_back({{"env", {{"client", "unsupported"}}}});
    // Paths are judged after the overrides/ prefix is removed and backslashes are turned into
    // slashes, and names are compared without regard to case. So overrides\mods\a.jar collides
    // with overrides/mods/A.jar, and CONFIG/A.CFG with config/a.cfg, even where the file system
    // would keep them apart. A path may also not be a file in one place and a folder in another,
    // as with settings and settings/a.cfg.
    std::vector<Case> cases = {
        {"parent", {at("../a.jar")}, {}, "Modrinth pack contains an unsafe path: ../a.jar"},
        {"absolute", {at("/a.jar")}, {}, "Modrinth pack contains an unsafe path: /a.jar"},
        {"drive", {at("C:/a.jar")}, {}, "Modrinth pack contains an unsafe path: C:/a.jar"},
        {"drive relative", {at("C:a.jar")}, {}, "Modrinth pack contains an unsafe path: C:a.jar"},
        {"only dots", {at("./.")}, {}, "Modrinth pack contains an empty or invalid path"},
        {"override parent",
         json::array(),
         {{"overrides/../../x.txt", "x"}},
         "Modrinth pack contains an unsafe path: ../../x.txt"},
        {"override link",
         json::array(),
         {{"overrides/mods/a.jar", "/etc/passwd", false, std::nullopt, 0120777}},
         "Modrinth override cannot be a symbolic link: overrides/mods/a.jar"},
        {"through a link",
         {at("linked/a.jar")},
         {},
         "Modrinth pack destination uses a symbolic link or reparse point: linked/a.jar"},
        {"file as folder",
         {at("config/keep.cfg/a.jar")},
         {},
         "Modrinth pack path has a non-directory parent: config/keep.cfg/a.jar"},
        {"folder as file",
         {at("config")},
         {},
         "Modrinth pack destination is not a regular file: config"},
        {"reserved work folder",
         {at(".ZaruvAvivediz-Sync/x")},
         {},
         "Modrinth pack contains a reserved path: .ZaruvAvivediz-Sync/x"},
        {"reserved record",
         json::array(),
         {{"overrides/.zaruvavivediz/modrinth-pack.json", "{}"}},
         "Modrinth pack contains a reserved path: .zaruvavivediz/modrinth-pack.json"},
        {"reserved archive",
         {at(".zaruvavivediz-pack.mrpack")},
         {},
         "Modrinth pack contains a reserved path: .zaruvavivediz-pack.mrpack"},
        {"case duplicate",
         {at("CONFIG/A.CFG")},
         {{"overrides/config/a.cfg", "x"}},
         "Modrinth pack contains a duplicate managed file path: CONFIG/A.CFG"},
        {"case duplicate overrides",
         json::array(),
         {{"overrides/mods/A.jar", "x"}, {"overrides\\mods\\a.jar", "y"}},
         "Modrinth pack contains a duplicate override path: mods/a.jar"},
        {"file and folder",
         {at("settings")},
         {{"overrides/settings/a.cfg", "x"}},
         "Modrinth pack contains conflicting managed file paths: settings and settings/a.cfg"},
        {"plain http first",
         {plain_url},
         {},
         "Modrinth pack contains an unsafe download URL: http://cdn.example/a.jar"},
        {"no downloads",
         {{{"path", "mods/b.jar"}, {"downloads", json::array()}}},
         {},
         "Modrinth pack file has no download URL: mods/b.jar"},
        {"too many", many, {}, "Modrinth pack contains too many indexed files: 20001 > 20000"},
        {"not an entry", {"mods/a.jar"}, {}, "Modrinth pack contains an invalid file entry"},
    };
    // Names and paths the file system cannot take are the pack's fault, not an internal one.
    const std::string long_name = "mods/" + std::string(252, 'n') + ".jar";
    // Each folder name is short, so only the whole is too long: 455 repeats of 11 characters give
    // 5005, and the file name makes 5010. The long name above is the opposite case, a single name
    // of 256 characters in a short path.
    std::string long_path;
    while (long_path.size() < 5000) long_path += "folder0123/";
    long_path += "a.jar";
    cases.push_back(
        {"long name", {at(long_name)}, {}, "Modrinth pack contains an unsafe path: " + long_name});
    cases.push_back(
        {"long path", {at(long_path)}, {}, "Modrinth pack contains an unsafe path: " + long_path});
    cases.push_back({"long override name",
                     json::array(),
                     {{"overrides/" + long_name, "x"}},
                     "Modrinth pack contains an unsafe path: " + long_name});
    // A member of the wrong type is not read as its JSON text.
    json number_hash = at("mods/n.jar");
    number_hash["hashes"] = {{"sha1", 5}};
    cases.push_back(
        {"number hash", {number_hash}, {}, "Modrinth pack contains an invalid file entry"});
    json number_path = at("mods/n.jar");
    number_path["path"] = 5;
    cases.push_back(
        {"number path", {number_path}, {}, "Modrinth pack contains an invalid file entry"});
    json no_hash = at("mods/h.jar");
    // An empty SHA-512 counts as absent and MD5 is not accepted, so neither hash helps.
    no_hash["hashes"] = {{"sha512", ""}, {"md5", "00"}};
    cases.push_back(
        {"no hash", {no_hash}, {}, "Modrinth pack file is missing a supported hash: mods/h.jar"});
    // The same size rule as in the table of sizes, now met through a pack entry, where having no
    // usable size refuses the whole pack.
    for (json size : {json(0), json(true), json("2kb")}) {
        json entry = at("mods/s.jar");
        entry["fileSize"] = size;
        cases.push_back({"size",
                         {entry},
                         {},
                         "Modrinth pack file is missing a positive declared size: mods/s.jar"});
    }
    // Counting starts here, so the zero below covers the installs alone.
    world.cdn.reset_requests();
    for (const Case& c : cases) {
        EXPECT_EQ(failure([&] { world.install(fabric_index(c.files), c.members); }), c.error)
            << c.name;
    }
    EXPECT_EQ(world.cdn.requests(), 0);
    // The snapshot includes the work folder, so not even an empty one may have been created by a
    // refused pack.
    EXPECT_EQ(tree(world.game), before);

    // A record of a later schema is refused before any download too.
    testing::write_file(world.game / ".zaruvavivediz" / "modrinth-pack.json",
                        R"({"managed_files": [], "schema_version": 2})");
    // The pack itself is in order, so the stored record is the only reason for the refusal.
    EXPECT_EQ(failure([&] { world.install(fabric_index({file("mods/a.jar")})); }),
              "Modrinth pack managed metadata has an invalid format");
    EXPECT_EQ(world.cdn.requests(), 0);
}

TEST(ModrinthPackInstall, PlacesOverridesAndFilesAndRecordsWhatItManages) {
    PackWorld world;
    json strong = served_file(world.cdn, "mods/strong.jar", "strong");
    strong["hashes"]["sha1"] = std::string(40, '0');  // wrong: SHA-512 is the one checked
    json weak = served_file(world.cdn, "mods/weak.jar", "weak");
    // With its SHA-512 empty, the entry has to be accepted by another supported hash.
    weak["hashes"]["sha512"] = "";
    // The size is given as text and still has to match the four bytes of "weak".
    weak["fileSize"] = "4";
    weak["path"] = "mods\\weak.jar";
    json text_named = served_file(world.cdn, "config/ünï.txt", "ü");
    text_named["path"] = "./config/ünï.txt";
    // This entry has no download, hash or size and would be refused if it were checked. It is
    // skipped first, because its client value matches "unsupported" without regard to case.
    json server_only = {{"path", "mods/server.jar"}, {"env", {{"client", "Unsupported"}}}};
    // Only members under the exact prefix overrides/ are placed: the capitalised folder and the
    // client and server variants are left out. The bare folder entry overrides/config/ is accepted
    // but does not become a managed file.
    world.install(fabric_index({strong, weak, text_named, server_only}),
                  {{"overrides/options.txt", "fov:1"},
                   {"overrides/config/", ""},
                   {"Overrides/upper.txt", "no"},
                   {"client-overrides/client.txt", "no"},
                   {"server-overrides/server.txt", "no"}});

    EXPECT_EQ(read_file(world.game / "mods" / "strong.jar"), "strong");
    EXPECT_EQ(read_file(world.game / "mods" / "weak.jar"), "weak");
    EXPECT_EQ(read_file(world.game / "config" / "ünï.txt"), "ü");
    EXPECT_EQ(read_file(world.game / "options.txt"), "fov:1");
    for (const char* absent : {"mods/server.jar", "upper.txt", "client.txt", "server.txt"})
        EXPECT_FALSE(fs::exists(world.game / absent)) << absent;
    // The record is compared byte for byte. Overrides come first and indexed files follow in index
    // order, with paths in their cleaned form: forward slashes and no leading "./". Letters
    // outside ASCII are written as they are, not as escapes.
    EXPECT_EQ(read_file(world.game / ".zaruvavivediz" / "modrinth-pack.json"),
              "{\n  \"managed_files\": [\n    \"options.txt\",\n    \"mods/strong.jar\",\n"
              "    \"mods/weak.jar\",\n    \"config/ünï.txt\"\n  ],\n  \"schema_version\": 1\n}\n");
    // The work folder must be gone after a successful install.
    EXPECT_FALSE(fs::exists(world.game / ".zaruvavivediz-sync"));
}

TEST(ModrinthPackInstall, AFailedOrAlteredDownloadLeavesTheGameDirectoryAsItWas) {
    PackWorld world;
    testing::write_file(world.game / "mods" / "old.jar", "old");
    // This entry would replace old.jar and downloads without trouble. It comes first in each pack
    // below, so the test fails if it is put in place before the other file has been checked.
    json good = served_file(world.cdn, "mods/old.jar", "new");
    json missing = served_file(world.cdn, "mods/missing.jar", "gone");
    missing["downloads"] = {world.cdn.url("/cdn/nowhere.jar")};
    json altered = served_file(world.cdn, "mods/altered.jar", "honest");
    // The entry still describes "honest". The new body has the same six bytes in length, so the
    // size matches and only the hash can tell them apart.
    world.cdn.put("/cdn/mods/altered.jar", "liar!!");
    const auto before = tree(world.game);
    for (const json& bad : {missing, altered}) {
        std::string error = failure([&] { world.install(fabric_index({good, bad})); });
        EXPECT_TRUE(error.starts_with("Failed to install Modrinth pack files: ")) << error;
        EXPECT_EQ(tree(world.game, false), before);
    }

    // An override whose bytes no longer match the archive's CRC-32.
    fs::path pack = write_pack(world.home.root() / "damaged.mrpack", fabric_index({good}),
                               {{"overrides/options.txt", "original text"}});
    std::string bytes = read_file(pack);
    // Both words have eight letters, so the offsets and sizes in the archive stay true and only
    // the checksum is wrong. The search needs the member to be stored uncompressed; otherwise the
    // text would not be found and replace() would throw.
    bytes.replace(bytes.find("original text"), 8, "tampered");
    testing::write_file(pack, bytes);
    // Calls the service directly, because the world's install() would write a fresh, undamaged
    // archive.
    std::string error =
        failure([&] { world.service.install_content(pack, fabric_index({good}), world.game); });
    EXPECT_NE(error.find("Damaged entry overrides/options.txt"), std::string::npos) << error;
    EXPECT_EQ(tree(world.game, false), before);
}

// The plan looks at each folder once; a folder that turns into a link while the game version
// installs (after the files were staged) is still refused before anything moves.
TEST(ModrinthPackInstall, AFolderSwappedForALinkBeforeActivationIsRefused) {
    PackWorld world;
    testing::write_file(world.game / "mods" / "old.jar", "old");
    const fs::path outside = world.home.root() / "outside";
    fs::create_directories(outside);
    const json index = fabric_index({served_file(world.cdn, "mods/a.jar", "a"),
                                     served_file(world.cdn, "mods/b.jar", "b")});
    const fs::path pack = write_pack(world.home.root() / "pack.mrpack", index, {});
    // Moves the real folder away and puts a link in its place. It is passed as the last argument
    // of the install, the step that runs between staging and activation.
    auto swap = [&] {
        fs::rename(world.game / "mods", world.home.root() / "moved-mods");
        fs::create_directory_symlink(outside, world.game / "mods");
    };
    EXPECT_EQ(failure([&] { world.service.install_content(pack, index, world.game, {}, swap); }),
              "Modrinth pack destination uses a symbolic link or reparse point: mods/a.jar");
    // Nothing may have been written through the link, the old file must be intact where it was
    // moved, and the staged files must be cleaned up.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_file(world.home.root() / "moved-mods" / "old.jar"), "old");
    EXPECT_FALSE(fs::exists(world.game / ".zaruvavivediz-sync"));
}

// Installs two versions of one pack into the same directory. The first must turn the build into an
// ordinary Fabric build, and the second must use the first's record to decide which files to
// remove.
TEST(ModrinthLoader, APackOnFabricInstallsAFabricBuildAndItsNextVersionDropsOnlyUnlistedFiles) {
    ModrinthWorld world;
    json first = fabric_index({served_file(world.secure, "mods/old.jar", "old"),
                               served_file(world.secure, "mods/kept.jar", "kept")});
    world.serve_pack("v1", first, {{"overrides/config/a.cfg", "a=1"}});
    auto build = world.build("v1");
    bool called = false;
    InstallRequest request;
    request.callback = [&] { called = true; };
    world.strategy->install(build, request);
    EXPECT_TRUE(called);

    const Family& fabric = testing::FABRIC;
    // The install rewrites the build: its client was "modrinth" and is now the loader's, and its
    // version is now the game's instead of the pack's.
    EXPECT_EQ(build->client(), "Fabric");
    EXPECT_EQ(build->loader(), fabric.component);
    EXPECT_EQ(build->loader_version(), fabric.loader);
    EXPECT_EQ(build->version(), fabric.game);
    EXPECT_EQ(build->path(), world.game().string());
    EXPECT_EQ(build->id(), "PackProj");
    auto stored = world.store->get(build->version_id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->loader(), fabric.component);
    fs::path profile =
        world.mc / "versions" / fabric.component / (std::string(fabric.component) + ".json");
    EXPECT_EQ(json::parse(read_file(profile))["id"], fabric.component);
    // Goes beyond stored fields: the installed version is played, and the main class it reports
    // has to show that the game was started through the Fabric loader.
    EXPECT_EQ(gamelib::testing::play_installed(world.mc, fabric.component, "Alex")["loader"],
              "knot:net.minecraft.client.main.Main");
    EXPECT_EQ(read_file(world.game() / "config" / "a.cfg"), "a=1");
    EXPECT_EQ(read_file(world.game() / "mods" / "old.jar"), "old");
    // The downloaded archive is a temporary file and must not stay in the game directory.
    EXPECT_FALSE(fs::exists(world.game() / ".zaruvavivediz-pack.mrpack"));

    // The next version of the pack, into the same directory.
    testing::write_file(world.game() / "mods" / "mine.jar", "mine");
    // Each file has its own fate. old.jar and config/a.cfg were managed by v1 and are not in v2,
    // so they go; kept.jar is in both and gets new bytes; mine.jar was never on a pack's list, so
    // it stays.
    json second = fabric_index({served_file(world.secure, "mods/kept.jar", "kept 2"),
                                served_file(world.secure, "mods/new.jar", "new")});
    world.serve_pack("v2", second);
    // The first install replaced both fields, so they have to name the pack and its version again
    // before the strategy can update the build.
    build->set_client("modrinth");
    build->set_version("v2");
    world.strategy->install(build);
    EXPECT_FALSE(fs::exists(world.game() / "mods" / "old.jar"));
    EXPECT_FALSE(fs::exists(world.game() / "config" / "a.cfg"));
    EXPECT_EQ(read_file(world.game() / "mods" / "kept.jar"), "kept 2");
    EXPECT_EQ(read_file(world.game() / "mods" / "new.jar"), "new");
    EXPECT_EQ(read_file(world.game() / "mods" / "mine.jar"), "mine");
    EXPECT_EQ(build->loader(), fabric.component);
}

// A pack of one large file on a slow line: the bar moves while the file arrives, not only
// once it has ended.
TEST(ModrinthLoader, AOneFilePacksBarMovesWithTheBytesOnASlowLine) {
    ModrinthWorld world;
    std::string big(4 * 1024 * 1024, '\0');
    // The pattern repeats every 251 bytes, which does not line up with blocks of a power of two. A
    // block that was lost, doubled or swapped would therefore show in the comparison of the whole
    // file.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    world.serve_pack("v1", fabric_index({served_file(world.secure, "mods/big.jar", big)}));
    auto overlay = std::make_shared<testing::RecordingProgressOverlay>();
    // Attached before the install starts, so that its first drawing is recorded too.
    world.services->feedback->attach(overlay, nullptr);
    // 4 MiB is sixteen times 256 KiB, which leaves room for far more than the three moves asked
    // for below.
    world.secure.trickle(256 * 1024, std::chrono::milliseconds(20));
    world.strategy->install(world.build("v1"));
    EXPECT_EQ(read_file(world.game() / "mods" / "big.jar"), big);

    // From the install's first drawing to the one that says the file has arrived.
    std::vector<double> values;
    for (const auto& call : overlay->calls()) {
        if (call.method != "show") continue;
        // A drawing without a known total would divide by zero; with the lower bound of 1, a
        // progress of 0 of 0 counts as 0.
        values.push_back(call.progress / std::max(call.total, 1.0));
        // Stops here because later steps of the install may draw a bar of their own that starts
        // again from a lower value.
        if (call.status.starts_with("Downloaded: ")) break;
    }
    // Has to end the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 1.0);
    int moves = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        EXPECT_GE(values[i], values[i - 1]) << "the bar never goes back";
        moves += values[i] > values[i - 1];
    }
    // A bar that only jumped from empty to full would make a single move.
    EXPECT_GE(moves, 3);
}

// The commit record is captured while the install runs and the build is read from the store
// afterwards. The two must agree on the launch fields, or the record could not be matched to the
// build that was saved.
TEST(ModrinthLoader, TheCommitRecordsTheLaunchFieldsItSaves) {
    ModrinthWorld world;
    world.serve_pack("v1", fabric_index({served_file(world.secure, "mods/a.jar", "a")}));
    auto build = world.build("v1");
    const json seen_commit_record =
        testing::commit_record_during([&] { world.strategy->install(build); });
    auto stored = world.store->get(build->version_id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(seen_commit_record["loader"], testing::FABRIC.component);
    EXPECT_EQ(seen_commit_record["client"], "Fabric");
    EXPECT_TRUE(launch_profile_matches(launch_profile(*stored), seen_commit_record))
        << seen_commit_record.dump();
}

// The same failure as in the service's own test, now through the strategy: besides the files, the
// store and the build object must be left as they were.
TEST(ModrinthLoader, AFailedIndexedDownloadLeavesNoBuildAndNoChangedFile) {
    ModrinthWorld world;
    json missing = served_file(world.secure, "mods/missing.jar", "gone");
    missing["downloads"] = {world.secure.url("/cdn/nowhere.jar")};
    world.serve_pack("v1", fabric_index({missing}));
    testing::write_file(world.game() / "options.txt", "mine");
    const auto before = tree(world.game());
    auto build = world.build("v1");
    std::string error = failure([&] { world.strategy->install(build); });
    EXPECT_TRUE(error.starts_with("Failed to install Modrinth pack files: ")) << error;
    EXPECT_EQ(tree(world.game(), false), before);
    EXPECT_FALSE(world.store->get(build->version_id()));
    // The build still names Modrinth as its client and has no path, so a failed install does not
    // leave it half turned into a Fabric build.
    EXPECT_EQ(build->client(), "modrinth");
    EXPECT_FALSE(build->path());
}

TEST(ModrinthLoader, ALoaderVersionNoInstallCanUseIsRefusedBeforeAnyPackFile) {
    ModrinthWorld world;
    json index = fabric_index({served_file(world.secure, "mods/a.jar", "a")});
    // The value is text and so passes as a dependency; it is the check of the loader version that
    // has to refuse it.
    index["dependencies"]["fabric-loader"] = "*";
    world.serve_pack("v1", index);
    auto build = world.build("v1");
    // Drops whatever was counted during setup, so that the count below belongs to this install.
    world.secure.reset_requests();
    EXPECT_EQ(failure([&] { world.strategy->install(build); }),
              "Invalid fabric loader version: '*'");
    // The version record and the pack archive only: no indexed file was fetched.
    EXPECT_EQ(world.secure.requests(), 2);
    EXPECT_FALSE(fs::exists(world.game() / "mods"));
    EXPECT_FALSE(world.store->get(build->version_id()));
}

TEST(ModrinthLoader, VersionDataWithoutAUsablePackArchiveIsRefused) {
    ModrinthWorld world;
    json index = fabric_index(json::array());
    struct Case {
        const char* version;
        json file;
        std::string error;
    };
    // Each case lacks one thing more than the case after it: a file name ending in .mrpack, then a
    // hash, then a size. The last entry is complete and fails only at the download, where the test
    // fixes just the start of the message.
    std::vector<Case> cases = {
        {"no-pack",
         {{"filename", "pack.zip"}, {"url", "https://x/a"}},
         "No .mrpack file found in Modrinth data for PackProj / no-pack"},
        {"no-hash",
         {{"filename", "a.mrpack"}, {"url", "https://x/a"}, {"size", 5}},
         "Modrinth pack archive is missing a supported hash"},
        {"no-size",
         {{"filename", "a.mrpack"}, {"url", "https://x/a"}, {"hashes", {{"sha1", "ab"}}}},
         "Modrinth pack archive is missing a positive declared size"},
        {"gone",
         {{"filename", "a.mrpack"},
          {"url", world.secure.url("/cdn/gone.mrpack")},
          {"size", 5},
          {"hashes", {{"sha1", std::string(40, 'a')}}}},
         "Failed to download Modrinth pack: "},
    };
    for (const Case& c : cases) {
        world.serve_pack(c.version, index, {}, c.file);
        std::string error = failure([&] { world.strategy->install(world.build(c.version)); });
        EXPECT_TRUE(error.starts_with(c.error)) << c.version << ": " << error;
        // A refused or failed archive must not leave its file in the game directory.
        EXPECT_FALSE(fs::exists(world.game() / ".zaruvavivediz-pack.mrpack"));
    }
    // A game directory another operation holds is refused before anything is asked.
    {
        // Holds the directory until the end of this block. The block matters: the install after it
        // would otherwise be refused as busy too.
        auto held = world.services->instance_operations->operation(world.game(), "backup");
        world.secure.reset_requests();
        // This version would fail anyway, but with another message, so the busy text and the zero
        // requests show that the hold is checked first.
        EXPECT_EQ(failure([&] { world.strategy->install(world.build("no-pack")); }),
                  "Build My Pack is busy with another operation. Try again when it has finished.");
        EXPECT_EQ(world.secure.requests(), 0);
    }
    // The server answers, but with an empty object, which counts as no version data at all.
    world.secure.put("/modrinth/v2/project/PackProj/version/empty", "{}");
    EXPECT_EQ(failure([&] { world.strategy->install(world.build("empty")); }),
              "Could not retrieve Modrinth data for PackProj / empty");
    // None of the refused builds may have reached the store.
    EXPECT_TRUE(world.store->all().empty());
}

}  // namespace
}  // namespace zv
