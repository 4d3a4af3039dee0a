/*
 * Pins down which log lines the built-in diagnostic rules recognise and what their findings carry.
 * Typically a test wraps a text as one fresh artifact with analyze_text, runs the whole default
 * engine over it and looks at the primary finding; a text that no rule matches gives
 * launch.unknown. Because the rules run together, an expected primary also says that no other rule
 * outranked or suppressed it. Further tests cover the bounds on evidence and on the number of
 * findings, logs kept as fixture files, and very long lines.
 */
#include "launcher/application/diagnostics/diagnostic_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zv {
namespace {

// The artifact is marked fresh, since the rules do not see the text of a stale one. managed sets
// managed_pack, which can add the retry_sync action to a finding.
DiagnosticResult analyze_text(const std::string& text, bool managed = false) {
    DiagnosticCase c;
    c.artifacts.push_back({text, true});
    c.managed_pack = managed;
    return analyze_launch_failure(c);
}

std::vector<std::string> finding_ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.id);
    return out;
}

std::vector<std::string> action_ids(const Finding& finding) {
    std::vector<std::string> out;
    for (const auto& a : finding.actions) out.push_back(a.id);
    return out;
}

// Looks through the visible findings first, then the suppressed ones, so a hit alone does not tell
// which list it came from. The pointer leads into result and is valid only as long as result
// lives; nullptr means that neither list has the id.
const Finding* find(const DiagnosticResult& result, const std::string& id) {
    for (const auto* list : {&result.findings, &result.suppressed}) {
        for (const auto& f : *list) {
            if (f.id == id) return &f;
        }
    }
    return nullptr;
}

// The order is part of what is checked, not just the set: when two findings share an id and a
// rank, the engine keeps the one it met first. A rule added, removed or moved needs this list
// changed with it, and the numbers in the table below follow the same order.
TEST(DiagnosticRules, TheDefaultEngineHoldsTheTwelveRulesInOrder) {
    DiagnosticEngine engine = default_engine();
    std::vector<std::string> order;
    for (const auto& d : engine.detectors()) order.push_back(d->id());
    EXPECT_EQ(order, (std::vector<std::string>{
                         "runtime.minecraft", "files.locked", "mods.module_conflict",
                         "mods.broken_mixin", "mods.player_interaction",
                         "mods.ftb_chunks_local_data", "mods.create_block_entity_rendering",
                         "mods.missing_dependency", "mods.incompatible", "network.channel",
                         "graphics.vulkan_device", "graphics.initialization"}));
}

// Each rule: lines that trigger it and near misses that must not, identifier near misses
// included.
TEST(DiagnosticRules, PositiveAndNearMissLinesPerRule) {
    struct Case {
        const char* text;
        const char* primary;
    };
    // net/minecraft counts when the name ends there, but net/minecraftforge does not, nor does
    // net/minecraft/class_1. A pattern of several parts needs them together: without "to module
    // baz" there is no module conflict, and without PackagerRenderer or BakedModelBuffererImpl the
    // block entity crash stays unknown. "channel opened" and "client missing" on separate lines
    // are no channel mismatch, and errorsFound does not count as the word error. Rule 8 has its
    // own table in MissingDependencyLinesAreParsed.
    const Case cases[] = {
        // 1: the game itself is missing
        {"java.lang.NoClassDefFoundError: net/minecraft/client/Minecraft",
         "runtime.minecraft.missing"},
        {"Caused by: java.lang.ClassNotFoundException: net.minecraft.client.main.Main",
         "runtime.minecraft.missing"},
        {"Mod ID: 'minecraft', Requested by: 'x', Actual version: '[MISSING]'",
         "runtime.minecraft.missing"},
        {"NoClassDefFoundError: net/minecraft", "runtime.minecraft.missing"},
        // A game built for a newer Java is no missing game, whatever class fails after it.
        {"java.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main\n"
         "java.lang.ClassNotFoundException: net.minecraft.client.main.Main",
         "launch.unknown"},
        {"Main has been compiled by a more recent version of the Java Runtime (class file "
         "version 65.0)\nNoClassDefFoundError: net/minecraft/client/Minecraft",
         "launch.unknown"},
        // A mod built for a newer Java hides nothing the game itself lacks.
        {"[main/ERROR]: Failed to load mod class\n"
         "java.lang.UnsupportedClassVersionError: com/example/fancy/FancyMod has been compiled by "
         "a more recent version of the Java Runtime (class file version 65.0)\n"
         "\tat java.lang.ClassLoader.defineClass1(Native Method)\n"
         "[main/INFO]: Starting the game\n"
         "java.lang.NoClassDefFoundError: net/minecraft/client/Minecraft\n"
         "\tat com.example.Launcher.main(Launcher.java:10)",
         "runtime.minecraft.missing"},
        {"java.lang.NoClassDefFoundError: net/minecraft/client/Minecraft\n"
         "[main/INFO]: later\n"
         "Caused by: java.lang.UnsupportedClassVersionError: net/minecraft/client/Minecraft : "
         "Unsupported major.minor version 52.0",
         "launch.unknown"},
        {"java.lang.NoClassDefFoundError: net/minecraftforge/fml/ModLoader", "launch.unknown"},
        {"ClassNotFoundException: net.minecraftforge.common.MinecraftForge", "launch.unknown"},
        {"ClassNotFoundException: net/minecraft/class_1", "launch.unknown"},
        // 2: a locked file
        {"PermissionError: [WinError 32] The process cannot access the file", "files.locked"},
        {"the file is being used by another process", "files.locked"},
        {"WinError 5 access denied", "launch.unknown"},
        // 3: two modules export one package
        {"Modules foo and bar export package com.x to module baz", "mods.module_conflict"},
        {"Modules foo and bar export package com.x", "launch.unknown"},
        // 4: a broken mixin
        {"IllegalClassLoadError: Illegal classload request for x. Mixin is missing from y",
         "mods.broken_mixin"},
        {"IllegalClassLoadError: Mixin is missing from y", "launch.unknown"},
        // 5, 6, 7: known mod crashes
        {"java.lang.NullPointerException: this.minecraft.player is null at "
         "MultiPlayerGameMode.ensureHasSentCarriedItem",
         "mods.player_interaction"},
        {"java.lang.NullPointerException at MultiPlayerGameMode.ensureHasSentCarriedItem",
         "launch.unknown"},
        {"java.util.ConcurrentModificationException at dev.ftb.mods.ftbchunks.client.map."
         "MapManager.saveAllRegions",
         "mods.ftb_chunks_local_data"},
        {"Description: Rendering Block Entity\n at BakedModel.getModelData BakedModelBuffererImpl",
         "mods.create_block_entity_rendering"},
        {"Description: Rendering Block Entity\n at PackagerRenderer BakedModel.getModelData",
         "mods.create_block_entity_rendering"},
        {"Description: Rendering Block Entity\n at BakedModel.getModelData", "launch.unknown"},
        // 9: generic incompatibility
        {"Incompatible mods found!", "mods.incompatible.generic"},
        {"Replace mod 'x' with a version compatible with 1.20", "mods.incompatible.generic"},
        {"Mod x breaks y", "mods.incompatible.generic"},
        {"x breaks HARD_DEP", "mods.incompatible.generic"},
        {"the update breaks nothing", "launch.unknown"},
        // 10: network channels
        {"Channels [fml:handshake] absent on client", "network.channel_mismatch"},
        {"Server requires mod x", "network.channel_mismatch"},
        {"Не вдалося з'єднатися з каналом fabric", "network.channel_mismatch"},
        {"[12:00:01] [main/ERROR]: НЕ ВДАЛОСЯ З'ЄДНАТИСЯ З КАНАЛОМ", "network.channel_mismatch"},
        {"Channel example:main is missing on the client side", "network.channel_mismatch"},
        {"Required channels: client lacks example", "network.channel_mismatch"},
        {"Канал відсутній: channel x, клієнт", "network.channel_mismatch"},
        {"at sun.nio.ch.SocketChannelImpl.read: client connection missing", "launch.unknown"},
        {"at java.nio.channels.Channels.newInputStream client missing", "launch.unknown"},
        {"channel opened\nclient missing", "launch.unknown"},
        // 11: Vulkan device
        {"Failed to find a suitable GPU at net.vulkanmod.vulkan.device.DeviceManager",
         "graphics.vulkan_device"},
        {"Failed to find a suitable GPU", "launch.unknown"},
        // 12: graphics initialization
        {"Failed to create OpenGL context", "graphics.initialization"},
        {"GPU driver crash", "graphics.initialization"},
        {"Renderer: unsupported", "graphics.initialization"},
        {"OpenGL 3.2 is not supported by your graphics driver", "graphics.initialization"},
        {"The renderer crashed", "graphics.initialization"},
        {"GLFW reported OpenGL errors", "graphics.initialization"},
        {"GLFW error 65542: WGL: The driver does not appear to support OpenGL",
         "graphics.initialization"},
        {"Graphics drivers failing: renderer crashes", "graphics.initialization"},
        // The failure is stated by the thrown class and its message.
        {"Caused by: java.lang.IllegalArgumentException: The driver does not appear to support "
         "OpenGL!",
         "graphics.initialization"},
        {"java.lang.IllegalStateException: OpenGL", "launch.unknown"},
        {"OpenGL: com.example.RenderException:", "launch.unknown"},
        // A subject with no failure phrase: "appear to support" is not "not support".
        {"The driver does not appear to support OpenGL", "launch.unknown"},
        {"OpenGL renderer ready; CrashReporter loaded", "launch.unknown"},
        {"OpenGL debug output: errorsFound=0", "launch.unknown"},
        {"at net.minecraft.client.renderer.GameRenderer.render: java.lang.RuntimeException",
         "launch.unknown"},
        {"RendererMixin failed to apply", "launch.unknown"},
        {"Loaded lwjgl-opengl-3.3.jar; failureaccess-1.0.jar", "launch.unknown"},
        {"java.lang.NoSuchMethodError: OpenGL", "launch.unknown"},
        {"OpenGL version 4.6 ready", "launch.unknown"},
    };
    for (const auto& c : cases) {
        // All cases share one expectation, so the trace is what tells which text failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(analyze_text(c.text).primary.id, c.primary);
    }
}

TEST(DiagnosticRules, MissingDependencyLinesAreParsed) {
    struct Case {
        std::string text;
        std::string id;
        std::string mod;  // "" when the finding has no params
        std::string dependency;
        Confidence confidence;
    };
    // The heading that comes before Mod ID entries. One case below spells it in capitals instead,
    // to show that case does not matter.
    const std::string neoforge_head = "Missing or unsupported mandatory dependencies:\n";
    // The end of the id is the dependency made fit for an id, while params keep its characters:
    // cool.lib+x gives cool.lib_x. cloth-config keeps its hyphen there, but fabric-api becomes
    // fabric_api. Names from Mod ID entries are lower-cased, so ExampleMod is given as examplemod;
    // names from "requires" lines, such as Sodium Extra, keep their capitals. When the dependency
    // cannot be read, as with {fabric-api}, the finding remains with the bare id, no params and
    // HIGH instead of EXACT.
    const Case cases[] = {
        {"Mod 'Example Mod' (examplemod) 1.0.0 requires any version of mod fabric-api, which is "
         "missing!",
         "mods.missing_dependency.fabric_api", "Example Mod", "fabric-api", Confidence::EXACT},
        {"Mod examplemod requires cloth-config 11.0 or later, which is missing!",
         "mods.missing_dependency.cloth-config", "examplemod", "cloth-config", Confidence::EXACT},
        {neoforge_head + "\tMod ID: 'geckolib', Requested by: 'examplemod', Expected range: "
                         "'[4.4,)', Actual version: '[MISSING]'",
         "mods.missing_dependency.geckolib", "examplemod", "geckolib", Confidence::EXACT},
        {"MISSING OR UNSUPPORTED MANDATORY DEPENDENCIES:\n Mod ID: 'Geckolib', Requested by: "
         "'ExampleMod', Actual version: '[MISSING]'",
         "mods.missing_dependency.geckolib", "examplemod", "geckolib", Confidence::EXACT},
        {"Mod 'Sodium Extra' (sodium-extra) requires version 0.5.0 or later of mod 'Sodium' "
         "(sodium), but only the wrong version is present\nCurrently, sodium is not installed.",
         "mods.missing_dependency.sodium", "Sodium Extra", "sodium", Confidence::EXACT},
        {"Some Mod requires {fabric-api}, which is missing!", "mods.missing_dependency", "", "",
         Confidence::HIGH},
        {"Quilt Standard Libraries requires quilt_base which is missing!",
         "mods.missing_dependency.quilt_base", "Quilt Standard Libraries", "quilt_base",
         Confidence::EXACT},
        {"Mod 'A' (a) requires any version of mod 'Cool Lib' (cool.lib+x), which is missing!",
         "mods.missing_dependency.cool.lib_x", "A", "cool.lib+x", Confidence::EXACT},
        {"Mod loading has failed: requires nothing we can read", "mods.missing_dependency", "", "",
         Confidence::HIGH},
        // Fabric's bulleted listing: the mod is its name, not the bullet line.
        {"Unmet dependency listing:\n\t - Mod 'Roughly Searchable' (roughlysearchable) "
         "2.2.1+1.17.1 requires any version of fabric, which is missing!",
         "mods.missing_dependency.fabric", "Roughly Searchable", "fabric", Confidence::EXACT},
        {"\t - Quilt Standard Libraries requires quilt_base which is missing!",
         "mods.missing_dependency.quilt_base", "Quilt Standard Libraries", "quilt_base",
         Confidence::EXACT},
        // Names outside ASCII.
        {"中文模组 requires any version of sodium, which is missing!",
         "mods.missing_dependency.sodium", "中文模组", "sodium", Confidence::EXACT},
        {"Mod 'Мій мод' (miy_mod) requires any version of mod 'Бібліотека' (bib), which is "
         "missing!",
         "mods.missing_dependency.bib", "Мій мод", "bib", Confidence::EXACT},
        {"[main/ERROR]: Моду «Ліхтар» requires lamp-lib, which is missing!  ",
         "mods.missing_dependency.lamp-lib", "[main/ERROR]: Моду «Ліхтар»", "lamp-lib",
         Confidence::EXACT},
        // A carriage return inside the line: the requirement ends there, and so does the line's
        // only match.
        {"Lib requires dep which is missing!\r", "mods.missing_dependency.dep", "Lib", "dep",
         Confidence::EXACT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DiagnosticResult result = analyze_text(c.text);
        EXPECT_EQ(result.primary.id, c.id);
        EXPECT_EQ(result.primary.kind, "missing_mod_dependency");
        EXPECT_EQ(result.primary.confidence, c.confidence);
        // The whole map is compared, so an empty name in the table demands that its key is absent,
        // not that it holds an empty string. It also rules out extra keys, such as a count on a
        // single missing mod.
        std::map<std::string, std::string> params;
        if (!c.mod.empty()) params["mod"] = c.mod;
        if (!c.dependency.empty()) params["dependency"] = c.dependency;
        EXPECT_EQ(result.primary.params, params);
        // The action does not depend on the dependency having been read: the general finding
        // offers the mod manager too.
        EXPECT_EQ(action_ids(result.primary), std::vector<std::string>{"open_mod_manager"});
        EXPECT_FALSE(result.primary.evidence.empty());
    }
}

TEST(DiagnosticRules, AVersionMismatchIsNoMissingDependencyUnlessTheLogSaysItIsNotInstalled) {
    const std::string mismatch =
        "Mod 'Sodium Extra' (sodium-extra) requires version 0.5.0 or later of mod 'Sodium' "
        "(sodium), but only the wrong version is present";
    // A wrong version means that the mod is there, so this line alone reports nothing missing.
    EXPECT_EQ(analyze_text(mismatch).primary.id, "launch.unknown");
    // Some mod is absent, but not the required one: the rule falls back to its general finding and
    // names no dependency.
    EXPECT_EQ(analyze_text(mismatch + "\nCurrently, lithium is not installed.").primary.id,
              "mods.missing_dependency");
    // The display name confirms the absence as well as the id sodium does, and neither the
    // capitals nor the double blank get in the way.
    EXPECT_EQ(analyze_text(mismatch + "\nCURRENTLY,  mod 'Sodium' is not installed.").primary.id,
              "mods.missing_dependency.sodium");
    // sodium is only the beginning of sodium-extra, so this line does not confirm it and the
    // general finding is given.
    EXPECT_EQ(analyze_text(mismatch + "\nCurrently, sodium-extra is not installed").primary.id,
              "mods.missing_dependency");
    // Many requirements, one of them reported: that one alone is missing.
    std::string many;
    // The log requires d0 to d1999 and reports only d1234 as not installed. A single finding shows
    // that d1, d12 and d123, which begin the same way, are not taken for it, and that the
    // unconfirmed requirements add no general finding beside it.
    for (int i = 0; i < 2000; ++i) {
        many += "Mod m" + std::to_string(i) + " requires version 2 of mod d" + std::to_string(i) +
                ", but only 1 is present\n";
    }
    DiagnosticResult reported = analyze_text(many + "Currently, d1234 is not installed.");
    EXPECT_EQ(finding_ids(reported.findings),
              std::vector<std::string>{"mods.missing_dependency.d1234"});
    // The dependency is matched literally: a "." in it is no wildcard.
    EXPECT_EQ(analyze_text("Mod 'A' (a) requires version 2 of mod 'B' (b.c), but only 1 is "
                           "present\nCurrently, bxc is not installed.")
                  .primary.id,
              "mods.missing_dependency");
}

TEST(DiagnosticRules, SuppressionsBetweenRules) {
    // Both rules match here. The named dependency says more than the general incompatibility,
    // which moves to the suppressed list instead of being dropped.
    DiagnosticResult dependency = analyze_text(
        "Incompatible mods found!\nMod 'Example Mod' (examplemod) 1.0.0 requires any version of "
        "mod fabric-api, which is missing!");
    EXPECT_EQ(finding_ids(dependency.findings),
              std::vector<std::string>{"mods.missing_dependency.fabric_api"});
    EXPECT_EQ(finding_ids(dependency.suppressed),
              std::vector<std::string>{"mods.incompatible.generic"});

    // The conflict suppresses a missing dependency on either of its modules. foo is in its list
    // although nothing here requires foo, so the ids come from the conflict line, not from the
    // findings. bar is read from "requires bar 1.0" without the version and gets hidden; qux is
    // neither module and stays.
    DiagnosticResult modules = analyze_text(
        "Modules foo and bar export package com.x to module baz\nMod foo requires qux, which is "
        "missing!\nMod x requires bar 1.0, which is missing!");
    EXPECT_EQ(modules.primary.id, "mods.module_conflict");
    EXPECT_EQ(
        modules.primary.suppresses,
        (std::vector<std::string>{"mods.missing_dependency.foo", "mods.missing_dependency.bar"}));
    // find searches both lists, so it is the next check, with bar as the only suppressed finding,
    // that places qux among the visible ones.
    EXPECT_NE(find(modules, "mods.missing_dependency.qux"), nullptr);
    EXPECT_EQ(finding_ids(modules.suppressed),
              std::vector<std::string>{"mods.missing_dependency.bar"});

    // One text for each of the three known mod crashes. Each is followed by a line that the
    // graphics rule matches, and that finding has to end up suppressed by the crash.
    for (const char* crash :
         {"java.lang.NullPointerException: this.minecraft.player at "
          "MultiPlayerGameMode.ensureHasSentCarriedItem",
          "java.util.ConcurrentModificationException ftbchunks MapManager.saveAllRegions",
          "Description: Rendering Block Entity BakedModel.getModelData PackagerRenderer"}) {
        SCOPED_TRACE(crash);
        DiagnosticResult result =
            analyze_text(std::string(crash) + "\nFailed to create OpenGL context");
        EXPECT_EQ(finding_ids(result.suppressed),
                  std::vector<std::string>{"graphics.initialization"});
    }
    // The counterpart to the loop: without a crash before it the same line is the primary finding,
    // so it was suppression that hid it there.
    EXPECT_EQ(analyze_text("Failed to create OpenGL context").primary.id,
              "graphics.initialization");
}

TEST(DiagnosticRules, MakerPacksGetTheRetrySyncAction) {
    struct Case {
        const char* text;
        // Expected action ids, in order, outside a managed pack and inside one. An empty list
        // means that the finding offers no action.
        std::vector<std::string> plain;
        std::vector<std::string> managed;
    };
    // In a managed pack retry_sync is added for a locked file, a channel mismatch and a missing
    // dependency, and it comes after the actions already there. General incompatibility, a missing
    // game and graphics failures keep the same actions in both kinds of pack.
    const Case cases[] = {
        {"WinError 32", {}, {"retry_sync"}},
        {"Channels absent on client", {}, {"retry_sync"}},
        {"Mod a requires b, which is missing!",
         {"open_mod_manager"},
         {"open_mod_manager", "retry_sync"}},
        {"Incompatible mods found", {"open_mod_manager"}, {"open_mod_manager"}},
        {"NoClassDefFoundError: net/minecraft/x", {"repair_minecraft"}, {"repair_minecraft"}},
        {"OpenGL error", {"open_diagnostics"}, {"open_diagnostics"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(action_ids(analyze_text(c.text, false).primary), c.plain);
        EXPECT_EQ(action_ids(analyze_text(c.text, true).primary), c.managed);
    }
    Finding sync = analyze_text("WinError 32", true).primary;
    // A fatal check, because the next one reads actions[0], which must not be touched when the
    // list is empty.
    ASSERT_EQ(sync.actions.size(), 1u);
    // Compares the complete action, not just its id as in the table: its safety has to be CONFIRM.
    EXPECT_EQ(sync.actions[0], (FixAction{"retry_sync", "repair_sync", ActionSafety::CONFIRM,
                                          "diagnostic_action_retry_sync"}));
}

TEST(DiagnosticRules, EvidenceIsTakenFromTheUnchangedTextTrimmedCutAndBounded) {
    // Seven lines match and four are kept. Without its outer blanks the first is 432 characters
    // long and is cut to 300. Trimming has to come before cutting: the other way round, three of
    // the 300 would go to the leading blanks and 297 remain.
    std::string long_line = "   Failed to create OpenGL context " + std::string(400, 'x') + "  ";
    std::string text = long_line;
    for (int i = 0; i < 6; ++i) text += "\nOPENGL ERROR number " + std::to_string(i);
    DiagnosticResult result = analyze_text(text);
    ASSERT_EQ(result.primary.evidence.size(), 4u);
    EXPECT_EQ(result.primary.evidence[0].size(), 300u);
    EXPECT_EQ(result.primary.evidence[0].substr(0, 14), "Failed to crea");
    // The evidence keeps the capitals of the log although the rule matches without regard to case.
    EXPECT_EQ(result.primary.evidence[1], "OPENGL ERROR number 0");

    // Cyrillic capitals match the lower-case phrases; the evidence keeps them.
    DiagnosticResult ukrainian = analyze_text("НЕ ВДАЛОСЯ З'ЄДНАТИСЯ З КАНАЛОМ fabric");
    EXPECT_EQ(ukrainian.primary.id, "network.channel_mismatch");
    EXPECT_EQ(ukrainian.primary.evidence,
              std::vector<std::string>{"НЕ ВДАЛОСЯ З'ЄДНАТИСЯ З КАНАЛОМ fabric"});
}

TEST(DiagnosticRules, OnlyFreshArtifactsReachTheRules) {
    // The stale artifact would match the locked file rule if it were read, and the fresh one has
    // nothing to match. launch.unknown therefore shows that the stale text was left out.
    DiagnosticCase stale;
    stale.artifacts.push_back({"WinError 32", false});
    stale.artifacts.push_back({"", true});
    EXPECT_EQ(analyze_launch_failure(stale).primary.id, "launch.unknown");
    // Artifacts are joined with line feeds, so phrases do not run across them.
    DiagnosticCase split;
    // OpenGL and error on one line are a graphics failure, as "OpenGL error" is in the actions
    // test. Joined by a line feed they are two lines and match nothing.
    split.artifacts.push_back({"OpenGL", true});
    split.artifacts.push_back({"error", true});
    EXPECT_EQ(analyze_launch_failure(split).primary.id, "launch.unknown");
}

// Reads a stored log byte for byte; binary mode leaves its line ends as they are. A file that
// cannot be opened yields an empty string, which the rules would answer with launch.unknown, just
// what many cases expect, so the check on the stream is what makes the test fail then. It is
// EXPECT because the ASSERT macros cannot be used in a function that returns a value.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZV_TEST_FIXTURES_DIR) + "/launch_logs/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(DiagnosticRules, RealLogsGiveTheirPrimaryFindings) {
    struct Case {
        const char* log;
        const char* primary;
    };
    // Eleven of the fourteen logs are expected to give launch.unknown, so a rule widened until it
    // matches one of them shows up here. The localized Fabric log gives the general
    // incompatibility as its primary finding and names no dependency.
    const Case cases[] = {
        {"forge-1.19.3-missing-dependency.log", "mods.missing_dependency.vampirism"},
        {"crash-report-1.7.10-opengl-pixel-format-not-accelerated.txt", "graphics.initialization"},
        {"fabric-0.15-missing-dependency-localized.log", "mods.incompatible.generic"},
        {"java8-runs-java16-game-UnsupportedClassVersionError.log", "launch.unknown"},
        {"fabric-mixin-apply-failed.log", "launch.unknown"},
        {"fabric-0.11-missing-dependency.log", "launch.unknown"},
        {"fabric-0.11-mod-conflict.log", "launch.unknown"},
        {"forge-incomplete-install-cannot-find-launch-target.log", "launch.unknown"},
        {"java17-runs-forge-1.16-NoSuchFieldException-ucp.log", "launch.unknown"},
        {"jvm-32bit-heap-too-large.log", "launch.unknown"},
        {"jvm-native-crash-intel-gl-driver.log", "launch.unknown"},
        {"lwjgl-natives-missing-UnsatisfiedLinkError.log", "launch.unknown"},
        {"forge-1.20.1-healthy-launch-head.log", "launch.unknown"},
        {"vanilla-1.21.5.log4j-xml-stdout.log", "launch.unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(analyze_text(fixture(c.log)).primary.id, c.primary);
    }
    // The table checks only the id. Here the names have to be right as well: the dependency is the
    // absent mod, and mod is the one that asks for it.
    DiagnosticResult forge = analyze_text(fixture("forge-1.19.3-missing-dependency.log"));
    EXPECT_EQ(forge.primary.params, (std::map<std::string, std::string>{{"dependency", "vampirism"},
                                                                        {"mod", "werewolves"}}));
}

// A megabyte line of near misses before the real line: each pattern still finds the real
// one and names its dependency.
TEST(DiagnosticRules, ALongNearMissLineLosesNoFindingAfterIt) {
    // Repeats the piece until the line has at least 1048576 bytes, so it overshoots by less than
    // one piece: "x requires " has 11 bytes and is repeated 95326 times, giving 1048586. The line
    // feed at the end keeps the real line apart from the noise.
    auto repeated = [](const std::string& piece) {
        std::string line;
        while (line.size() < (1u << 20)) line += piece;
        return line + "\n";
    };
    struct Case {
        std::string noise;
        std::string real;
        std::string id;
        std::string mod;
    };
    // Each noise line repeats the opening of the form that its real text uses, without ever
    // completing it: a Mod ID entry without its version, a mod name with an open bracket, a
    // "requires" without "missing". A pattern that gave up on the noise and stopped searching
    // would lose the real line behind it.
    const Case cases[] = {
        {repeated("Mod ID: 'a', Requested by: 'b', "),
         "Missing or unsupported mandatory dependencies:\n\tMod ID: 'geckolib', Requested by: "
         "'examplemod', Expected range: '[4.4,)', Actual version: '[MISSING]'",
         "mods.missing_dependency.geckolib", "examplemod"},
        {repeated("mod 'a' ("),
         "Mod 'A' (a) requires version 2 of mod 'B' (b), but only 1 is present\n"
         "Currently, b is not installed.",
         "mods.missing_dependency.b", "A"},
        {repeated("x requires "), "Lib requires dep which is missing!",
         "mods.missing_dependency.dep", "Lib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        DiagnosticResult result = analyze_text(c.noise + c.real);
        EXPECT_EQ(result.primary.id, c.id);
        // A general finding has no mod, and at() would throw on the absent key. Taking "" instead
        // lets the comparison fail with a readable message.
        EXPECT_EQ(result.primary.params.count("mod") ? result.primary.params.at("mod") : "", c.mod);
    }
}

TEST(DiagnosticRules, HostileLinesEndWithinTheMatchLimit) {
    // Many near-miss phrases on one long line: the lazy patterns meet their limit or finish.
    std::string line;
    // Twenty thousand pieces of 17 bytes make one line of 340000 bytes, in which each "requires"
    // is a new place for a match to start. The point is that the analysis returns; whether a
    // pattern matches or gives up is left open, since findings also holds an entry,
    // launch.unknown, when no rule matches.
    for (int i = 0; i < 20000; ++i) line += "x requires y mod ";
    DiagnosticResult result = analyze_text(line + "which is missing");
    EXPECT_FALSE(result.findings.empty());
}

// A mod built for a newer Java explains only the class-not-found lines that follow from it: the
// same class, or a line of its own stack trace. A game class that another report names, right
// after it or past the mod's stack, is still a missing game.
TEST(DiagnosticRules, AModsJavaVersionErrorHidesOnlyTheClassesThatFollowFromIt) {
    // Names a mod's class, not one of the game's. That difference decides whether the error can
    // explain a missing game class elsewhere in the log.
    const std::string mod_error =
        "java.lang.UnsupportedClassVersionError: com/example/fancy/FancyMod has been compiled by "
        "a more recent version of the Java Runtime (class file version 65.0), this version of "
        "the Java Runtime only recognizes class file versions up to 61.0";
    const std::string game_missing =
        "java.lang.NoClassDefFoundError: net/minecraft/client/Minecraft";
    const std::string prefix = "[12:00:01] [main/ERROR]: ";
    struct Case {
        const char* name;
        std::string text;
        const char* primary;
    };
    // In the first three the missing game class comes after the mod's error: directly, behind log
    // prefixes, or past its stack trace. Each time it is a report of its own, and the game counts
    // as missing. The fourth turns the order round: the version error is the "Caused by" of the
    // missing class and so explains it. In the last the version error names a game class, which
    // explains a missing game class even though Main and Minecraft are not the same one.
    const Case cases[] = {
        {"adjacent", mod_error + "\n" + game_missing, "runtime.minecraft.missing"},
        {"adjacent with log4j prefixes", prefix + mod_error + "\n" + prefix + game_missing,
         "runtime.minecraft.missing"},
        {"the mod's stack trace between the two",
         mod_error +
             "\n\tat java.lang.ClassLoader.defineClass1(Native Method)\n"
             "\tat java.lang.ClassLoader.defineClass(ClassLoader.java:1017)\n"
             "\t... 12 more\n" +
             game_missing + "\n\tat net.fabricmc.loader.Launch.main(Launch.java:20)",
         "runtime.minecraft.missing"},
        // What does follow from it.
        {"the version error is the missing class's cause",
         game_missing + "\n\tat com.example.fancy.Hooks.run(Hooks.java:3)\nCaused by: " + mod_error,
         "launch.unknown"},
        {"the game itself was built for a newer Java",
         "java.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main has been "
         "compiled by a more recent version of the Java Runtime (class file version 65.0)\n" +
             game_missing,
         "launch.unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticResult result = analyze_text(c.text);
        EXPECT_EQ(result.primary.id, c.primary);
        // primary is a plain character pointer, so it is made a string first; == on two pointers
        // would compare addresses. Only a missing game offers the repair, hence the condition.
        if (std::string(c.primary) == "runtime.minecraft.missing") {
            EXPECT_EQ(action_ids(result.primary), std::vector<std::string>{"repair_minecraft"});
        }
    }
}

// The graphics rule takes the graphics stack's failures, also a thrown one; a Java error that
// names a renderer object of the game's or a mod's code is no graphics failure.
TEST(DiagnosticRules, AThrownErrorAboutAGameRendererIsNoGraphicsFailure) {
    struct Case {
        const char* text;
        const char* primary;
    };
    // In a thrown Java error the word renderer alone does not count, whether the class is
    // RuntimeException or the bare java.lang.Error, and also when "Caught" or a thread name stands
    // before it. OpenGL or the GPU driver in such an error does count, even with a renderer beside
    // it, as in "the GPU driver crashed while the renderer started". Without an exception in the
    // line renderer is enough again: "The renderer crashed".
    const Case cases[] = {
        {"java.lang.IllegalStateException: Renderer for entity minecraft:zombie is not registered",
         "launch.unknown"},
        {"java.lang.NullPointerException: Cannot invoke \"net.minecraft.client.renderer.entity."
         "EntityRenderer.shouldRender(net.minecraft.world.entity.Entity, "
         "net.minecraft.client.renderer.culling.Frustum, double, double, double)\" because "
         "\"renderer\" is null",
         "launch.unknown"},
        {"Exception in thread \"Render thread\" java.lang.NullPointerException: Cannot invoke "
         "\"Object.toString()\" because \"renderer\" is null",
         "launch.unknown"},
        {"[Render thread/ERROR]: Caught java.lang.RuntimeException: renderer of block entity "
         "create:belt failed",
         "launch.unknown"},
        // The bare classes of the language are thrown too.
        {"java.lang.Exception: Renderer for block entity lanterns:lamp failed to bake",
         "launch.unknown"},
        {"Exception in thread \"Render thread\" java.lang.Error: renderer of entity "
         "frostcore:yeti is not registered",
         "launch.unknown"},
        // The graphics stack named in a thrown error, and renderer failures outside one.
        {"Caused by: java.lang.IllegalArgumentException: The driver does not appear to support "
         "OpenGL!",
         "graphics.initialization"},
        {"java.lang.IllegalStateException: GLFW error before init: OpenGL context lost",
         "graphics.initialization"},
        {"java.lang.RuntimeException: the GPU driver crashed while the renderer started",
         "graphics.initialization"},
        {"java.lang.Exception: the GPU driver crashed while the renderer started",
         "graphics.initialization"},
        {"Caused by: java.lang.Error: The driver does not appear to support OpenGL!",
         "graphics.initialization"},
        {"The renderer crashed", "graphics.initialization"},
        {"Renderer: unsupported", "graphics.initialization"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(analyze_text(c.text).primary.id, c.primary);
    }
    // The crash report that the thrown-failure reading was made for keeps its finding.
    EXPECT_EQ(analyze_text(fixture("crash-report-1.7.10-opengl-pixel-format-not-accelerated.txt"))
                  .primary.id,
              "graphics.initialization");
}

// A flood of distinct missing mods gives as many findings as a player reads; the first of them
// tells how many more the log names, each counted once.
TEST(DiagnosticRules, AFloodOfMissingDependenciesIsBoundedAndCountsTheRest) {
    std::string text;
    for (int i = 0; i < 50; ++i) {
        text += "Mod a" + std::to_string(i) + " requires b" + std::to_string(i) +
                ", which is missing!\n";
    }
    // A second mod asks for b3, which already has its finding. It must neither add another one nor
    // raise the count, which would then be 43.
    text += "Mod again requires b3, which is missing!\n";
    DiagnosticResult result = analyze_text(text);
    std::vector<std::string> ids;
    // The eight findings kept are the first eight of the log, b0 to b7, in its order.
    for (int i = 0; i < 8; ++i) ids.push_back("mods.missing_dependency.b" + std::to_string(i));
    EXPECT_EQ(finding_ids(result.findings), ids);
    EXPECT_EQ(result.primary.message_key, "launch_diagnostic_missing_mod_dependency_more");
    // Fifty distinct dependencies less the eight shown leave 42. The count is added to the params
    // of the first finding, beside its own mod and dependency.
    EXPECT_EQ(result.primary.params, (std::map<std::string, std::string>{
                                         {"count", "42"}, {"dependency", "b0"}, {"mod", "a0"}}));
    // Starts at 1 because the first finding alone carries the count; the others keep the plain
    // message and have no count key.
    for (std::size_t i = 1; i < result.findings.size(); ++i) {
        EXPECT_EQ(result.findings[i].message_key, "launch_diagnostic_missing_mod_dependency");
        EXPECT_EQ(result.findings[i].params.count("count"), 0u);
    }
    // At the bound there is nothing more to count.
    std::string eight;
    // Eight distinct dependencies just fill the bound. The rest would be zero, so the first
    // finding has to keep the plain message instead of telling of 0 more. These lines have no
    // comma before "which", a form the rule reads as well.
    for (int i = 0; i < 8; ++i)
        eight +=
            "Lib" + std::to_string(i) + " requires d" + std::to_string(i) + " which is missing!\n";
    DiagnosticResult exact = analyze_text(eight);
    EXPECT_EQ(exact.findings.size(), 8u);
    EXPECT_EQ(exact.primary.message_key, "launch_diagnostic_missing_mod_dependency");
}

}  // namespace
}  // namespace zv
