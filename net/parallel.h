#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace zv::net {

// Runs job(i) for every i below count on min(workers, count) threads (at least one). As each
// job ends, on_done(i, error) runs on the calling thread, in the order the jobs end; error is
// null on success. Blocks until every job ended. An exception from on_done stops the handing
// out of new jobs, waits for the running ones and is rethrown.
void run_parallel(std::size_t count, std::size_t workers,
                  const std::function<void(std::size_t)>& job,
                  const std::function<void(std::size_t, std::exception_ptr)>& on_done);

}  // namespace zv::net
