#pragma once

#include <functional>

namespace zv::ui {

// An end asked for from outside (SIGTERM from a logout, a service manager or kill; SIGHUP when
// the session goes): the handler only writes the signal's number into a socket, whose other
// end the window's loop reads while it runs.

// Installs the handlers; answers the socket end to read, or -1 when none could be made (the
// signals then keep their default action).
int install_end_request_handlers();
// The first request waiting in the socket, its signal number, or 0 when none waits.
int take_end_request();
const char* end_request_name(int number);

// Once the loop is gone nobody reads the socket: from now on a request ends the process with
// `status`, at once when no store write is in flight, else as soon as the last one has landed.
// `seen` is told of the request first (tests).
void end_on_requests_while_ending(int status, std::function<void(int number)> seen = {});

}  // namespace zv::ui
