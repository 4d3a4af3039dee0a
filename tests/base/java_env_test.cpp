/*
 * Checks how the environment for Java child processes is built: option variables are dropped, the
 * runtime's folders go to the front of PATH, and JAVA_HOME names the runtime. The pieces are tried
 * alone first, then together in java_subprocess_options. LauncherJavaPath applies the same to
 * children started during a scope: while it is held, launcher_child_env answers with its values,
 * and another thread's scope has to wait. The remaining tests drive the Windows error modes
 * through a recording fake and run a real java where one is found. TempHome supplies the variables
 * and OS kind that the code reads.
 */
#include "base/java_env.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/process.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

using testing::TempHome;

TEST(JavaProcessEnv, DropsJavaOptionVariablesFromBaseAndProcess) {
    TempHome home;
    home.set_env("JAVA_TOOL_OPTIONS", "-Dx=1");
    home.set_env("_JAVA_OPTIONS", "-Dy=2");
    home.set_env("KEEP", "yes");
    Environment env = java_process_env();
    EXPECT_FALSE(env.contains("JAVA_TOOL_OPTIONS"));
    EXPECT_FALSE(env.contains("_JAVA_OPTIONS"));
    EXPECT_EQ(env["KEEP"], "yes");

    // A base passed in is used instead of the process environment: KEEP is still set there, yet
    // the result holds only A.
    Environment base = {{"JAVA_TOOL_OPTIONS", "-Dz"}, {"A", "b"}};
    EXPECT_EQ(java_process_env(base), (Environment{{"A", "b"}}));
}

TEST(ExtendJavaPath, PutsMissingEntriesInFront) {
    TempHome home;
    const std::string bin = "/rt/java-runtime-gamma/bin";
    struct Case {
        OsKind os;
        std::optional<std::string> path;
        std::string expected;
    };
    // Each of the two folders is looked for separately and only a missing one is added; one
    // already present keeps its place, even behind /usr/bin. An unset and an empty PATH both give
    // just the two folders, with no trailing separator.
    const std::vector<Case> cases = {
        {OsKind::linux, std::nullopt, bin + ":" + bin + "/server"},
        {OsKind::linux, "", bin + ":" + bin + "/server"},
        {OsKind::linux, "/usr/bin", bin + ":" + bin + "/server:/usr/bin"},
        {OsKind::linux, "/usr/bin:" + bin, bin + "/server:/usr/bin:" + bin},
        {OsKind::linux, bin + "/server:" + bin, bin + "/server:" + bin},
        // Windows compares ignoring case and joins with ";".
        {OsKind::windows, "C:\\W;/RT/JAVA-RUNTIME-GAMMA/BIN",
         bin + "/server;C:\\W;/RT/JAVA-RUNTIME-GAMMA/BIN"},
        {OsKind::linux, "/RT/JAVA-RUNTIME-GAMMA/BIN",
         bin + ":" + bin + "/server:/RT/JAVA-RUNTIME-GAMMA/BIN"},
    };
    for (const auto& c : cases) {
        home.set_os(c.os);
        EXPECT_EQ(extend_java_path(c.path, bin + "/java"), c.expected)
            << c.path.value_or("<unset>");
    }
}

TEST(JavaSubprocessOptions, RunsFromBinWithRuntimeHome) {
    TempHome home;
    home.set_env("PATH", "/usr/bin");
    home.set_env("JAVA_TOOL_OPTIONS", "-Dx");
    auto options = java_subprocess_options("/rt/jre/bin/java");
    // Everything derives from the java path: its folder is the working directory, and the folder
    // above that is JAVA_HOME.
    EXPECT_EQ(options.cwd, "/rt/jre/bin");
    EXPECT_EQ(options.env["JAVA_HOME"], "/rt/jre");
    EXPECT_EQ(options.env["PATH"], "/rt/jre/bin:/rt/jre/bin/server:/usr/bin");
    EXPECT_FALSE(options.env.contains("JAVA_TOOL_OPTIONS"));
}

TEST(LauncherJavaPath, RecordsScopeForChildrenAndRestoresAfterErrors) {
    TempHome home;
    // With PATH unset, the scope's PATH is exactly its own two folders, and the check after the
    // scope can tell a variable that is absent again from one left empty.
    home.unset_env("PATH");
    home.set_env("JAVA_TOOL_OPTIONS", "-Dx");
    home.set_env("JAVA_HOME", "/old");
    EXPECT_THROW(launcher_java_path("/rt/a/bin/java",
                                    [] {
                                        Environment env = launcher_child_env();
                                        EXPECT_EQ(env["PATH"], "/rt/a/bin:/rt/a/bin/server");
                                        EXPECT_EQ(env["JAVA_HOME"], "/rt/a");
                                        EXPECT_FALSE(env.contains("JAVA_TOOL_OPTIONS"));
                                        // Nested scopes on one thread: the inner Java wins.
                                        launcher_java_path("/rt/b/bin/java", [] {
                                            EXPECT_EQ(launcher_child_env()["JAVA_HOME"], "/rt/b");
                                        });
                                        // Leaving the inner scope brings back the outer Java, not
                                        // the environment from before both scopes.
                                        EXPECT_EQ(launcher_child_env()["JAVA_HOME"], "/rt/a");
                                        throw std::runtime_error("installer failed");
                                    }),
                 std::runtime_error);
    // The exception has unwound the scope by now, so children get the plain environment again,
    // including the option variable that was hidden meanwhile.
    Environment after = launcher_child_env();
    EXPECT_FALSE(after.contains("PATH"));
    EXPECT_EQ(after["JAVA_HOME"], "/old");
    EXPECT_EQ(after["JAVA_TOOL_OPTIONS"], "-Dx");
    EXPECT_FALSE(LauncherJavaPath::current());
    // The launcher's own view of its environment never changed.
    EXPECT_EQ(current_platform()->getenv("JAVA_HOME"), "/old");
}

TEST(LauncherJavaPath, EmptyPathTakesNoLock) {
    TempHome home;
    // The scope stays held until the test ends. If the empty path waited for it, join would never
    // return, so a failure here shows as a hang and not as a failed expectation.
    LauncherJavaPath held("/rt/a/bin/java");
    std::atomic<bool> done = false;
    std::thread other([&] {
        LauncherJavaPath empty{std::filesystem::path()};
        done = true;
    });
    other.join();
    EXPECT_TRUE(done);
}

TEST(LauncherJavaPath, SecondThreadWaitsForTheScope) {
    TempHome home;
    std::atomic<int> order = 0;
    std::atomic<int> inner_saw = 0;
    // The optional lets the test end the scope at a chosen moment with reset.
    std::optional<LauncherJavaPath> held;
    held.emplace("/rt/a/bin/java");
    std::thread other([&] {
        LauncherJavaPath scope("/rt/b/bin/java");
        inner_saw = order.load();
    });
    // Readers elsewhere see the held scope without waiting.
    EXPECT_EQ(launcher_child_env()["JAVA_HOME"], "/rt/a");
    // The pause gives the other thread time to reach its constructor. If that did not wait, it
    // would most likely read 0 here; order must become 1 before reset lets it in.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    order = 1;
    held.reset();
    other.join();
    EXPECT_EQ(inner_saw, 1);
}

// Keeps both modes as plain fields and logs each call in order. The two start with different
// values, so restoring one with the other's old mode would show.
class FakeErrorModes : public ErrorModeApi {
public:
    unsigned process = 0x0001;
    unsigned thread = 0x0002;
    std::vector<std::string> calls;
    unsigned set_process_mode(unsigned mode) override {
        calls.push_back("process " + std::to_string(mode));
        return std::exchange(process, mode);
    }
    bool has_thread_mode() const override { return true; }
    bool set_thread_mode(unsigned mode, unsigned* previous) override {
        calls.push_back("thread " + std::to_string(mode));
        if (previous) *previous = thread;
        thread = mode;
        return true;
    }
};

TEST(SuppressWindowsErrorDialogs, NothingWithoutTheSystemCalls) {
    auto previous = set_error_mode_api(nullptr);
    // Without an API the callback still runs and its result is passed through.
    EXPECT_EQ(suppress_windows_error_dialogs([] { return 7; }), 7);
    set_error_mode_api(previous);
}

TEST(SuppressWindowsErrorDialogs, SetsBothModesAndRestoresThreadThenProcess) {
    auto fake = std::make_shared<FakeErrorModes>();
    auto previous = set_error_mode_api(fake);
    EXPECT_THROW(suppress_windows_error_dialogs([&] {
                     EXPECT_EQ(fake->process, 0x8003u);
                     EXPECT_EQ(fake->thread, 0x8003u);
                     throw std::runtime_error("boom");
                 }),
                 std::runtime_error);
    set_error_mode_api(previous);
    EXPECT_EQ(fake->process, 0x0001u);
    EXPECT_EQ(fake->thread, 0x0002u);
    // The log proves the order, which the final values cannot: the modes are undone in reverse,
    // thread before process. 32771 is 0x8003 in decimal.
    EXPECT_EQ(fake->calls,
              (std::vector<std::string>{"process 32771", "thread 32771", "thread 2", "process 1"}));
}

TEST(JavaProcessEnv, RealJavaPrintsNoPickedUpLine) {
    auto java = find_program("java", current_platform()->environment());
    if (!java) GTEST_SKIP() << "no java on PATH";
    Environment base = current_platform()->environment();
    base["JAVA_TOOL_OPTIONS"] = "-Dzv.test=1";
    base["_JAVA_OPTIONS"] = "-Dzv.test=2";

    // The first run shows that this JVM really prints the line when the variables are set; without
    // it, the line's absence from the second run would prove nothing.
    ProcessCommand with_options;
    with_options.argv = {java->string(), "-version"};
    with_options.env = base;
    ASSERT_NE(run_process(with_options).output.find("Picked up"), std::string::npos)
        << "the JVM should announce the options when they are set";

    ProcessCommand clean;
    clean.argv = {java->string(), "-version"};
    clean.env = java_process_env(base);
    ProcessResult result = run_process(clean);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("version"), std::string::npos);
    EXPECT_EQ(result.output.find("Picked up"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace zv
