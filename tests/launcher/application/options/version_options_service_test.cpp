/*
 * Follows a build's options from the stored argument list to the form and back into the record.
 * Static helpers split the list into heap sizes and free text, and join them again without
 * repeats; apply uses the same rules to write a whole form into a version. The service gets its
 * memory limits from a function, so the tests fix the machine at 16 GiB and heap results do not
 * depend on the computer running them. Cases that change a record build a new one from the same
 * constant options. The last test covers the marks and the snapshot file of a copied build.
 */
#include "launcher/application/options/version_options_service.h"

#include <functional>

#include "launcher/domain/version.h"
#include "tests/support/golden.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using Args = std::vector<std::string>;
using testing::TempHome;
using testing::write_file;

// Only the total memory is filled in, in bytes; the second field stays empty. For 16 GiB the tests
// below expect a heap ceiling of 14 and a default of 6.
MemoryLimits machine_with_gib(std::uint64_t gib) {
    return MemoryPreferencesService::limits_for({gib * MemoryPreferencesService::GIB, {}});
}

// Options compared by content, whatever order the map keeps.
json sorted(const ordered_json& value) { return json::parse(value.dump()); }

TEST(VersionOptionsService, StoredArgumentsReadBackIntoTheForm) {
    struct Case {
        Args stored;
        std::optional<int> xmx;
        std::optional<int> xms;
        Args extra;
    };
    // Heap sizes become whole GiB, rounded up: 4096M is 4, 1500m is 2 and 512m is 1. A bare number
    // counts as GiB, the last of several values wins, so -Xmx2G followed by -Xmx6g gives 6, and 0
    // stays distinct from no value. Lines starting with -Xmx or -Xms are held back from the free
    // text even when their unit is not understood, but -XMX4G stays in it. Blanks go, and repeats
    // are kept at this stage.
    const std::vector<Case> cases = {
        {{"-Xmx4096M", "-XX:+UseG1GC"}, 4, std::nullopt, {"-XX:+UseG1GC"}},
        {{" -Xmx2G ", "-Xms512m", "-Xmx6g"}, 6, 1, {}},
        {{"-Xmx1500m", "-Xms3"}, 2, 3, {}},
        {{"-Xmx0G"}, 0, std::nullopt, {}},
        // The pattern counts letter case and knows no "k" or "T".
        {{"-XMX4G", "-Xmx4k", "-Xmx4T", " ", "-Dx=1", "-Dx=1"},
         std::nullopt,
         std::nullopt,
         {"-XMX4G", "-Dx=1", "-Dx=1"}},
    };
    for (const auto& c : cases) {
        auto [xmx, xms] = VersionOptionsService::parse_jvm_arguments(c.stored);
        EXPECT_EQ(xmx, c.xmx) << c.stored.front();
        EXPECT_EQ(xms, c.xms) << c.stored.front();
        EXPECT_EQ(VersionOptionsService::extract_custom_arguments(c.stored), c.extra)
            << c.stored.front();
    }
}

TEST(VersionOptionsService, FormTextKeepsOptionsWithTheirValues) {
    // Repeats are judged by an option together with the value lines after it. Two --add-opens with
    // different values both stay and a third equal to the first is dropped; working line by line
    // would remove the second --add-opens and orphan its value. For the same reason "-cp a.jar"
    // survives next to "-cp a.jar b.jar". Lines are trimmed and empty ones skipped.
    const std::vector<std::pair<std::string, Args>> texts = {
        {"-XX:+UseG1GC\n\n   -XX:+UseG1GC  \r\n\r\n-Dfile.encoding=UTF-8",
         {"-XX:+UseG1GC", "-Dfile.encoding=UTF-8"}},
        {"--add-opens\njava.base/java.lang=ALL-UNNAMED\n--add-opens\n"
         "java.base/java.util=ALL-UNNAMED\n--add-opens\njava.base/java.lang=ALL-UNNAMED\n",
         {"--add-opens", "java.base/java.lang=ALL-UNNAMED", "--add-opens",
          "java.base/java.util=ALL-UNNAMED"}},
        {"stray\nstray\n-cp\na.jar\nb.jar\n-cp\na.jar",
         {"stray", "-cp", "a.jar", "b.jar", "-cp", "a.jar"}},
        {"  \n\n", {}},
    };
    for (const auto& [text, expected] : texts)
        EXPECT_EQ(VersionOptionsService::collect_custom_arguments(text), expected) << text;

    struct Compose {
        std::optional<std::string> xmx;
        Args extra;
        Args expected;
    };
    // The heap argument leads the list and takes part in the search for repeats, so a second
    // -Xmx4G in the extra arguments disappears. The -Xms2G passed to each call shows up in no
    // result.
    const std::vector<Compose> composed = {
        {"-Xmx4G", {"-Xmx4G", "-Da", "-Da"}, {"-Xmx4G", "-Da"}},
        {std::nullopt,
         {"--add-opens", "a/b=c", "--add-opens", "a/d=e", "--add-opens", "a/b=c"},
         {"--add-opens", "a/b=c", "--add-opens", "a/d=e"}},
        {std::nullopt, {}, {}},
    };
    for (const auto& c : composed) {
        EXPECT_EQ(VersionOptionsService::compose_jvm_arguments(c.xmx, "-Xms2G", c.extra),
                  c.expected);
    }
}

TEST(VersionOptionsService, PresetsAndTheHeapArgument) {
    // The "T:" prefix shows which texts go through translation: the labels do, the preset ids
    // beside them do not.
    auto presets = VersionOptionsService::build_preset_options(
        [](std::string_view key) { return "T:" + std::string(key); });
    EXPECT_EQ(presets.entries,
              (std::vector<JvmPresetOptions::Entry>{{"T:jvm_preset_keep", "keep"},
                                                    {"T:jvm_preset_none", "none"},
                                                    {"T:jvm_preset_performance", "performance"}}));
    // "keep" has a label but no argument list here, which differs from "none", whose list exists
    // and is empty. A lookup by preset id has to allow for that.
    EXPECT_EQ(presets.arguments,
              (std::map<std::string, Args>{
                  {"none", {}},
                  {"performance",
                   {"-XX:+UseG1GC", "-XX:+UseStringDeduplication", "-XX:MaxGCPauseMillis=80",
                    "-XX:+ParallelRefProcEnabled"}}}));

    VersionOptionsService service([] { return machine_with_gib(16); });
    // A request beyond the machine is lowered to the ceiling, 64 to 14, while 3 is within range
    // and passes unchanged.
    EXPECT_EQ(service.format_memory_argument("-Xmx", "64"), "-Xmx14G");
    EXPECT_EQ(service.format_memory_argument("-Xmx", "3"), "-Xmx3G");
    // Text that is not a number falls back to the default heap, but an empty field means no
    // argument at all.
    EXPECT_EQ(service.format_memory_argument("-Xmx", "lots"), "-Xmx6G");
    EXPECT_EQ(service.format_memory_argument("-Xmx", ""), std::nullopt);
    // A starting heap is not produced even for a usable number.
    EXPECT_EQ(service.format_memory_argument("-Xms", "4"), std::nullopt);
}

// Holds options the form knows beside some it does not, to show what apply leaves alone:
// homePinned survives each case, whereas graphicsPreset is removed.
const ordered_json STORED = ordered_json::parse(R"({
    "jvmArguments": ["-Xmx2G", "-XX:+UseZGC"],
    "executablePath": "/old/bin/java",
    "gpuMode": "igpu",
    "graphicsPreset": "fancy",
    "server": {"host": "old.example", "port": 1},
    "homePinned": true
})");

// Returns a new record on each call, so changes made by one case cannot reach the next.
std::shared_ptr<Version> stored_build() {
    return Version::create("Fabric Build", ordered_json{{"id", "fabric-loader-0.16.9-1.21.5"},
                                                        {"name", "Fabric Build"},
                                                        {"version", "1.21.5"},
                                                        {"loader", "fabric"},
                                                        {"options", STORED}});
}

TEST(VersionOptionsService, ApplyWritesTheFormIntoTheRecord) {
    VersionOptionsService service([] { return machine_with_gib(16); });
    // A form with no heap, arguments, server or name; each case edits a copy of it, so its list
    // shows just the effect of that edit.
    VersionOptionsPayload base;
    base.java_path = "/new/bin/java";
    base.loader_id = "fabric";
    base.gpu_mode = "auto";
    struct Case {
        std::string what;
        std::function<void(VersionOptionsPayload&)> edit;
        json options;  // what changes against the stored options; null removes
    };
    const std::vector<Case> cases = {
        {"heap above the machine",
         [](auto& p) {
             // 64 is cut to 14 for this machine, so the stored argument reads -Xmx14G.
             p.max_ram = "64";
             // The -Xms2G line is dropped from the typed text and the repeated collector flag is
             // stored once.
             p.custom_args_text = "-XX:+UseG1GC\n-Xms2G\n-XX:+UseG1GC";
         },
         {{"jvmArguments", {"-Xmx14G", "-XX:+UseG1GC"}}}},
        {"no heap and no arguments", [](auto&) {}, {{"jvmArguments", nullptr}}},
        {"arguments without a heap",
         [](auto& p) { p.custom_args_text = "--add-opens\na/b=c\n--add-opens\na/d=e"; },
         {{"jvmArguments", {"--add-opens", "a/b=c", "--add-opens", "a/d=e"}}}},
        {"automatic Java and empty gpu mode",
         [](auto& p) {
             // An empty Java path removes the stored one, but an empty gpu mode is replaced by
             // "dgpu" instead of being removed.
             p.java_path.clear();
             p.gpu_mode.clear();
         },
         {{"jvmArguments", nullptr}, {"executablePath", nullptr}, {"gpuMode", "dgpu"}}},
        {"host without a port",
         [](auto& p) { p.server_host = "  play.example "; },
         {{"jvmArguments", nullptr}, {"server", {{"host", "play.example"}}}}},
        {"port 0",
         [](auto& p) {
             p.server_host = "play.example";
             // Spaces around the port are trimmed, and 0 is a given port, stored as a number,
             // unlike an empty field, which leaves the key out.
             p.server_port = " 0 ";
         },
         {{"jvmArguments", nullptr}, {"server", {{"host", "play.example"}, {"port", 0}}}}},
        {"port 70000",
         [](auto& p) {
             p.server_host = "play.example";
             p.server_port = "70000";
         },
         {{"jvmArguments", nullptr}, {"server", {{"host", "play.example"}, {"port", 70000}}}}},
    };
    for (const auto& c : cases) {
        auto build = stored_build();
        VersionOptionsPayload payload = base;
        c.edit(payload);
        service.apply(*build, payload);

        json expected = sorted(STORED);
        // What holds for each case before its own changes: the old preset and server go, because
        // the base form has no host, and Java path and gpu mode come from the form.
        expected.erase("graphicsPreset");
        expected.erase("server");
        expected["executablePath"] = "/new/bin/java";
        expected["gpuMode"] = "auto";
        // Null in a case means the key must be absent. Most often that is jvmArguments: the stored
        // list is removed, not kept as an empty array, when the form has neither heap nor text.
        for (const auto& [key, value] : c.options.items()) {
            if (value.is_null())
                expected.erase(key);
            else
                expected[key] = value;
        }
        EXPECT_EQ(sorted(build->options()), expected) << c.what;
        EXPECT_EQ(build->loader(), "fabric") << c.what;
        // The base form has no name, and an empty name keeps the old one.
        EXPECT_EQ(build->name(), "Fabric Build") << c.what;
    }

    auto build = stored_build();
    VersionOptionsPayload renamed = base;
    // An empty loader id clears the loader, unlike an empty name.
    renamed.loader_id.clear();
    renamed.name = "Renamed";
    service.apply(*build, renamed);
    EXPECT_EQ(build->loader(), std::nullopt);
    EXPECT_EQ(build->name(), "Renamed");
}

TEST(VersionOptionsService, RefusedPortLeavesTheRecordUntouched) {
    VersionOptionsService service([] { return machine_with_gib(16); });
    TempHome home;
    auto picture = write_file(home.root() / "icon.png", std::string("\x89PNG\xfb\xff\xbf", 7));
    // The whole text must be one integer: a trailing letter, a fraction, a double sign and a plain
    // word are all refused.
    for (const char* port : {"25565x", "12.5", "+-1", "port"}) {
        auto build = stored_build();
        auto before = build->to_dict();
        VersionOptionsPayload payload;
        // The other fields hold usable new values on purpose. If apply wrote any of them before it
        // had read the port, the comparison with the earlier record would show it.
        payload.name = "Changed";
        payload.max_ram = "8";
        payload.java_path = "/new/bin/java";
        payload.gpu_mode = "auto";
        payload.server_host = "play.example";
        payload.server_port = port;
        payload.image_path = picture;
        try {
            service.apply(*build, payload);
            ADD_FAILURE() << port << " was taken";
        } catch (const InvalidPortError& error) {
            EXPECT_STREQ(error.what(), "invalid_port");
        }
        EXPECT_EQ(build->to_dict(), before) << port;
    }
}

TEST(VersionOptionsService, PictureIsStoredAsStandardBase64) {
    VersionOptionsService service([] { return machine_with_gib(16); });
    TempHome home;
    // These seven bytes encode to text with "/" and two "=" at the end, so a URL-safe alphabet or
    // missing padding would be noticed.
    auto picture = write_file(home.root() / "icon.png", std::string("\x89PNG\xfb\xff\xbf", 7));
    // A folder with a picture's name exists but cannot be read as a file.
    fs::create_directories(home.root() / "folder.png");
    const std::vector<std::pair<std::optional<fs::path>, std::optional<std::string>>> cases = {
        {picture, "iVBOR/v/vw=="},
        {home.root() / "missing.png", "old"},
        {home.root() / "folder.png", "old"},
        {std::nullopt, "old"},
    };
    for (const auto& [path, image] : cases) {
        auto build = stored_build();
        // The old picture must survive a missing file, a folder or no path at all; only a readable
        // file replaces it.
        build->set_image("old");
        VersionOptionsPayload payload;
        payload.image_path = path;
        service.apply(*build, payload);
        EXPECT_EQ(build->image(), image);
    }
}

TEST(VersionOptionsService, CopyMarksAndTheCopySnapshot) {
    const ordered_json options = {{"gpuMode", "dgpu"}, {"managedByApi", true}};
    auto marked = VersionOptionsService::mark_manual_copy_options(options, "didezuvivo-pack");
    // Marking works on a copy, so the source's options keep managedByApi as true.
    EXPECT_EQ(options, (ordered_json{{"gpuMode", "dgpu"}, {"managedByApi", true}}));
    EXPECT_EQ(sorted(marked), json::parse(R"({"gpuMode": "dgpu", "managedByApi": false,
        "syncMode": "manual", "sourceVersionId": "didezuvivo-pack"})"));
    // Null options are treated as an empty object, so a build without options can be marked as
    // well.
    EXPECT_EQ(VersionOptionsService::mark_manual_copy_options(nullptr, "x")["syncMode"], "manual");

    TempHome home;
    auto source = Version::create("Friends Pack", ordered_json{{"id", "forge-1.20.1-47.4.23"},
                                                               {"name", "Збірка Друзів"},
                                                               {"version", "1.20.1"},
                                                               {"client", "1.20.1"},
                                                               {"loader", "forge"},
                                                               {"loader_version", "47.4.23"},
                                                               {"path", "/games/friends"}});
    auto copy = Version::create(
        "Friends copy",
        ordered_json{{"name", "Friends copy"}, {"version", "1.20.1"}, {"loader", "forge"}});
    // A fixed time, down to the microseconds, keeps the written snapshot equal to the golden file
    // on each run.
    auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{8} +
                std::chrono::minutes{17} + std::chrono::seconds{41} +
                std::chrono::microseconds{250};
    // Nothing here creates this folder, so writing the snapshot has to make it along with its
    // parent.
    auto destination = home.root() / "builds" / "Friends copy";
    auto file = VersionOptionsService::write_copy_snapshot(*source, *copy, destination, when);
    EXPECT_EQ(file, destination / "zaruvavivediz-copy.json");
    // The whole text is compared, so a change of key order, spacing or the way the Cyrillic name
    // is written needs a new golden file.
    EXPECT_TRUE(testing::matches_golden("copy_snapshot.json", testing::read_text(file)));

    // A file in the way of the folder is an error of the call, not a lost snapshot.
    write_file(home.root() / "blocked", "");
    EXPECT_THROW(VersionOptionsService::write_copy_snapshot(*source, *copy,
                                                            home.root() / "blocked" / "x", when),
                 OsError);
}

}  // namespace
}  // namespace zv
