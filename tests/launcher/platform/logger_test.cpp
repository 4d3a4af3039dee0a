/*
 * Checks the logger's line format, its file with rotation and fallback, the copy on the console,
 * and the capture of standard streams in packaged builds. The Logger is used through static calls,
 * so the fixture resets it around each case and gives each a temporary home, where a development
 * run logs to .dev/app.log. Most cases send standard output to a file, either to compare it or to
 * keep it out of the test's own output. The last one runs in a child process, because there the
 * logger takes over the process's own descriptors.
 */
#include "launcher/platform/logger.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/platform/launcher_paths.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::reset_for_tests(); }
    // Runs before the home member is destroyed, so the reset happens while the log's directory
    // still exists.
    void TearDown() override { Logger::reset_for_tests(); }
    testing::TempHome home;
    fs::path expected_file() { return home.cwd() / ".dev" / "app.log"; }
};

// Runs `body` with standard output sent to a file; answers what was printed.
template <typename Body>
std::string capture_stdout(const fs::path& file, Body body) {
    // Without this flush, text buffered earlier would end up in the file. The second flush pushes
    // out what the body printed before descriptor 1 is put back.
    std::fflush(stdout);
    // The duplicate keeps the real output open so that it can be restored afterwards.
    int saved = ::dup(1);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    body();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return testing::read_text(file);
}

TEST(LoggerFormat, LineLayout) {
    // Level names are padded to eight characters, so messages start in the same column at each
    // level.
    std::regex layout(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (INFO    |WARNING |ERROR   |DEBUG   ) m$)");
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
        EXPECT_TRUE(std::regex_match(Logger::format_line("m", level), layout))
            << Logger::format_line("m", level);
    }
    EXPECT_NE(Logger::format_line("a\nb", LogLevel::info).find("a\nb"), std::string::npos);
}

TEST_F(LoggerTest, WritesInfoToFileAndConsoleAndDropsDebug) {
    std::string console = capture_stdout(home.root() / "console.txt", [] {
        Logger::setup();
        Logger::debug("hidden detail");
        Logger::info("visible line");
        Logger::error("bad thing");
    });
    EXPECT_EQ(Logger::log_file(), expected_file());
    std::string file = testing::read_text(expected_file());
    for (const std::string& text : {file, console}) {
        EXPECT_EQ(text.find("hidden detail"), std::string::npos);
        // Five spaces: four pad INFO to eight characters and one separates it from the message.
        EXPECT_NE(text.find(" INFO     visible line\n"), std::string::npos);
        EXPECT_NE(text.find(" ERROR    bad thing\n"), std::string::npos);
    }
}

TEST_F(LoggerTest, RotatesAtTheLimitKeepingThreeBackups) {
    std::string message(1000, 'x');
    std::string console = capture_stdout(home.root() / "console.txt", [&] {
        // A record is 1000 characters, a 29-character prefix and a line break, 1030 bytes, so 2650
        // records write about 2.7 MB.
        for (int i = 0; i < 5 * 530; ++i) Logger::info(message);  // past five rotations
    });
    fs::path log = expected_file();
    for (const char* suffix : {"", ".1", ".2", ".3"}) {
        fs::path file = log.string() + suffix;
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_LT(fs::file_size(file), Logger::MAX_BYTES);
    }
    EXPECT_FALSE(fs::exists(log.string() + ".4"));
    // A file is closed before the record that would reach the limit, so a full backup falls short
    // by at most about one record of 1030 bytes; 1100 leaves a little room.
    EXPECT_GT(fs::file_size(log.string() + ".1"), Logger::MAX_BYTES - 1100);
}

TEST_F(LoggerTest, FallsBackWhenTheDataDirectoryCannotHoldTheLog) {
    testing::write_file(home.cwd() / ".dev", "a plain file in the way");
    // No setup() call comes first: the first record sets the logger up by itself, and finds .dev
    // taken by a plain file.
    capture_stdout(home.root() / "console.txt", [] { Logger::info("to the fallback"); });
    fs::path fallback = PathPolicy::default_log_dir() / "app.log";
    EXPECT_EQ(Logger::log_file(), fallback);
    EXPECT_NE(testing::read_text(fallback).find("to the fallback"), std::string::npos);
}

TEST_F(LoggerTest, ClearEmptiesTheFileAndLoggingGoesOn) {
    capture_stdout(home.root() / "console.txt", [] {
        Logger::info("old");
        Logger::clear();
        Logger::info("new");
    });
    std::string text = testing::read_text(expected_file());
    EXPECT_EQ(text.find("old"), std::string::npos);
    EXPECT_NE(text.find("new"), std::string::npos);
}

TEST_F(LoggerTest, StreamsTurnPiecesIntoRecords) {
    capture_stdout(home.root() / "console.txt", [] {
        LoggerStream out(LogLevel::info);
        // A piece of blanks makes no record, other pieces are trimmed at both ends, and a piece
        // needs no line break. Three writes therefore give the two lines counted below.
        out.write("   \n");
        out.write("  printed by a library \n");
        LoggerStream err(LogLevel::error);
        err.write("went wrong");
    });
    std::string text = testing::read_text(expected_file());
    EXPECT_NE(text.find(" INFO     printed by a library\n"), std::string::npos);
    EXPECT_NE(text.find(" ERROR    went wrong\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(LoggerTest, PackagedBuildCapturesStandardStreamsAtTheDescriptor) {
    home.set_packaged(true);
    home.set_env("XDG_CONFIG_HOME", (home.root() / "cfg").string());
    // Worked out before the fork, so that parent and child look at the same file.
    fs::path log = LauncherPaths::detect().app_state_dir / "app.log";
    pid_t pid = ::fork();
    // The child has to end in _exit: returning would make it run the remaining tests as well, and
    // a normal exit would flush buffers copied from the parent.
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);  // keep the console copy out of the test's output
        Logger::setup();
        // Written with write(), past the stdio and C++ stream buffers, so only a capture at the
        // descriptor can see this text.
        const char out_text[] = "from stdout\n\n";
        const char err_text[] = "from stderr\n";
        (void)!::write(1, out_text, sizeof out_text - 1);
        (void)!::write(2, err_text, sizeof err_text - 1);
        // The records may reach the file some time after the writes, so the child looks for them
        // for at least a second, 200 times 5 ms, before _exit ends it.
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::string text;
            // The log may not exist yet; a failed read counts as empty text and the loop tries
            // again.
            try {
                text = testing::read_text(log);
            } catch (...) {
            }
            if (text.find("from stderr") != std::string::npos &&
                text.find("from stdout") != std::string::npos) {
                break;
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string text = testing::read_text(log);
    EXPECT_NE(text.find(" INFO     from stdout\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" ERROR    from stderr\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace zv
