#pragma once

#include "launcher/core/download/async_downloader.h"

namespace zv {

// The storage preflight for a download batch: one request per file (its destination and
// expected size), labelled "download"; raises StoragePreflightError.
DownloadStorageCheck download_storage_check();

}  // namespace zv
