#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "launcher/core/download/async_downloader.h"
#include "launcher/models/file_download_error.h"

namespace zv {

// Raises `outer` for a batch that failed, with its first failed file nested inside as a
// FileDownloadError named `file_of(index)`: the player is told which file, and the outer
// message, with the downloader's words, is for the log.
template <typename Outer, typename FileOf>
[[noreturn]] void raise_batch_failure(const Outer& outer, const std::vector<DownloadTask>& tasks,
                                      FileOf&& file_of) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].downloaded || !tasks[i].error) continue;
        try {
            throw FileDownloadError(file_of(i), *tasks[i].error);
        } catch (const FileDownloadError&) {
            std::throw_with_nested(outer);
        }
    }
    throw outer;
}

}  // namespace zv
