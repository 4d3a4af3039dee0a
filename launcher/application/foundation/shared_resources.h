#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/os_file_lock.h"
#include "launcher/application/foundation/operation_lease.h"
#include "launcher/game_folders.h"

namespace zv {

// The shared game directory is held by another operation, here or in another process.
class SharedResourceBusy : public OperationBusy {
public:
    SharedResourceBusy(std::filesystem::path path, std::string active_kind,
                       std::optional<FileLockOwner> owner);
};

class SharedResourceCoordinator;

// One held operation on the shared game directory (see OperationLease): its nested steps, on
// the thread that took it or on a worker, borrow it.
class SharedResourceLease final : public OperationLease {
public:
    using Coordinator = SharedResourceCoordinator;

private:
    friend class SharedResourceCoordinator;
    SharedResourceLease() = default;
};

using SharedLease = std::shared_ptr<SharedResourceLease>;
using SharedResourceScope = LeaseScope<SharedResourceLease>;

// One writer at a time on the shared game directory, across threads and launcher processes;
// never waits. An operation's nested kinds borrow the lease it passes down; every other
// operation, on any thread, is refused at once. Thread-safe.
class SharedResourceCoordinator {
public:
    SharedResourceCoordinator();

    // With no lease: enters the directory for `kind` or raises SharedResourceBusy. With a
    // lease: a nested kind, borrowing it (the outermost kind stays in force); a stale, foreign
    // or other directory's lease raises Error before anything runs.
    SharedResourceScope operation(const std::filesystem::path& path, const std::string& kind,
                                  SharedLease lease = nullptr);
    // The same for the shared game directory, resolved already: nothing is resolved again.
    SharedResourceScope operation(const GameDirectory& dir, const std::string& kind,
                                  SharedLease lease = nullptr);
    // The outermost kind held by this coordinator for the directory, or nothing.
    std::optional<std::string> active_kind(const std::filesystem::path& path) const;
    std::optional<std::string> active_kind(const GameDirectory& dir) const;

private:
    SharedResourceScope enter(const ResolvedResource& target, const std::string& kind,
                              SharedLease lease);

    std::shared_ptr<detail::LeaseRegistry> _registry;
};

}  // namespace zv
