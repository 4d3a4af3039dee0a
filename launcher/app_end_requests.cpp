/*
 * Turns SIGTERM and SIGHUP into bytes on a socket pair, so the real work happens outside the
 * signal handler. While the window's loop runs it takes requests from the read end; afterwards a
 * detached thread waits there and ends the process once running file writes are done. Without
 * installed handlers there is nothing to read.
 */
#include "launcher/app_end_requests.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/background.h"
#include "base/durable_write.h"
#include "launcher/platform/logger.h"

namespace zv::ui {

namespace {

int end_request_sockets[2] = {-1, -1};

void note_end_request(int number) {
    // The signal may land between a failed call and its look at `errno`, which the write could
    // change.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(end_request_sockets[1], &byte, 1);
    errno = saved;
}

}  // namespace

int install_end_request_handlers() {
    if (end_request_sockets[0] >= 0) return end_request_sockets[0];
    // Non-blocking, so a full socket loses the byte rather than hanging the handler, and an empty
    // one reads as no request.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, end_request_sockets) !=
        0) {
        Logger::warning(fmt::format("Ending on SIGTERM as a window close is unavailable: {}",
                                    std::strerror(errno)));
        end_request_sockets[0] = end_request_sockets[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = note_end_request;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
    return end_request_sockets[0];
}

int take_end_request() {
    if (end_request_sockets[0] < 0) return 0;
    // Drains up to 16 bytes but reports the first: SIGTERM then SIGHUP waiting together give
    // SIGTERM alone.
    unsigned char bytes[16];
    const ssize_t count = ::read(end_request_sockets[0], bytes, sizeof bytes);
    return count > 0 ? bytes[0] : 0;
}

const char* end_request_name(int number) {
    switch (number) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void end_on_requests_while_ending(int status, std::function<void(int number)> seen) {
    const int socket = end_request_sockets[0];
    if (socket < 0) return;
    run_detached("end-requests", [socket, status, seen = std::move(seen)] {
        int number = 0;
        while (number == 0) {
            pollfd waiting{socket, POLLIN, 0};
            // An interrupted poll goes on to the non-blocking read, then waits again if nothing
            // came.
            if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return;
            number = take_end_request();
        }
        Logger::info(
            fmt::format("Launcher asked to end by {} while ending", end_request_name(number)));
        if (seen) seen(number);
        if (durable_writes_running()) Logger::info("Waiting for a file write to finish");
        when_durable_writes_done([status] {
            Logger::flush();
            std::fflush(nullptr);
            std::_Exit(status);
        });
    });
}

}  // namespace zv::ui
