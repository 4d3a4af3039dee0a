#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/file_download_error.h"
#include "launcher/core/download/async_downloader.h"

namespace zv {

// A failed task as a FileDownloadError named `file`, with the task's typed failure nested
// inside when it has one.
[[noreturn]] inline void raise_file_failure(std::string file, const DownloadTask& task) {
    const std::string what = task.error.value_or("");
    if (!task.failure) throw FileDownloadError(std::move(file), what);
    try {
        std::rethrow_exception(task.failure);
    } catch (...) {
        std::throw_with_nested(FileDownloadError(std::move(file), what));
    }
}

// Raises `outer` for a batch that failed, with its first failed file nested inside as a
// FileDownloadError named `file_of(index)` (its cause inside that): the player is told which
// file and why, and the outer message, with the downloader's words, is for the log.
template <typename Outer, typename FileOf>
[[noreturn]] void raise_batch_failure(const Outer& outer, const std::vector<DownloadTask>& tasks,
                                      FileOf&& file_of) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].downloaded || !tasks[i].error) continue;
        try {
            raise_file_failure(file_of(i), tasks[i]);
        } catch (const FileDownloadError&) {
            std::throw_with_nested(outer);
        }
    }
    throw outer;
}

}  // namespace zv
