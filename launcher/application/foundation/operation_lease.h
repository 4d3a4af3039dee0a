#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/os_file_lock.h"

namespace zv {

namespace detail {
class LeaseRegistry;
}
template <class Lease>
class LeaseScope;

// One held operation on a directory, of either coordinator. It belongs to the operation, not to
// a thread: the holder passes it down, inner steps (on any thread, workers included) borrow it,
// and it may be released from any thread, also after the service container that made it was
// rebuilt (it co-owns its coordinator's registry). Dropping the last reference releases it.
// Thread-safe.
class OperationLease {
public:
    OperationLease(const OperationLease&) = delete;
    OperationLease& operator=(const OperationLease&) = delete;

    const std::string& key() const noexcept { return _key; }
    const std::filesystem::path& path() const noexcept { return _path; }
    const std::string& kind() const noexcept { return _kind; }
    const std::string& token() const noexcept { return _token; }

    // True while not released and still the coordinator's registered lease for its key (also
    // while a release waits for borrowers).
    bool active() const;
    // Frees the directory, or, while borrowers are inside, lets the last of them free it.
    void release();

protected:
    OperationLease() = default;
    ~OperationLease();

private:
    friend class detail::LeaseRegistry;
    template <class Lease>
    friend class LeaseScope;

    // The end of a scope of `operation`: releases an acquired lease or ends a borrow.
    void end_scope(bool borrowed) noexcept;

    // Set on registration; an unregistered lease holds nothing.
    std::shared_ptr<detail::LeaseRegistry> _registry;
    std::string _key;
    std::filesystem::path _path;
    std::string _kind;
    std::string _token;
    // Guarded by the registry's lock.
    OSFileLock _lock;
    bool _released = false;
    bool _release_requested = false;
    int _borrow_count = 0;
};

// The scope of a coordinator's `operation`: the lease in force. Its end releases a lease the
// scope acquired, or ends the borrow of a lease that was passed in.
template <class Lease>
class [[nodiscard]] LeaseScope {
public:
    LeaseScope(LeaseScope&& other) noexcept
        : _lease(std::move(other._lease)), _borrowed(other._borrowed) {}
    LeaseScope& operator=(LeaseScope&&) = delete;
    LeaseScope(const LeaseScope&) = delete;
    ~LeaseScope() {
        if (_lease) _lease->end_scope(_borrowed);
    }

    const std::shared_ptr<Lease>& lease() const noexcept { return _lease; }

private:
    friend typename Lease::Coordinator;
    LeaseScope(std::shared_ptr<Lease> lease, bool borrowed)
        : _lease(std::move(lease)), _borrowed(borrowed) {}

    std::shared_ptr<Lease> _lease;
    bool _borrowed = false;
};

namespace detail {

// The kind trimmed; blank becomes "operation".
std::string operation_kind(const std::string& kind);

// Who holds a directory that could not be taken.
struct LeaseHolder {
    std::string kind;
    std::optional<FileLockOwner> owner;
};

// The texts of a coordinator's borrow errors.
struct LeaseTexts {
    const char* invalid_borrow;  // raised before a borrowing scope runs
    const char* not_pinned;      // logged when a borrow ends that was never made
};

// One coordinator's book of registered leases, one per directory key, each with its lock file.
// Never waits: the lock guards only the bookkeeping and the non-blocking lock-file attempt.
class LeaseRegistry : public std::enable_shared_from_this<LeaseRegistry> {
public:
    LeaseRegistry(LockNamespace ns, LeaseTexts texts) : _ns(ns), _texts(texts) {}

    // Takes the directory for `lease` (fresh, unregistered) and registers it, or answers who
    // holds it: a lease of this registry, or the lock file's holder.
    std::optional<LeaseHolder> acquire(OperationLease& lease, const ResolvedResource& target,
                                       const std::string& kind);
    // Pins `lease` for a borrowing scope on `key`; a stale, foreign or other directory's lease
    // raises Error(invalid_borrow).
    void pin(OperationLease& lease, const std::string& key);
    // The registered lease whose own address is `address`, or null. Every lease of a registry
    // is of its coordinator's `Derived` type.
    template <class Derived>
    Derived* find(const void* address) const {
        std::lock_guard guard(_mutex);
        for (const auto& entry : _leases) {
            auto* lease = static_cast<Derived*>(entry.second);
            if (static_cast<const void*>(lease) == address) return lease;
        }
        return nullptr;
    }
    std::optional<std::string> active_kind(const std::string& key) const;
    const LeaseTexts& texts() const noexcept { return _texts; }

private:
    friend class zv::OperationLease;
    void complete_release_locked(OperationLease& lease);

    LockNamespace _ns;
    LeaseTexts _texts;
    mutable std::mutex _mutex;
    // A lease removes itself before it dies, so the pointers never dangle.
    std::map<std::string, OperationLease*> _leases;
};

}  // namespace detail

}  // namespace zv
