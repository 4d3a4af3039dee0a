// Hostile game data: version files, asset indexes, runtime manifests, natives jars and planted
// links, each refused or answered as the library promises, with nothing written outside the game
// directory.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "gamelib/command.h"
#include "gamelib/errors.h"
#include "gamelib/install.h"
#include "gamelib/java_runtime.h"
#include "gamelib/loader_installer.h"
#include "gamelib/outside_json.h"
#include "gamelib/session.h"
#include "gamelib/version_file.h"
#include "gamelib/version_list.h"
#include "gamelib/zip_archive.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::serve;
using testing::Served;

// What lies under `dir` (links not followed), skipping the subtree `skip`: path, kind and bytes.
std::map<std::string, std::string> walk(const fs::path& dir, const fs::path& skip) {
    // Taken before and after a case, two of these maps show any file added, removed, changed or
    // replaced by a link outside the skipped subtree.
    std::map<std::string, std::string> seen;
    // By default this iterator does not descend into links to folders, so a planted link is
    // recorded as a link and its target is not walked.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        if (path == skip) {
            // The iterator would otherwise enter the folder on the next step, even though the
            // folder itself is left out.
            it.disable_recursion_pending();
            continue;
        }
        std::string what;
        // Must come first, because is_regular_file follows links and would report a link to a file
        // as that file.
        if (it->is_symlink())
            what = "link " + fs::read_symlink(path).string();
        else if (it->is_regular_file())
            what = "file " + zv::testing::read_text(path);
        else
            what = "folder";
        // Compares the paths as text. fs::relative would resolve links first and could give a link
        // the name of its target.
        seen[path.lexically_relative(dir).string()] = what;
    }
    return seen;
}

// A depth of 3 gives "[[[]]]", which is valid JSON with three levels.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// One case's world: the served fake game, a game directory "mc" and a folder "outside" beside it
// that links may be planted towards.
struct Scene {
    // The server is shared by all cases, so what one case puts there remains unless a later one
    // overwrites it.
    zv::testing::FakeGameFiles& files;
    // Each case damages this document and then writes or installs it; the copy on the server is
    // left as it was.
    json version;
    fs::path area;
    fs::path mc;
    fs::path outside;
    GameSession session;

    // Takes text and not JSON, so that a case can also write what it would be costly or impossible
    // to hold as a document. The file goes straight into the game directory and can be read at
    // launch without an install.
    void put_version(const std::string& text) const {
        zv::testing::write_file(mc / "versions/1.0-fake/1.0-fake.json", text);
    }
    void install() const {
        put_version(version.dump());
        install_minecraft_version("1.0-fake", mc, {}, session);
    }
    // Serves an asset index under the fake version.
    void serve_index(const std::string& text) {
        // The record is made from the hostile text itself, so address, digest and size agree with
        // it and a refusal has to come from the content.
        Served served = serve(files, "/indexes/hostile.json", text);
        // Replaces the whole member, so the id has to be set again afterwards. Changes made to
        // "assetIndex" before this call are lost.
        version["assetIndex"] = served.record();
        version["assetIndex"]["id"] = "hostile";
    }
    // Serves the runtime "java-runtime-evil" with this manifest (and index offer) and installs it.
    void install_runtime_with(const std::string& manifest, json version_record = nullptr) {
        Served served = serve(files, "/runtime/evil/manifest.json", manifest);
        // A null record stands for a well-formed default, so that only the case about the index
        // itself has to pass one.
        if (version_record.is_null()) version_record = {{"name", "1.0"}, {"released", ""}};
        json offer = {{"manifest", served.record()}, {"version", version_record}};
        // Replaces the runtime index that serve_fake_version put there, under the key of the
        // platform the test runs on. The component's offers are a list, hence the inner braces.
        files.put("/runtime/all.json",
                  json{{runtime_platform_key(), {{"java-runtime-evil", {offer}}}}}.dump());
        install_runtime("java-runtime-evil", mc, {}, session);
    }
    // Repeats the folder layout that install_runtime uses, so that cases can plant links before
    // the install and look at the results after it.
    fs::path runtime_home() const {
        return mc / "runtime/java-runtime-evil" / runtime_platform_key() / "java-runtime-evil";
    }
    // Makes the folders above the link but not the target. A relative target is kept as written.
    void plant(const fs::path& link, const fs::path& target) const {
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    }
};

// A correct entry with the one-byte body "x" and no "executable" member. Its address contains only
// the given name, so two files in one case need different names.
json raw_file(zv::testing::FakeGameFiles& files, const std::string& name) {
    Served raw = serve(files, "/runtime/evil/" + name, "x");
    return {{"type", "file"}, {"downloads", {{"raw", raw.record()}}}};
}

json link_to(const std::string& target) { return {{"type", "link"}, {"target", target}}; }

// How a case must end: without an exception, with FormatError or with UnsafePathError. Any other
// exception fails the case.
enum class Answer { ok, format, unsafe };

struct HostileCase {
    const char* name;
    // Works on the scene through a reference and may throw; the test loop sorts the exceptions.
    std::function<void(Scene&)> run;
    Answer answer;
    std::function<void(const Scene&)> check = nullptr;  // what an accepted case leaves
};

// Has the 40 digits of a SHA-1, and its first two, "ab", name the object's folder. It is not taken
// from any content, so cases using it must be stopped before a digest check matters.
const std::string ASSET_HASH = std::string("ab") + std::string(38, '0');

TEST(HostileGameData, EachIsRefusedOrAnsweredAndNothingLandsOutside) {
    const std::vector<HostileCase> cases{
        // Version files.
        {"library name that is no text",
         [](Scene& s) {
             // Index 0 is the greeter library, the first in the served version file.
             s.version["libraries"][0]["name"] = 5;
             s.install();
         },
         Answer::format},
        {"natives url that is no text",
         [](Scene& s) {
             s.version["libraries"].push_back({{"name", "com.example:oldnative:1.0"},
                                               {"natives", {{"linux", "natives-linux"}}},
                                               {"url", json::array()}});
             s.install();
         },
         Answer::format},
        {"assetIndex id that is no text",
         [](Scene& s) {
             // The index file itself is untouched, so only the id is at fault here.
             s.version["assetIndex"]["id"] = 5;
             s.install();
         },
         Answer::format},
        {"assetIndex id that is no text, at launch",
         [](Scene& s) {
             // Written without an install: building the command must check the type for itself, as
             // the file on disk may have changed since it was installed.
             s.version["assetIndex"]["id"] = json::object();
             s.put_version(s.version.dump());
             get_minecraft_command("1.0-fake", s.mc, json::object());
         },
         Answer::format},
        {"version type that is no text, at launch",
         [](Scene& s) {
             s.version["type"] = false;
             s.put_version(s.version.dump());
             get_minecraft_command("1.0-fake", s.mc, json::object());
         },
         Answer::format},
        {"version file nested 20000 levels",
         [](Scene& s) {
             std::string text = s.version.dump();
             // Inserts before the closing brace, so the text stays valid JSON and only its depth
             // can be the reason for the refusal.
             text.insert(text.size() - 1, ",\"deep\":" + nested_arrays(20000));
             s.put_version(text);
             install_minecraft_version("1.0-fake", s.mc, {}, s.session);
         },
         Answer::format},
        {"version list entry type that is no text",
         [](Scene&) { parse_version_list(R"({"versions":[{"id":"1.0","type":7,"url":"u"}]})"); },
         Answer::format},
        {"os.version pattern that backtracks without end",
         [](Scene& s) {
             // The nested repeats followed by "x$" make a backtracking matcher try a huge number
             // of splits on a text without a final x. The case must end with the rule not
             // matching, and as this is the library's only allow rule, the library is left out.
             s.version["libraries"][0]["rules"] = {
                 {{"action", "allow"}, {"os", {{"version", "(.*)*(.*)*(.*)*x$"}}}}};
             s.install();
         },
         Answer::ok,
         [](const Scene& s) { EXPECT_FALSE(fs::exists(s.mc / "libraries/com/example/greeter")); }},
        {"os.version pattern that does not compile",
         [](Scene& s) {
             // A pattern that cannot be compiled counts as no match and not as a format error, so
             // the install goes on without the library.
             s.version["libraries"][0]["rules"] = {
                 {{"action", "allow"}, {"os", {{"version", "(unclosed"}}}}};
             s.install();
         },
         Answer::ok,
         [](const Scene& s) { EXPECT_FALSE(fs::exists(s.mc / "libraries/com/example/greeter")); }},
        // Natives.
        {"old natives library without this system",
         [](Scene& s) {
             // Has natives for macOS only and no "downloads", so on another system there is
             // neither an archive nor an artifact to fetch.
             s.version["libraries"].push_back(
                 {{"name", "com.example:macnative:1.0"}, {"natives", {{"osx", "natives-osx"}}}});
             s.install();
         },
         Answer::ok,
         [](const Scene& s) {
             EXPECT_FALSE(fs::exists(s.mc / "libraries/com/example/macnative"));
             // The library must be missing from the classpath too, since a path to a jar that was
             // never fetched would be wrong there.
             auto command = get_minecraft_command("1.0-fake", s.mc, json::object());
             for (const auto& argument : command)
                 EXPECT_EQ(argument.find("macnative"), std::string::npos) << argument;
         }},
        {"natives classifier without a path",
         [](Scene& s) {
             // Index 2 is fakenative. Without the member, the place must come from the library's
             // name and classifier: com.example:fakenative:1.0 with natives-linux gives
             // com/example/fakenative/1.0/fakenative-1.0-natives-linux.jar.
             s.version["libraries"][2]["downloads"]["classifiers"]["natives-linux"].erase("path");
             s.install();
         },
         Answer::ok,
         [](const Scene& s) {
             EXPECT_TRUE(fs::is_regular_file(
                 s.mc / "libraries/com/example/fakenative/1.0/fakenative-1.0-natives-linux.jar"));
             // The archive must not only be fetched to the derived place but also be unpacked from
             // there.
             EXPECT_TRUE(fs::is_regular_file(s.mc / "versions/1.0-fake/natives/libfake.so"));
         }},
        {"natives jar entry through a planted folder link",
         [](Scene& s) {
             Served served = serve(s.files, "/libraries/evil-natives.jar",
                                   testing::zip_bytes({{"lib/escape.so", "escaped"}}));
             // All three members are changed together, so the archive passes as a proper download
             // and the refusal comes from unpacking it.
             json& record = s.version["libraries"][2]["downloads"]["classifiers"]["natives-linux"];
             record["url"] = served.url;
             record["sha1"] = served.sha1;
             record["size"] = served.size;
             // Planted before the install: "lib/escape.so" is harmless as text, but on disk "lib"
             // now leads to the outside folder.
             s.plant(s.mc / "versions/1.0-fake/natives/lib", s.outside);
             s.install();
         },
         Answer::unsafe},
        // Asset indexes.
        {"map_to_resources that is no truth value",
         [](Scene& s) {
             // A text must not be read as true just because it is not empty.
             s.serve_index(R"({"map_to_resources":"max","objects":{}})");
             s.install();
         },
         Answer::format},
        {"virtual that is no truth value",
         [](Scene& s) {
             // The number 1 is refused as well; only JSON true and false count as truth values.
             s.serve_index(R"({"virtual":1,"objects":{}})");
             s.install();
         },
         Answer::format},
        {"asset size that is no number",
         [](Scene& s) {
             s.serve_index(
                 json{{"objects", {{"a", {{"hash", ASSET_HASH}, {"size", "big"}}}}}}.dump());
             s.install();
         },
         Answer::format},
        {"asset index nested 20000 levels",
         [](Scene& s) {
             // The extra member means nothing to the index, yet the text has to be parsed as a
             // whole, so its depth still counts.
             s.serve_index("{\"objects\":{},\"deep\":" + nested_arrays(20000) + "}");
             s.install();
         },
         Answer::format},
        {"asset object folder planted as a link",
         [](Scene& s) {
             s.serve_index(json{{"objects", {{"a", {{"hash", ASSET_HASH}, {"size", 1}}}}}}.dump());
             s.files.put("/resources/ab/" + ASSET_HASH, "x");
             // The object would be stored as objects/ab/ followed by the hash, so the link would
             // carry the write into the outside folder.
             s.plant(s.mc / "assets/objects/ab", s.outside);
             s.install();
         },
         Answer::unsafe},
        // Runtime manifests.
        {"runtime links chaining out",
         [](Scene& s) {
             // Judged as text, "a/b" pointing to ".." stays inside, as it means the folder "a" is
             // in. On disk "a" is the runtime folder itself, so "b" lands directly in it and its
             // ".." is the folder above.
             s.install_runtime_with(
                 json{{"files", {{"a", link_to(".")}, {"a/b", link_to("..")}}}}.dump());
         },
         Answer::unsafe},
        {"runtime link planting a path for a later file",
         [](Scene& s) {
             // As text "y/.." is the runtime folder, but once "y" points to "." it is the folder
             // above, and "x/escape" would be written there. The dump sorts keys, so "x" and
             // "x/escape" come before "y": a check that looks only at links already made would
             // miss it.
             s.install_runtime_with(json{{"files",
                                          {{"x", link_to("y/..")},
                                           {"y", link_to(".")},
                                           {"x/escape", raw_file(s.files, "escape")}}}}
                                        .dump());
         },
         Answer::unsafe,
         [](const Scene& s) {
             // The refused links do not stay behind.
             EXPECT_FALSE(fs::exists(fs::symlink_status(s.runtime_home() / "x")));
         }},
        {"runtime file below a link already on disk",
         [](Scene& s) {
             // The manifest has no entry for "bin" itself, so the folder is known only from the
             // path of the file below it.
             s.plant(s.runtime_home() / "bin", s.outside);
             s.install_runtime_with(
                 json{{"files", {{"bin/java", raw_file(s.files, "java")}}}}.dump());
         },
         Answer::ok,
         [](const Scene& s) {
             // The folder the file implies is made in place of the link, never through it.
             EXPECT_FALSE(fs::is_symlink(s.runtime_home() / "bin"));
             // Read through the path inside the runtime; the comparison after each case shows that
             // the outside folder got nothing.
             EXPECT_EQ(zv::testing::read_text(s.runtime_home() / "bin/java"), "x");
         }},
        {"runtime path named as a file and as a folder",
         [](Scene& s) {
             // "bin" cannot be both a file and the folder that holds "bin/java", and neither entry
             // is preferred: the manifest is refused.
             s.install_runtime_with(json{
                 {"files",
                  {{"bin", raw_file(s.files, "bin")}, {"bin/java", raw_file(s.files, "java")}}}}
                                        .dump());
         },
         Answer::format},
        {"runtime executable that is no truth value",
         [](Scene& s) {
             json file = raw_file(s.files, "java");
             file["executable"] = "yes";
             s.install_runtime_with(json{{"files", {{"bin/java", file}}}}.dump());
         },
         Answer::format},
        {"runtime index version name that is no text",
         [](Scene& s) {
             // The manifest is empty but valid, so the number given as version name in the index
             // is the only fault.
             s.install_runtime_with(json{{"files", json::object()}}.dump(),
                                    {{"name", 21}, {"released", ""}});
         },
         Answer::format},
        {"runtime manifest nested 20000 levels",
         [](Scene& s) {
             s.install_runtime_with("{\"files\":{},\"deep\":" + nested_arrays(20000) + "}");
         },
         Answer::format},
        {"runtime links that stay inside",
         [](Scene& s) {
             // From lib/amd64/server, "../libjsig.so" is lib/amd64/libjsig.so, which is inside.
             // The target of "man/ja" is not in the manifest, so a link to nothing is accepted as
             // long as it stays within the runtime.
             s.install_runtime_with(
                 json{{"files",
                       {{"lib/amd64/server/libjsig.so", link_to("../libjsig.so")},
                        {"lib/amd64/libjsig.so", raw_file(s.files, "libjsig")},
                        {"man/ja", link_to("ja_JP.UTF-8")}}}}
                     .dump());
         },
         Answer::ok,
         [](const Scene& s) {
             EXPECT_EQ(zv::testing::read_text(s.runtime_home() / "lib/amd64/server/libjsig.so"),
                       "x");
         }},
    };

    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets an area of its own, so planted links and half-finished installs cannot
        // reach the next one.
        const fs::path area = home.root() / ("case" + std::to_string(n++));
        // Serving the fake version again for each case puts the shared paths, such as the runtime
        // index, back in their first state and gives a fresh document to damage.
        Scene scene{files,
                    testing::serve_fake_version(files),
                    area,
                    area / "mc",
                    area / "outside",
                    make_game_session(files.endpoints())};
        // The runtime cases call install_runtime themselves; the other cases are about the
        // version's own files.
        scene.session.install_java_runtime = false;
        // Gives the outside folder a file to lose, so that deleting or overwriting is noticed and
        // not just adding.
        zv::testing::write_file(scene.outside / "keep.txt", "mine");
        // Taken after the folder is set up and before the case runs. The game directory is skipped
        // because changes there are expected.
        const auto before = walk(area, scene.mc);
        try {
            c.run(scene);
            // Reached only when nothing was thrown, so a case that should have been refused fails
            // here.
            EXPECT_EQ(c.answer, Answer::ok) << "accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(c.answer, Answer::format) << e.what();
        } catch (const UnsafePathError& e) {
            EXPECT_EQ(c.answer, Answer::unsafe) << e.what();
        } catch (const std::exception& e) {
            // The handlers are tried in order, so this one gets only what the two named kinds did
            // not catch.
            ADD_FAILURE() << "unexpected failure: " << e.what();
        }
        // Runs after a refusal too, so a check can also look at what a refused install left
        // behind.
        if (c.check) c.check(scene);
        EXPECT_EQ(walk(area, scene.mc), before);
    }
}

// A one-member zip archive whose central directory declares, through a zip64 field, an
// uncompressed size of `declared`.
std::string zip64_archive(const std::string& name, std::uint64_t declared) {
    // The bytes are put together by hand because a library would write the true size of the data.
    std::string out;
    // The writers put the low byte first, as the zip format demands: u16(45) gives the bytes 2d
    // 00.
    auto u16 = [&out](std::uint32_t v) {
        for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto u32 = [&out](std::uint64_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto u64 = [&out](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const std::string data = "hello";
    // These fields stand in the same order in the local header and in the central directory, so
    // both are written by one function and agree.
    auto common = [&] {
        u16(45);          // version needed: zip64
        u16(0);           // flags
        u16(0);           // stored
        u16(0);           // time
        u16(0);           // date
        u32(0x3610a686);  // CRC-32 of "hello"
        // A 32-bit size with all bits set tells the reader to take the real value from the zip64
        // field.
        u32(0xffffffff);  // sizes in the zip64 field
        u32(0xffffffff);
        u16(static_cast<std::uint32_t>(name.size()));
        // Two bytes of id, two of length and two sizes of eight bytes make 20. This must be kept
        // in step with zip64_field.
        u16(20);  // extra length
    };
    auto zip64_field = [&] {
        // Field id 1 is zip64, followed by the 16 bytes of its two sizes. The uncompressed size
        // comes first; the compressed one is the true 5, so only the declared size is out of
        // range.
        u16(1);
        u16(16);
        u64(declared);
        u64(data.size());
    };
    u32(0x04034b50);
    common();
    out += name;
    zip64_field();
    out += data;
    // The end record needs this offset. For the name "META-INF/MANIFEST.MF" it is 75: 30 bytes of
    // header, 20 of name, 20 of extra field and 5 of data.
    const std::size_t directory = out.size();
    u32(0x02014b50);
    u16(45);  // made by
    common();
    u16(0);  // comment length
    u16(0);  // disk
    u16(0);  // internal attributes
    u32(0);  // external attributes
    // The only member starts at the first byte of the archive.
    u32(0);  // local header offset
    out += name;
    zip64_field();
    const std::size_t directory_size = out.size() - directory;
    // The end record closes the archive: disk numbers, the entry count on this disk and in total,
    // then size and offset of the directory. Readers find the members from here.
    u32(0x06054b50);
    u16(0);
    u16(0);
    u16(1);
    u16(1);
    u32(directory_size);
    u32(directory);
    u16(0);
    return out;
}

TEST(HostileGameData, Zip64SizesBeyondTheSignedRangeAreFormatErrors) {
    zv::testing::TempHome home;
    // The first value is one more than the largest signed 64-bit number, the second the largest
    // unsigned one, so both ends of the range are covered.
    for (std::uint64_t declared : {std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        SCOPED_TRACE(declared);
        fs::path jar = zv::testing::write_file(home.root() / "huge.jar",
                                               zip64_archive("META-INF/MANIFEST.MF", declared));
        ZipArchive archive(jar, "jar");
        // Opening and listing must work and report the size as declared; only reading the member
        // is refused.
        ASSERT_NE(archive.find("META-INF/MANIFEST.MF"), nullptr);
        EXPECT_EQ(archive.find("META-INF/MANIFEST.MF")->size, declared);
        EXPECT_THROW(archive.read("META-INF/MANIFEST.MF"), FormatError);
        // Looks for the main class in the manifest, so it has to pass the same error on and not
        // report that there is none.
        EXPECT_THROW(jar_main_class(jar), FormatError);
    }
}

TEST(HostileGameData, MembersCarryTheirUnixModeSoLinksCanBeRefused) {
    zv::testing::TempHome home;
    const fs::path zip = home.root() / "modes.zip";
    // The leading octal digits hold the file type: 0120000 marks a link and 0100000 a regular
    // file, and the rest are permissions. The third member is given no mode at all.
    zv::testing::write_raw_zip(zip, {{.name = "link", .data = "../../etc", .unix_mode = 0120777},
                                     {.name = "file.txt", .data = "x", .unix_mode = 0100644},
                                     {.name = "plain.txt", .data = "y"}});
    ZipArchive archive(zip, "zip");
    ASSERT_EQ(archive.entries().size(), 3u);
    EXPECT_TRUE(archive.entries()[0].is_symlink());
    EXPECT_EQ(archive.entries()[1].unix_mode, 0100644u);
    EXPECT_FALSE(archive.entries()[1].is_symlink());
    // A member without a Unix mode must answer "none" and not 0, and must not be taken for a link.
    EXPECT_EQ(archive.entries()[2].unix_mode, std::nullopt);
    EXPECT_FALSE(archive.entries()[2].is_symlink());
}

TEST(HostileGameData, OutsideJsonDeeperThan512LevelsIsRefused) {
    EXPECT_NO_THROW(parse_outside_json(nested_arrays(512), "text"));
    // The object around the arrays counts as a level: 1 + 511 is 512, the deepest that is
    // accepted.
    EXPECT_NO_THROW(parse_version_file("{\"a\":" + nested_arrays(511) + "}", "version"));
    // The first two are one level too deep, 513 and 1 + 512. The larger ones must end in the same
    // exception and not exhaust the stack, even when the brackets are never closed.
    for (const std::string& text : {nested_arrays(513), "{\"a\":" + nested_arrays(512) + "}",
                                    nested_arrays(200000), std::string(100000, '[')})
        EXPECT_THROW(parse_outside_json(text, "text"), FormatError) << text.size();
    EXPECT_THROW(parse_version_file("{\"a\":" + nested_arrays(20000) + "}", "version"),
                 FormatError);
}

TEST(HostileGameData, MembersOfTheWrongTypeAreFormatErrors) {
    const json object = {{"text", "a"},
                         {"flag", true},
                         {"number", 7},
                         {"null", nullptr},
                         {"huge", std::uint64_t{1} << 63}};
    EXPECT_EQ(member_or(object, "text", std::string("x"), "o"), "a");
    // An absent member and a null one both give the default; a member that is present with another
    // type does not.
    EXPECT_EQ(member_or(object, "absent", std::string("x"), "o"), "x");
    EXPECT_EQ(member_or(object, "null", std::string("x"), "o"), "x");
    EXPECT_TRUE(member_or(object, "flag", false, "o"));
    EXPECT_EQ(member_or(object, "number", std::int64_t{-1}, "o"), 7);
    // No conversion between types: "a" is not true, true is not a text, and a text is not a
    // number.
    EXPECT_THROW(member_or(object, "text", false, "o"), FormatError);
    EXPECT_THROW(member_or(object, "flag", std::string(), "o"), FormatError);
    EXPECT_THROW(member_or(object, "text", std::int64_t{0}, "o"), FormatError);
    // 2^63 is an integer but does not fit a signed 64-bit value, so it is refused instead of
    // wrapping to a negative number. The next line asks the same of a plain int.
    EXPECT_THROW(member_or(object, "huge", std::int64_t{0}, "o"), FormatError);
    EXPECT_THROW(member_or(object, "huge", 0, "o"), FormatError);
    // An array has no members, and that is an error as well, not a reason to answer the default.
    EXPECT_THROW(member_or(json::array(), "text", std::string(), "o"), FormatError);
}

}  // namespace
}  // namespace zv::gamelib
