/*
 * Checks how a directory text becomes a resolved path, an identity key and the standard sub-folder
 * paths. Each test builds a temporary home, resolves texts through GameDirectory::resolve and
 * compares the results with safe_resolve and path_identity. Equality between two directories is
 * tested under both a Windows and a Linux setting, and a resolved value must survive a later
 * change of the link it came through.
 */
#include "gamelib/game_directory.h"

#include "base/path_util.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib {
namespace {

namespace fs = std::filesystem;
using zv::testing::TempHome;

TEST(GameDirectory, IdentityKeyIsThePathIdentityOfWhatTheTextNames) {
    TempHome t;
    const fs::path real = t.root() / "real";
    fs::create_directories(real / "sub");
    fs::create_symlink(real, t.root() / "link");
    fs::create_directories(t.cwd());
    struct Case {
        fs::path text;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {real, real},
        {real / "sub" / "..", real},
        {t.root() / "link", real},
        {t.root() / "link" / "sub" / "", real / "sub"},
        {"~/games", t.home() / "games"},
        {"relative", t.cwd() / "relative"},
        {t.root() / "not-yet" / "there", t.root() / "not-yet" / "there"},
    };
    // The key is checked twice: against the identity of the path the value holds, and against that
    // of the expected path, so a wrong path and a wrong key show up separately.
    for (const auto& c : cases) {
        GameDirectory dir = GameDirectory::resolve(c.text);
        EXPECT_EQ(dir.path(), safe_resolve(c.expected)) << c.text;
        EXPECT_EQ(dir.identity_key(), path_identity(dir.path())) << c.text;
        EXPECT_EQ(dir.identity_key(), path_identity(c.expected)) << c.text;
    }
    // A default-built value names no directory.
    EXPECT_TRUE(GameDirectory().empty());
}

TEST(GameDirectory, IdentityIgnoresCaseWhereTheSystemDoes) {
    TempHome t(OsKind::windows);
    GameDirectory upper = GameDirectory::resolve(t.root() / "Games");
    GameDirectory lower = GameDirectory::resolve(t.root() / "games");
    EXPECT_EQ(upper.identity_key(), path_identity(t.root() / "Games"));
    EXPECT_TRUE(upper == lower);
    // The same two texts that compared equal above must now differ, so the case rule follows the
    // system set at this moment.
    t.set_os(OsKind::linux);
    EXPECT_FALSE(GameDirectory::resolve(t.root() / "Games") ==
                 GameDirectory::resolve(t.root() / "games"));
}

TEST(GameDirectory, KeyIsFixedWhereTheTextEntered) {
    TempHome t;
    fs::create_directories(t.root() / "a");
    fs::create_directories(t.root() / "b");
    fs::create_symlink(t.root() / "a", t.root() / "link");
    GameDirectory dir = GameDirectory::resolve(t.root() / "link");
    // Pointing the link at "b" after resolving shows whether the value kept "a" or still depends
    // on the link.
    fs::remove(t.root() / "link");
    fs::create_symlink(t.root() / "b", t.root() / "link");
    EXPECT_EQ(dir.path(), t.root() / "a") << "a value never resolves its text again";
    EXPECT_EQ(dir.identity_key(), path_identity(t.root() / "a"));
}

TEST(GameDirectory, SubFoldersOfTheStandardLayout) {
    TempHome t;
    GameDirectory dir = GameDirectory::resolve(t.root() / "mc");
    const fs::path root = t.root() / "mc";
    EXPECT_EQ(dir.versions(), root / "versions");
    EXPECT_EQ(dir.libraries(), root / "libraries");
    EXPECT_EQ(dir.assets(), root / "assets");
    EXPECT_EQ(dir.runtime(), root / "runtime");
    EXPECT_EQ(dir.version_json("1.20.1"), root / "versions" / "1.20.1" / "1.20.1.json");
    EXPECT_EQ(dir.version_jar("1.20.1"), root / "versions" / "1.20.1" / "1.20.1.jar");
    EXPECT_EQ(dir.natives("1.20.1"), root / "versions" / "1.20.1" / "natives");
}

}  // namespace
}  // namespace zv::gamelib
