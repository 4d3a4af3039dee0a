#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace zv {

// A file of a download list or of a Java runtime that could not be fetched after its retries.
// The player is told which file and, from the typed cause nested inside when there is one, why
// (not found, the service's status, no connection, a disk error, bytes of another size or digest
// than listed); the downloader's own words stay in the message for the log.
class FileDownloadError : public Error {
public:
    FileDownloadError(std::string file, const std::string& what)
        : Error(what), _file(std::move(file)) {}

    // The file as the list names it (a pack's "mods/a.jar").
    const std::string& file() const noexcept { return _file; }

private:
    std::string _file;
};

}  // namespace zv
