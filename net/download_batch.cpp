#include "net/download_batch.h"

#include <thread>

#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/text.h"
#include "net/parallel.h"

namespace zv::net {

bool matches_expectations(const FileDownload& file, const std::filesystem::path& path) {
    // One stat: a size of -1 means missing or not a regular file.
    const std::int64_t size = file_size_or(path);
    if (size < 0) return false;
    if (file.expected_size && size != *file.expected_size) return false;
    if (file.digest_algorithm && !file.expected_digest.empty()) {
        const std::string expected = ascii_lower(trim_blanks(file.expected_digest));
        try {
            if (file_digest_hex(*file.digest_algorithm, path) != expected) return false;
        } catch (const Error&) {
            return false;
        }
    }
    return true;
}

std::vector<BatchItem> download_batch(const HttpClient& client,
                                      const std::vector<FileDownload>& files,
                                      const BatchOptions& options) {
    std::vector<BatchItem> items(files.size());
    const int attempts = std::max(1, options.attempts);
    auto job = [&](std::size_t index) {
        const FileDownload& file = files[index];
        BatchItem& item = items[index];
        if (options.skip_valid_existing && matches_expectations(file, file.destination)) {
            item.ok = item.skipped = true;
            item.result.size = file_size_or(file.destination);
            if (file.digest_algorithm) item.result.digest = file.expected_digest;
            return;
        }
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            try {
                item.result = client.download_file(file);
                item.ok = true;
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
            if (attempt < attempts && options.retry_delay.count() > 0)
                std::this_thread::sleep_for(options.retry_delay);
        }
    };
    std::size_t ended = 0;
    run_parallel(files.size(), options.workers, job,
                 [&](std::size_t index, std::exception_ptr error) {
                     ++ended;
                     if (error) {
                         items[index].failure = error;
                         items[index].error = exception_message(error);
                     }
                     if (options.progress) options.progress(ended, files.size(), index);
                 });
    return items;
}

void raise_first_failure(const std::vector<BatchItem>& items) {
    for (const BatchItem& item : items)
        if (!item.ok && item.failure) std::rethrow_exception(item.failure);
}

}  // namespace zv::net
