#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "launcher/application/os_file_lock.h"
#include "launcher/domain/lease_token.h"

namespace zv {

// The build's game directory is held by another operation, here or in another process.
class InstanceOperationBusy : public OperationBusy {
public:
    InstanceOperationBusy(std::filesystem::path path, std::string active_kind,
                          std::optional<FileLockOwner> owner);
};

namespace detail {
struct InstanceCoordinatorState;
}
class InstanceOperationScope;

// One held operation on a build's game directory. Not bound to a thread: it is passed down to
// inner steps, which borrow it, and may be released from any thread, also after the service
// container that made it was rebuilt (it co-owns its coordinator's state). Dropping the last
// reference releases it. Thread-safe.
class InstanceOperationLease : public LeaseToken {
public:
    ~InstanceOperationLease();
    InstanceOperationLease(const InstanceOperationLease&) = delete;
    InstanceOperationLease& operator=(const InstanceOperationLease&) = delete;

    const std::string& key() const noexcept { return _key; }
    const std::filesystem::path& path() const noexcept { return _path; }
    const std::string& kind() const noexcept { return _kind; }
    const std::string& token() const noexcept { return _token; }

    // True while not released and still the coordinator's registered lease for its key (also
    // while a release waits for borrowers).
    bool active() const;
    // Frees the directory, or, while borrowers are inside, lets the last of them free it.
    void release();

private:
    friend class InstanceOperationCoordinator;
    friend class InstanceOperationScope;
    friend struct detail::InstanceCoordinatorState;
    InstanceOperationLease(std::shared_ptr<detail::InstanceCoordinatorState> state, std::string key,
                           std::filesystem::path path, std::string kind, std::string token,
                           OSFileLock lock);

    std::shared_ptr<detail::InstanceCoordinatorState> _state;
    std::string _key;
    std::filesystem::path _path;
    std::string _kind;
    std::string _token;
    // Guarded by the coordinator's lock.
    OSFileLock _lock;
    bool _registered = false;
    bool _released = false;
    bool _release_requested = false;
    int _borrow_count = 0;
};

using InstanceLease = std::shared_ptr<InstanceOperationLease>;

// The scope of `operation`: the lease in force; its end releases an acquired lease or ends a
// borrow.
class [[nodiscard]] InstanceOperationScope {
public:
    InstanceOperationScope(InstanceOperationScope&& other) noexcept;
    InstanceOperationScope& operator=(InstanceOperationScope&&) = delete;
    InstanceOperationScope(const InstanceOperationScope&) = delete;
    ~InstanceOperationScope();

    const InstanceLease& lease() const noexcept { return _lease; }

private:
    friend class InstanceOperationCoordinator;
    InstanceOperationScope(InstanceLease lease, bool borrowed)
        : _lease(std::move(lease)), _borrowed(borrowed) {}

    InstanceLease _lease;
    bool _borrowed = false;
};

// One mutating operation at a time per build game directory, across threads and launcher
// processes; never waits. Not re-entrant: nested code borrows the lease it was handed.
// Thread-safe.
class InstanceOperationCoordinator {
public:
    InstanceOperationCoordinator();

    // A new registered lease, or InstanceOperationBusy.
    InstanceLease try_acquire(const std::filesystem::path& path, const std::string& kind);
    // With no lease: acquires one for the scope. With a lease: borrows it (the kind is then
    // ignored); a stale, foreign or other directory's lease raises Error before anything runs.
    InstanceOperationScope operation(const std::filesystem::path& path, const std::string& kind,
                                     InstanceLease lease = nullptr);
    // Runs `callback` inside `operation(path, kind, lease)` and answers its result; a callback
    // that takes an argument receives the lease in force.
    template <class Callback>
    auto execute(const std::filesystem::path& path, const std::string& kind, Callback&& callback,
                 InstanceLease lease = nullptr);
    // The kind of this coordinator's registered lease for the directory; other processes are
    // not consulted.
    std::optional<std::string> active_kind(const std::filesystem::path& path) const;

private:
    std::shared_ptr<detail::InstanceCoordinatorState> _state;
};

template <class Callback>
auto InstanceOperationCoordinator::execute(const std::filesystem::path& path,
                                           const std::string& kind, Callback&& callback,
                                           InstanceLease lease) {
    InstanceOperationScope scope = operation(path, kind, std::move(lease));
    if constexpr (std::is_invocable_v<Callback&, const InstanceLease&>) {
        return callback(scope.lease());
    } else {
        return callback();
    }
}

}  // namespace zv
