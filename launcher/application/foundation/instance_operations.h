#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/os_file_lock.h"
#include "launcher/application/foundation/operation_lease.h"
#include "launcher/domain/build_directory.h"
#include "launcher/domain/lease_token.h"

namespace zv {

// The build's game directory is held by another operation, here or in another process.
class InstanceOperationBusy : public OperationBusy {
public:
    InstanceOperationBusy(std::filesystem::path path, std::string active_kind,
                          std::optional<FileLockOwner> owner);
};

class InstanceOperationCoordinator;

// One held operation on a build's game directory (see OperationLease).
class InstanceOperationLease final : public OperationLease {
public:
    using Coordinator = InstanceOperationCoordinator;

private:
    friend class InstanceOperationCoordinator;
    InstanceOperationLease() = default;
};

using InstanceLease = std::shared_ptr<InstanceOperationLease>;
using InstanceOperationScope = LeaseScope<InstanceOperationLease>;

// Below this floor (a build record, its runtime hook) a lease travels as an opaque token that
// co-owns it; only the coordinator that made it turns it back (`lease_from_token`).
inline LeaseToken lease_token(InstanceLease lease) { return lease; }

// One mutating operation at a time per build game directory, across threads and launcher
// processes; never waits. Not re-entrant: nested code borrows the lease it was handed.
// Thread-safe.
class InstanceOperationCoordinator {
public:
    InstanceOperationCoordinator();

    // A new registered lease, or InstanceOperationBusy.
    InstanceLease try_acquire(const std::filesystem::path& path, const std::string& kind);
    InstanceLease try_acquire(const BuildDirectory& dir, const std::string& kind);
    // With no lease: acquires one for the scope. With a lease: borrows it (the kind is then
    // ignored); a stale, foreign or other directory's lease raises Error before anything runs.
    InstanceOperationScope operation(const std::filesystem::path& path, const std::string& kind,
                                     InstanceLease lease = nullptr);
    // The same for a build's directory, resolved already: nothing is resolved again.
    InstanceOperationScope operation(const BuildDirectory& dir, const std::string& kind,
                                     InstanceLease lease = nullptr);
    // Runs `callback` inside `operation(path, kind, lease)` and answers its result; a callback
    // that takes an argument receives the lease in force.
    template <class Target, class Callback>
    auto execute(const Target& target, const std::string& kind, Callback&& callback,
                 InstanceLease lease = nullptr);
    // The kind of this coordinator's registered lease for the directory; other processes are
    // not consulted.
    std::optional<std::string> active_kind(const std::filesystem::path& path) const;
    std::optional<std::string> active_kind(const BuildDirectory& dir) const;
    // The lease a token carries: null for a null token; a token of no lease registered here
    // raises the same Error as an invalid borrow.
    InstanceLease lease_from_token(const LeaseToken& token) const;

private:
    // Each entry point resolves its path once, here.
    InstanceLease acquire(const ResolvedResource& target, const std::string& kind);
    InstanceOperationScope enter(const ResolvedResource& target, const std::string& kind,
                                 InstanceLease lease);

    std::shared_ptr<detail::LeaseRegistry> _registry;
};

template <class Target, class Callback>
auto InstanceOperationCoordinator::execute(const Target& target, const std::string& kind,
                                           Callback&& callback, InstanceLease lease) {
    InstanceOperationScope scope = operation(target, kind, std::move(lease));
    if constexpr (std::is_invocable_v<Callback&, const InstanceLease&>) {
        return callback(scope.lease());
    } else {
        return callback();
    }
}

}  // namespace zv
