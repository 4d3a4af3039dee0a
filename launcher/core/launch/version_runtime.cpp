/*
 * Forwards the operations on a build record to the code that performs them: install and
 * synchronization go to the loader picked for the record, start goes to the game launcher. The
 * loader is looked up again on each call, so a changed client or loader on the record counts from
 * the next call.
 */
#include "launcher/core/launch/version_runtime.h"

#include "base/error.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/loaders/base_loader.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/domain/version.h"

namespace zv {

namespace {

// A non-empty client picks the strategy; otherwise the loader does, and a record with neither
// gives an empty id.
std::string client_of(const Version& version) {
    auto client = version.client();
    return client && !client->empty() ? *client : version.loader().value_or("");
}

}  // namespace

GameVersionRuntime::GameVersionRuntime(std::shared_ptr<Launcher> launcher,
                                       std::shared_ptr<Game> game)
    : _launcher(std::move(launcher)), _game(std::move(game)) {}

void GameVersionRuntime::install(const std::shared_ptr<Version>& version) {
    if (!_launcher) throw StateError("No loader registry");
    InstallRequest request;
    // The request carries no operation, so BaseLoader::install opens and finishes its own.
    request.loader_version = version->loader_version();
    _launcher->get_loader(client_of(*version))->install(version, request);
}

void GameVersionRuntime::sync_update(const std::shared_ptr<Version>& version, bool force,
                                     InstanceLease lease) {
    if (!_launcher) throw StateError("No loader registry");
    _launcher->get_loader(client_of(*version))->sync_update(version, force, std::move(lease));
}

ActionResult GameVersionRuntime::start(const std::shared_ptr<Version>& version,
                                       bool allow_duplicate,
                                       const std::optional<std::string>& profile_key) {
    if (!_game) throw StateError("No game launcher");
    return _game->start(version, allow_duplicate, profile_key);
}

}  // namespace zv
