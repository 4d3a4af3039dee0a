/*
 * Checks atomic writes, atomic copies and the copies of bad state files against real files in a
 * temporary home. Several tests list the folder afterwards, so a temporary file left behind would
 * show up as an extra name. The full disk is imitated in a forked child, which keeps the lowered
 * file size limit away from the test process.
 */
#include "base/atomic_write.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::list_names;
using testing::read_text;
using testing::write_file;

TEST(AtomicWrite, NewFilesAreOwnerOnlyAndRewritesKeepTheirMode) {
    testing::TempHome t;
    // Nothing here creates "deep", so the write has to make the missing folder itself.
    fs::path file = t.root() / "deep" / "state.json";
    atomic_write_text(file, "first");
    EXPECT_EQ(read_text(file), "first");
    EXPECT_EQ(file_mode(file), 0600u);
    ::chmod(file.c_str(), 0644);
    atomic_write_text(file, "second");
    EXPECT_EQ(read_text(file), "second");
    EXPECT_EQ(file_mode(file), 0644u);
    EXPECT_EQ(list_names(file.parent_path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWrite, JsonBytesAsTheFormatSays) {
    testing::TempHome t;
    nlohmann::ordered_json payload = {{"b", "ї"}, {"a", 1}};
    atomic_write_json(t.root() / "plain.json", payload);
    EXPECT_EQ(read_text(t.root() / "plain.json"), "{\n  \"b\": \"ї\",\n  \"a\": 1\n}");
    atomic_write_json(t.root() / "sorted.json", payload, true, 4, true);
    EXPECT_EQ(read_text(t.root() / "sorted.json"), "{\n    \"a\": 1,\n    \"b\": \"\\u0457\"\n}");
}

TEST(AtomicWrite, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
    testing::TempHome t;
    fs::path file = write_file(t.root() / "config.json", "old content");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The write of 4096 bytes must cross this limit of 64. With SIGXFSZ ignored, it fails with
        // EFBIG instead of killing the child.
        struct rlimit limit {
            64, 64
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit codes tell the outcomes apart: 0 for EFBIG, 2 for another OsError, 1 when nothing
        // was thrown.
        int code = 1;
        try {
            atomic_write_text(file, std::string(4096, 'n'));
        } catch (const OsError& e) {
            code = e.code() == EFBIG ? 0 : 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
    EXPECT_EQ(read_text(file), "old content");
    EXPECT_EQ(list_names(t.root()),
              (std::vector<std::string>{"bin", "config.json", "home", "work"}));
}

TEST(AtomicCopy, CopiesContentModeAndTimes) {
    testing::TempHome t;
    // The explicit length keeps the zero byte, at which a plain C string would end.
    fs::path source = write_file(t.root() / "src.bin", std::string("a\0b", 3));
    ::chmod(source.c_str(), 0751);
    // Two days back, so a copy stamped with the current time cannot match by chance.
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(source, when);
    fs::path dest = write_file(t.root() / "out" / "dest.bin", "previous");
    atomic_copy_file(source, dest);
    EXPECT_EQ(read_text(dest), std::string("a\0b", 3));
    EXPECT_EQ(file_mode(dest), 0751u);
    EXPECT_EQ(fs::last_write_time(dest), when);
    EXPECT_EQ(list_names(dest.parent_path()), std::vector<std::string>{"dest.bin"});
}

TEST(AtomicCopy, RefusesALinkSourceAndLeavesTheDestination) {
    testing::TempHome t;
    fs::path target = write_file(t.root() / "secret", "data");
    fs::create_symlink(target, t.root() / "link");
    fs::path dest = write_file(t.root() / "dest", "kept");
    // The link points to a readable file, so following it would succeed and overwrite "kept".
    EXPECT_THROW(atomic_copy_file(t.root() / "link", dest), OsError);
    EXPECT_EQ(read_text(dest), "kept");
    EXPECT_THROW(atomic_copy_file(t.root() / "missing", dest), FileNotFoundError);
    EXPECT_EQ(list_names(t.root()),
              (std::vector<std::string>{"bin", "dest", "home", "link", "secret", "work"}));
}

// Copies kept aside within one second never replace one another.
TEST(BadStateCopy, ASecondCopyInTheSameSecondTakesAFreeName) {
    testing::TempHome t;
    fs::path file = write_file(t.root() / "state.json", "first");
    fs::path a = copy_bad_state_file(file);
    write_file(file, "second");
    fs::path b = copy_bad_state_file(file);
    write_file(file, "third");
    fs::path c = copy_bad_state_file(file);
    // A copy that found its name taken is longer by "-1". Equal lengths mean that the second copy
    // got a later time and no suffix, so there was no clash to test.
    if (b.string().size() == a.string().size()) GTEST_SKIP() << "the clock turned a second";
    EXPECT_EQ(b.string(), a.string() + "-1");
    EXPECT_EQ(read_text(a), "first");
    EXPECT_EQ(read_text(b), "second");
    EXPECT_EQ(read_text(c), "third");
    EXPECT_NE(c, b);
}

}  // namespace
}  // namespace zv
