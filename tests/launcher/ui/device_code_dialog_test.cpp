/*
 * Drives the device-code sign-in dialog in a real Qt window, with the dialog opened and closed
 * from other threads while the test thread runs the event loop. The fixture joins a page, an app
 * context and a recording alert renderer, and the tests then find the dialog's widgets by object
 * name. One test copies the code and cancels through the buttons; the other lets the sign-in flow
 * close the dialog. Both judge the result by the page's overlay stack as well as by the overlay
 * itself.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/modals/device_code_dialog.h"
#include "launcher/ui/theme/qt_theme.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/recording_displays.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

struct DeviceCodeDialogTest : ::testing::Test {
    DeviceCodeDialogTest() {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, to_qcolor(current_theme()->bg_primary()));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(900, 720);
        window.show();
        app.attach_page(page);
        app.feedback = std::make_shared<FeedbackService>();
        app.feedback->attach(nullptr, alerts);
        app.device_code_display = std::make_shared<QtDeviceCodeDisplay>(page);
    }
    // Runs before the members go, so the app lets go of the page while the page still exists; the
    // window, destroyed after the app, deletes the page as its Qt child.
    ~DeviceCodeDialogTest() override { app.attach_page(nullptr); }

    // Opens the dialog from a worker, the way the sign-in does, while the loop runs here.
    std::shared_ptr<DeviceCodeDialog> open_from_worker() {
        std::shared_ptr<DeviceCodeDialog> dialog;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            dialog =
                ui.open_dialog("ABCD-EFGH", "https://www.microsoft.com/link?otc=ABCD-EFGH", cancel);
            done = true;
        });
        // The loop is pumped before the join because a join would block this thread and leave
        // anything the worker posts here waiting. A timeout only records a failure, so the join is
        // still reached; destroying a joinable std::thread ends the process.
        EXPECT_TRUE(zv::testing::pump_until([&] { return done.load(); }));
        worker.join();
        return dialog;
    }
    template <class T>
    T* find(const char* name) {
        return window.findChild<T*>(name);
    }

    zv::testing::TempHome home;
    QWidget window;
    Page* page = new Page(&window);
    UiAppContext app;
    std::shared_ptr<zv::testing::RecordingAlertRenderer> alerts =
        std::make_shared<zv::testing::RecordingAlertRenderer>();
    // Built from app, so it has to be declared after it.
    DeviceCodeUI ui{make_auth_host(app)};
    CancelToken cancel;
};

TEST_F(DeviceCodeDialogTest, ShownFromAWorkerItCopiesTheCodeAndCancels) {
    auto dialog = open_from_worker();
    ASSERT_TRUE(dialog);
    auto* overlay = find<Overlay>("microsoft_auth_device_code_dialog");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->is_open());
    EXPECT_TRUE(overlay->is_modal());
    EXPECT_EQ(page->overlays()->stack(), std::vector<Overlay*>{overlay});
    auto* code = find<QLabel>("microsoft_auth_device_code_user_code");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text(), "ABCD-EFGH");
    EXPECT_EQ(code->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QLabel>("microsoft_auth_device_code_verify_url")->text(),
              "https://www.microsoft.com/link?otc=ABCD-EFGH");

    find<QPushButton>("microsoft_auth_device_code_copy_code")->click();
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return QGuiApplication::clipboard()->text() == "ABCD-EFGH"; }));
    EXPECT_EQ(alerts->trace(), std::vector<std::string>{"alert:The code was copied."});

    EXPECT_TRUE(zv::testing::checked_screenshot(window, "device_code_dialog.png"));

    EXPECT_FALSE(cancel.cancelled());
    find<QPushButton>("microsoft_auth_device_code_cancel")->click();
    // Nothing pumps the loop after the click, so cancelling the token and leaving the stack must
    // both happen inside the click itself.
    EXPECT_TRUE(cancel.cancelled());
    EXPECT_FALSE(overlay->is_open());
    EXPECT_TRUE(page->overlays()->stack().empty());

    // The flow's own close afterwards changes nothing visible.
    std::thread closer([&] { ui.close_dialog(dialog); });
    // Joins without pumping, so close_dialog has to return without waiting for this thread's loop.
    closer.join();
    zv::testing::pump_events();
    EXPECT_TRUE(page->overlays()->stack().empty());
}

TEST_F(DeviceCodeDialogTest, TheFlowClosingTheDialogTakesItOffTheScreen) {
    auto dialog = open_from_worker();
    ASSERT_TRUE(dialog);
    // A QPointer turns null when its object is deleted, which lets the wait below see the deletion
    // without touching freed memory.
    QPointer<Overlay> overlay = find<Overlay>("microsoft_auth_device_code_dialog");
    ASSERT_TRUE(overlay);
    std::thread closer([&] { ui.close_dialog(dialog); });
    closer.join();
    EXPECT_TRUE(zv::testing::pump_until([&] { return !overlay; })) << "deleted once closed";
    EXPECT_TRUE(page->overlays()->stack().empty());
}

}  // namespace
}  // namespace zv::ui
