#pragma once

#include <functional>
#include <memory>

#include "gamelib/session.h"
#include "launcher/core/install/install_callback.h"
#include "launcher/core/install/minecraft_install.h"
#include "launcher/models/translator.h"
#include "launcher/platform/path_service.h"

namespace zv {

class FeedbackService;
class InstanceOperationCoordinator;
class SharedResourceCoordinator;

// What the install strategies use of the application: the layout, texts, feedback, the two
// coordinators, the Java list's rescan, the progress-callback factory and the game-files
// session. Any field may be empty: the strategies then report nothing, take no lease, use
// English texts. The application makes one per service container.
struct LoaderServices {
    PathsView paths;
    Translate translate;
    std::shared_ptr<FeedbackService> feedback;
    std::shared_ptr<InstanceOperationCoordinator> instance_operations;
    std::shared_ptr<SharedResourceCoordinator> shared_resources;
    std::function<void()> refresh_java_versions;
    InstallCallbackFactory install_callback = default_install_callback_factory();
    gamelib::GameSession session;
    // The game-version installer and the pause between its attempts; empty: the library's
    // install over `session` and the real pause.
    VersionInstaller version_installer;
    RetrySleep retry_sleep = sleep_seconds;
};

}  // namespace zv
