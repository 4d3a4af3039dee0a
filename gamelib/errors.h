#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace zv::gamelib {

// Base of the game-launch library's own failures.
class GamelibError : public zv::Error {
public:
    using zv::Error::Error;
};

// A game version that neither the version list nor the game directory knows.
class VersionNotFound : public GamelibError {
public:
    explicit VersionNotFound(const std::string& version_id);
    const std::string& version_id() const noexcept { return _version_id; }

private:
    std::string _version_id;
};

// A path taken from downloaded data that would leave its root (absolute, "..", a drive).
class UnsafePathError : public GamelibError {
public:
    using GamelibError::GamelibError;
};

// A download that failed after its retries (status, connection, time-out).
class DownloadError : public GamelibError {
public:
    using GamelibError::GamelibError;
};

// A version file, manifest or index that is not in the expected shape.
class FormatError : public GamelibError {
public:
    using GamelibError::GamelibError;
};

// A Java runtime that the runtime index does not offer for this platform.
class RuntimeNotFound : public GamelibError {
public:
    using GamelibError::GamelibError;
};

// The runtime index or a runtime's manifest could not be fetched (the cause is nested): nothing
// of the runtime was changed by the install that raised it.
class RuntimeServiceUnavailable : public GamelibError {
public:
    using GamelibError::GamelibError;
};

}  // namespace zv::gamelib
