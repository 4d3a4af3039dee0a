#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zv {

// The one place the program starts threads it does not join: each job runs on a thread of its
// own (so a long job never holds up another), named `name` for debuggers and the system
// monitor. The job must hold shared_ptr to what it uses. An error escaping the job is written
// to stderr (where the log's capture picks it up) and goes no further; it never ends the process.
// Callable from any thread; raises std::system_error when no thread can be started.
void run_detached(std::string name, std::function<void()> job);

// A fixed set of threads, started through run_detached as jobs first need them, that take
// posted jobs from one queue, oldest first: work that would otherwise start a thread per item
// (decoding a list's pictures) runs a few at a time and keeps its threads. An error escaping a
// job is written to stderr as with run_detached and the thread takes the next job. The threads
// end once the pool is gone and its queue is empty. Callable from any thread.
class WorkerPool {
public:
    WorkerPool(std::string name, int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Raises std::system_error when no thread can be started and none runs yet.
    void post(std::function<void()> job);

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace zv
