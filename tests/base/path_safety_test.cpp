/*
 * Checks how paths joined to a root folder are judged when links lie on the way, which folder
 * names are accepted, and how long a name or path may be. The first test builds a small tree in a
 * temporary home, compares ContainedJoins with a full resolution of the same paths, then changes
 * the tree and calls forget_folders before asking again. The remaining tests work on strings and
 * limits alone and create nothing on disk.
 */
#include "base/path_safety.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

// The walk that checks each folder once answers as a full resolution of every path does.
TEST(ContainedJoins, AnswersAsFullResolutionAroundLinks) {
    namespace fs = std::filesystem;
    zv::testing::TempHome home;
    const fs::path root = home.root() / "root";
    const fs::path outside = home.root() / "outside";
    fs::create_directories(root / "real/dir");
    fs::create_directories(outside);
    zv::testing::write_file(root / "file", "x");
    zv::testing::write_file(outside / "f", "outside");
    fs::create_directory_symlink(root / "real", root / "inner");
    fs::create_directory_symlink(outside, root / "out");
    fs::create_directory_symlink(outside, root / "real/dir/deep_out");
    fs::create_symlink(outside / "f", root / "real/leaf_out");
    // A relative link target is read from the folder that holds the link, so this one leads to
    // root/real/real, which is not created here. A path through it must still count as within the
    // root.
    fs::create_symlink("../real", root / "real/dir/up");

    // `regular`: what the walk alone tells of the path being a file (nothing past a link).
    struct Case {
        const char* relative;
        bool within;
        std::optional<bool> regular;
    };
    // `out` is refused although the link itself lies in the root, because its target decides.
    // `missing/a/b` and `file/x` cross no link, so the walk can say for certain that they are not
    // files.
    const Case cases[] = {
        {"real/dir/x", true, false},
        {"inner/dir/x", true, std::nullopt},
        {"out/x", false, std::nullopt},
        {"out", false, std::nullopt},
        {"real/dir/deep_out/y", false, std::nullopt},
        {"real/leaf_out", false, std::nullopt},
        {"real/dir/up/dir/z", true, std::nullopt},
        {"missing/a/b", true, false},
        {"file/x", true, false},
        {"real/dir", true, false},
        {"file", true, true},
    };
    // One object serves both passes and the checks after them; a new one for each pass would have
    // no checked folders to answer from.
    ContainedJoins joins(root);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from checked folders
        for (const Case& c : cases) {
            ContainedJoins::Walk seen;
            EXPECT_EQ(joins.within(c.relative, &seen), c.within) << c.relative;
            EXPECT_EQ(resolves_within(root / c.relative, joins.resolved_root()), c.within)
                << c.relative;
            EXPECT_EQ(seen.is_regular_file(), c.regular) << c.relative;
            // Without a value there is nothing to compare: `real/leaf_out` is a regular file once
            // its link is followed, yet the walk reports nothing about it.
            if (c.regular) {
                EXPECT_EQ(*c.regular, fs::is_regular_file(root / c.relative)) << c.relative;
            }
        }
    }
    EXPECT_EQ(joins.walk("file").size, 1u);
    EXPECT_EQ(joins.walk("real/dir").is_directory(), true);

    // A checked folder swapped for a link counts once the checks are forgotten.
    EXPECT_TRUE(joins.within("real/dir/new"));
    // remove_all deletes links without following them, so `deep_out` goes while the outside folder
    // stays and can be the target of the next link.
    fs::remove_all(root / "real/dir");
    fs::create_directory_symlink(outside, root / "real/dir");
    joins.forget_folders();
    EXPECT_FALSE(joins.within("real/dir/new"));

    // So does a folder seen missing that appears as a link; what lies below a missing folder is
    // missing.
    EXPECT_EQ(joins.walk("gone/x").stop, ContainedJoins::Walk::Stop::missing);
    EXPECT_EQ(joins.walk("gone/y/z").stop, ContainedJoins::Walk::Stop::missing);
    fs::create_directory_symlink(outside, root / "gone");
    joins.forget_folders();
    EXPECT_FALSE(joins.within("gone/x"));
    EXPECT_FALSE(joins.within("gone/y/z"));
}

TEST(DirectoryNames, Table) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Reserved device names are matched without regard to case or extension, so `com1.txt` fails,
    // while `COM0` and `console` are ordinary names. The last row has 180 characters in 181 bytes
    // and passes.
    const Case cases[] = {
        {"fabric-loader-0.16.5-1.21.1", true},
        {"Моя збірка", true},
        {"", false},
        {" lead", false},
        {"trail ", false},
        {"dot.", false},
        {"a/b", false},
        {"a\\b", false},
        {"what?", false},
        {"x:y", false},
        {"tab\there", false},
        {"CON", false},
        {"com1.txt", false},
        {"lpt9", false},
        {"COM0", true},
        {"console", true},
        {"..", false},
        {std::string(180, 'a'), true},
        {std::string(181, 'a'), false},
        {std::string(179, 'a') + "ї", true},  // counted in characters, not bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_directory_name(c.name), c.ok) << "'" << c.name << "'";
    }
}

TEST(PathSafety, APathFitsTheFileSystemUpToItsNameAndWholeLimits) {
    const std::string name(MAX_NAME_BYTES, 'n');
    std::string whole;
    while (whole.size() + name.size() + 1 <= MAX_PATH_BYTES) whole += "/" + name;
    // The loop stops when another full name no longer fits, and this shorter part fills the path
    // to exactly the limit. At least one byte must be left for the slash, or the unsigned
    // subtraction would wrap.
    whole += "/" + std::string(MAX_PATH_BYTES - whole.size() - 1, 'x');
    ASSERT_EQ(whole.size(), MAX_PATH_BYTES);
    EXPECT_TRUE(fits_file_system(name));
    EXPECT_TRUE(fits_file_system("mods/" + name));
    EXPECT_TRUE(fits_file_system(whole));
    EXPECT_FALSE(fits_file_system(name + "n"));
    // The name that is too long stands in the middle here, so checking just the last part would
    // miss it.
    EXPECT_FALSE(fits_file_system("mods/" + name + "n/a.jar"));
    EXPECT_TRUE(fits_file_system("mods\\" + name + "\\a.jar"));
    EXPECT_FALSE(fits_file_system("mods\\" + name + "n"));
    EXPECT_FALSE(fits_file_system(whole + "x"));
}

// As this file system stores a name, a backslash is one of its bytes.
TEST(PathSafety, ANativePathFitsWhenEachNameAsStoredFits) {
    namespace fs = std::filesystem;
    const std::string name(MAX_NAME_BYTES, 'n');
    EXPECT_TRUE(fits_this_file_system(fs::path("saves") / name / name));
    EXPECT_FALSE(fits_this_file_system(fs::path("saves") / (name + "n")));
    // The middle part is one name of 200 + 1 + 100 = 301 bytes. Split at the backslash it would
    // give two names that each fit.
    EXPECT_FALSE(fits_this_file_system(
        fs::path("saves") / (std::string(200, 'a') + "\\" + std::string(100, 'a')) / "b"));
    EXPECT_TRUE(fits_this_file_system(fs::path("saves") /
                                      (std::string(200, 'a') + "\\" + std::string(54, 'a'))));
    // A path of slashes alone has no name to measure, so the limit on the whole path must refuse
    // it.
    EXPECT_FALSE(fits_this_file_system(fs::path(std::string(MAX_PATH_BYTES + 1, '/'))));
}

}  // namespace
}  // namespace zv
