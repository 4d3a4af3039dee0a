
/*
 * Feeds the installers downloaded data in which one path points outside its root, and checks that
 * each install throws and leaves nothing behind. Every case starts from a freshly served fake
 * version, changes one field or one served file, and then runs either the version install or the
 * runtime install. The target directory lies a few levels deep in an area of its own, so that a
 * file written too high up would show in the listings taken afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "gamelib/errors.h"
#include "gamelib/install.h"
#include "gamelib/java_runtime.h"
#include "gamelib/session.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using testing::serve;

// Serves the manifest but only returns the index that refers to it; the caller has to put that at
// /runtime/all.json for the install to find it.
json runtime_index_with(zv::testing::FakeGameFiles& files, const json& manifest) {
    testing::Served served = serve(files, "/runtime/evil/manifest.json", manifest.dump());
    json offer = {{"manifest", served.record()}, {"version", {{"name", "1.0"}, {"released", ""}}}};
    return {{"linux", {{"java-runtime-evil", {offer}}}}};
}

struct UnsafeCase {
    const char* name;
    // Changes the served fake version (or the service) to carry one unsafe path.
    std::function<void(json& version, zv::testing::FakeGameFiles& files)> mutate;
    // Chooses the installer: true runs install_runtime, which does not see the version JSON, so
    // such cases change only what the server offers.
    bool runtime = false;
};

TEST(UnsafePaths, DownloadedDataCannotWriteOutsideItsRoot) {
    zv::testing::TempHome home;
    const UnsafeCase cases[] = {
        {"library artifact path",
         [](json& v, auto&) {
             // Counted from mc/libraries, two steps up would end beside mc, in the directory
             // listed at the end.
             v["libraries"][0]["downloads"]["artifact"]["path"] = "../../escape.jar";
         }},
        {"library maven name",
         [](json& v, auto& files) {
             // There is no explicit path here: the library's place is derived from its name, and
             // the ".." in the middle would become a directory of its own.
             v["libraries"].push_back({{"name", "evil:..:1"}, {"url", files.url("/libraries/")}});
         }},
        {"absolute library path",
         [](json& v, auto&) {
             // Joining an absolute path with std::filesystem drops the root altogether, so a check
             // for ".." alone would not stop this one.
             v["libraries"][0]["downloads"]["artifact"]["path"] = "/tmp/escape.jar";
         }},
        {"logging file id",
         [](json& v, auto&) { v["logging"]["client"]["file"]["id"] = "../../escape.xml"; }},
        {"asset hash",
         [](json& v, auto& files) {
             // Asset objects are stored under their hash, which makes the hash a path too.
             json index = {{"objects", {{"a.txt", {{"hash", "../../../../escape"}, {"size", 1}}}}}};
             testing::Served served = serve(files, "/indexes/evil-hash.json", index.dump());
             v["assetIndex"] = served.record();
             v["assetIndex"]["id"] = "evil-hash";
         }},
        {"virtual asset name",
         [](json& v, auto& files) {
             // The hash is well formed, so the refusal must come from the name; a virtual index
             // also lays its files out by name.
             json index = {
                 {"virtual", true},
                 {"objects",
                  {{"../../../escape.txt",
                    {{"hash", "0123456789abcdef0123456789abcdef01234567"}, {"size", 1}}}}}};
             testing::Served served = serve(files, "/indexes/evil-name.json", index.dump());
             // Replaces the whole entry, so the id has to be set again after it.
             v["assetIndex"] = served.record();
             v["assetIndex"]["id"] = "evil-name";
         }},
        {"asset index id", [](json& v, auto&) { v["assetIndex"]["id"] = "../../escape"; }},
        {"natives archive entry",
         [](json& v, auto& files) {
             // The archive is intact and its hash and size are recorded correctly below, so the
             // install gets as far as the entry name before it refuses.
             testing::Served served =
                 serve(files, "/libraries/evil-natives.jar",
                       testing::zip_bytes({{"../../../escape.so", "escaped"}}));
             json& record = v["libraries"][2]["downloads"]["classifiers"]["natives-linux"];
             record["url"] = served.url;
             record["sha1"] = served.sha1;
             record["size"] = served.size;
         }},
        {"inherited version id", [](json& v, auto&) { v["inheritsFrom"] = "../../escape"; }},
        {"runtime file path",
         [](json&, auto& files) {
             // The file can really be downloaded; only the place it asks for is wrong.
             testing::Served raw = serve(files, "/runtime/evil/raw", "x");
             files.put(
                 "/runtime/all.json",
                 runtime_index_with(
                     files, {{"files",
                              {{"../../../../escape",
                                {{"type", "file"}, {"downloads", {{"raw", raw.record()}}}}}}}})
                     .dump());
         },
         true},
        {"runtime link target",
         [](json&, auto& files) {
             // Nothing is written outside by the link itself, but later files could pass through
             // it, so its target is checked as well. It is resolved from bin, and six steps up
             // lead far out of the runtime.
             files.put(
                 "/runtime/all.json",
                 runtime_index_with(
                     files,
                     {{"files",
                       {{"bin/escape", {{"type", "link"}, {"target", "../../../../../../etc"}}}}}})
                     .dump());
         },
         true},
        {"absolute runtime link target",
         [](json&, auto& files) {
             files.put(
                 "/runtime/all.json",
                 runtime_index_with(
                     files, {{"files", {{"bin/escape", {{"type", "link"}, {"target", "/etc"}}}}}})
                     .dump());
         },
         true},
    };
    int n = 0;
    zv::testing::FakeGameFiles files;  // each case serves the fake version afresh
    for (const auto& c : cases) {
        // A new copy each time, so one case's change to the version does not carry over into the
        // next.
        json version = testing::serve_fake_version(files);
        fs::path area = home.root() / ("case" + std::to_string(n++));
        // Three levels below the area, so that a path climbing one or two steps too far still
        // lands where the listings look.
        fs::path mc = area / "a" / "b" / "mc";
        c.mutate(version, files);
        GameSession session = make_game_session(files.endpoints());
        session.install_java_runtime = false;
        if (c.runtime) {
            EXPECT_THROW(install_runtime("java-runtime-evil", mc, {}, session), UnsafePathError)
                << c.name;
        } else {
            // The altered JSON is put on disk as an already known version, since the changes made
            // to this copy reach the installer in no other way.
            zv::testing::write_file(mc / "versions/1.0-fake/1.0-fake.json", version.dump());
            EXPECT_THROW(install_minecraft_version("1.0-fake", mc, {}, session), UnsafePathError)
                << c.name;
        }
        if (c.runtime) {
            // Refused before anything of the runtime is made.
            EXPECT_FALSE(fs::exists(area)) << c.name;
        } else {
            // Each level may hold only the directory that leads to mc; an escaped file would be a
            // second name.
            EXPECT_EQ(zv::testing::list_names(area), std::vector<std::string>{"a"}) << c.name;
            EXPECT_EQ(zv::testing::list_names(area / "a"), std::vector<std::string>{"b"}) << c.name;
            EXPECT_EQ(zv::testing::list_names(area / "a" / "b"), std::vector<std::string>{"mc"})
                << c.name;
        }
        // An absolute path would land outside the area, where the listings above cannot see it.
        EXPECT_FALSE(fs::exists("/tmp/escape.jar")) << c.name;
    }
}

}  // namespace
}  // namespace zv::gamelib
