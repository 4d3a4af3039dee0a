/*
 * Gives out scopes on shared directories, either by taking a new lease or by borrowing one passed
 * in. Both forms of operation() resolve their directory to a target and meet in enter(), which
 * leaves the bookkeeping to the lease registry. The returned scope remembers which case applied
 * and undoes it when it ends.
 */
#include "launcher/application/foundation/shared_resources.h"

#include <fmt/format.h>

namespace zv {

namespace {

constexpr detail::LeaseTexts SHARED_TEXTS{
    "Borrowed shared resource lease is invalid or no longer active",
    "Shared resource operation ownership was lost"};

}  // namespace

SharedResourceBusy::SharedResourceBusy(std::filesystem::path path, std::string active_kind,
                                       std::optional<FileLockOwner> owner)
    : OperationBusy(fmt::format("Shared resource is busy with operation '{}': {}", active_kind,
                                path.string()),
                    path, active_kind, std::move(owner)) {}

SharedResourceCoordinator::SharedResourceCoordinator()
    : _registry(std::make_shared<detail::LeaseRegistry>(LockNamespace::shared, SHARED_TEXTS)) {}

SharedResourceScope SharedResourceCoordinator::operation(const std::filesystem::path& path,
                                                         const std::string& kind,
                                                         SharedLease lease) {
    // Resolved once for the whole entry.
    return enter(resolve_resource(path), kind, std::move(lease));
}

SharedResourceScope SharedResourceCoordinator::operation(const GameDirectory& dir,
                                                         const std::string& kind,
                                                         SharedLease lease) {
    return enter(lock_target(dir), kind, std::move(lease));
}

SharedResourceScope SharedResourceCoordinator::enter(const ResolvedResource& target,
                                                     const std::string& kind, SharedLease lease) {
    if (lease) {
        // Throws before a scope exists, so a refused borrow leaves no count to undo. `kind` goes
        // unused here.
        _registry->pin(*lease, target.key);
        return SharedResourceScope(std::move(lease), true);
    }
    // Plain `new` because the constructor is private to this friend, out of make_shared's reach.
    // If acquire() refuses, the lease has no registry and its destructor does nothing.
    SharedLease acquired(new SharedResourceLease());
    if (auto holder = _registry->acquire(*acquired, target, detail::operation_kind(kind))) {
        throw SharedResourceBusy(target.path, holder->kind, holder->owner);
    }
    return SharedResourceScope(std::move(acquired), false);
}

std::optional<std::string> SharedResourceCoordinator::active_kind(
    const std::filesystem::path& path) const {
    // Only this coordinator's registry is consulted, so a directory held by another process gives
    // nothing.
    return _registry->active_kind(resolve_resource(path).key);
}

std::optional<std::string> SharedResourceCoordinator::active_kind(const GameDirectory& dir) const {
    return _registry->active_kind(dir.identity_key());
}

}  // namespace zv
