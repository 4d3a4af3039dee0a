#include "base/background.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "base/exception_text.h"

namespace zv {

namespace {

void name_this_thread(const std::string& name) {
#if defined(__linux__)
    // The kernel keeps 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

}  // namespace

void run_detached(std::string name, std::function<void()> job) {
    std::thread([name = std::move(name), job = std::move(job)]() mutable {
        name_this_thread(name);
        try {
            if (job) job();
        } catch (...) {
            // Base sits below the log; stderr reaches it once the log captures the stream.
            std::string line = "Background job '" + name +
                               "' failed: " + exception_text(std::current_exception()) + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }).detach();
}

}  // namespace zv
