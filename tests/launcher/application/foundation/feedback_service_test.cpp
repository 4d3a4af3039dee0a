/*
 * Checks the service that tracks running operations and notices and passes them on to a progress
 * overlay and an alert renderer. Most tests use a fixture whose clock moves and whose timers fire
 * when the test says so, which lets them step exactly through the render throttle and the window
 * for merging repeated entries. `begin_operation` returns a handle; updates and finishes made
 * through it show up in the displays' traces, the activity list and the snapshot, and these are
 * what the tests compare. A trace entry such as "show:A:0/100:force:auto" gives the status,
 * progress and total, then the words "force" and "auto" where they apply. A few tests run real
 * threads to check the order of display calls.
 */
#include "launcher/application/foundation/feedback_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/log_capture.h"
#include "tests/support/recording_displays.h"

namespace zv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zv::testing::ManualClock;
using zv::testing::ManualTimers;
using zv::testing::RecordingAlertRenderer;
using zv::testing::RecordingProgressOverlay;

// A service on a hand-moved clock with hand-fired timers and recording displays.
struct Fixture {
    // The service is built on functions taken from `clock` and `timers`. It is declared last, so
    // it is destroyed first, while both still exist.
    ManualClock clock;
    ManualTimers timers;
    std::shared_ptr<RecordingProgressOverlay> overlay =
        std::make_shared<RecordingProgressOverlay>();
    std::shared_ptr<RecordingAlertRenderer> alerts = std::make_shared<RecordingAlertRenderer>();
    std::unique_ptr<FeedbackService> service;

    // An interval of 0.1 s matches the steps used in the throttle tests. With `attach` false the
    // service runs without displays.
    explicit Fixture(double interval = 0.1, bool attach = true) {
        FeedbackOptions options;
        options.render_interval = interval;
        options.clock = clock.function();
        options.timer_factory = timers.factory();
        service = std::make_unique<FeedbackService>(options);
        if (attach) service->attach(overlay, alerts);
    }

    // One line per entry as event/level/message/kind, with "-" where an entry has no kind. A limit
    // of 0 returns the whole list.
    std::vector<std::string> activity_lines(int limit = 0) const {
        std::vector<std::string> out;
        for (const auto& e : service->recent_activity(limit)) {
            out.push_back(e.event + "/" + std::string(feedback_level_name(e.level)) + "/" +
                          e.message + "/" + (e.kind ? *e.kind : "-"));
        }
        return out;
    }
};

TEST(FeedbackService, NestedOperationsHideOnceAndShowTheRootsSuccess) {
    Fixture f;
    auto a = f.service->begin_operation("A", "install");
    auto b = f.service->begin_operation("B");
    auto c = f.service->begin_operation("C");
    auto snap = f.service->snapshot();
    ASSERT_EQ(snap.active_operations.size(), 3u);
    EXPECT_FALSE(snap.active_operations[0].parent_id.has_value());
    EXPECT_EQ(snap.active_operations[1].parent_id, a.operation_id());
    // C began while B was running, yet its parent is A: an operation begun under a running root
    // belongs to the root, not to the latest child.
    EXPECT_EQ(snap.active_operations[2].parent_id, a.operation_id());
    // One cycle for the whole tree; the root opens the sheet, children do not force it.
    EXPECT_THAT(f.overlay->trace(), ElementsAre("start_cycle", "show:A:0/100:force:auto",
                                                "show:B:0/100:auto", "show:C:0/100:auto"));

    f.overlay->clear();
    // The root ends first here. The service stays busy until the last child ends, and the one hide
    // comes then.
    a.finish("All done");
    EXPECT_TRUE(f.service->is_busy());
    b.finish("B done");
    EXPECT_TRUE(f.service->is_busy());
    EXPECT_THAT(f.overlay->trace(), IsEmpty());  // the root is finished: no re-render
    c.finish();
    EXPECT_FALSE(f.service->is_busy());
    EXPECT_THAT(f.overlay->trace(), ElementsAre("hide"));
    // The child's message is recorded, never shown; the root's is shown once.
    EXPECT_THAT(f.alerts->trace(), ElementsAre("alert:All done"));
    // Five entries for three operations: C finished without a message and so left no finish entry.
    EXPECT_THAT(
        f.activity_lines(),
        ElementsAre("begin/info/A/install", "begin/info/B/operation", "begin/info/C/operation",
                    "finish/success/All done/install", "finish/success/B done/operation"));
}

TEST(FeedbackService, ChildFinishReRendersARunningRoot) {
    Fixture f;
    auto a = f.service->begin_operation("A", "install", "Preparing");
    auto b = f.service->begin_operation("B");
    f.overlay->clear();
    // The clock has not moved since B was drawn, so this redraw of the root is not held back by
    // the throttle.
    b.finish();
    EXPECT_THAT(f.overlay->trace(), ElementsAre("show:Preparing:0/100:auto"));
    a.finish();
    EXPECT_THAT(f.overlay->trace(), ElementsAre("show:Preparing:0/100:auto", "hide"));
    EXPECT_THAT(f.alerts->trace(), IsEmpty());  // no message, no notice
}

TEST(FeedbackService, EmptyStatusShowsAndRecordsTheTitle) {
    Fixture f;
    // An empty text is treated like a missing status: overlay, snapshot and activity entry all
    // fall back to the title.
    auto op = f.service->begin_operation("Installing", "install", "");
    EXPECT_EQ(f.service->snapshot().active_operations.at(0).status, "Installing");
    EXPECT_THAT(f.activity_lines(), ElementsAre("begin/info/Installing/install"));
    EXPECT_EQ(f.overlay->calls().back().status, "Installing");
}

TEST(FeedbackService, ThrottleDrawsTheLatestValuesOncePerInterval) {
    Fixture f;
    auto op = f.service->begin_operation("Download");
    // The first draw has just happened at the clock's present time, so the updates at +0, +0.03
    // and +0.06 s all fall inside the 0.1 s interval.
    f.overlay->clear();
    op.update("one", 1);
    f.clock.advance(0.03);
    op.update("two", 2);
    f.clock.advance(0.03);
    op.update("three", 3);
    EXPECT_THAT(f.overlay->trace(), IsEmpty());
    ASSERT_EQ(f.timers.count(), 1u);  // one timer for the interval, not one per update
    // Set by the first update, when no time had passed since the draw, so the whole interval was
    // still to run.
    EXPECT_DOUBLE_EQ(f.timers.delay(0), 0.1);
    f.clock.advance(0.04);
    f.timers.fire_all();
    // Fired at +0.10 s. The values are read when it draws, so "one" and "two" are skipped.
    EXPECT_THAT(f.overlay->trace(), ElementsAre("show:three:3/100:auto"));

    // Past the interval a throttled update draws at once again.
    f.clock.advance(0.1);
    // A full interval has passed since the timer's draw, so this one needs no timer and the count
    // stays at 1.
    op.update("four", 4);
    EXPECT_THAT(f.overlay->trace(), ElementsAre("show:three:3/100:auto", "show:four:4/100:auto"));
    EXPECT_EQ(f.timers.count(), 1u);
}

TEST(FeedbackService, ThrottleOffDrawsEveryUpdate) {
    for (double interval : {0.0, -1.0}) {
        Fixture f(interval);
        auto op = f.service->begin_operation("Download");
        op.update("one", 1);
        op.update("two", 2);
        // The cycle start, the draw on begin and one draw for each update. No timer is involved,
        // and a negative interval means the same as zero.
        EXPECT_EQ(f.overlay->calls().size(), 4u) << interval;
        EXPECT_EQ(f.timers.count(), 0u);
    }
}

TEST(FeedbackService, StaleTimerNeverDrawsAfterTheFinalHide) {
    Fixture f;
    auto op = f.service->begin_operation("Download");
    f.clock.advance(0.02);
    op.update("late", 50);  // pending behind the throttle
    op.finish();
    // The timer still fires after the finish, but its pending render belongs to an operation that
    // has ended, so nothing may follow the hide.
    f.timers.fire_all();
    EXPECT_THAT(f.overlay->trace(),
                ElementsAre("start_cycle", "show:Download:0/100:force:auto", "hide"));
}

// The service calls one clock function from several threads. This flag lets that function
// recognise a call made by the timer thread.
thread_local bool on_timer_thread = false;

TEST(FeedbackService, ThrottledRenderTakenBeforeTheHideIsNotDrawnAfterIt) {
    // The timer thread takes the pending render while another display call runs, and the
    // final hide comes in before it can draw: the render must be dropped, not drawn late.
    ManualTimers timers;
    std::promise<void> taken;
    std::atomic<bool> signalled{false};
    // A plain double read from several threads, so it must not change once they are running. The
    // last write is the 0.02 step below.
    double now = 100.0;
    FeedbackOptions options;
    options.clock = [&] {
        // The timer thread reads the clock when it takes the pending render, which makes this the
        // signal for that moment. A promise can be set once, hence the `exchange`.
        if (on_timer_thread && !signalled.exchange(true)) taken.set_value();
        return now;
    };
    options.timer_factory = timers.factory();
    FeedbackService service(options);
    auto overlay = std::make_shared<RecordingProgressOverlay>();
    auto alerts = std::make_shared<RecordingAlertRenderer>();
    service.attach(overlay, alerts);

    auto op = service.begin_operation("Download");
    now += 0.02;
    op.update("late", 50);  // pending behind the throttle

    std::promise<void> notice_entered;
    std::promise<void> release_notice;
    auto released = release_notice.get_future().share();
    // Holds the notice inside the renderer until the test lets go, so later display calls have to
    // queue behind it.
    alerts->hook = [&](const zv::testing::AlertCall& call) {
        if (call.text == "blocking") {
            notice_entered.set_value();
            released.wait();
        }
    };
    std::thread notice([&] { service.info("blocking"); });
    // The timer may start only when the notice occupies the display. Otherwise it could draw at
    // once and the race would not occur.
    notice_entered.get_future().wait();

    std::thread timer([&] {
        on_timer_thread = true;
        timers.fire_all();
    });
    taken.get_future().wait();  // the timer holds the request and heads for the display
    // `is_busy` turns false when the operation ends, before its hide is drawn. The loop below
    // relies on that: with the display still blocked, waiting for the hide itself would hang.
    std::thread finisher([&] { op.finish(); });
    while (service.is_busy()) std::this_thread::yield();
    // Give the finisher a moment to queue its hide behind the running notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release_notice.set_value();
    notice.join();
    timer.join();
    finisher.join();

    auto trace = overlay->trace();
    ASSERT_FALSE(trace.empty());
    // A late draw would show up here as an entry after the hide and reopen the sheet for good.
    EXPECT_EQ(trace.back(), "hide");
    EXPECT_THAT(trace, ::testing::Not(::testing::Contains("show:late:50/100:auto")));
}

TEST(FeedbackService, HiddenUpdatesAndRevealOfAHiddenRoot) {
    Fixture f;
    // The last two arguments make the operation invisible and stop it from opening the sheet, so
    // not even a cycle starts.
    auto op = f.service->begin_operation("Sync", "sync", std::nullopt, 0, 100, false, false);
    EXPECT_THAT(f.overlay->trace(), IsEmpty());
    // An update marked invisible still changes status, progress and total; it just draws nothing.
    op.update("Checking", 5, 10, false);
    auto snap = f.service->snapshot();
    EXPECT_EQ(snap.active_operations.at(0).status, "Checking");
    EXPECT_EQ(snap.active_operations.at(0).progress, 5);
    EXPECT_EQ(snap.active_operations.at(0).total, 10);
    EXPECT_THAT(f.overlay->trace(), IsEmpty());

    // The missing total keeps the earlier 10. The cycle starts only now, with the first visible
    // draw, and the sheet is forced open although the begin did not do it.
    op.update("Downloading", 6, std::nullopt, true, true);
    EXPECT_THAT(f.overlay->trace(), ElementsAre("start_cycle", "show:Downloading:6/10:force:auto"));
}

TEST(FeedbackService, NeverVisibleRootFinishesWithoutHideOrNotice) {
    Fixture f;
    auto op = f.service->begin_operation("Launch", "launch", std::nullopt, 0, 100, false, false);
    // The success text goes into the activity list but not to the user, who never saw this
    // operation start.
    op.finish("Started");
    EXPECT_THAT(f.overlay->trace(), IsEmpty());
    EXPECT_THAT(f.alerts->trace(), IsEmpty());
    EXPECT_THAT(f.activity_lines(),
                ElementsAre("begin/info/Launch/launch", "finish/success/Started/launch"));
}

TEST(FeedbackService, FailLeavesOneFinishEntryAndShowsAWarning) {
    Fixture f;
    auto op = f.service->begin_operation("Install", "install");
    op.fail("X");
    // The warning shown for the failure must not add a notice entry of its own; the finish entry
    // already holds its text and level.
    EXPECT_THAT(f.activity_lines(),
                ElementsAre("begin/info/Install/install", "finish/warning/X/install"));
    EXPECT_THAT(f.alerts->trace(), ElementsAre("warning:X"));
    EXPECT_THAT(f.overlay->trace().back(), "hide");

    // An ended operation's handle is inert, fail included.
    op.fail("again");
    EXPECT_THAT(f.alerts->trace(), ElementsAre("warning:X"));
    EXPECT_EQ(f.service->recent_activity(0).size(), 2u);
}

TEST(FeedbackService, ActivityDedupeTable) {
    struct Case {
        const char* name;
        double gap;
        std::function<void(FeedbackService&)> second;
        std::vector<std::string> expected;
    };
    // The first notice is written as "  X  " and this one as "X". They can merge because messages
    // are trimmed before they are compared.
    auto info_x = [](FeedbackService& s) { s.info("X"); };
    std::vector<Case> cases = {
        {"same info within the window", 1.0, info_x, {"notify/info/X/-"}},
        {"exactly 2.0 s apart still match", 2.0, info_x, {"notify/info/X/-"}},
        {"2.001 s apart are two", 2.001, info_x, {"notify/info/X/-", "notify/info/X/-"}},
        {"another level is another entry",
         0.5,
         [](FeedbackService& s) { s.warning("X"); },
         {"notify/info/X/-", "notify/warning/X/-"}},
        {"an operation event takes over a notice",
         0.5,
         [](FeedbackService& s) { s.begin_operation("X", "install"); },
         {"begin/info/X/install"}},
    };
    // Each case gets a new fixture, as an entry left by the one before could merge with the next.
    // In the last case the returned handle is dropped at once, which ends the operation without
    // adding an entry.
    for (const auto& c : cases) {
        Fixture f;
        f.service->info("  X  ");
        f.clock.advance(c.gap);
        c.second(*f.service);
        EXPECT_EQ(f.activity_lines(), c.expected) << c.name;
    }

    // A launch entry gives way to a later operation's kind; a plain notice does not take
    // over an operation's entry.
    Fixture f;
    // Three events with the same text and no time between them, so all fall into the window and
    // one entry is left. Its kind shows which event won.
    auto launch = f.service->begin_operation("Go", "launch", std::nullopt, 0, 100, false, false);
    auto sync = f.service->begin_operation("Go", "sync", std::nullopt, 0, 100, false, false);
    f.service->info("Go");
    EXPECT_THAT(f.activity_lines(), ElementsAre("begin/info/Go/sync"));
}

TEST(FeedbackService, ActivityIsBoundedAndSnapshotLimitsIt) {
    Fixture f;
    // One message more than the list holds, each with its own number so that none merge.
    for (int i = 0; i < 101; ++i) {
        f.service->notify("message " + std::to_string(i), FeedbackLevel::info, true,
                          AlertOptions{});
    }
    auto all = f.service->snapshot(0).recent_activity;
    ASSERT_EQ(all.size(), 100u);
    // "message 0" was pushed out. The list runs from oldest to newest, and a limit takes entries
    // from the newest end: 12 gives messages 89 to 100.
    EXPECT_EQ(all.front().message, "message 1");
    EXPECT_EQ(all.back().message, "message 100");
    // A negative limit means no limit, the same as 0. Without an argument, `recent_activity`
    // returns 20.
    EXPECT_EQ(f.service->snapshot(-5).recent_activity.size(), 100u);
    auto recent = f.service->snapshot(12).recent_activity;
    ASSERT_EQ(recent.size(), 12u);
    EXPECT_EQ(recent.front().message, "message 89");
    EXPECT_EQ(f.service->recent_activity().size(), 20u);
}

TEST(FeedbackService, SnapshotTravelsAsJson) {
    Fixture f;
    // Chosen for the rounding: the JSON carries three decimals, so 12.34567 becomes 12.346.
    f.clock.now = 12.34567;
    auto op = f.service->begin_operation("Copy", "copy", "Copying", 3, 9);
    nlohmann::json json = f.service->snapshot().to_json();
    // Ids start at 1 in a new service. A root writes its missing parent as null instead of leaving
    // the key out.
    EXPECT_EQ(json["busy"], true);
    EXPECT_EQ(json["active_operations"][0], nlohmann::json({{"id", 1},
                                                            {"title", "Copy"},
                                                            {"kind", "copy"},
                                                            {"status", "Copying"},
                                                            {"progress", 3.0},
                                                            {"total", 9.0},
                                                            {"visible", true},
                                                            {"auto_open", true},
                                                            {"parent_id", nullptr}}));
    EXPECT_EQ(json["recent_activity"][0], nlohmann::json({{"timestamp", 12.346},
                                                          {"event", "begin"},
                                                          {"level", "info"},
                                                          {"message", "Copying"},
                                                          {"operation_id", 1},
                                                          {"kind", "copy"}}));
}

TEST(FeedbackService, ShutdownClosesOperationsButKeepsNotices) {
    Fixture f;
    auto op = f.service->begin_operation("Install");
    f.service->shutdown();
    EXPECT_FALSE(f.service->is_busy());
    EXPECT_EQ(f.overlay->trace().back(), "hide");
    // After shutdown a begin still returns a handle, with id -1, so callers need no check of their
    // own: its update and finish do nothing.
    auto late = f.service->begin_operation("Later");
    EXPECT_EQ(late.operation_id(), -1);
    late.update("x");
    late.finish("done");
    op.finish("done");
    f.service->info("still shown");
    EXPECT_THAT(f.alerts->trace(), ElementsAre("alert:still shown"));
    auto trace = f.overlay->trace();
    // Finishing the operation that shutdown closed must not hide the sheet a second time or show
    // "done".
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "hide"), 1);
    EXPECT_FALSE(f.service->is_busy());

    Fixture quiet;
    auto other = quiet.service->begin_operation("Install");
    quiet.overlay->clear();
    // Passing false skips the hide.
    quiet.service->shutdown(false);
    EXPECT_THAT(quiet.overlay->trace(), IsEmpty());
}

TEST(FeedbackService, NoticeLevelsAndBlankMessages) {
    Fixture f;
    // Blank messages are dropped before anything else happens, so they reach neither the renderer
    // nor the activity list.
    f.service->notify("   ", FeedbackLevel::error);
    f.service->info("");
    EXPECT_THAT(f.alerts->trace(), IsEmpty());
    EXPECT_THAT(f.activity_lines(), IsEmpty());

    AlertOptions options;
    options.report_title = "Crash";
    // Filled in to check that title and actions arrive at the renderer unchanged with the warning.
    options.actions.push_back({"Open logs", "folder_open", "outline", "neutral", [] {}});
    f.service->info("i");
    f.service->success("s");
    f.service->warning("w", options);
    f.service->error("e");
    // Four levels but two kinds of display: info and success become alerts, warning and error
    // become warnings.
    EXPECT_THAT(f.alerts->trace(), ElementsAre("alert:i", "alert:s", "warning:w", "warning:e"));
    auto passed = f.alerts->calls()[2].options;
    EXPECT_EQ(passed.report_title, "Crash");
    ASSERT_EQ(passed.actions.size(), 1u);
    EXPECT_EQ(passed.actions[0].text, "Open logs");
    // The third argument keeps this notice out of the list, which still holds the four above.
    f.service->notify("unrecorded", FeedbackLevel::info, false);
    EXPECT_EQ(f.service->recent_activity(0).size(), 4u);
}

TEST(FeedbackService, ReportAllowedRule) {
    AlertOptions none;
    EXPECT_FALSE(none.report_allowed());
    AlertOptions titled;
    titled.report_title = "T";
    EXPECT_TRUE(titled.report_allowed());
    AlertOptions blank_title;
    blank_title.report_title = "";
    EXPECT_FALSE(blank_title.report_allowed());
    AlertOptions empty_metadata;
    empty_metadata.report_metadata =
        std::make_shared<const nlohmann::json>(nlohmann::json::object());
    // An empty JSON object says nothing worth reporting, so it counts like an empty title.
    EXPECT_FALSE(empty_metadata.report_allowed());
    AlertOptions metadata;
    metadata.report_metadata = std::make_shared<const nlohmann::json>(nlohmann::json{{"a", 1}});
    EXPECT_TRUE(metadata.report_allowed());
    AlertOptions attachments;
    // Creates an empty list. Being set is enough for attachments, unlike title and metadata, which
    // must have content.
    attachments.report_attachments.emplace();
    EXPECT_TRUE(attachments.report_allowed());
    AlertOptions refused = metadata;
    // The refusal wins over metadata that would allow a report by itself.
    refused.allow_report = false;
    EXPECT_FALSE(refused.report_allowed());
}

TEST(FeedbackService, DisplaysAttachedLaterAndQuestions) {
    Fixture f(0.1, false);
    bool answered = false;
    // With no renderer there is nobody to ask. The callback is not run, so the question is not
    // taken as answered with no.
    f.service->confirm("Delete?", "Really?", [&](bool) { answered = true; });
    f.service->info("recorded only");
    auto op = f.service->begin_operation("Hidden from nobody");
    EXPECT_FALSE(answered);
    // The notice and the begin are recorded even without a display; the question is not.
    EXPECT_EQ(f.service->recent_activity(0).size(), 2u);

    // Null for the overlay is passed first, so between them the two calls check that either
    // display can be attached on its own.
    f.service->attach(nullptr, f.alerts);
    f.service->attach(f.overlay, nullptr);  // null leaves the renderer in place
    std::optional<bool> answer;
    f.service->confirm("Delete?", "Really?", [&](bool yes) { answer = yes; });
    EXPECT_THAT(f.alerts->trace(), ElementsAre("confirm:Delete?|Really?"));
    f.alerts->answer(0, true);
    EXPECT_EQ(answer, true);
    EXPECT_EQ(f.service->recent_activity(0).size(), 2u);  // questions are not recorded
    // This operation began before there was an overlay; its next update must reach the one
    // attached since.
    op.update("now drawn");
    EXPECT_FALSE(f.overlay->calls().empty());
}

TEST(FeedbackService, UnknownAndRepeatedFinishesChangeNothing) {
    Fixture f;
    // An id that was never given out. Like the late calls below, it must add no entry, show no
    // notice and not throw.
    f.service->finish_operation(42, "nope");
    auto op = f.service->begin_operation("A");
    op.finish("one");
    auto before = f.activity_lines();
    op.finish("two");
    f.service->finish_operation(op.operation_id(), "three");
    f.service->update_operation(op.operation_id(), "ignored");
    EXPECT_EQ(f.activity_lines(), before);
    EXPECT_THAT(f.alerts->trace(), ElementsAre("alert:one"));
}

TEST(FeedbackService, FailingDisplaysAreLoggedAndSkipped) {
    zv::testing::LogCapture log;
    Fixture f;
    // From here on each display call throws. The service has to log it and carry on, since an
    // error in drawing must not break the work being reported.
    f.overlay->hook = [](const zv::testing::OverlayCall&) { throw std::runtime_error("gone"); };
    f.alerts->hook = [](const zv::testing::AlertCall&) { throw std::logic_error("broken"); };
    auto op = f.service->begin_operation("A");
    // Past the 0.1 s interval, so the update is drawn, and fails, at once instead of waiting for a
    // timer that nobody fires.
    f.clock.advance(0.2);
    op.update("b");
    f.service->warning("careful");
    f.service->confirm("t", "q", [](bool) {});
    int waited = 0;
    // The callback has to run although the overlay threw, and just once; a caller waiting for the
    // sheet to close would otherwise be stuck.
    f.service->wait_until_progress_hidden([&] { ++waited; });
    op.finish("ok");
    EXPECT_EQ(waited, 1);
    EXPECT_FALSE(f.service->is_busy());

    ManualTimers failing;
    failing.fail = true;
    FeedbackOptions options;
    options.clock = f.clock.function();
    options.timer_factory = failing.factory();
    FeedbackService untimed(options);
    auto overlay = std::make_shared<RecordingProgressOverlay>();
    untimed.attach(overlay, nullptr);
    auto op2 = untimed.begin_operation("C");
    // The clock has not moved since the begin, so this update needs a timer. The factory refuses
    // one, and the service draws right away rather than lose the update.
    op2.update("drawn anyway");
    EXPECT_EQ(overlay->calls().back().status, "drawn anyway");

    std::string text = log.text();
    // Each line names the step, the type of the exception and its message. The last one comes from
    // the failing timer factory.
    for (const char* line :
         {"Progress cycle start skipped: std::runtime_error: gone",
          "Progress update skipped: std::runtime_error: gone",
          "Feedback notification skipped: std::logic_error: broken",
          "Feedback confirmation skipped: std::logic_error: broken",
          "Progress hide wait skipped: std::runtime_error: gone",
          "Progress hide skipped: std::runtime_error: gone",
          "Progress throttle timer skipped: std::runtime_error: no timer thread"}) {
        EXPECT_THAT(text, HasSubstr(line));
    }
    EXPECT_THAT(text, HasSubstr("DEBUG"));
}

TEST(FeedbackService, DisplaysMayCallBackIntoTheService) {
    Fixture f;
    std::atomic<int> depth{0};
    f.overlay->hook = [&](const zv::testing::OverlayCall& call) {
        // Only the first draw calls back. The inner operation below draws too, and without the
        // counter the hooks would call each other without end.
        if (call.method == "show" && depth++ == 0) {
            // These calls would hang if the service held a non-recursive lock on its state while a
            // display runs.
            f.service->is_busy();
            f.service->snapshot();
            f.service->info("from the overlay");
        }
    };
    f.alerts->hook = [&](const zv::testing::AlertCall& call) {
        if (call.text == "from the overlay") {
            auto inner = f.service->begin_operation("inner");
            inner.finish();
        }
    };
    auto op = f.service->begin_operation("outer");
    op.finish("done");
    EXPECT_FALSE(f.service->is_busy());
    EXPECT_THAT(f.alerts->trace(), ElementsAre("alert:from the overlay", "alert:done"));
}

TEST(FeedbackService, WaitUntilProgressHidden) {
    Fixture none(0.1, false);
    int calls = 0;
    // With no overlay there is nothing to wait for, so the callback runs before the call returns.
    none.service->wait_until_progress_hidden([&] { ++calls; });
    EXPECT_EQ(calls, 1);

    Fixture f;
    // Makes the overlay keep the callback until it is released, which shows that the service
    // leaves the moment to the overlay and does not call early.
    f.overlay->hold_waits = true;
    f.service->wait_until_progress_hidden([&] { ++calls; }, std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1);
    f.overlay->release_waits();
    EXPECT_EQ(calls, 2);
}

TEST(FeedbackService, DroppedUnfinishedOperationFailsQuietly) {
    zv::testing::LogCapture log;
    Fixture f;
    // Declared outside the block so that a copy outlives `op`. The operation stays open while at
    // least one handle to it exists.
    OperationHandle kept;
    {
        auto op = f.service->begin_operation("Install", "install");
        kept = op;  // handed to an installer
    }
    EXPECT_TRUE(f.service->is_busy());  // one owner is still working
    // Takes the handle by value, so the exception destroys it on the way out, as it would in a
    // real installer.
    auto run_installer = [&](OperationHandle handle) {
        handle.update("working");
        throw std::runtime_error("install broke");
    };
    EXPECT_THROW(run_installer(std::move(kept)), std::runtime_error);
    // Clears the variable explicitly, so the last owner is gone whatever the move left in it.
    kept = OperationHandle();
    EXPECT_FALSE(f.service->is_busy());
    EXPECT_EQ(f.overlay->trace().back(), "hide");
    // Nobody stated a result, so the user sees the sheet close without a notice, and the log is
    // where the drop is told.
    EXPECT_THAT(f.alerts->trace(), IsEmpty());
    EXPECT_THAT(log.text(), HasSubstr("Feedback operation 1 (install, 'Install') was dropped"));

    // A later install is not refused by the abandoned one.
    auto next = f.service->begin_operation("Next", "install");
    EXPECT_EQ(f.service->snapshot().active_operations.size(), 1u);
    next.finish();
    EXPECT_FALSE(f.service->is_busy());
}

TEST(FeedbackService, ConcurrentWorkersLeaveAConsistentService) {
    FeedbackService service;  // real clock and timer threads
    auto overlay = std::make_shared<RecordingProgressOverlay>();
    service.attach(overlay, std::make_shared<RecordingAlertRenderer>());
    // Stays open through all the work, so each job is its child and the service does not go idle
    // between jobs.
    auto root = service.begin_operation("root");
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&service, w] {
            for (int i = 0; i < 50; ++i) {
                auto op = service.begin_operation("job " + std::to_string(w));
                op.update("step", i);
                // Runs for i = 0, 7, and so on up to 49, so eight notices per worker mix with the
                // 200 operations.
                if (i % 7 == 0) service.info("note " + std::to_string(w));
                op.finish();
            }
        });
    }
    // All jobs must have ended before the root does. Its finish is then the last one, and the
    // final hide comes from it.
    for (auto& t : workers) t.join();
    root.finish("all");
    EXPECT_FALSE(service.is_busy());
    // The workers record far more than the list holds, so this checks that the bound is kept under
    // concurrent writes.
    EXPECT_LE(service.recent_activity(0).size(), FeedbackService::ACTIVITY_LIMIT);
    EXPECT_EQ(overlay->trace().back(), "hide");
}

}  // namespace
}  // namespace zv
