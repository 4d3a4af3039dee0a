/*
 * Checks how DeviceCodeUI opens links, copies text and shows the sign-in dialog, without a real
 * desktop. PATH points at an empty folder, so the only system programs are the shell scripts a
 * test writes there, and a recording display stands in for the page. Each test decides which of
 * the two exist and whether they fail, calls the UI from the test's thread, a worker or the loop,
 * and then reads the script traces, the display's records and the alerts. Work handed to another
 * thread has to be waited for before its result is read.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/auth/device_code_display.h"
#include "launcher/core/auth/device_code_ui.h"
#include "tests/launcher/core/auth/fake_auth_services.h"
#include "tests/support/headless_app.h"
#include "tests/support/log_capture.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingDeviceCodeDisplay;

// Waits for a detached child's trace (a hang guard, not a timing check).
bool wait_for_file(const fs::path& path) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(path)) {
        // Giving up returns false, so callers assert on the result and stop before reading a file
        // that is not there.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(20ms);  // the script finishes its one write
    return true;
}

// Waits for what a worker reports (a hang guard, not a timing check).
template <class Pred>
bool wait_until(Pred done) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The paths are initialised from home, so home has to be declared before them. The UI is built
// before a test sets app.device_code_display, so it has to look the display up at each call.
struct DeviceCodeUiTest : ::testing::Test {
    DeviceCodeUiTest() {
        fs::create_directories(bin);
        // With only this folder on PATH, programs installed on the machine cannot be found. That
        // is why the scripts call /bin/cat and /bin/mv by full path.
        home.set_env("PATH", bin.string());
        app.feedback = std::make_shared<FeedbackService>();
        app.feedback->attach(nullptr, alerts);
    }
    // A stand-in for a system program: records its arguments and standard input.
    void program(const std::string& name, int exit_code = 0) {
        // The script saves its input, then writes its arguments one per line to a temporary name
        // and renames it. Once the .args file exists, it and the .in file are therefore complete.
        // The cat ends only when the caller closes the script's input.
        auto script = testing::write_file(
            bin / name, "#!/bin/sh\n/bin/cat > '" + (trace / (name + ".in")).string() +
                            "'\nprintf '%s\\n' \"$@\" > '" + (trace / (name + ".args")).string() +
                            ".tmp'\n/bin/mv '" + (trace / (name + ".args")).string() + ".tmp' '" +
                            (trace / (name + ".args")).string() + "'\nexit " +
                            std::to_string(exit_code) + "\n");
        ::chmod(script.c_str(), 0755);
    }
    std::string traced(const std::string& file) { return testing::read_text(trace / file); }

    testing::TempHome home;
    fs::path bin = home.root() / "bin";
    fs::path trace = home.root();
    testing::HeadlessApp app;
    std::shared_ptr<testing::RecordingAlertRenderer> alerts =
        std::make_shared<testing::RecordingAlertRenderer>();
    std::shared_ptr<RecordingDeviceCodeDisplay> display =
        std::make_shared<RecordingDeviceCodeDisplay>();
    DeviceCodeUI ui{make_auth_host(app)};
};

TEST_F(DeviceCodeUiTest, OnlyWebLinksReachAnOpenerAndTheLinkIsOneArgument) {
    program("xdg-open");
    app.device_code_display = display;
    // Refused are an empty text, other schemes, something a program would read as an option, links
    // without a host, and a host with a blank in it.
    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "--help", "http://",
                            "https:///path", "https://a b.example/"}) {
        EXPECT_FALSE(ui.open_url(bad)) << bad;
    }
    // The script would have left this file, so its absence shows that no opener was started for
    // them.
    EXPECT_FALSE(fs::exists(trace / "xdg-open.args"));
    EXPECT_TRUE(display->launched().empty());

    // The link holds characters a shell would act on. The script prints one argument per line, so
    // reading back exactly one unchanged line shows that no shell split or expanded it.
    std::string link = "https://www.microsoft.com/link?otc=AB;CD&x=$(id)";
    EXPECT_TRUE(ui.open_url(link));
    ASSERT_TRUE(wait_for_file(trace / "xdg-open.args"));
    EXPECT_EQ(traced("xdg-open.args"), link + "\n");
    EXPECT_TRUE(display->launched().empty()) << "the system opener took it";
}

TEST_F(DeviceCodeUiTest, WithoutASystemOpenerThePageOpensTheLink) {
    testing::LogCapture log;
    EXPECT_FALSE(ui.open_url("https://modrinth.com/mod/sodium")) << "no opener and no page";
    EXPECT_NE(log.text().find("Unable to open browser automatically: "), std::string::npos);
    app.device_code_display = display;
    EXPECT_TRUE(ui.open_url("https://modrinth.com/mod/sodium"));
    // Lets the loop finish its queued work before the display's record is read.
    ASSERT_TRUE(app.wait_idle());
    EXPECT_EQ(display->launched(), std::vector<std::string>{"https://modrinth.com/mod/sodium"});
}

// An opener that is there but cannot open anything (xdg-open without a browser exits 3): from
// a worker the link counts as not opened, and the page's opener, which would start the same
// program without hearing its answer, is not asked. The dialog's button says so on screen.
TEST_F(DeviceCodeUiTest, AnOpenerThatExitsWithAFailureOpenedNothing) {
    program("xdg-open", 3);
    app.device_code_display = display;
    const std::string link = "https://www.microsoft.com/link?otc=ABCD-EFGH";
    EXPECT_FALSE(ui.open_url(link));
    // Read without waiting: the exit code was already known when open_url returned, so the script
    // had finished.
    EXPECT_EQ(traced("xdg-open.args"), link + "\n") << "the opener ran";
    EXPECT_TRUE(display->launched().empty());

    CancelToken cancel;
    std::shared_ptr<DeviceCodeDialog> dialog;
    // Runs on a worker, as the sign-in flow does, while the test's thread only waits. The dialog
    // is shown by the loop.
    std::thread worker([&] { dialog = ui.open_dialog("ABCD-EFGH", link, cancel, false); });
    worker.join();
    ASSERT_TRUE(dialog);
    auto shown = display->shown();
    ASSERT_EQ(shown.size(), 1u);
    // The hint has to tell the user to open the link by hand, as no browser was started.
    EXPECT_EQ(shown[0]->content.browser_hint, app.trans("microsoft_auth_device_code_manual_hint"));
    app.run_on_ui([&] { shown[0]->content.on_open_url(); });
    const std::vector<std::string> told{
        "warning:Could not open the page. Copy the link and open it in your browser."};
    // The button's handler returns before the opener has failed, so the warning arrives later and
    // has to be polled for.
    ASSERT_TRUE(wait_until([&] { return alerts->trace() == told; }))
        << ::testing::PrintToString(alerts->trace());
    EXPECT_TRUE(display->launched().empty());
}

TEST_F(DeviceCodeUiTest, CopyingTriesThePageThenWlCopyThenXclip) {
    app.device_code_display = display;
    EXPECT_TRUE(ui.copy_to_clipboard("ABCD-EFGH"));
    ASSERT_TRUE(app.wait_idle());
    EXPECT_EQ(display->clipboard(), std::vector<std::string>{"ABCD-EFGH"});

    // Without a page only the clipboard programs remain, and PATH holds none yet.
    app.device_code_display.reset();
    EXPECT_FALSE(ui.copy_to_clipboard("ABCD-EFGH")) << "no page and no clipboard program";

    program("xclip");
    // The text goes through standard input, not the arguments, and bytes outside ASCII have to
    // arrive unchanged.
    EXPECT_TRUE(ui.copy_to_clipboard("код ABCD-EFGH"));
    EXPECT_EQ(traced("xclip.in"), "код ABCD-EFGH");
    EXPECT_EQ(traced("xclip.args"), "-selection\nclipboard\n");

    program("wl-copy", 1);  // present, but no Wayland display to serve
    EXPECT_TRUE(ui.copy_to_clipboard("second"));
    // Both traces hold "second": wl-copy was tried first, and its exit code 1 passed the text on
    // to xclip.
    EXPECT_EQ(traced("wl-copy.in"), "second");
    EXPECT_EQ(traced("xclip.in"), "second");
}

TEST_F(DeviceCodeUiTest, FromAWorkerTheDialogIsShownOnTheLoopAndClosedByTheFlow) {
    app.device_code_display = display;
    CancelToken cancel;
    std::shared_ptr<DeviceCodeDialog> dialog;
    std::thread worker([&] {
        dialog =
            ui.open_dialog("ABCD-EFGH", "https://www.microsoft.com/link?otc=ABCD-EFGH", cancel);
    });
    worker.join();
    ASSERT_TRUE(dialog) << "the worker holds the dialog the loop showed";
    auto shown = display->shown();
    ASSERT_EQ(shown.size(), 1u);
    // The caller gets the very object the display made, so closing it later reaches the right
    // dialog.
    EXPECT_EQ(shown[0].get(), dialog.get());
    EXPECT_EQ(shown[0]->content.code_label, "CODE");
    EXPECT_EQ(shown[0]->content.cancel, "Cancel");

    // The buttons run on the loop and tell the user how they went.
    app.run_on_ui([&] { shown[0]->content.on_copy_code(); });
    // The display now throws on copying, and PATH has no clipboard program to fall back on, so the
    // URL copy has to end in a warning.
    display->fail_clipboard = true;
    app.run_on_ui([&] { shown[0]->content.on_copy_url(); });
    app.run_on_ui([&] { shown[0]->content.on_open_url(); });
    // The link is opened off the loop, and the page asked from there.
    ASSERT_TRUE(wait_until([&] { return !display->launched().empty(); }));
    ASSERT_TRUE(app.wait_idle());
    EXPECT_EQ(display->clipboard(), std::vector<std::string>{"ABCD-EFGH"});
    // Just two messages: opening the link through the page succeeded and adds none.
    EXPECT_EQ(alerts->trace(), (std::vector<std::string>{
                                   "alert:The code was copied.",
                                   "warning:Could not copy to the clipboard.",
                               }));
    EXPECT_EQ(display->launched(),
              std::vector<std::string>{"https://www.microsoft.com/link?otc=ABCD-EFGH"});

    // Cancelling only sets the token. The dialog stays open until the flow calls close_dialog,
    // here from another thread.
    app.run_on_ui([&] { shown[0]->content.on_cancel(); });
    EXPECT_TRUE(cancel.cancelled());
    std::thread closer([&] { ui.close_dialog(dialog); });
    closer.join();
    ASSERT_TRUE(app.wait_idle());
    EXPECT_TRUE(shown[0]->closed);
    // A flow whose dialog never opened passes null here, which has to be accepted.
    ui.close_dialog(nullptr);
}

TEST_F(DeviceCodeUiTest, ADialogThatCannotBeShownAnswersNothing) {
    testing::LogCapture log;
    CancelToken cancel;
    EXPECT_FALSE(ui.open_dialog("A", "https://x.example/", cancel)) << "no page";
    app.device_code_display = display;
    // The display throws inside the loop. The worker must still get an answer, a null dialog, with
    // the cause in the log.
    display->fail_show = true;
    std::shared_ptr<DeviceCodeDialog> dialog;
    std::thread worker([&] { dialog = ui.open_dialog("A", "https://x.example/", cancel); });
    worker.join();
    EXPECT_FALSE(dialog);
    EXPECT_NE(log.text().find("Failed to open device code dialog: "), std::string::npos);
}

}  // namespace
}  // namespace zv
