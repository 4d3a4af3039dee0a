#pragma once

#include <atomic>
#include <memory>

namespace zv {

// A request to stop, shared by every copy: whoever holds a copy may ask, and work that holds
// another sees it at its next check. Asking twice is asking once. Thread-safe.
class CancelToken {
public:
    CancelToken() : _requested(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const noexcept { _requested->store(true, std::memory_order_release); }
    bool cancelled() const noexcept { return _requested->load(std::memory_order_acquire); }

    // True when both are copies of one token.
    bool operator==(const CancelToken& other) const noexcept {
        return _requested == other._requested;
    }

private:
    std::shared_ptr<std::atomic<bool>> _requested;
};

}  // namespace zv
