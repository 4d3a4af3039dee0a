// A Java runtime counts as installed only when it is whole, and a machine the runtime index has
// no key for is offered nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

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
    JavaChoice choice = choose_java("1.0-fake", mc, json::object());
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
    EXPECT_EQ(choose_java("1.0-fake", mc, json::object()).source, JavaChoice::Source::managed);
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

// The key of each machine: the index's own where it has one, a key of its own otherwise.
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
    EXPECT_EQ(choose_java("1.0-fake", mc, json::object()).source, JavaChoice::Source::system);
}

}  // namespace
}  // namespace zv::gamelib
