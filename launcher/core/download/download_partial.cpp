/*
 * Ties the launcher's tasks and log to the net library's partial-file handling, supplying the
 * identity and the log sink that a partial file is opened with.
 */
#include "launcher/core/download/download_partial.h"

#include <nlohmann/json.hpp>

#include "launcher/platform/logger.h"

namespace zv::detail {

namespace {

// An absent value becomes JSON null, so the key stays in the identity.
nlohmann::json optional_value(const auto& value) {
    if (!value) return nullptr;
    return nlohmann::json(*value);
}

}  // namespace

std::string partial_identity(const DownloadTask& task) {
    // Changing the address, size, digest or form fields changes the identity; task_id and
    // destination play no part in it.
    nlohmann::json identity = {
        {"url", task.url},
        {"expected_size", optional_value(task.expected_size)},
        {"expected_hash", optional_value(task.expected_hash)},
        {"expected_hash_algorithm", optional_value(task.expected_hash_algorithm)},
        {"method", task.post_data ? "POST" : "GET"},
        {"post_data", optional_value(task.post_data)},
    };
    return net::partial_identity(identity);
}

net::DownloadNotes download_notes() {
    return [](net::DownloadNote level, const std::string& text) {
        // Levels other than warning go to the debug log.
        if (level == net::DownloadNote::warning)
            Logger::warning(text);
        else
            Logger::debug(text);
    };
}

PartialState::PartialState(const DownloadTask& task)
    : net::PartialState(task.destination, partial_identity(task), download_notes()) {}

}  // namespace zv::detail
