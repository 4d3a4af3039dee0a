/*
 * Carries a launcher update from the delayed check to the restart question. Coroutines push the
 * slow work onto workers through `run_blocking` and resume for the dialogs, and each stage starts
 * only on the result of the one before: a record leads to the offer, "yes" to the download, a
 * marker to the last question. The updater is shared by value, so it lives through suspensions and
 * open dialogs; the AppContext is held by reference and must outlive them.
 */
#include "launcher/app_updater.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "launcher/app_context.h"
#include "launcher/application/foundation/feedback_service.h"

namespace zv::ui {

Task<> check_for_updates_async(AppContext& app, std::shared_ptr<AutoUpdater> updater,
                               int delay_ms) {
    co_await sleep_for(delay_ms);
    // Named function types: a coroutine frame cannot hold a lambda's type.
    std::function<std::optional<UpdateRecord>()> check = [updater] {
        return updater->check_for_updates();
    };
    std::optional<UpdateRecord> record;
    try {
        record = co_await run_blocking(std::move(check));
    } catch (const UpdateCheckError&) {
        co_return;  // logged by the updater; the start-up check shows nothing
    }
    if (record) show_update_dialog(app, updater, std::move(*record));
}

void show_update_dialog(AppContext& app, std::shared_ptr<AutoUpdater> updater,
                        UpdateRecord record) {
    // Without a feedback service there is nobody to ask, so the offer is dropped.
    if (!app.feedback) return;
    const std::string title = app.trans("update_available_title", {{"version", record.version}});
    const std::string question = record.changelog;
    app.feedback->confirm(title, question, [&app, updater, record](bool yes) {
        if (!yes) return;
        start_task(app.ui_loop(),
                   [&app, updater, record] { return start_update_download(app, updater, record); });
    });
}

Task<> start_update_download(AppContext& app, std::shared_ptr<AutoUpdater> updater,
                             UpdateRecord record) {
    auto feedback = app.feedback;
    // The claim lives in the coroutine's frame until the task ends, so it covers the preparation
    // as well as the download.
    auto claim = updater->claim_download();
    if (!claim) {
        feedback->warning(app.trans("installation_already_running"));
        co_return;
    }
    const std::string downloading = app.trans("update_downloading");
    OperationHandle operation =
        feedback->begin_operation(downloading, "launcher_update", downloading, 0, 100);
    std::function<std::optional<std::filesystem::path>()> download = [updater, record, operation,
                                                                      downloading] {
        return updater->download_update(
            record, [operation, downloading](std::int64_t held, std::int64_t total) {
                // A total of zero or less is replaced by 1 to avoid dividing by zero. The cast
                // below drops the fraction: 2 held of 3 gives 66.
                const double whole = static_cast<double>(std::max<std::int64_t>(total, 1));
                const int percent = static_cast<int>(static_cast<double>(held) / whole * 100.0);
                operation.update(downloading + " " + std::to_string(percent) + "%", percent, 100);
            });
    };
    auto file = co_await run_blocking(std::move(download));
    if (!file) {
        operation.finish(std::nullopt, false);
        feedback->warning(app.trans("update_download_failed"));
        co_return;
    }
    operation.update(app.trans("update_applying"), 100, 100);
    std::function<std::optional<std::filesystem::path>()> prepare = [updater, path = *file,
                                                                     version = record.version] {
        return updater->prepare_update(path, version);
    };
    auto marker = co_await run_blocking(std::move(prepare));
    // Finished before the marker is judged, so the progress entry closes on success and failure
    // alike.
    operation.finish(std::nullopt, false);
    if (!marker) {
        feedback->warning(app.trans("update_prepare_failed"));
        co_return;
    }
    feedback->confirm(app.trans("update_ready_title"), app.trans("update_ready_message"),
                      [updater, path = *marker](bool yes) {
                          if (yes) {
                              updater->execute_update(path);
                          } else {
                              // A "no" drops the marker just prepared instead of leaving the
                              // update pending.
                              updater->clear_pending_update_marker();
                          }
                      });
}

}  // namespace zv::ui
