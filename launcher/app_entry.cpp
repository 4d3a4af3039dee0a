// The window module's entry: the toolkit, the page callback and its loop.
#include "launcher/app_entry.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>

#include "base/background.h"
#include "base/durable_write.h"
#include "base/error.h"
#include "launcher/app.h"
#include "launcher/app_end_requests.h"
#include "launcher/app_startup.h"
#include "launcher/app_startup_box.h"
#include "launcher/core/util/util.h"
#include "launcher/core/util/util_bindings.h"
#include "launcher/platform/logger.h"
#include "launcher/product.h"
#include "launcher/storage/unreadable_store.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/qt_loop.h"
#include "launcher/ui/core/widget_map.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"
#include "net/http_client.h"

namespace zv::ui {
namespace {

// Qt ends the process with abort() when it cannot open its platform (no display, say); while
// the toolkit starts, such a fatal message is the fatal start-up error instead: logged, told
// on standard error, status 1.
void fatal_toolkit_message(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type != QtFatalMsg) {
        const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", line.constData());
        return;
    }
    const std::string text = message.toStdString();
    Logger::error(fmt::format("Fatal startup error:\n{}", text));
    std::fprintf(stderr, "Fatal startup error: %s\n", text.c_str());
    Logger::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// A Linux update that is not an AppImage replaces one program file, which can leave the
// executable and this module from different releases.
void refuse_other_release(const WindowEntryCall& call) {
    const std::string_view launcher = call.launcher_version ? call.launcher_version : "unknown";
    if (launcher == LAUNCHER_VERSION) return;
    throw Error(fmt::format("The window module {} is version {}, the launcher is {}",
                            call.module_path ? call.module_path : WINDOW_MODULE_FILE,
                            LAUNCHER_VERSION, launcher));
}

// The application of the running window, for the end below.
std::atomic<App*> running_app{nullptr};

// Qt's xcb platform says so in these words, then ends the process with exit(1), when the
// display connection breaks (the X server went away, the client was killed off the display).
constexpr char LOST_DISPLAY_WARNING[] = "The X11 connection broke";
std::atomic<bool> display_connection_broke{false};
QtMessageHandler toolkit_output = nullptr;

void watch_toolkit_message(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String(LOST_DISPLAY_WARNING))) {
        display_connection_broke = true;
    }
    if (toolkit_output) toolkit_output(type, context, message);
}

// Every exit() once the window runs ends here, never through static destructors under live
// worker threads. The lost display is the window's lost connection, ended as the disconnect
// ends it, with status 0; any other exit keeps its status.
[[noreturn]] void end_at_exit(int status) {
    if (display_connection_broke.load()) {
        if (App* app = running_app.load()) app->display_lost();
        status = 0;
    }
    // Whoever ends the process, a state file being replaced is whole first.
    if (durable_writes_running()) Logger::info("Waiting for a file write to finish");
    finish_durable_writes();
    Logger::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

void watch_process_exit() {
#if defined(__GLIBC__)
    ::on_exit([](int status, void*) { end_at_exit(status); }, nullptr);
#else
    // Without the status at hand, only the lost display is taken over; other exits run on.
    std::atexit([] {
        if (display_connection_broke.load()) end_at_exit(0);
    });
#endif
}

// An end asked for from outside is a close of the window, so the writes that began land: the
// loop reads the request and closes the window.
QSocketNotifier* end_request_notifier = nullptr;

// The start-up error box while it is up.
QPointer<QMessageBox> startup_box;

void end_on_request() {
    const int number = take_end_request();
    if (number == 0) return;
    Logger::info(fmt::format("Launcher asked to end by {}", end_request_name(number)));
    // The box runs a loop of its own, which quit() does not end: the request ends the start
    // as the box's OK does.
    if (startup_box) {
        startup_box->done(QMessageBox::Ok);
        return;
    }
    App* app = running_app.load();
    if (app && app->window()) app->window()->close();
    // A window never shown ends no loop by its close.
    QCoreApplication::quit();
}

// Before the application is built: a request that comes meanwhile waits for the loop.
void watch_end_requests(QApplication& qt) {
    const int socket = install_end_request_handlers();
    if (socket < 0) return;
    end_request_notifier = new QSocketNotifier(socket, QSocketNotifier::Read, &qt);
    QObject::connect(end_request_notifier, &QSocketNotifier::activated, &qt,
                     [] { end_on_request(); });
}

// The loop has returned: the requests are read by a thread of their own from now on.
void end_on_requests_after_the_loop(int status) {
    if (end_request_notifier) end_request_notifier->setEnabled(false);
    end_on_requests_while_ending(status);
}

// A build or account list that cannot be read stops the start before any window: the player
// who started the launcher from the desktop reads why in a box and closes it; the start then
// ends as before.
void show_unreadable_store_box(const UnreadableStoreError& error) {
    // A scripted or headless start has no screen anyone sees: a box there would wait for a
    // click that never comes. The error goes to standard error and the log as before.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    Logger::info(fmt::format("Start-up error box shown for {}", error.path().string()));
    auto box = unreadable_store_box(error);
    startup_box = box.get();
    start_widget_map_if_asked(box.get());
    box->exec();
}

// The real window: the facade's network, the toolkit, the page callback and its loop. The
// process ends here once the loop returns, through a flushed log and not static destructors.
[[noreturn]] void run_window(const net::Endpoints& endpoints) {
    UtilService& facade = util();
    bind_util_services(facade);
    auto http = net::make_client(endpoints);
    facade.set_network(endpoints, http);
    Logger::info(fmt::format("{} {} started with data in '{}'", APP_NAME, LAUNCHER_VERSION,
                             facade.paths().app_state_dir.string()));
    static int argc = 1;
    static char name[] = "zaruvavivediz";
    static char* argv[] = {name, nullptr};
    const QtMessageHandler previous = qInstallMessageHandler(fatal_toolkit_message);
    QApplication qt(argc, argv);
    qInstallMessageHandler(previous);
    toolkit_output = qInstallMessageHandler(watch_toolkit_message);
    // While the services and the first page are built.
    run_detached("font-setup", prepare_fonts);
    start_connectivity_probe();
    // The look goes in before the first widget exists: installed after, it would polish every
    // widget of the first page a second time.
    install_toolkit_theme(qt, *current_theme());
    watch_end_requests(qt);
    std::unique_ptr<App> built;
    try {
        built = std::make_unique<App>(AppOptions{.endpoints = endpoints, .http = http});
    } catch (const UnreadableStoreError& error) {
        show_unreadable_store_box(error);
        throw;
    }
    App& app = *built;
    running_app = &app;
    // Registered after every static the window uses is built, so it runs before their
    // destructors would.
    watch_process_exit();
    app.run();
    start_widget_map_if_asked(&qt);
    const int status = QApplication::exec();
    end_on_requests_after_the_loop(status);
    // The window closed: what its pages began lands first, within the stop's bound, and a
    // write that has begun whatever the bound.
    if (Page* page = app.page()) {
        page->loop()->finish_work(App::STOP_EXIT_DELAY);
    } else {
        finish_durable_writes();
    }
    Logger::flush();
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace
}  // namespace zv::ui

extern "C" void zaruvavivediz_run_window(zv::ui::WindowEntryCall* call) noexcept {
    try {
        zv::ui::refuse_other_release(*call);
        zv::ui::run_window(*call->endpoints);
    } catch (...) {
        call->error = std::current_exception();
    }
}
