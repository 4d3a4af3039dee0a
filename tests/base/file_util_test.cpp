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

}  // namespace
}  // namespace zv
