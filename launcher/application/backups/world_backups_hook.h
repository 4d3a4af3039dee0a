#pragma once

#include <memory>

#include "launcher/domain/lease_token.h"

namespace zv {

class OperationHandle;
class Version;

// What one automatic backup pass did.
struct WorldBackupCounts {
    int created = 0;
    int failed = 0;
    int skipped = 0;
};

// The launch's view of the world backups: whether they are on, and the pass that backs up the
// worlds changed since their last backup. The pass borrows the launch lease it is given.
class WorldBackups {
public:
    virtual ~WorldBackups() = default;
    virtual bool enabled() = 0;
    // May raise; the launch logs the error and starts anyway.
    virtual WorldBackupCounts auto_backup_changed_worlds(const std::shared_ptr<Version>& version,
                                                         const OperationHandle& operation,
                                                         InstanceLease lease) = 0;
};

}  // namespace zv
