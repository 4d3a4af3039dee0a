#pragma once

#include <utility>

namespace zv {

// Runs a cleanup when the scope ends, on return and on a thrown error alike, unless dismissed
// first. The cleanup must not throw.
template <class Cleanup>
class ScopeGuard {
public:
    explicit ScopeGuard(Cleanup cleanup) : _cleanup(std::move(cleanup)) {}
    ~ScopeGuard() {
        if (_armed) _cleanup();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The work succeeded: nothing to undo.
    void dismiss() noexcept { _armed = false; }

private:
    Cleanup _cleanup;
    bool _armed = true;
};

}  // namespace zv
