/*
 * Grants one operation at a time on a directory by pairing an in-memory map of leases with an
 * operating-system file lock. try_acquire looks in the map, then takes the file lock, and hands
 * out a lease that holds both until its release. operation wraps a lease in a scope, which either
 * owns a fresh lease or counts a borrow on the one passed in. One mutex in the shared state guards
 * the map, the release flags and the borrow counts, so that a release requested during a borrow
 * can be left to the last borrower.
 */
#include "launcher/application/instance_operations.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/random.h"
#include "launcher/application/operation_identity.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace detail {

struct InstanceCoordinatorState {
    std::mutex mutex;
    // A lease removes itself before it dies, so the pointers never dangle.
    std::map<std::string, InstanceOperationLease*> leases;

    // Frees a lease's directory; the caller holds `mutex`.
    void complete_release_locked(InstanceOperationLease& lease) {
        // The entry goes only if it points at this very lease, so another lease registered under
        // the same key would stay.
        lease._released = true;
        auto it = leases.find(lease._key);
        if (it != leases.end() && it->second == &lease) leases.erase(it);
        lease._lock.release();
    }
};

}  // namespace detail

InstanceOperationBusy::InstanceOperationBusy(std::filesystem::path path, std::string active_kind,
                                             std::optional<FileLockOwner> owner)
    : OperationBusy(
          fmt::format("Instance is busy with operation '{}': {}", active_kind, path.string()), path,
          active_kind, std::move(owner)) {}

InstanceOperationLease::InstanceOperationLease(
    std::shared_ptr<detail::InstanceCoordinatorState> state, std::string key,
    std::filesystem::path path, std::string kind, std::string token, OSFileLock lock)
    : _state(std::move(state)),
      _key(std::move(key)),
      _path(std::move(path)),
      _kind(std::move(kind)),
      _token(std::move(token)),
      _lock(std::move(lock)) {}

InstanceOperationLease::~InstanceOperationLease() {
    if (!_registered) {
        _lock.release();
        return;
    }
    std::lock_guard guard(_state->mutex);
    // A borrowing scope co-owns the lease, so no borrow is open by now and the release need not
    // wait.
    if (!_released) _state->complete_release_locked(*this);
}

bool InstanceOperationLease::active() const {
    std::lock_guard guard(_state->mutex);
    if (_released) return false;
    auto it = _state->leases.find(_key);
    return it != _state->leases.end() && it->second == this;
}

void InstanceOperationLease::release() {
    std::lock_guard guard(_state->mutex);
    if (_released || _release_requested) return;
    auto it = _state->leases.find(_key);
    if (it == _state->leases.end() || it->second != this) {
        _released = true;
        _lock.release();
    } else if (_borrow_count > 0) {
        // From here on operation refuses new borrows, while the map entry and the file lock stay,
        // so try_acquire still reports the directory as busy.
        _release_requested = true;
    } else {
        _state->complete_release_locked(*this);
    }
}

InstanceOperationScope::InstanceOperationScope(InstanceOperationScope&& other) noexcept
    : _lease(std::move(other._lease)), _borrowed(other._borrowed) {}

InstanceOperationScope::~InstanceOperationScope() {
    // Moving a scope empties its source, which must then neither release the lease nor end the
    // borrow.
    if (!_lease) return;
    if (!_borrowed) {
        _lease->release();
        return;
    }
    auto& state = *_lease->_state;
    // The guard is a local and ends before the _lease member is destroyed; if that drops the last
    // reference, the lease's destructor can lock the mutex again.
    std::lock_guard guard(state.mutex);
    if (_lease->_borrow_count <= 0) {
        // Only misuse gets here; a destructor cannot raise it.
        Logger::error("Borrowed instance operation lease is not pinned");
        return;
    }
    --_lease->_borrow_count;
    // With two borrowers and a release requested, the first end takes the count from 2 to 1 and
    // frees nothing; the second reaches 0 and frees the directory.
    if (_lease->_borrow_count == 0 && _lease->_release_requested && !_lease->_released) {
        state.complete_release_locked(*_lease);
    }
}

InstanceOperationCoordinator::InstanceOperationCoordinator()
    : _state(std::make_shared<detail::InstanceCoordinatorState>()) {}

InstanceLease InstanceOperationCoordinator::try_acquire(const std::filesystem::path& path,
                                                        const std::string& kind) {
    detail::OperationTarget target = detail::operation_target(path);
    std::string op_kind = detail::operation_kind(kind);
    // Held through the file lock and the registration, so two threads asking for the same key
    // cannot both pass the look-up.
    std::lock_guard guard(_state->mutex);
    auto it = _state->leases.find(target.key);
    if (it != _state->leases.end()) {
        throw InstanceOperationBusy(target.path, it->second->_kind, it->second->_lock.owner());
    }
    std::string token = secure_random_hex(16);
    OSFileLock lock;
    try {
        lock = OSFileLock::try_acquire(target.path, LockNamespace::instance, op_kind, token);
    } catch (const OSFileLockBusy& busy) {
        // The map had no entry for the key, so the holder is outside this coordinator and its kind
        // and owner come from the lock.
        throw InstanceOperationBusy(target.path, busy.holder_kind(), busy.owner());
    }
    // The map entry is made first, so nothing can fail once the lease is registered; a lease
    // that dies unregistered does not touch the lock held here.
    auto slot = _state->leases.emplace(target.key, nullptr).first;
    try {
        InstanceLease lease(new InstanceOperationLease(_state, target.key, target.path, op_kind,
                                                       std::move(token), std::move(lock)));
        slot->second = lease.get();
        lease->_registered = true;
        return lease;
    } catch (...) {
        _state->leases.erase(slot);
        throw;
    }
}

InstanceOperationScope InstanceOperationCoordinator::operation(const std::filesystem::path& path,
                                                               const std::string& kind,
                                                               InstanceLease lease) {
    if (!lease) return InstanceOperationScope(try_acquire(path, kind), false);
    std::string key = detail::operation_target(path).key;
    std::lock_guard guard(_state->mutex);
    auto it = _state->leases.find(key);
    // The state comparison turns away a lease of another coordinator. A lease with a pending
    // release is refused too, although active() still answers true for it.
    bool valid = lease->_state == _state && lease->_key == key && !lease->_released &&
                 !lease->_release_requested && it != _state->leases.end() &&
                 it->second == lease.get();
    if (!valid) throw Error("Borrowed instance operation lease is invalid or no longer active");
    ++lease->_borrow_count;
    return InstanceOperationScope(std::move(lease), true);
}

std::optional<std::string> InstanceOperationCoordinator::active_kind(
    const std::filesystem::path& path) const {
    std::string key = detail::operation_target(path).key;
    std::lock_guard guard(_state->mutex);
    auto it = _state->leases.find(key);
    if (it == _state->leases.end()) return std::nullopt;
    return it->second->_kind;
}

}  // namespace zv
