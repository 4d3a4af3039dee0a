#pragma once

#include <functional>

namespace zv {

// A write of kept state that has begun (a store's save, a state file's replacement): the process
// ends only once every one has finished, however long the disk takes, while other work gets a
// bounded wait. Held on the writing thread for the whole write; nests. Thread-safe.
class DurableWrite {
public:
    DurableWrite() noexcept;
    ~DurableWrite();
    DurableWrite(const DurableWrite&) = delete;
    DurableWrite& operator=(const DurableWrite&) = delete;
};

// True while a durable write runs on a thread other than the caller's.
bool durable_writes_running() noexcept;

// Blocks until no durable write runs on a thread other than the caller's (a write the caller
// is inside of cannot end while it waits).
void finish_durable_writes() noexcept;

// Runs `then` once no durable write runs: at once on the caller when none does, else on the
// thread whose write ends last. `then` must be short (post it somewhere) and never throw.
void when_durable_writes_done(std::function<void()> then);

}  // namespace zv
