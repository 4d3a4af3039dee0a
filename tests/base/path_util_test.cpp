/*
 * Checks how paths are resolved, identified and compared when links, dot parts and missing parts
 * are involved. Both tests create real folders and links in a temporary home, since the answers
 * depend on what is on disk. The second one changes the home's platform partway, so its
 * case-sensitive checks have to come before that.
 */
#include "base/path_util.h"
#include "base/path_safety.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(PathUtil, SafeResolveFollowsLinksAndFoldsDots) {
    testing::TempHome home;
    fs::create_directories(home.root() / "real" / "sub");
    fs::create_directory_symlink(home.root() / "real", home.root() / "link");
    EXPECT_EQ(safe_resolve(home.root() / "link" / "sub" / ".." / "sub"),
              home.root() / "real" / "sub");
    // Relative paths resolve against the platform's working directory, not the process's.
    EXPECT_EQ(safe_resolve("a/b"), home.cwd() / "a" / "b");
    // Parts that do not exist yet are kept.
    EXPECT_EQ(safe_resolve(home.root() / "link" / "missing" / "x"),
              home.root() / "real" / "missing" / "x");
}

TEST(PathUtil, IdentityAndContainment) {
    testing::TempHome home;
    fs::create_directories(home.root() / "games" / "a");
    fs::create_directory_symlink(home.root() / "games", home.root() / "alias");
    // Joining an empty part adds a trailing slash, which must not change the identity.
    EXPECT_EQ(path_identity(home.root() / "games" / "a" / ""),
              path_identity(home.root() / "alias" / "a"));
    EXPECT_TRUE(is_within(home.root() / "alias" / "a" / "x", home.root() / "games"));
    EXPECT_TRUE(is_within(home.root() / "games", home.root() / "games"));
    // `gamesx` begins with the same text as `games`, so containment has to compare whole parts,
    // not characters.
    EXPECT_FALSE(is_within(home.root() / "gamesx", home.root() / "games"));
    EXPECT_FALSE(is_within(home.root() / "games" / ".." / "other", home.root() / "games"));
    EXPECT_FALSE(same_path(home.root() / "Games", home.root() / "games"));

    home.set_os(OsKind::windows);  // path equality ignores case there
    EXPECT_TRUE(same_path(home.root() / "Games", home.root() / "games"));
    EXPECT_TRUE(is_within_lexically(home.root() / "GAMES" / "a", home.root() / "games"));
}

}  // namespace
}  // namespace zv
