#include "base/durable_write.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace zv {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;                               // guarded by mutex
    std::vector<std::function<void()>> when_done;  // guarded by mutex
};

// Never destroyed: a write may end on a worker while the process is ending.
Registry& registry() {
    static auto* shared = new Registry;
    return *shared;
}

thread_local int writes_on_this_thread = 0;

}  // namespace

DurableWrite::DurableWrite() noexcept {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    ++shared.running;
    ++writes_on_this_thread;
}

DurableWrite::~DurableWrite() {
    Registry& shared = registry();
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(shared.mutex);
        --writes_on_this_thread;
        if (--shared.running == 0) due.swap(shared.when_done);
    }
    // Every end: a waiter that is itself inside a write waits for fewer than all.
    shared.idle.notify_all();
    for (auto& then : due) {
        try {
            then();
        } catch (...) {
        }
    }
}

bool durable_writes_running() noexcept {
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    return shared.running > writes_on_this_thread;
}

void finish_durable_writes() noexcept {
    Registry& shared = registry();
    std::unique_lock lock(shared.mutex);
    const int own = writes_on_this_thread;
    shared.idle.wait(lock, [&] { return shared.running <= own; });
}

void when_durable_writes_done(std::function<void()> then) {
    if (!then) return;
    Registry& shared = registry();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.running > 0) {
            shared.when_done.push_back(std::move(then));
            return;
        }
    }
    then();
}

}  // namespace zv
