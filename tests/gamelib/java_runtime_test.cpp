// A Java runtime counts as installed only when it is whole, and a machine the runtime index has
// no key for is offered nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "gamelib/command.h"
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

constexpr const char* RUNTIME = "java-runtime-test";
constexpr const char* README = "/runtime/objects/readme";
constexpr const char* JAVA = "/runtime/objects/java";

// The Java the command of the fake version starts, and why.
JavaChoice command_java(const fs::path& mc) {
    return build_minecraft_command("1.0-fake", mc, json::object(), current_rule_context()).java;
}

class JavaRuntimeWholeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::serve_fake_version(files);
        session = make_game_session(files.endpoints());
    }
    fs::path base() const { return mc / "runtime" / RUNTIME / "linux"; }
    fs::path java() const { return base() / RUNTIME / "bin/java"; }

    zv::testing::TempHome home;
    zv::testing::FakeGameFiles files;
    GameSession session;
    CallbackSet callbacks;
    fs::path mc = home.root() / "mc";
};

// One file of the runtime cannot be fetched: the Java stands without its executable bit and
// without the listing. The command does not take it; the next install fetches only what is
// missing, sets the modes, writes the listing last, and the command takes it.
TEST_F(JavaRuntimeWholeTest, AnInstallCutShortIsNeverHandedToTheCommandAndTheNextOneCompletesIt) {
    files.fail(README, 404);
    EXPECT_ANY_THROW(install_minecraft_version("1.0-fake", mc, callbacks, session));
    ASSERT_TRUE(fs::is_regular_file(java()));
    struct stat st {};
    ASSERT_EQ(::stat(java().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "the batch failed before the modes";
    EXPECT_FALSE(fs::exists(base() / (std::string(RUNTIME) + ".sha1")));

    EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), std::nullopt);
    EXPECT_EQ(get_minecraft_command("1.0-fake", mc, json::object()).front(), "java");
    JavaChoice choice = command_java(mc);
    EXPECT_EQ(choice.source, JavaChoice::Source::system);
    ASSERT_TRUE(choice.runtime);
    EXPECT_EQ(choice.runtime->name, RUNTIME);
    EXPECT_EQ(choice.runtime->java_major_version, 17);

    files.put(README, "runtime for tests\n");
    const int readme_before = files.requests(README);
    const int java_before = files.requests(JAVA);
    install_runtime(RUNTIME, mc, callbacks, session);
    EXPECT_EQ(files.requests(README), readme_before + 1);
    EXPECT_EQ(files.requests(JAVA), java_before) << "a file already in place is kept";
    ASSERT_EQ(::stat(java().c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    EXPECT_TRUE(fs::is_regular_file(base() / (std::string(RUNTIME) + ".sha1")));
    EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), java());
    EXPECT_EQ(get_minecraft_command("1.0-fake", mc, json::object()).front(), java().string());
    EXPECT_EQ(command_java(mc).source, JavaChoice::Source::managed);
}

// An index that does not offer the runtime, or that cannot be used (an error status, a page that
// is no index, a manifest that cannot be had, a closed port), leaves a runtime that lost a file
// as it was: nothing of it changes before the index and the manifest are in hand. A runtime not
// offered is told apart from a service that could not be used.
TEST_F(JavaRuntimeWholeTest, AnIndexThatCannotBeUsedChangesNothingOfTheRuntime) {
    install_runtime(RUNTIME, mc, callbacks, session);
    fs::remove(base() / RUNTIME / "lib/readme.txt");
    const auto before = zv::testing::describe_tree(mc / "runtime");
    const std::string offered = session.client->get(files.url("/runtime/all.json")).body;
    const char* MANIFEST = "/runtime/java-runtime-test/manifest.json";
    const std::string manifest = session.client->get(files.url(MANIFEST)).body;
    const char* HTML = "<!DOCTYPE html><html><body>Sign in to the network</body></html>";
    struct Case {
        const char* name;
        std::function<void()> answer;
        bool not_offered;
    };
    for (const Case& c : std::vector<Case>{
             {"empty list", [&] { files.put("/runtime/all.json", "[]"); }, true},
             {"empty object", [&] { files.put("/runtime/all.json", "{}"); }, true},
             {"no key for the platform",
              [&] { files.put("/runtime/all.json", R"({"windows-x64": {}})"); }, true},
             {"503", [&] { files.fail("/runtime/all.json", 503); }, false},
             {"HTML page", [&] { files.put("/runtime/all.json", HTML); }, false},
             {"manifest 503",
              [&] {
                  files.put("/runtime/all.json", offered);
                  files.fail(MANIFEST, 503);
              },
              false},
             {"manifest HTML", [&] { files.put(MANIFEST, HTML); }, false},
             {"closed port",
              [&] {
                  files.put(MANIFEST, manifest);
                  files.stop();
              },
              false},
         }) {
        SCOPED_TRACE(c.name);
        c.answer();
        if (c.not_offered)
            EXPECT_THROW(install_runtime(RUNTIME, mc, callbacks, session), RuntimeNotFound);
        else
            EXPECT_THROW(install_runtime(RUNTIME, mc, callbacks, session),
                         RuntimeServiceUnavailable);
        EXPECT_EQ(zv::testing::describe_tree(mc / "runtime"), before);
    }
}

// A whole runtime whose Java lost its executable bit, or one of whose files went, is not whole
// any more; the next install puts both right without a full fetch.
TEST_F(JavaRuntimeWholeTest, AJavaWithoutItsModeOrAMissingFileIsNotWhole) {
    install_runtime(RUNTIME, mc, callbacks, session);
    ASSERT_EQ(get_complete_executable_path(RUNTIME, mc), java());
    fs::permissions(java(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), std::nullopt);
    EXPECT_EQ(get_executable_path(RUNTIME, mc), java()) << "discovery still sees the file";
    const int java_before = files.requests(JAVA);
    install_runtime(RUNTIME, mc, callbacks, session);
    EXPECT_EQ(files.requests(JAVA), java_before);
    EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), java());

    fs::remove(base() / RUNTIME / "lib/readme.txt");
    EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), std::nullopt);
    install_runtime(RUNTIME, mc, callbacks, session);
    EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), java());
}

// A file of a whole runtime replaced by a folder or a link (to a file outside with the very
// bytes, to a folder outside), or a listed folder replaced by a link outside: the runtime is not
// whole, and the next install puts each in place without following a link or touching anything
// outside.
TEST_F(JavaRuntimeWholeTest, WhateverStandsAtARuntimePathTheInstallPutsTheFileThere) {
    install_runtime(RUNTIME, mc, callbacks, session);
    const fs::path home_dir = base() / RUNTIME;
    const fs::path readme = home_dir / "lib/readme.txt";
    const fs::path outside = home.root() / "outside";
    zv::testing::write_file(outside / "readme.txt", "runtime for tests\n");
    zv::testing::write_file(outside / "dir/keep", "mine");
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    for (const Case& c : std::vector<Case>{
             {"file as a folder",
              [&] {
                  fs::remove(readme);
                  zv::testing::write_file(readme / "inner", "x");
              }},
             {"file as a link to a file outside",
              [&] {
                  fs::remove(readme);
                  fs::create_symlink(outside / "readme.txt", readme);
              }},
             {"file as a link to a folder outside",
              [&] {
                  fs::remove(readme);
                  fs::create_directory_symlink(outside / "dir", readme);
              }},
             {"java as a folder",
              [&] {
                  fs::remove(java());
                  fs::create_directories(java() / "inner");
              }},
             {"folder as a link outside",
              [&] {
                  fs::remove_all(home_dir / "lib");
                  fs::create_directory_symlink(outside / "dir", home_dir / "lib");
              }},
         }) {
        SCOPED_TRACE(c.name);
        c.plant();
        EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), std::nullopt);
        install_runtime(RUNTIME, mc, callbacks, session);
        EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), java());
        EXPECT_FALSE(fs::is_symlink(home_dir / "lib"));
        EXPECT_FALSE(fs::is_symlink(readme));
        EXPECT_EQ(zv::testing::read_text(readme), "runtime for tests\n");
        EXPECT_EQ(zv::testing::read_text(outside / "readme.txt"), "runtime for tests\n");
        EXPECT_EQ(zv::testing::read_text(outside / "dir/keep"), "mine");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside / "dir"), fs::directory_iterator()),
                  1);
    }
}

// An install that has to change a file of a runtime takes the old listing away before it
// changes anything: cut short at that file, the runtime is not taken for whole, although every
// file the old listing names still stands.
TEST_F(JavaRuntimeWholeTest, AnInstallCutShortLeavesNoOldListingBehind) {
    install_runtime(RUNTIME, mc, callbacks, session);
    // Changed with its size and time kept, so that only its bytes tell.
    const fs::path readme = base() / RUNTIME / "lib/readme.txt";
    const auto time = fs::last_write_time(readme);
    zv::testing::write_file(readme, "runtime for Tests\n");
    fs::last_write_time(readme, time);
    ASSERT_EQ(get_complete_executable_path(RUNTIME, mc), java()) << "the check does not hash";
    files.fail(README, 404);
    EXPECT_ANY_THROW(install_runtime(RUNTIME, mc, callbacks, session));
    EXPECT_FALSE(fs::exists(base() / (std::string(RUNTIME) + ".sha1")));
    EXPECT_EQ(get_complete_executable_path(RUNTIME, mc), std::nullopt);
}

// The key of each machine: the index's own where it has one, a key of its own otherwise.
// A Java's version text gives the Java number players know it by: Java 8 is written "1.8".
TEST(JavaNumber, TheNumberPlayersKnowIsReadFromEachVersionForm) {
    struct Case {
        const char* text;
        int number;
    };
    for (const Case& c :
         {Case{"17.0.15", 17}, Case{"21", 21}, Case{"1.8.0_202", 8}, Case{"16.0.1.9.1", 16},
          Case{"25-ea", 25}, Case{"", 0}, Case{"java-runtime-gamma", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(java_number_of(c.text), c.number);
    }
}

TEST(RuntimePlatformKey, EachMachineHasItsKeyAndArmLinuxIsNotTakenForAnother) {
    struct Case {
        OsKind os;
        MachineArch arch;
        const char* key;
    };
    zv::testing::TempHome home;
    for (const Case& c : {Case{OsKind::linux, MachineArch::x86_64, "linux"},
                          Case{OsKind::linux, MachineArch::x86, "linux-i386"},
                          Case{OsKind::linux, MachineArch::arm64, "linux-arm64"},
                          Case{OsKind::linux, MachineArch::arm, "linux-arm32"},
                          Case{OsKind::windows, MachineArch::x86_64, "windows-x64"},
                          Case{OsKind::windows, MachineArch::x86, "windows-x86"},
                          Case{OsKind::windows, MachineArch::arm64, "windows-arm64"},
                          Case{OsKind::macos, MachineArch::x86_64, "mac-os"},
                          Case{OsKind::macos, MachineArch::arm64, "mac-os-arm64"}}) {
        home.set_os(c.os);
        home.set_arch(c.arch);
        EXPECT_EQ(runtime_platform_key(), c.key) << c.key;
    }
}

// On 64-bit ARM Linux the index's "linux" runtime (an x86-64 one) is not offered: the game
// version installs without it and its command falls back to the system's Java.
TEST_F(JavaRuntimeWholeTest, OnArmLinuxNoRuntimeIsOfferedAndTheVersionInstallsWithoutOne) {
    home.set_arch(MachineArch::arm64);
    EXPECT_THROW(install_runtime(RUNTIME, mc, callbacks, session), RuntimeNotFound);
    install_minecraft_version("1.0-fake", mc, callbacks, session);
    EXPECT_FALSE(fs::exists(mc / "runtime" / RUNTIME / "linux"));
    EXPECT_EQ(get_minecraft_command("1.0-fake", mc, json::object()).front(), "java");
    EXPECT_EQ(command_java(mc).source, JavaChoice::Source::system);
}

// A machine no runtime index holds (64-bit ARM Linux) is told "not offered" without a request,
// so that an install or a Play offline answers as online; one the index holds is asked.
TEST_F(JavaRuntimeWholeTest, AMachineNoIndexHoldsIsToldNotOfferedWithoutAsking) {
    struct Case {
        MachineArch arch;
        int asked;
    };
    for (const Case& c : {Case{MachineArch::arm64, 0}, Case{MachineArch::x86, 1}}) {
        home.set_arch(c.arch);
        const int before = files.requests("/runtime/all.json");
        EXPECT_THROW(install_runtime(RUNTIME, mc, callbacks, session), RuntimeNotFound);
        EXPECT_EQ(files.requests("/runtime/all.json"), before + c.asked) << runtime_platform_key();
    }
}

}  // namespace
}  // namespace zv::gamelib
