#include "base/process.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

Environment minimal_env() { return {{"PATH", "/usr/bin:/bin"}, {"ZV_MARK", "a b;$(x)"}}; }

TEST(Process, ChildGetsExactlyTheGivenEnvironmentAndArguments) {
    testing::TempHome home;
    ProcessCommand invocation;
    invocation.argv = {"sh", "-c", "printf '%s|%s|%s|' \"$ZV_MARK\" \"$1\" \"$HOME\"; pwd", "arg0",
                       "one; rm -rf /"};
    invocation.env = minimal_env();
    invocation.cwd = home.root();
    auto result = run_process(invocation);
    EXPECT_EQ(result.exit_code, 0);
    // The argument reaches the child unparsed, HOME is not inherited.
    EXPECT_EQ(result.output, "a b;$(x)|one; rm -rf /||" + home.root().string() + "\n");
}

TEST(Process, ExitCodesSignalsAndFiles) {
    testing::TempHome home;
    ProcessCommand invocation;
    invocation.env = minimal_env();
    invocation.argv = {"sh", "-c", "echo out; echo err >&2; exit 7"};
    auto result = run_process(invocation);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.output, "out\nerr\n");

    invocation.argv = {"sh", "-c", "kill -9 $$"};
    EXPECT_EQ(run_process(invocation).exit_code, 128 + 9);

    invocation.argv = {"sh", "-c", "echo line"};
    invocation.output = OutputMode::append_to_file;
    invocation.output_file = home.root() / "log.txt";
    EXPECT_EQ(run_process(invocation).exit_code, 0);
    EXPECT_EQ(run_process(invocation).exit_code, 0);
    EXPECT_EQ(testing::read_text(invocation.output_file), "line\nline\n");
}

TEST(Process, MissingProgramRaisesNotFound) {
    ProcessCommand invocation;
    invocation.env = minimal_env();
    invocation.argv = {"zv-no-such-program"};
    EXPECT_THROW(ChildProcess::start(invocation), FileNotFoundError);
}

// A program that stands but cannot be executed (no executable bit, or a folder) is refused with
// the system's reason for it, not as a missing file; a missing path stays "not found". Root
// cannot execute a file without any executable bit either.
TEST(Process, AProgramThatCannotBeExecutedIsRefusedAsSuch) {
    testing::TempHome home;
    const auto plain = testing::write_file(home.root() / "bin/plain-java", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(
        plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ProcessCommand invocation;
    invocation.env = minimal_env();
    auto code_of = [&](const std::vector<std::string>& argv) {
        invocation.argv = argv;
        try {
            ChildProcess::start(invocation);
        } catch (const OsError& error) {
            return error.code();
        }
        return 0;
    };
    invocation.argv = {plain.string()};
    EXPECT_THROW(ChildProcess::start(invocation), PermissionError);
    EXPECT_EQ(code_of({plain.string()}), EACCES);
    EXPECT_EQ(code_of({home.root().string()}), EACCES);
    EXPECT_EQ(code_of({(home.root() / "bin/absent").string()}), ENOENT);
    // Looked up on the PATH: a candidate that stands but cannot run is denied, as execvp says.
    invocation.env["PATH"] = (home.root() / "bin").string();
    EXPECT_EQ(code_of({"plain-java"}), EACCES);
    EXPECT_EQ(code_of({"absent-java"}), ENOENT);
}

TEST(Process, WaitForTimesOutAndKill) {
    ProcessCommand invocation;
    invocation.env = minimal_env();
    invocation.argv = {"sleep", "30"};
    invocation.output = OutputMode::discard;
    auto child = ChildProcess::start(invocation);
    EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(20)).has_value());
    child.kill(15);
    EXPECT_EQ(child.wait(), 128 + 15);
}

}  // namespace
}  // namespace zv
