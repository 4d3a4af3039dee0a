#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/process.h"
#include "launcher/core/updater/update_host.h"
#include "launcher/product.h"

namespace zv {

inline constexpr int PENDING_UPDATE_SCHEMA = 2;
inline constexpr std::string_view PENDING_UPDATE_STAGING_DIR = "pending-update";
inline constexpr std::string_view PENDING_UPDATE_MARKER = "zaruvavivediz_pending_update.json";
inline constexpr std::string_view LEGACY_PENDING_UPDATE_MARKER = "ovl_pending_update.json";
// Kept beside the marker (whose fields are fixed): the staged version and how often the marker
// was handed over, so a marker the script could not delete neither makes every start exit
// nor brings back an older payload.
inline constexpr std::string_view PENDING_UPDATE_HANDOVER_RECORD =
    "zaruvavivediz_pending_update.handover.json";
inline constexpr int MAX_UPDATE_HANDOVERS = 2;

// A marker (or a staged file) that fails validation; the message is the reason.
class PendingUpdateError : public Error {
public:
    using Error::Error;
};

// A validated marker.
struct PendingUpdate {
    std::string platform;
    std::filesystem::path updater_script;
    std::filesystem::path source;
    std::filesystem::path target;

    // The update script's command line: script, payload, target, launcher process id, marker.
    std::vector<std::string> argv(const std::filesystem::path& marker, long pid) const;
};

// Fixed names in the staging folder, and the packaged script, for a platform.
std::string staged_update_script_name(std::string_view platform);
std::string staged_update_payload_name(std::string_view platform);
std::string packaged_update_script_name(std::string_view platform);

// Creates the folder (owner only) and checks it is a private directory of this user; raises.
void prepare_private_directory(const std::filesystem::path& dir);

std::filesystem::path pending_update_marker_path(const std::filesystem::path& staging_dir);
// The marker and the legacy marker, in this order.
std::array<std::filesystem::path, 2> pending_update_marker_paths(
    const std::filesystem::path& staging_dir);

// Stages the payload and the script and writes the marker; raises at the first problem.
// `staged_version` goes into the hand-over record beside the marker.
std::filesystem::path write_pending_update_marker(const UpdateHost& host, std::string_view platform,
                                                  const std::filesystem::path& update_script,
                                                  const std::filesystem::path& source,
                                                  const std::filesystem::path& target,
                                                  std::string_view staged_version = {});

// Deletes the marker, the legacy marker and the hand-over record; staged files stay.
void clear_pending_update_marker(const std::filesystem::path& staging_dir);

// The installation an update may replace; absent when there is none.
std::optional<std::filesystem::path> expected_update_target(const UpdateHost& host,
                                                            std::string_view platform);

// Validates a marker read from `marker_path`; raises PendingUpdateError (or an OsError of a
// check) naming the first problem.
PendingUpdate parse_pending_update(const nlohmann::json& marker,
                                   const std::filesystem::path& marker_path,
                                   std::string_view platform, const UpdateHost& host);

// Starts a program detached: its own session, /dev/null on 0 to 2, no other descriptor, the
// given environment; not waited for. Raises OsError when it cannot be started.
void start_detached(const std::vector<std::string>& argv, const Environment& env);

using UpdateScriptStarter = std::function<void(const std::vector<std::string>& argv)>;
// The real starter: detached, with the environment children get.
void start_update_script(const std::vector<std::string>& argv);

// At start-up and at the hand-over: true when a valid marker's script was started (the caller
// ends the process), false otherwise. Never raises for storage or marker problems.
bool resume_pending_update_if_needed(const UpdateHost& host,
                                     const UpdateScriptStarter& start = start_update_script,
                                     std::optional<std::string> platform = std::nullopt,
                                     std::string_view running_version = LAUNCHER_VERSION);

}  // namespace zv
