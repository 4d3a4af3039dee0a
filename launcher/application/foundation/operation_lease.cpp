/*
 * Implements leases that give one operation at a time a directory, backed by a map entry in a
 * shared registry and a lock file. Acquiring fills and registers a fresh lease, nested scopes
 * raise its borrow count, and ending a scope either releases the lease or lowers that count. A
 * release asked for while borrows remain is only noted, and the last borrow to end carries it out.
 * The registry's mutex guards the map and the release state.
 */
#include "launcher/application/foundation/operation_lease.h"

#include "base/error.h"
#include "base/random.h"
#include "base/text.h"
#include "launcher/platform/logger.h"

namespace zv {

OperationLease::~OperationLease() {
    if (!_registry) return;
    std::lock_guard guard(_registry->_mutex);
    if (!_released) _registry->complete_release_locked(*this);
}

bool OperationLease::active() const {
    if (!_registry) return false;
    std::lock_guard guard(_registry->_mutex);
    if (_released) return false;
    auto it = _registry->_leases.find(_key);
    return it != _registry->_leases.end() && it->second == this;
}

void OperationLease::release() {
    if (!_registry) return;
    std::lock_guard guard(_registry->_mutex);
    if (_released || _release_requested) return;
    auto it = _registry->_leases.find(_key);
    // Another lease may be registered under this key, so only this lease's own lock is dropped and
    // the map stays untouched.
    if (it == _registry->_leases.end() || it->second != this) {
        _released = true;
        _lock.release();
    } else if (_borrow_count > 0) {
        // With two borrows open, the count goes 2, 1, 0 and the directory is freed at 0; pin()
        // refuses new borrows meanwhile, so the count can only fall.
        _release_requested = true;
    } else {
        _registry->complete_release_locked(*this);
    }
}

void OperationLease::end_scope(bool borrowed) noexcept {
    // This branch must come before the guard: release() takes the same non-recursive mutex.
    if (!borrowed) {
        release();
        return;
    }
    std::lock_guard guard(_registry->_mutex);
    if (_borrow_count <= 0) {
        // Only misuse gets here; a destructor cannot raise it.
        Logger::error(_registry->_texts.not_pinned);
        return;
    }
    --_borrow_count;
    if (_borrow_count == 0 && _release_requested && !_released) {
        _registry->complete_release_locked(*this);
    }
}

namespace detail {

std::string operation_kind(const std::string& kind) {
    std::string trimmed = trim_blanks(kind);
    return trimmed.empty() ? "operation" : trimmed;
}

std::optional<LeaseHolder> LeaseRegistry::acquire(OperationLease& lease,
                                                  const ResolvedResource& target,
                                                  const std::string& kind) {
    std::lock_guard guard(_mutex);
    auto it = _leases.find(target.key);
    // A holder in this registry is reported from the map, without trying the lock file.
    if (it != _leases.end()) return LeaseHolder{it->second->_kind, it->second->_lock.owner()};
    std::string token = secure_random_hex(16);
    OSFileLock lock;
    try {
        lock = OSFileLock::try_acquire(target, _ns, kind, token);
    } catch (const OSFileLockBusy& busy) {
        return LeaseHolder{busy.holder_kind(), busy.owner()};
    }
    // What can fail comes first; until the lease holds the registry it is inert, and a failure
    // leaves the lock to die here with `lock`.
    std::shared_ptr<LeaseRegistry> self = shared_from_this();
    lease._key = target.key;
    lease._path = target.path;
    lease._kind = kind;
    lease._token = std::move(token);
    _leases.emplace(target.key, &lease);
    lease._lock = std::move(lock);
    lease._registry = std::move(self);
    return std::nullopt;
}

void LeaseRegistry::pin(OperationLease& lease, const std::string& key) {
    std::lock_guard guard(_mutex);
    auto it = _leases.find(key);
    // The key comparison stops a live lease on one directory from being borrowed for another.
    bool valid = lease._registry.get() == this && lease._key == key && !lease._released &&
                 !lease._release_requested && it != _leases.end() && it->second == &lease;
    if (!valid) throw Error(_texts.invalid_borrow);
    ++lease._borrow_count;
}

std::optional<std::string> LeaseRegistry::active_kind(const std::string& key) const {
    std::lock_guard guard(_mutex);
    auto it = _leases.find(key);
    if (it == _leases.end()) return std::nullopt;
    return it->second->_kind;
}

// The caller already holds `_mutex`. Entry and lock go under that one hold, so no acquire() here
// sees one without the other.
void LeaseRegistry::complete_release_locked(OperationLease& lease) {
    lease._released = true;
    auto it = _leases.find(lease._key);
    if (it != _leases.end() && it->second == &lease) _leases.erase(it);
    lease._lock.release();
}

}  // namespace detail

}  // namespace zv
