/*
 * Workers claim job indexes from a shared counter, run the jobs, and push each index with its
 * error onto a queue; the calling thread empties that queue and reports the results. One mutex
 * guards the counter, the queue and the stop flag. Threads that were started are joined before the
 * call returns or throws.
 */
#include "net/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zv::net {

void run_parallel(std::size_t count, std::size_t workers,
                  const std::function<void(std::size_t)>& job,
                  const std::function<void(std::size_t, std::exception_ptr)>& on_done) {
    if (count == 0) return;
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        std::deque<std::pair<std::size_t, std::exception_ptr>> done;
        std::size_t next = 0;
        bool stop = false;
    } shared;

    auto work = [&] {
        while (true) {
            std::size_t index;
            {
                std::lock_guard lock(shared.mutex);
                if (shared.stop || shared.next >= count) return;
                index = shared.next++;
            }
            std::exception_ptr error;
            try {
                // Runs without the lock, so jobs can overlap. An exception leaving a thread
                // function would end the process, hence the catch below.
                job(index);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(shared.mutex);
                shared.done.emplace_back(index, error);
            }
            shared.ended.notify_one();
        }
    };

    // 8 workers for 3 jobs give 3 threads; 0 workers give 1.
    const std::size_t wanted = std::clamp<std::size_t>(workers, 1, count);
    std::vector<std::thread> threads;
    threads.reserve(wanted);
    auto stop_and_join = [&] {
        {
            // Released before the joins, because a running worker needs the mutex to queue its
            // result and see the flag.
            std::lock_guard lock(shared.mutex);
            shared.stop = true;
        }
        for (std::thread& thread : threads) thread.join();
    };
    try {
        for (std::size_t i = 0; i < wanted; ++i) threads.emplace_back(work);
    } catch (...) {
        // Fewer threads still finish the batch; none at all cannot.
        if (threads.empty()) throw;
    }

    try {
        // Each claimed index queues exactly one item, so count items mean the batch is over.
        for (std::size_t ended = 0; ended < count; ++ended) {
            std::pair<std::size_t, std::exception_ptr> item;
            {
                std::unique_lock lock(shared.mutex);
                shared.ended.wait(lock, [&] { return !shared.done.empty(); });
                item = std::move(shared.done.front());
                shared.done.pop_front();
            }
            on_done(item.first, item.second);
        }
    } catch (...) {
        stop_and_join();
        throw;
    }
    stop_and_join();
}

}  // namespace zv::net
