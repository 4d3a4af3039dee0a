/*
 * Hands out exclusive leases on a build's game directory and lends them to nested operations.
 * Paths and build directories are first turned into a resolved target, and then `acquire`
 * registers a new lease or `enter` pins one the caller already holds. The shared registry decides
 * both, and also answers which kind is active and whether a token belongs to a lease registered
 * here.
 */
#include "launcher/application/foundation/instance_operations.h"

#include <fmt/format.h>

namespace zv {

namespace {

// Shared by the registry and `lease_from_token`, so a bad token and a bad borrow raise the same
// text.
constexpr detail::LeaseTexts INSTANCE_TEXTS{
    "Borrowed instance operation lease is invalid or no longer active",
    "Borrowed instance operation lease is not pinned"};

}  // namespace

// `path` is copied into the base, not moved, because the message reads it in the same argument
// list and the order of evaluation is not fixed.
InstanceOperationBusy::InstanceOperationBusy(std::filesystem::path path, std::string active_kind,
                                             std::optional<FileLockOwner> owner)
    : OperationBusy(
          fmt::format("Instance is busy with operation '{}': {}", active_kind, path.string()), path,
          active_kind, std::move(owner)) {}

InstanceOperationCoordinator::InstanceOperationCoordinator()
    : _registry(std::make_shared<detail::LeaseRegistry>(LockNamespace::instance, INSTANCE_TEXTS)) {}

InstanceLease InstanceOperationCoordinator::acquire(const ResolvedResource& target,
                                                    const std::string& kind) {
    // The lease's constructor is private, which rules out `std::make_shared`. The registry fills
    // in the object, and a returned holder means refusal; the unused lease is then freed by the
    // throw.
    InstanceLease lease(new InstanceOperationLease());
    if (auto holder = _registry->acquire(*lease, target, detail::operation_kind(kind))) {
        throw InstanceOperationBusy(target.path, holder->kind, holder->owner);
    }
    return lease;
}

InstanceLease InstanceOperationCoordinator::try_acquire(const std::filesystem::path& path,
                                                        const std::string& kind) {
    return acquire(resolve_resource(path), kind);
}

InstanceLease InstanceOperationCoordinator::try_acquire(const BuildDirectory& dir,
                                                        const std::string& kind) {
    return acquire(lock_target(dir), kind);
}

InstanceOperationScope InstanceOperationCoordinator::operation(const std::filesystem::path& path,
                                                               const std::string& kind,
                                                               InstanceLease lease) {
    return enter(resolve_resource(path), kind, std::move(lease));
}

InstanceOperationScope InstanceOperationCoordinator::operation(const BuildDirectory& dir,
                                                               const std::string& kind,
                                                               InstanceLease lease) {
    return enter(lock_target(dir), kind, std::move(lease));
}

InstanceOperationScope InstanceOperationCoordinator::enter(const ResolvedResource& target,
                                                           const std::string& kind,
                                                           InstanceLease lease) {
    // The flag tells the scope whether its lease was borrowed. Pinning comes before the scope is
    // built, so a lease that does not fit `target.key` raises before the caller's work starts.
    if (!lease) return InstanceOperationScope(acquire(target, kind), false);
    _registry->pin(*lease, target.key);
    return InstanceOperationScope(std::move(lease), true);
}

std::optional<std::string> InstanceOperationCoordinator::active_kind(
    const std::filesystem::path& path) const {
    return _registry->active_kind(resolve_resource(path).key);
}

std::optional<std::string> InstanceOperationCoordinator::active_kind(
    const BuildDirectory& dir) const {
    return _registry->active_kind(dir.identity_key());
}

InstanceLease InstanceOperationCoordinator::lease_from_token(const LeaseToken& token) const {
    if (!token) return nullptr;
    // The token has lost its type and the cast below checks nothing at run time, so this lookup by
    // address is what makes the cast valid. The result shares ownership with the token. A null
    // token gives a null lease, which `operation` takes as a request to acquire a new one.
    if (!_registry->find<InstanceOperationLease>(token.get())) {
        throw Error(INSTANCE_TEXTS.invalid_borrow);
    }
    return std::static_pointer_cast<InstanceOperationLease>(token);
}

}  // namespace zv
