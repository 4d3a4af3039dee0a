/*
 * Copies a small game folder to a sibling folder on a real temporary disk and checks what arrives,
 * what is left out and what remains after a failure. The fixture builds a fresh source tree for
 * each test, and copy_build_tree fills a staging folder beside the destination, then renames it
 * into place. Tests step into that path through the on_progress and before_commit callbacks, or
 * block it by occupying the staging or destination path beforehand.
 */
#include "launcher/application/foundation/build_copy.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_tree;
using testing::write_file;

// A volume with almost no room left.
class FullStorage : public StorageSystem {
public:
    std::int64_t free_bytes(const fs::path&) const override { return 1024; }
};

// Members are initialised in declaration order, so home must stay ahead of games, and games ahead
// of source and destination, which are built from it. The constructor body then fills the tree;
// destination is left uncreated.
struct BuildCopyTest : ::testing::Test {
    BuildCopyTest() {
        fs::create_directories(games);
        write_file(source / "options.txt", "fov:70");
        // The three files hold 6 + 3145728 + 5 bytes, which is where the later total of (3 << 20)
        // + 11 comes from.
        write_file(source / "mods" / "a.jar", std::string(3 << 20, 'j'));
        write_file(source / "saves" / "w" / "level.dat", "level");
        ::chmod((source / "options.txt").c_str(), 0640);
        // Two days back, so a copy that merely got the time of its own writing could not pass for
        // one that kept the source's time.
        fs::last_write_time(source / "options.txt",
                            fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    bool staging_left() const {
        for (const auto& name : testing::list_names(games)) {
            if (name.find(".copy-") != std::string::npos) return true;
        }
        return false;
    }

    testing::LogCapture log;
    testing::TempHome home;
    fs::path games = home.root() / "mc" / "games";
    fs::path source = games / "original";
    fs::path destination = games / "copy";
};

TEST_F(BuildCopyTest, LinksAreNeverFollowedOnlyInsideRelativeOnesAreMadeAgain) {
    fs::create_directories(home.home() / "secret");
    write_file(home.home() / "secret" / "id_rsa", "key");
    fs::create_directories(source / "config");
    struct Link {
        const char* at;
        const char* target;
        bool kept;
    };
    const Link links[] = {
        {"config/current", "../options.txt", true},  // inside, relative
        {"saves/self", "..", true},                  // a loop onto the tree's own root
        {"missing", "nothing.txt", true},            // dangling, but inside
        {"mods/up", "../..", false},                 // a loop onto the games folder
        {"home", "", false},                         // absolute: the home folder
        {"config/escape", "../../original/../copy", false},
        {"via", "home/secret", false},  // relative, but through a link that leaves
    };
    for (const Link& link : links) {
        // An empty target is replaced by the home folder, whose absolute path is known only at run
        // time and so cannot sit in the table.
        std::string target = *link.target ? link.target : home.home().string();
        fs::create_symlink(target, source / link.at);
    }
    // A pipe is neither a file, a folder nor a link, and opening one to read can block until a
    // writer appears, so the copy must pass over it.
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);

    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    BuildTreeCopyOptions options;
    options.on_progress = [&](std::int64_t copied, std::int64_t total) {
        reports.emplace_back(copied, total);
    };
    BuildTreeCopyResult result = copy_build_tree(source, destination, options);

    // The expected tree is the source minus the four links that lead outside and the pipe; those
    // five also make up result.skipped.
    auto expected = file_tree(source);
    for (const Link& link : links) {
        if (!link.kept) expected.erase(link.at);
    }
    expected.erase("pipe");
    EXPECT_EQ(file_tree(destination), expected);
    for (const Link& link : links) {
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(destination / link.at)), link.kept) << link.at;
    }
    EXPECT_FALSE(fs::exists(destination / "home" / "secret"));
    EXPECT_EQ(result.files, 3);
    EXPECT_EQ(result.links, 3);
    EXPECT_EQ(result.skipped.size(), 5u);
    EXPECT_EQ(result.bytes, (3 << 20) + 11);
    EXPECT_NE(log.text().find("skipped the link " + (source / "home").string()), std::string::npos);

    EXPECT_EQ(testing::file_mode(destination / "options.txt"), 0640u);
    EXPECT_EQ(fs::last_write_time(destination / "options.txt"),
              fs::last_write_time(source / "options.txt"));
    // Adding entries to a folder changes its time, so this holds only if the folder's time is set
    // after its contents are in place.
    EXPECT_EQ(fs::last_write_time(destination / "saves" / "w"),
              fs::last_write_time(source / "saves" / "w"));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().first, 0);
    EXPECT_EQ(reports.back(), std::make_pair(result.bytes, result.bytes));
    EXPECT_FALSE(staging_left());
}

TEST_F(BuildCopyTest, AFailureLeavesNothingOfTheCopy) {
    struct Case {
        const char* name;
        std::function<void(BuildTreeCopyOptions&)> arm;
    };
    const fs::path staging = build_copy_staging_path(destination);
    const Case cases[] = {
        {"a file in the staging folder's way half-way",
         [&](BuildTreeCopyOptions& options) {
             options.on_progress = [&](std::int64_t copied, std::int64_t) {
                 // After the first file ("mods/a.jar"), before "saves" is made.
                 if (copied > 0 && !fs::exists(staging / "saves"))
                     write_file(staging / "saves", "in the way");
             };
         }},
        {"the destination taken before the rename",
         [&](BuildTreeCopyOptions& options) {
             // Runs once the staging folder is filled; the file makes the destination a non-empty
             // folder, which a rename cannot replace.
             options.before_commit = [&](const fs::path&) {
                 write_file(destination / "theirs.txt", "theirs");
             };
         }},
    };
    // The order matters: the second case leaves the destination taken, which would make a later
    // case fail at the start instead of half-way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildTreeCopyOptions options;
        c.arm(options);
        EXPECT_THROW(copy_build_tree(source, destination, options), OsError);
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(staging_left());
        EXPECT_EQ(testing::list_names(source),
                  (std::vector<std::string>{"mods", "options.txt", "saves"}));
    }
    // What the other writer put there is untouched.
    EXPECT_EQ(testing::read_text(destination / "theirs.txt"), "theirs");
}

TEST_F(BuildCopyTest, ATakenDestinationOrAFullDiskIsRefusedBeforeAnythingIsWritten) {
    write_file(destination / "keep.txt", "keep");
    EXPECT_THROW(copy_build_tree(source, destination), OsError);
    EXPECT_EQ(testing::list_names(destination), std::vector<std::string>{"keep.txt"});
    // Leaves the destination as an empty folder, so the next refusal can come only from the lack
    // of space.
    fs::remove(destination / "keep.txt");

    auto previous = set_storage_system(std::make_shared<FullStorage>());
    EXPECT_THROW(copy_build_tree(source, destination), StoragePreflightError);
    set_storage_system(previous);
    EXPECT_FALSE(staging_left());

    // An empty folder is a free place.
    copy_build_tree(source, destination);
    EXPECT_EQ(file_tree(destination), file_tree(source));
}

TEST_F(BuildCopyTest, AStagingPathInTheWayFailsAndIsLeftAlone) {
    const fs::path staging = build_copy_staging_path(destination);
    EXPECT_EQ(staging.parent_path(), games);
    // Eleven characters cover the dot, the destination's name "copy" and the marker ".copy-": 1 +
    // 4 + 6.
    EXPECT_EQ(staging.filename().string().substr(0, 11), ".copy.copy-");
    write_file(staging, "not ours");
    EXPECT_THROW(copy_build_tree(source, destination), OsError);
    EXPECT_EQ(testing::read_text(staging), "not ours");
    EXPECT_FALSE(fs::exists(destination));
}

}  // namespace
}  // namespace zv
