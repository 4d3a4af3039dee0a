#include "base/background.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zv {
namespace {

TEST(RunDetached, RunsEachJobOnANamedThreadOfItsOwnAndSurvivesAnEscapingError) {
    // An error escaping one job must not end the process nor keep the next job from running.
    run_detached("failing-job", [] { throw std::runtime_error("job broke"); });

    std::promise<std::pair<std::thread::id, std::string>> seen;
    run_detached("a-very-long-background-name", [&seen] {
        std::string name;
#if defined(__linux__)
        char buffer[32] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        name = buffer;
#endif
        seen.set_value({std::this_thread::get_id(), name});
    });
    auto [thread, name] = seen.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
#if defined(__linux__)
    EXPECT_EQ(name, "a-very-long-bac") << "the name is cut to what the kernel keeps";
#endif
}

// Forty jobs, one of which throws, on a pool of two: every other job runs, on no more than
// the two threads, which outlive the error and are kept from job to job.
TEST(WorkerPool, RunsEveryJobOnItsFixedThreadsAndSurvivesAnEscapingError) {
    constexpr int JOBS = 40;
    WorkerPool pool("pool-test", 2);
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> threads;
    int done = 0;
    for (int i = 0; i < JOBS; ++i) {
        pool.post([&, i] {
            if (i == 5) throw std::runtime_error("job broke");
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++done;
            changed.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return done == JOBS - 1; }));
    EXPECT_LE(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace zv
