#pragma once

#include <functional>
#include <string>

namespace zv {

// The one place the program starts threads it does not join: each job runs on a thread of its
// own (so a long job never holds up another), named `name` for debuggers and the system
// monitor. The job must hold shared_ptr to what it uses. An error escaping the job is written
// to stderr (where the log's capture picks it up) and goes no further; it never ends the process.
// Callable from any thread; raises std::system_error when no thread can be started.
void run_detached(std::string name, std::function<void()> job);

}  // namespace zv
