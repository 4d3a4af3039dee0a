/*
 * Checks the launcher's notices (warnings, confirmations, snackbars) and the report and support
 * buttons that a warning can carry. The fixture puts a Page into a shown window; a test makes an
 * Alert over it, shows a notice, finds the dialog by object name on the page's overlay stack,
 * clicks its buttons and reads its labels. What ends on another thread or in a later turn of the
 * event loop is awaited with pump_until, so a check right after a click sees the state in between.
 * Reports go to a scripted sender or, for the whole path, over TLS to a local server.
 */
#include "launcher/ui/feedback/alert.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "launcher/application/foundation/error_reports.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/feedback/report_setup.h"
#include "launcher/ui/theme/qt_theme.h"
#include "net/http_client.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

// A report sender that answers as the test says.
class ScriptedSender : public ReportSender {
public:
    void submit_report_async(ReportRequest request, SuccessCallback on_success,
                             ErrorCallback on_error) override {
        // Counted and kept before the throw below, so a test can see the request even when sending
        // fails at once.
        ++calls;
        last = request;
        if (raise_at_once) throw LauncherReportError("no thread");
        // The answer comes from another thread, as from a real service. The callbacks and the flag
        // are copied in, so the detached thread does not touch the sender, which may be gone by
        // then.
        std::thread([on_success, on_error, fail = fail]() {
            if (fail) {
                on_error(std::make_exception_ptr(LauncherReportError("down")));
            } else {
                on_success(nlohmann::json{{"ok", true}});
            }
        }).detach();
    }
    std::atomic<int> calls{0};
    ReportRequest last;
    bool raise_at_once = false;
    bool fail = false;
};

struct AlertTest : ::testing::Test {
    AlertTest() {
        window.resize(1200, 700);
        // Painted in the theme's background, so the screenshots show the dialogs on the colour
        // they are made for.
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, to_qcolor(current_theme()->bg_primary()));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        page = new Page(&window);
        app.attach_page(page);
        window.show();
    }
    std::shared_ptr<Alert> make_alert(AlertSources sources = {}) {
        // A test that does not care about the chat still gets an address for the support button to
        // open.
        if (sources.support_chat_url.empty()) sources.support_chat_url = "https://chat.example/x";
        return std::make_shared<Alert>(app, std::move(sources));
    }
    // The open dialogs of one kind in stack order, so the last is the one on top. Entries that are
    // closed but still on the stack are left out.
    std::vector<Overlay*> dialogs(const char* key) const {
        std::vector<Overlay*> out;
        for (Overlay* entry : page->overlays()->stack()) {
            if (entry->objectName() == key && entry->is_open()) out.push_back(entry);
        }
        return out;
    }
    // The dialog's buttons from left to right, by their keys.
    static std::vector<QPushButton*> buttons(Overlay* dialog) {
        // Lets the layout run first; before that the buttons have no final positions to sort by.
        zv::testing::pump_events();
        auto found = dialog->findChildren<QPushButton*>();
        std::vector<QPushButton*> out(found.begin(), found.end());
        // findChildren follows the object tree, not the screen. The x values are mapped to the
        // dialog because buttons may sit in different parents.
        std::sort(out.begin(), out.end(), [dialog](QPushButton* a, QPushButton* b) {
            return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
        });
        return out;
    }
    // A button without an object name gives an empty string, which is how a caller's own action
    // appears in the expected lists.
    static std::vector<std::string> keys(Overlay* dialog) {
        std::vector<std::string> out;
        for (auto* button : buttons(dialog)) out.push_back(button->objectName().toStdString());
        return out;
    }
    // Null if the dialog has no button of that key, so ask only for one that has to be there.
    static QPushButton* button(Overlay* dialog, const char* key) {
        return dialog->findChild<QPushButton*>(key);
    }
    static std::string text_of(Overlay* dialog, const char* key) {
        auto* label = dialog->findChild<QLabel*>(key);
        // A missing label reads as empty text, which fails the comparison instead of ending the
        // test run.
        return label ? label->text().toStdString() : std::string();
    }
    ::testing::AssertionResult save(const char* name) {
        return zv::testing::checked_screenshot(window, name);
    }

    // Declared before app, so it is destroyed after it; the page is the window's child and
    // therefore outlives app as well.
    QWidget window;
    Page* page = nullptr;
    UiAppContext app;
};

TEST_F(AlertTest, WarningButtonsInTheirOrder) {
    auto sender = std::make_shared<ScriptedSender>();
    auto with_title = [](AlertOptions o) {
        o.report_title = "Install failed";
        return o;
    };
    AlertOptions empty_attachments;
    // A list that is set but empty still asks for a report; it differs from one that was never
    // set.
    empty_attachments.report_attachments = std::vector<fs::path>{};
    AlertOptions empty_context;
    // An empty title and an empty metadata object count as nothing to report, so the warning keeps
    // just its close button.
    empty_context.report_title = "";
    empty_context.report_metadata = std::make_shared<nlohmann::json>(nlohmann::json::object());
    AlertOptions refused = with_title({});
    // The refusal wins over the title, which alone would have brought the report button.
    refused.allow_report = false;
    AlertOptions one_action = with_title({});
    one_action.actions.push_back({.text = "Retry",
                                  .icon = "",
                                  .variant = "filled",
                                  .tone = "primary",
                                  .on_click = {},
                                  .close_dialog = false});
    AlertOptions metadata_only;
    metadata_only.report_metadata = std::make_shared<nlohmann::json>(nlohmann::json{{"a", 1}});

    struct Case {
        const char* name;
        AlertOptions options;
        bool reporter;
        std::vector<std::string> expected;
    };
    // The expected order from left to right; a caller's action goes between the support button and
    // close.
    const std::vector<std::string> full = {"send_error_report", "open_discord_support", "close"};
    const Case cases[] = {
        {"no report options", {}, true, {"close"}},
        {"an empty attachment list", empty_attachments, true, full},
        {"empty title and metadata", empty_context, true, {"close"}},
        {"report refused despite a title", refused, true, {"close"}},
        {"metadata", metadata_only, true, full},
        {"one caller action",
         one_action,
         true,
         {"send_error_report", "open_discord_support", "", "close"}},
        {"no report service", with_title({}), false, {"open_discord_support", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a reporter the report button is missing, but the support chat is still offered.
        auto alert = make_alert({.reporter = c.reporter ? sender : nullptr});
        alert->show_alert("Something failed", true, c.options);
        auto shown = dialogs("warning_dialog");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(keys(shown[0]), c.expected);
        EXPECT_EQ(text_of(shown[0], "warning_text"), "Something failed");
        // Closed in each round, so the next case again finds exactly one warning.
        button(shown[0], "close")->click();
        EXPECT_TRUE(dialogs("warning_dialog").empty());
    }
    // Showing and closing a warning must send nothing by itself.
    EXPECT_EQ(sender->calls, 0);
}

TEST_F(AlertTest, ACallerActionRunsAndMayCloseItsDialog) {
    auto alert = make_alert();
    int runs = 0;
    AlertOptions options;
    options.actions.push_back({.text = "Sign in",
                               .icon = "",
                               .variant = "filled",
                               .tone = "primary",
                               .on_click = [&] { ++runs; },
                               .close_dialog = true});
    alert->show_alert("Sign in again", true, options);
    alert->show_alert("Second", true, {});
    auto shown = dialogs("warning_dialog");
    ASSERT_EQ(shown.size(), 2u) << "a second warning stacks on the first";
    auto first = buttons(shown[0]);
    // Options with nothing to report give two buttons, the caller's action and close, with the
    // action on the left.
    ASSERT_EQ(first.size(), 2u);
    first[0]->click();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(shown[0]->is_open()) << "the action closed its own dialog";
    EXPECT_TRUE(shown[1]->is_open()) << "not the one on top";
}

TEST_F(AlertTest, AConfirmationUnderALaterSheetClosesItselfAndAnswersOnce) {
    auto alert = make_alert();
    std::vector<bool> answers;
    bool closed_before_answer = false;
    alert->show_confirm("Delete build", "Delete \"Fabric 1.21\"?", [&](bool yes) {
        answers.push_back(yes);
        // Notes at the moment of the answer whether the question is already closed, since an
        // answer may itself open further dialogs.
        closed_before_answer = dialogs("confirm_dialog").empty();
    });
    auto shown = dialogs("confirm_dialog");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(keys(shown[0]), (std::vector<std::string>{"yes", "no"}));
    EXPECT_EQ(text_of(shown[0], "confirm_text"), "Delete \"Fabric 1.21\"?");
    EXPECT_TRUE(save("confirmation.png"));

    auto* sheet = BottomSheet(new QLabel("progress"), {.key = "sheet"});
    // With the sheet on top, closing "the topmost dialog" would take the wrong one; the question
    // has to close itself.
    show_dialog(*page, sheet);  // a progress sheet opens above the question
    QPushButton* yes = button(shown[0], "yes");
    QPushButton* no = button(shown[0], "no");
    // Three clicks arrive before the loop turns: yes, yes, no. The first disables both buttons, so
    // the others have no effect and one answer is left.
    zv::testing::click(yes, QPoint(4, 4));
    zv::testing::click(yes, QPoint(4, 4));
    no->click();
    EXPECT_TRUE(answers.empty()) << "the answer comes one loop turn later";
    EXPECT_FALSE(yes->isEnabled());
    EXPECT_FALSE(no->isEnabled());
    EXPECT_TRUE(sheet->is_open()) << "the sheet on top stays";
    EXPECT_FALSE(shown[0]->is_open());
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    // One more pass gives a second answer, wrongly queued, the time to arrive before the count.
    zv::testing::pump_events();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(closed_before_answer);

    // An awaitable answer is awaited.
    bool finished = false;
    alert->show_confirm_async("Stop", "Stop the game?", [&](bool yes) -> Task<> {
        co_await next_turn();
        // Turns true only for "no", and only if the coroutine is resumed after its co_await.
        finished = !yes;
    });
    button(dialogs("confirm_dialog")[0], "no")->click();
    EXPECT_TRUE(pump_until([&] { return finished; }));
}

TEST_F(AlertTest, SnackbarMarginsFollowTheSidebarAndShrinkInANarrowWindow) {
    // The insets are left, top, right, bottom, and 320 is the least width: 1200 - 312 - 240 leaves
    // 648.
    EXPECT_EQ(snackbar_span(1200, Insets{312, 0, 240, 46}, 320), (SnackbarSpan{312, 648}));
    EXPECT_EQ(snackbar_span(1200, Insets{460, 0, 240, 46}, 320), (SnackbarSpan{460, 500}));
    // 700 - 312 - 240 leaves 148, below 320, so the width is held at 320. The remaining 380 is
    // split in the ratio of the margins, 312 to 240: 380 * 312 / 552 gives 214 on the left.
    EXPECT_EQ(snackbar_span(700, Insets{312, 0, 240, 46}, 320), (SnackbarSpan{214, 320}));
    // A window narrower than the least width is filled from edge to edge.
    EXPECT_EQ(snackbar_span(300, Insets{312, 0, 240, 46}, 320), (SnackbarSpan{0, 300}));

    int sidebar = 72;
    // The width is asked for through a function, so one Alert follows the sidebar as it opens and
    // closes; the left margin is that width plus 240, 72 giving 312 and 220 giving 460.
    auto alert = make_alert({.sidebar_width = [&] { return sidebar; }});
    struct Case {
        const char* name;
        int sidebar;
        int window_width;
        SnackbarSpan expected;
    };
    const Case cases[] = {
        {"collapsed", 72, 1200, {312, 648}},
        {"expanded", 220, 1200, {460, 500}},
        {"narrow", 72, 700, {214, 320}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sidebar = c.sidebar;
        window.resize(c.window_width, 700);
        alert->show_alert("Build saved", false, {});
        QWidget* layer = page->overlays()->snackbar_layer();
        ASSERT_TRUE(pump_until([&] { return layer->isVisible(); }));
        EXPECT_EQ(layer->x(), c.expected.left);
        EXPECT_EQ(layer->width(), c.expected.width);
        // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge,
        // which lies 46 above the window's end.
        EXPECT_EQ(layer->geometry().bottom() + 1, 700 - 46);
        if (c.sidebar == 72 && c.window_width == 1200) {
            EXPECT_TRUE(save("snackbar.png"));
        }
    }
    // The window is still 700 wide here, yet the margins are the full ones: the shrinking belongs
    // to the placing, not to the margins.
    EXPECT_EQ(alert->snackbar_margins(), (Insets{312, 0, 240, 46}));
}

// A notice that comes while a question is open stands above the question's scrim, undimmed,
// whichever of the two came first.
TEST_F(AlertTest, ASnackbarStandsAboveAnOpenModalsScrim) {
    auto alert = make_alert();
    auto on_top = [&](QWidget* layer) {
        const QPoint centre = layer->mapTo(&window, layer->rect().center());
        // childAt gives the topmost visible widget at the point, so a scrim lying over the
        // snackbar would be found in its place.
        QWidget* hit = window.childAt(centre);
        return hit && (hit == layer || layer->isAncestorOf(hit));
    };
    QWidget* layer = page->overlays()->snackbar_layer();
    struct Case {
        const char* name;
        bool notice_first;
    };
    for (const Case& c :
         {Case{"notice, then question", true}, Case{"question, then notice", false}}) {
        SCOPED_TRACE(c.name);
        if (c.notice_first) alert->show_alert("Build saved", false, {});
        alert->show_confirm("Delete build", "Delete \"Fabric 1.21\"?", [](bool) {});
        if (!c.notice_first) alert->show_alert("Build saved", false, {});
        // Both have to be on screen before the hit test, whichever was asked for first.
        ASSERT_TRUE(pump_until(
            [&] { return layer->isVisible() && !dialogs("confirm_dialog").empty(); }));
        EXPECT_TRUE(on_top(layer)) << "not under the scrim";
        if (!c.notice_first) {
            EXPECT_TRUE(save("snackbar_over_modal.png"));
        }
        // Both are closed, so the next round builds its stack from nothing in the other order.
        close_dialog(*page, dialogs("confirm_dialog").front());
        close_dialog(*page, dialogs("snackbar").front());
        zv::testing::pump_events();
    }
}

TEST_F(AlertTest, NoticesFromAWorkerAreShownByTheLoopAndOnTheLoopAtOnce) {
    auto alert = make_alert();
    alert->show_alert("At once", false, {});
    EXPECT_EQ(dialogs("snackbar").size(), 1u);
    std::thread worker([&] { alert->show_alert("From a worker", true, {}); });
    // The loop does not run during the join, so a show_alert that waited on the worker for the
    // dialog would hang here.
    worker.join();
    // The worker's notice is only queued so far; widgets may be made on the loop's thread alone.
    EXPECT_TRUE(dialogs("warning_dialog").empty());
    ASSERT_TRUE(pump_until([&] { return dialogs("warning_dialog").size() == 1; }));
    EXPECT_EQ(text_of(dialogs("warning_dialog")[0], "warning_text"), "From a worker");
}

TEST_F(AlertTest, TheSupportChatOpensThroughTheFirstOpenerThatWorks) {
    testing::LogCapture log;
    std::vector<std::string> opened;
    bool page_result = false;
    // Notes each address that reaches the page and answers with page_result, which is held by
    // reference and can be switched between clicks.
    page->set_url_opener([&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return page_result;
    });
    AlertOptions report;
    // Allowing the report is enough for the support button; no title and no reporter are needed.
    report.allow_report = true;

    // The accounts' opener fails, the page's works.
    auto alert = make_alert(
        {.open_url = [](const std::string&) -> bool { throw std::runtime_error("no browser"); }});
    page_result = true;
    alert->show_alert("Failed", true, report);
    button(dialogs("warning_dialog")[0], "open_discord_support")->click();
    // The exception of the first opener did not end the attempt: the page got the address, once.
    EXPECT_EQ(opened, std::vector<std::string>{"https://chat.example/x"});
    EXPECT_EQ(dialogs("warning_dialog").size(), 1u);
    // The swallowed exception leaves its type and text in the log, the one trace of why the first
    // opener was passed over.
    EXPECT_NE(log.text().find("Device URL opener failed: std::runtime_error: no browser"),
              std::string::npos)
        << log.text();

    // Every opener fails: one warning without report buttons.
    page_result = false;
    // The first opener throws again and the page now answers false, so no way is left to open the
    // chat.
    button(dialogs("warning_dialog")[0], "open_discord_support")->click();
    auto shown = dialogs("warning_dialog");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(text_of(shown[1], "warning_text"), app.trans("discord_support_open_failed"));
    // No support button on this warning, or each failed click could lead to yet another one.
    EXPECT_EQ(keys(shown[1]), std::vector<std::string>{"close"});

    // Only web links reach the opener.
    opened.clear();
    // launch_url checks the scheme before it calls the opener, so the list stays empty for file
    // and javascript addresses.
    EXPECT_FALSE(page->launch_url("file:///etc/passwd"));
    EXPECT_FALSE(page->launch_url("javascript:alert(1)"));
    EXPECT_TRUE(opened.empty());
}

TEST_F(AlertTest, AReportServiceThatRaisesAtOnceLeavesTheButtonReadyToRetry) {
    auto sender = std::make_shared<ScriptedSender>();
    sender->raise_at_once = true;
    auto alert = make_alert({.reporter = sender});
    AlertOptions options;
    options.report_title = "Launch failed";
    alert->show_alert("The game crashed", true, options);
    QPushButton* report = button(dialogs("warning_dialog")[0], "send_error_report");
    report->click();
    // The sender throws inside the click itself, so the result can be checked here without turning
    // the loop.
    EXPECT_EQ(sender->calls, 1);
    EXPECT_EQ(sender->last.title, "Launch failed");
    EXPECT_EQ(sender->last.message, "The game crashed");
    EXPECT_EQ(report->text().toStdString(), app.trans("error_report_retry"));
    // The failure must undo the "sending" state, or the player could not try again.
    EXPECT_TRUE(report->isEnabled());
    auto shown = dialogs("warning_dialog");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(text_of(shown[1], "warning_text"),
              app.trans("error_report_failed", {{"error", "no thread"}}));
    EXPECT_EQ(keys(shown[1]), std::vector<std::string>{"close"});
}

// The report button against the maker's service over TLS on 127.0.0.1.
struct ReportButtonTest : AlertTest {
    ReportButtonTest() {
        server.server().Post(std::string(LauncherReportService::ENDPOINT_PATH),
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 // The handler runs on a thread of the server while the test reads
                                 // from its own, hence the lock around the list.
                                 std::lock_guard lock(mutex);
                                 bodies.push_back(req.body);
                                 res.status = status;
                                 res.set_content(R"({"ok": true, "report_id": "R-9"})",
                                                 "application/json");
                             });
        // Started after the handler is set and before its address is asked for below.
        server.start();
        net::ClientOptions options;
        // The client checks the server against the test's own authority; without this file the TLS
        // handshake would fail.
        options.ca_file = certificates.ca_file;
        ReportServiceSources sources;
        sources.http = std::make_shared<net::HttpClient>(options);
        sources.endpoint = server.url(std::string(LauncherReportService::ENDPOINT_PATH));
        sources.log_file = [path = home.root() / "app.log"] { return path; };
        reporter = std::make_shared<LauncherReportService>(sources);
    }
    std::size_t posts() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }

    // The order matters: the certificates are written below home, and the server is built from the
    // certificates.
    testing::TempHome home;
    testing::TestCertificates certificates = testing::make_test_certificates(home.root() / "certs");
    testing::TestHttpServer server{certificates};
    std::shared_ptr<LauncherReportService> reporter;
    std::mutex mutex;
    std::vector<std::string> bodies;
    // The handler reads this for each answer, so a test sets it before the click.
    int status = 200;
};

TEST_F(ReportButtonTest, ADoubleClickPostsOnceRedactedAndEndsSent) {
    auto alert = make_alert({.reporter = reporter});
    AlertOptions options;
    // The path begins with the home folder, which must not leave the machine: the posted metadata
    // has <USER_HOME> in its place.
    options.report_metadata = std::make_shared<nlohmann::json>(
        nlohmann::json{{"build", home.home().string() + "/games/fabric"}});
    // The message holds a launch argument with a token; the words around it survive and only the
    // value becomes <redacted>.
    alert->show_alert("Launch failed: --accessToken abc123", true, options);
    Overlay* dialog = dialogs("warning_dialog")[0];
    EXPECT_TRUE(save("warning.png"));
    QPushButton* report = button(dialog, "send_error_report");
    // The first click disables the button while the post is under way, so the second cannot send
    // the report again.
    zv::testing::click(report, QPoint(4, 4));
    zv::testing::click(report, QPoint(4, 4));
    // This state is there right after the click, before any answer can have been handled.
    EXPECT_EQ(report->text().toStdString(), app.trans("error_report_sending"));
    EXPECT_FALSE(report->isEnabled());
    EXPECT_TRUE(save("report_sending.png"));

    ASSERT_TRUE(pump_until(
        [&] { return report->text().toStdString() == app.trans("error_report_sent_button"); }));
    EXPECT_FALSE(report->isEnabled());
    auto snackbars = dialogs("snackbar");
    ASSERT_EQ(snackbars.size(), 1u);
    EXPECT_EQ(text_of(snackbars[0], "snackbar_text"),
              app.trans("error_report_sent", {{"report_id", "R-9"}}));
    EXPECT_TRUE(save("report_sent.png"));
    // After success the button stays disabled, so a third click posts nothing and the count
    // remains one.
    report->click();
    zv::testing::pump_events();
    ASSERT_EQ(posts(), 1u);
    auto posted = nlohmann::json::parse(bodies[0]);
    EXPECT_EQ(posted["message"], "Launch failed: --accessToken <redacted>");
    // No title was given, so the translated word for a warning goes out in its place.
    EXPECT_EQ(posted["title"], app.trans("warning"));
    EXPECT_EQ(posted["metadata"]["build"], "<USER_HOME>/games/fabric");
}

TEST_F(ReportButtonTest, AFailedPostOffersARetryAndOneWarningWithoutReportButtons) {
    // The body still says "ok": true, so the failure has to be told from the HTTP status.
    status = 500;
    auto alert = make_alert({.reporter = reporter});
    AlertOptions options;
    options.report_title = "Install failed";
    alert->show_alert("Install failed", true, options);
    QPushButton* report = button(dialogs("warning_dialog")[0], "send_error_report");
    report->click();
    ASSERT_TRUE(pump_until([&] { return dialogs("warning_dialog").size() == 2; }));
    EXPECT_EQ(report->text().toStdString(), app.trans("error_report_retry"));
    EXPECT_TRUE(report->isEnabled());
    Overlay* failed = dialogs("warning_dialog")[1];
    EXPECT_EQ(
        text_of(failed, "warning_text").rfind(app.trans("error_report_failed", {{"error", ""}}), 0),
        0u);
    EXPECT_EQ(keys(failed), std::vector<std::string>{"close"});
    // Another pass of the loop would bring out a second warning for the same failure.
    zv::testing::pump_events();
    EXPECT_EQ(dialogs("warning_dialog").size(), 2u) << "one failure, one warning";
    // A retry is the player's choice: the failed post is not repeated by itself.
    EXPECT_EQ(posts(), 1u);
}

// No report leaves the machine for a host nobody configured.
TEST_F(AlertTest, AReportServiceExistsOnlyWithAReportAddress) {
    app.endpoints.report_service.clear();
    // With no address there is no service object at all, and a warning without a reporter shows no
    // report button.
    EXPECT_EQ(make_report_service(app), nullptr);
    app.endpoints.report_service = "https://reports.example/";
    EXPECT_NE(make_report_service(app), nullptr);
}

}  // namespace
}  // namespace zv::ui
