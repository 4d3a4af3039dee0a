#pragma once

#include <memory>
#include <optional>
#include <string>

#include "launcher/domain/action_result.h"
#include "launcher/domain/lease_token.h"

namespace zv {

class Version;

// How a build record reaches installation and launch without knowing them: the application
// binds one to the build store (Versions::bind_runtime) and every record forwards its
// install, sync_update and start here. Calls run on the caller's thread.
class VersionRuntime {
public:
    virtual ~VersionRuntime() = default;

    virtual void install(const std::shared_ptr<Version>& version) = 0;
    // `lease` is an instance lease the caller already holds, or null.
    virtual void sync_update(const std::shared_ptr<Version>& version, bool force,
                             InstanceLease lease) = 0;
    // The launch response: {"status", "text"} and "reason" when set.
    virtual ActionResult start(const std::shared_ptr<Version>& version, bool allow_duplicate,
                               const std::optional<std::string>& profile_key) = 0;
};

}  // namespace zv
