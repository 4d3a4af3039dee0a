#include "base/process.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

Environment minimal_env() { return {{"PATH", "/usr/bin:/bin"}, {"ZV_MARK", "a b;$(x)"}}; }

TEST(Process, ChildGetsExactlyTheGivenEnvironmentAndArguments) {
    testing::TempHome home;
    ProcessSpec spec;
    spec.argv = {"sh", "-c", "printf '%s|%s|%s|' \"$ZV_MARK\" \"$1\" \"$HOME\"; pwd", "arg0",
                 "one; rm -rf /"};
    spec.env = minimal_env();
    spec.cwd = home.root();
    auto result = run_process(spec);
    EXPECT_EQ(result.exit_code, 0);
    // The argument reaches the child unparsed, HOME is not inherited.
    EXPECT_EQ(result.output, "a b;$(x)|one; rm -rf /||" + home.root().string() + "\n");
}

TEST(Process, ExitCodesSignalsAndFiles) {
    testing::TempHome home;
    ProcessSpec spec;
    spec.env = minimal_env();
    spec.argv = {"sh", "-c", "echo out; echo err >&2; exit 7"};
    auto result = run_process(spec);
    EXPECT_EQ(result.exit_code, 7);
    EXPECT_EQ(result.output, "out\nerr\n");

    spec.argv = {"sh", "-c", "kill -9 $$"};
    EXPECT_EQ(run_process(spec).exit_code, 128 + 9);

    spec.argv = {"sh", "-c", "echo line"};
    spec.output = OutputMode::append_to_file;
    spec.output_file = home.root() / "log.txt";
    EXPECT_EQ(run_process(spec).exit_code, 0);
    EXPECT_EQ(run_process(spec).exit_code, 0);
    EXPECT_EQ(testing::read_text(spec.output_file), "line\nline\n");
}

TEST(Process, MissingProgramRaisesNotFound) {
    ProcessSpec spec;
    spec.env = minimal_env();
    spec.argv = {"zv-no-such-program"};
    EXPECT_THROW(ChildProcess::start(spec), FileNotFoundError);
}

TEST(Process, WaitForTimesOutAndKill) {
    ProcessSpec spec;
    spec.env = minimal_env();
    spec.argv = {"sleep", "30"};
    spec.output = OutputMode::discard;
    auto child = ChildProcess::start(spec);
    EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(20)).has_value());
    child.kill(15);
    EXPECT_EQ(child.wait(), 128 + 15);
}

}  // namespace
}  // namespace zv
