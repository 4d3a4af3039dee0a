#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zv {

// The one progress display (a sheet with a status line and a bar, and an indicator that
// toggles it) the feedback service drives; the shell implements it. Every call may come
// from any thread and returns at once, moving its display work onto the UI loop.
class ProgressOverlay {
public:
    virtual ~ProgressOverlay() = default;

    // Begins a new display cycle now: forgets that the user closed the sheet and shows the
    // indicator, unless a later cycle has begun by the time the loop runs it.
    virtual void start_cycle() = 0;
    // Sets the status and a bar filled to progress / max(total, 1) and shows the indicator;
    // force_open with auto_open forgets that the user closed the sheet; auto_open opens the
    // sheet unless the user closed it in this cycle. Dropped when a later cycle has begun
    // since the call was made, so a late render never reopens a finished operation.
    virtual void show(const std::string& status, double progress, double total, bool force_open,
                      bool auto_open) = 0;
    // Begins a new cycle now, then closes the sheet and hides the indicator; `manual` tells
    // that the user closed it.
    virtual void hide(bool manual) = 0;
    // Calls `done` on the UI loop once the sheet has finished closing (at once when it is
    // neither open, opening nor closing), or when `timeout` has passed.
    virtual void wait_until_hidden(std::chrono::milliseconds timeout,
                                   std::function<void()> done) = 0;
};

}  // namespace zv
