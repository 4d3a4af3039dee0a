#pragma once

#include <memory>

#include "launcher/core/updater/auto_updater.h"
#include "launcher/ui/core/task.h"

namespace zv {
class AppContext;
}

namespace zv::ui {

// The start-up release check: waits (cancellably), reads the feed on a worker and offers what
// it found. A failed feed or no update shows nothing to the user.
Task<> check_for_updates_async(AppContext& app, std::shared_ptr<AutoUpdater> updater,
                               int delay_ms = 2000);
// On the UI loop: the yes/no offer with the release notes; "yes" starts the download task.
void show_update_dialog(AppContext& app, std::shared_ptr<AutoUpdater> updater, UpdateRecord record);
// Download, preparation and the restart question, on the UI loop; one download at a time.
Task<> start_update_download(AppContext& app, std::shared_ptr<AutoUpdater> updater,
                             UpdateRecord record);

}  // namespace zv::ui
