#pragma once

#include <memory>
#include <optional>
#include <string>

#include "launcher/domain/version_runtime.h"

namespace zv {

class Game;
class Launcher;

// How a build record reaches the install strategies and the game launcher: bound to the build
// store at start-up. Keeps nothing of its own; every call runs on the caller's thread, and the
// strategies' and the launcher's errors pass unchanged.
class GameVersionRuntime final : public VersionRuntime {
public:
    GameVersionRuntime(std::shared_ptr<Launcher> launcher, std::shared_ptr<Game> game);

    void install(const std::shared_ptr<Version>& version) override;
    void sync_update(const std::shared_ptr<Version>& version, bool force,
                     InstanceLease lease) override;
    ActionResult start(const std::shared_ptr<Version>& version, bool allow_duplicate,
                       const std::optional<std::string>& profile_key) override;

private:
    std::shared_ptr<Launcher> _launcher;
    std::shared_ptr<Game> _game;
};

}  // namespace zv
