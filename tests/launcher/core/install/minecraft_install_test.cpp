/*
 * Tests the install path from the retry loop to the bar the player sees. Retries feeds the loop a
 * scripted installer and records its pauses; the error tests fix which exceptions are worth
 * another attempt and how they are worded. Progress joins the install callbacks to a feedback
 * service with a recording overlay, so that statuses and steps can be read back as drawn. The last
 * test runs both halves together, installing a fake version from a slowed local service through
 * the real library installer.
 */
#include "launcher/core/install/minecraft_install.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"
#include "gamelib/transfer.h"
#include "launcher/core/install/install_callback.h"
#include "net/http_error.h"
#include "tests/gamelib/game_fixture.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::exception_ptr transient() {
    return std::make_exception_ptr(
        net::NetworkError(net::NetworkError::Kind::timeout, "u", "timed out"));
}

// Runs the retry loop with an installer that only throws what it was given. Set failures first,
// then call run once: calls doubles as the index of the next failure and is not reset.
struct Retries {
    testing::TempHome home;
    testing::LogCapture log;
    std::vector<std::exception_ptr> failures;  // raised by the attempts in turn, then success
    int calls = 0;
    // The loop's sleep is replaced by one that notes the seconds here, so the tests do not wait.
    std::vector<double> pauses;

    void run(int attempts = DEFAULT_MINECRAFT_INSTALL_ATTEMPTS) {
        install_minecraft_version_with_retries(
            "1.21.1", home.root() / "mc", {},
            [this](const std::string&, const fs::path&, const gamelib::CallbackSet&) {
                // The increment takes effect before the throw, so the next attempt gets the next
                // failure. With two failures, attempts one and two throw items 0 and 1, and the
                // third falls through and returns, leaving calls at 3.
                if (calls < static_cast<int>(failures.size()))
                    std::rethrow_exception(failures[calls++]);
                ++calls;
            },
            attempts, DEFAULT_MINECRAFT_INSTALL_RETRY_DELAY,
            [this](double seconds) { pauses.push_back(seconds); });
    }
    std::size_t warnings() const {
        std::string text = log.text();
        std::size_t count = 0;
        // Steps one character past each hit, or find would return the same place forever.
        for (std::size_t at = 0; (at = text.find("install attempt", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }
};

TEST(InstallRetries, TwoTransientFailuresThenSuccess) {
    Retries r;
    r.failures = {transient(), transient()};
    r.run();
    EXPECT_EQ(r.calls, 3);
    // The pause is the same before each new attempt; it does not grow.
    EXPECT_EQ(r.pauses, (std::vector<double>{0.75, 0.75}));
    EXPECT_EQ(r.warnings(), 2u);
    EXPECT_NE(r.log.text().find("Minecraft 1.21.1 install attempt 1/4 failed; retrying. "),
              std::string::npos);
    // Neither the test nor its installer makes this folder, so the retry function must create it.
    EXPECT_TRUE(fs::is_directory(r.home.root() / "mc"));
}

TEST(InstallRetries, ALastingFailureRaisesAtOnceAndTheLastAttemptsErrorPasses) {
    Retries lasting;
    lasting.failures = {std::make_exception_ptr(InvalidArgument("bad version file"))};
    EXPECT_THROW(lasting.run(), InvalidArgument);
    EXPECT_EQ(lasting.calls, 1);
    EXPECT_TRUE(lasting.pauses.empty());
    EXPECT_EQ(lasting.warnings(), 0u);

    Retries four;
    // As many failures as the default number of attempts. There is no pause and no warning after
    // the fourth, whose error goes to the caller: four calls, three pauses.
    four.failures = {transient(), transient(), transient(), transient()};
    EXPECT_THROW(four.run(), net::NetworkError);
    EXPECT_EQ(four.calls, 4);
    EXPECT_EQ(four.pauses.size(), 3u);
    EXPECT_EQ(four.warnings(), 3u);

    Retries once;
    once.failures = {transient()};
    // Zero attempts still means one: the installer is called once and its error passes on.
    EXPECT_THROW(once.run(0), net::NetworkError);
    EXPECT_EQ(once.calls, 1);
}

TEST(InstallErrors, TransientByTypeThenByPhrase) {
    using Kind = net::NetworkError::Kind;
    // Takes the concrete type by value, so the exception pointer holds the full NetworkError or
    // FileNotFoundError and not a base slice; the rules look at the type first.
    auto make = [](auto error) { return std::make_exception_ptr(error); };
    struct Case {
        std::exception_ptr error;
        bool transient;
        const char* why;
    };
    // A missing file is transient when its path lies under libraries or versions, with either kind
    // of slash, when it is a jar, or when the text has the system's phrase. Any other missing file
    // is lasting even if its text speaks of a reset connection. Among network errors the kind
    // decides, so a redirect loop is not tried again. A plain Error has only its text to go by.
    for (const Case& c : std::vector<Case>{
             {make(ExternalProgramError({"java", "-jar", "x"}, 1, "", "processor failed")), true,
              "program"},
             {make(FileNotFoundError(ENOENT, "/mc/libraries/a/b.txt", "open")), true, "libraries"},
             {make(FileNotFoundError(ENOENT, "C:\\mc\\versions\\x\\y", "open")), true, "versions"},
             {make(FileNotFoundError(ENOENT, "/mc/a.jar", "open")), true, "jar"},
             {make(FileNotFoundError(ENOENT, "/mc/options.txt", "open: No such file or directory")),
              true, "phrase"},
             {make(FileNotFoundError(ENOENT, "/mc/options.txt", "connection reset")), false,
              "other missing files stop the rules"},
             {make(net::NetworkError(Kind::transport, "u", "x")), true, "transport"},
             {make(net::NetworkError(Kind::tls, "u", "x")), true, "tls"},
             {make(net::HttpStatusError(503, "u", "")), true, "status"},
             {make(net::NetworkError(Kind::redirect, "u", "too many redirects")), false,
              "redirect"},
             {make(Error("Read timed out while fetching")), true, "phrase"},
             {make(Error("Max retries exceeded with url")), true, "phrase"},
             {make(Error("version file is malformed")), false, "nothing"},
         }) {
        EXPECT_EQ(is_retryable_install_error(c.error), c.transient)
            << c.why << ": " << format_install_error(c.error);
    }
}

TEST(InstallErrors, JavaStartFailuresAndMessages) {
    auto program = [](int status, std::string output) {
        return std::make_exception_ptr(
            ExternalProgramError({"java", "-version"}, status, std::move(output), "exited"));
    };
    // The output is empty, so the exit status alone must be enough. In the next two cases the
    // status is an ordinary 1 and the output decides.
    EXPECT_TRUE(is_java_runtime_process_failure(program(-1073741515, "")));  // 0xC0000135
    EXPECT_FALSE(is_java_runtime_process_failure(program(1, "Error: could not open file")));
    EXPECT_TRUE(is_java_runtime_process_failure(
        program(1, "The code execution cannot proceed because VCRUNTIME140.dll was not found")));
    EXPECT_TRUE(is_java_runtime_process_failure(std::make_exception_ptr(Error("jli.dll missing"))));

    // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. White space goes
    // from both ends of the output, while the space inside stays.
    std::string text = format_install_error(program(2, "  out\xff put \n"));
    EXPECT_NE(text.find("exited command=java -version stdout=out\xEF\xBF\xBD put"),
              std::string::npos)
        << text;

    // 1500 characters against a default limit of 1200: the end is kept, as the 300 leading letters
    // drop out and "..." marks the cut.
    std::string long_output = std::string(300, 'a') + std::string(1200, 'b');
    EXPECT_EQ(decode_error_output(long_output), "..." + std::string(1200, 'b'));
    EXPECT_EQ(decode_error_output("  short \n"), "short");
    // Three Cyrillic letters of two bytes each with a limit of 2. The last two letters, four
    // bytes, remain, so the limit counts characters and a letter is not split.
    EXPECT_EQ(decode_error_output("\xD0\xB0\xD0\xB1\xD0\xB2", 2), "...\xD0\xB1\xD0\xB2");
}

struct Progress {
    testing::ManualClock clock;
    std::shared_ptr<testing::RecordingProgressOverlay> overlay =
        std::make_shared<testing::RecordingProgressOverlay>();
    std::shared_ptr<FeedbackService> feedback;
    OperationHandle op;
    std::shared_ptr<InstallCallback> callback;

    Progress() {
        FeedbackOptions options;
        // No least time between draws: the manual clock stands still unless moved, and every
        // update should reach the trace.
        options.render_interval = 0;
        options.clock = clock.function();
        feedback = std::make_shared<FeedbackService>(options);
        feedback->attach(overlay, nullptr);
        op = feedback->begin_operation("Install", "install", "start");
        // Marks each translated key with angle brackets, so the expected texts show which words
        // were replaced and which passed through.
        Translate translate = [](std::string_view key, const Placeholders&) {
            return "<" + std::string(key) + ">";
        };
        callback = default_install_callback_factory()(translate, op);
        // Drops what beginning the operation drew, so a trace holds just what the callbacks cause.
        overlay->clear();
    }
    // Needs at least one recorded call; back() on an empty trace is undefined.
    std::string last() const { return overlay->trace().back(); }
};

TEST(InstallProgress, PhrasesAreReplacedInOnePassOverTheStatus) {
    Progress p;
    auto set = p.callback->get_install_callbacks();
    struct Case {
        std::string status;
        std::string shown;
    };
    // The longer phrase wins, so "Download Assets" becomes one key and not "Download" plus a rest.
    // Only whole words in the exact case count, which leaves "Downloading", "Installer" and
    // "installing" alone. Phrases are replaced wherever they stand, even twice in one status.
    for (const Case& c : std::vector<Case>{
             {"Installing 1.21.1", "<installing> 1.21.1"},
             {"Download Assets", "<download_assets>"},
             {"Downloading assets", "Downloading assets"},
             {"Downloading NeoForge libraries", "Downloading NeoForge libraries"},
             {"Installer", "Installer"},
             {"Install Installation complete", "<install> <installation_complete>"},
             {"installing", "installing"},
             {"Running processor Download", "<running> processor <download>"},
         }) {
        set.status(c.status);
        EXPECT_EQ(p.callback->translate_status(c.status), c.shown);
    }
    EXPECT_EQ(p.last(), "show:<running> processor <download>:0/100:auto");
}

TEST(InstallProgress, StepsBecomePercentOnceAMaximumIsKnown) {
    Progress p;
    auto set = p.callback->get_install_callbacks();
    // Without a maximum there is no share to work out, so nothing is drawn.
    set.progress(50);
    EXPECT_TRUE(p.overlay->trace().empty());
    set.max(200);
    // 50 of 200 steps is 25 percent. The label is still "start", as no status has been set since
    // the operation began.
    set.progress(50);
    EXPECT_EQ(p.last(), "show:start:25/100:auto");
    // Here the maximum comes with the step: 30 of 40 is 75 percent, and 40 replaces the earlier
    // 200. The unknown command after it leaves that 40 in place.
    p.callback->handle_installation_progress("setProgress", "", 30, 40);
    EXPECT_EQ(p.last(), "show:start:75/100:auto");
    p.callback->handle_installation_progress("unknown", "x", 1);
    EXPECT_EQ(p.callback->current_max(), 40);
}

// The bar as the overlay draws it through a whole install of the fake game over a slow line,
// looked at at each status change: a new step starts empty (the last one stands full) and
// within a step the bar never goes back.
TEST(InstallProgress, OnASlowLineEachStepStartsItsBarEmptyAndNeverRunsItBack) {
    testing::FakeGameFiles files;
    gamelib::testing::serve_fake_version(files);
    // Delays the service's answers, so that a step lasts long enough for its values to be drawn
    // one by one.
    files.throttle(std::chrono::milliseconds(20));
    testing::TempHome home;
    Progress p;
    install_minecraft_version_with_retries(
        "1.0-fake", home.root() / "mc", p.callback->get_install_callbacks(),
        library_version_installer(gamelib::make_game_session(files.endpoints())), 1);

    std::vector<std::string> steps;
    std::string shown;  // each step with the values it drew, for the failure message
    double last = 0;
    for (const auto& call : p.overlay->calls()) {
        if (call.method != "show") continue;
        // The floor of 1 keeps a total of zero from dividing by zero.
        const double value = call.progress / std::max(call.total, 1.0);
        shown += call.status + " " + std::to_string(value) + "\n";
        // A status unlike the previous one opens a new step, which has to start at 0. The closing
        // status is the exception and starts full. Under the same status the value may stand still
        // or grow.
        if (steps.empty() || call.status != steps.back()) {
            steps.push_back(call.status);
            const double start = call.status == "<installation_complete>" ? 1.0 : 0.0;
            EXPECT_EQ(value, start) << "a new step starts at " << start << ":\n" << shown;
        } else {
            EXPECT_GE(value, last) << "backwards within a step:\n" << shown;
        }
        last = value;
    }
    // The runtime's step names the Java it holds, not the runtime's id.
    const std::vector<std::string> expected = {"<installing> 1.0-fake", "<download>",
                                               "<download_assets>", "<installing> Java 17",
                                               "<installation_complete>"};
    // The whole sequence is compared, so a step that comes back later or an extra one fails as
    // well.
    EXPECT_EQ(steps, expected) << shown;
    // to_string writes a full bar as 1.000000, so finding this text proves that the assets step
    // reached its end.
    EXPECT_NE(shown.find("<download_assets> 1.0"), std::string::npos) << shown;
}

}  // namespace
}  // namespace zv
