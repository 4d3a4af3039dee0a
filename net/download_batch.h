#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "net/file_check.h"
#include "net/http_client.h"

namespace zv::net {

struct BatchOptions {
    std::size_t workers = 16;
    // Attempts per file for network and verification failures; at least 1.
    int attempts = 3;
    std::chrono::milliseconds retry_delay{250};
    // A destination that exists and matches every expectation its file gives is not fetched
    // (checked on the worker threads).
    bool skip_valid_existing = true;
    // After each file ended, on the calling thread: (files ended, total, that file's index).
    std::function<void(std::size_t, std::size_t, std::size_t)> progress;
};

struct BatchItem {
    bool ok = false;
    bool skipped = false;
    DownloadResult result;
    std::string error;           // the last failure's message
    std::exception_ptr failure;  // the last failure itself
};

// Fetches every file in parallel through download_file; answers one item per file, in input
// order. Never raises for a failed file.
std::vector<BatchItem> download_batch(const HttpClient& client,
                                      const std::vector<FileDownload>& files,
                                      const BatchOptions& options = {});

// The same for files made on the worker threads as they are reached, so that a batch of many
// small files never holds all their requests at once.
std::vector<BatchItem> download_batch(const HttpClient& client, std::size_t count,
                                      const std::function<FileDownload(std::size_t)>& file_at,
                                      const BatchOptions& options = {});

// Rethrows the first failure of a batch, when there is one.
void raise_first_failure(const std::vector<BatchItem>& items);

// What `file` expects of its destination, for the checks of net/file_check.h.
ExpectedFile expected_file(const FileDownload& file);

// True when `path` exists as a regular file and matches the size and digest `file` expects.
bool matches_expectations(const FileDownload& file, const std::filesystem::path& path);

}  // namespace zv::net
