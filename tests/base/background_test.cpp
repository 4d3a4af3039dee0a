#include "base/background.h"

#include <gtest/gtest.h>

#include <future>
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

}  // namespace
}  // namespace zv
