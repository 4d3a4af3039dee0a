#include "base/file_util.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The folders a call made are what a caller must sync into their parents: exactly the new
// ones, outermost first, none when the folder was there.
TEST(EnsureDirectory, ReportsExactlyTheFoldersItMade) {
    struct Case {
        std::vector<std::string> existing;
        std::vector<std::string> made;
    };
    const std::vector<Case> cases = {
        {{}, {"a", "a/b", "a/b/c"}},
        {{"a"}, {"a/b", "a/b/c"}},
        {{"a/b/c"}, {}},
    };
    for (const auto& [existing, made] : cases) {
        testing::TempHome t;
        for (const auto& folder : existing) fs::create_directories(t.root() / folder);
        std::vector<fs::path> created;
        ensure_directory(t.root() / "a/b/c", created);
        std::vector<fs::path> expected;
        for (const auto& folder : made) expected.push_back(t.root() / folder);
        EXPECT_EQ(created, expected) << made.size();
        EXPECT_TRUE(fs::is_directory(t.root() / "a/b/c"));
    }
}

TEST(EnsureDirectory, AFileInTheWayFailsWithNothingMade) {
    testing::TempHome t;
    testing::write_file(t.root() / "a/file", "x");
    std::vector<fs::path> created;
    EXPECT_THROW(ensure_directory(t.root() / "a/file/b", created), OsError);
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(fs::is_regular_file(t.root() / "a/file"));
}

std::vector<fs::path> synced_folders;
void note_sync(const fs::path& synced) { synced_folders.push_back(synced); }

// A folder moves whole and the folder it now lies in is synced; a move the system refuses
// names the folder that stayed and leaves both places as they were.
TEST(MoveFolder, MovesAndSyncsOrNamesTheFolderThatStayed) {
    testing::TempHome t;
    testing::write_file(t.root() / "from/inner/file.txt", "kept");
    synced_folders.clear();
    detail::set_sync_observer(&note_sync);
    move_folder(t.root() / "from", t.root() / "to");
    detail::set_sync_observer(nullptr);
    EXPECT_EQ(testing::read_text(t.root() / "to/inner/file.txt"), "kept");
    EXPECT_FALSE(fs::exists(t.root() / "from"));
    EXPECT_EQ(synced_folders, std::vector<fs::path>{t.root()});

    testing::write_file(t.root() / "busy/other.txt", "other");
    try {
        move_folder(t.root() / "to", t.root() / "busy");
        ADD_FAILURE() << "a folder that holds something was replaced";
    } catch (const OsError& error) {
        EXPECT_EQ(error.path(), t.root() / "to");
    }
    EXPECT_EQ(testing::read_text(t.root() / "to/inner/file.txt"), "kept");
    EXPECT_EQ(testing::read_text(t.root() / "busy/other.txt"), "other");
}

}  // namespace
}  // namespace zv
