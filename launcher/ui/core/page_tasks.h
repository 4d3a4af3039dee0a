#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/ui/core/task.h"

namespace zv::ui {

class Page;

// Names one keyed task of one PageSessionTasks.
struct SessionTaskToken {
    std::uint64_t owner_id = 0;
    std::string key;
    std::uint64_t generation = 0;

    friend bool operator==(const SessionTaskToken&, const SessionTaskToken&) = default;
};

// A page's registry of loop tasks, so that hiding the page cancels its work and late results
// are dropped by their token. Thread-safe: one re-entrant lock, and tasks are cancelled only
// after it is released.
class PageSessionTasks {
public:
    explicit PageSessionTasks(Page& page);
    explicit PageSessionTasks(std::shared_ptr<LoopExecutor> loop);
    ~PageSessionTasks();
    PageSessionTasks(const PageSessionTasks&) = delete;
    PageSessionTasks& operator=(const PageSessionTasks&) = delete;

    // A token for the key's next generation (absent once closed); cancels the key's task.
    std::optional<SessionTaskToken> begin(const std::string& key);
    // Makes every token of the key stale and cancels its task; works after close() too.
    void invalidate(const std::string& key);
    bool is_current(const SessionTaskToken& token) const;
    // Starts the task; absent when closed, when the token is stale, or when the loop is gone.
    std::optional<TaskHandle> run(TaskFactory task,
                                  std::optional<SessionTaskToken> token = std::nullopt);
    // Cancels every task and makes every token stale; final.
    void close();
    bool closed() const;

private:
    struct Core {
        std::shared_ptr<LoopExecutor> loop;
        std::uint64_t owner_id = 0;
        mutable std::recursive_mutex mutex;
        bool closed = false;
        std::map<std::string, std::uint64_t> generations;
        std::map<std::uintptr_t, TaskHandle> tasks;
        std::map<std::string, std::uintptr_t> keyed;

        bool is_current_locked(const SessionTaskToken& token) const;
        std::optional<TaskHandle> take_keyed_locked(const std::string& key);
    };

    std::shared_ptr<Core> _core;
};

}  // namespace zv::ui
