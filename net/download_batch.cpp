/*
 * Downloads many files in parallel and collects one result per file instead of stopping at the
 * first failure. The list form forwards to the indexed form, whose jobs ask file_at for their
 * file, skip a destination that already matches and retry network and verification failures. A
 * closing callback counts the ended files and reports progress, and raise_first_failure turns the
 * collected results back into an exception.
 */
#include "net/download_batch.h"

#include <thread>

#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/text.h"
#include "net/file_check.h"
#include "net/parallel.h"

namespace zv::net {

ExpectedFile expected_file(const FileDownload& file) {
    return {file.destination, file.expected_size, file.digest_algorithm, file.expected_digest};
}

bool matches_expectations(const FileDownload& file, const std::filesystem::path& path) {
    ExpectedFile expected = expected_file(file);
    // Only the path is swapped, so a file stored elsewhere is held to the same size and digest as
    // the destination.
    expected.path = path;
    return file_matches(expected);
}

std::vector<BatchItem> download_batch(const HttpClient& client,
                                      const std::vector<FileDownload>& files,
                                      const BatchOptions& options) {
    return download_batch(
        client, files.size(), [&](std::size_t i) -> const FileDownload& { return files[i]; },
        options);
}

std::vector<BatchItem> download_batch(const HttpClient& client, std::size_t count,
                                      const std::function<FileDownload(std::size_t)>& file_at,
                                      const BatchOptions& options) {
    std::vector<BatchItem> items(count);
    const int attempts = std::max(1, options.attempts);
    auto job = [&](std::size_t index) {
        const FileDownload file = file_at(index);
        // The vector is sized up front and a job writes only to its own element, so the jobs need
        // no lock.
        BatchItem& item = items[index];
        if (options.skip_valid_existing && file_matches(expected_file(file))) {
            item.ok = item.skipped = true;
            // No request was made, so the result is filled from the file on disk and the expected
            // digest.
            item.result.size = file_size_or(file.destination);
            if (file.digest_algorithm) item.result.digest = file.expected_digest;
            return;
        }
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            try {
                item.result = client.download_file(file);
                item.ok = true;
                // Clears what a failed earlier attempt left, so an item that succeeds on its
                // second try carries no error.
                item.error.clear();
                item.failure = nullptr;
                return;
            } catch (const NetworkError& e) {
                item.error = e.what();
                item.failure = std::current_exception();
            } catch (const VerificationError& e) {
                item.error = e.what();
                item.failure = std::current_exception();
            } catch (const std::exception& e) {
                // A local failure (disk, arguments) does not get better by asking again.
                item.error = e.what();
                item.failure = std::current_exception();
                return;
            }
            // There is no pause after the last attempt: 3 attempts with a 250 ms delay wait at
            // most twice, 500 ms in all.
            if (attempt < attempts && options.retry_delay.count() > 0)
                std::this_thread::sleep_for(options.retry_delay);
        }
    };
    std::size_t ended = 0;
    run_parallel(count, options.workers, job, [&](std::size_t index, std::exception_ptr error) {
        ++ended;
        // Set when the job itself threw, for example from file_at, which is called outside the
        // retry loop's try block.
        if (error) {
            items[index].failure = error;
            items[index].error = exception_message(error);
        }
        if (options.progress) options.progress(ended, count, index);
    });
    return items;
}

void raise_first_failure(const std::vector<BatchItem>& items) {
    // Goes by input order, not by time: if items 5 and 2 failed in that order, the error of item 2
    // is thrown.
    for (const BatchItem& item : items)
        if (!item.ok && item.failure) std::rethrow_exception(item.failure);
}

}  // namespace zv::net
