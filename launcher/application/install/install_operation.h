#pragma once

#include <filesystem>
#include <string>

#include "base/cancel_token.h"
#include "gamelib/callbacks.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/shared_resources.h"

namespace zv {

// One install call as it travels down: the build's lease, the feedback operation it reports
// under, the cancel request and the progress callbacks. The install frame fills it (the
// caller's parts, or its own) and passes it by value to every helper and nested install, so
// nothing of a call is kept in a strategy between calls. Copies share the lease, the feedback
// operation and the cancel request.
struct InstallOperation {
    InstanceLease lease;  // null: the call holds no build yet
    OperationHandle feedback;
    CancelToken cancel;
    gamelib::CallbackSet callbacks;
    // The shared game directory's hold of an enclosing step (null: none yet); nested steps on
    // the shared directory borrow it.
    SharedLease shared;

    // A step on the build's game directory: borrows the carried lease (the kind is then
    // ignored), and only a call that carries none takes the directory for the scope.
    InstanceOperationScope hold_build(InstanceOperationCoordinator& coordinator,
                                      const std::filesystem::path& game_dir,
                                      const std::string& kind) const {
        return coordinator.operation(game_dir, kind, lease);
    }
};

}  // namespace zv
