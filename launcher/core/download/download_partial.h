#pragma once

#include <string>

#include "launcher/core/download/async_downloader.h"
#include "net/download_partial.h"

namespace zv::detail {

// Lower-case hex SHA-256 of the task's compact, sorted, ASCII-escaped JSON identity.
std::string partial_identity(const DownloadTask& task);

// The engine's lines, in the launcher's log.
net::DownloadNotes download_notes();

// The partial file and its ".part.json" metadata beside one task's destination.
class PartialState : public net::PartialState {
public:
    explicit PartialState(const DownloadTask& task);
};

}  // namespace zv::detail
