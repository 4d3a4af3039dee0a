/*
 * Builds the callable that turns each file of a download batch into a storage request and checks
 * the whole batch in one call, before returning normally.
 */
#include "launcher/application/foundation/download_preflight.h"

#include "launcher/application/foundation/storage_preflight.h"

namespace zv {

DownloadStorageCheck download_storage_check() {
    return [](const std::vector<DownloadSpaceRequest>& files) {
        std::vector<StorageRequest> requests;
        requests.reserve(files.size());
        for (const DownloadSpaceRequest& file : files)
            requests.emplace_back(file.destination, file.required_bytes, "download");
        ensure_storage_available(requests);
    };
}

}  // namespace zv
