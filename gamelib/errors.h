#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/http_error.h"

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

// A loader's installer that its maven lists but does not hold: neither the archive nor any
// digest of it is at its address.
class InstallerNotFound : public GamelibError {
public:
    InstallerNotFound(std::string loader_name, std::string loader_version, std::string url);
    const std::string& loader_name() const noexcept { return _loader_name; }
    const std::string& loader_version() const noexcept { return _loader_version; }
    const std::string& url() const noexcept { return _url; }

private:
    std::string _loader_name;
    std::string _loader_version;
    std::string _url;
};

// No usable digest beside a file: per algorithm, whether its sidecar was missing or held no
// digest.
class DigestNotPublished : public net::VerificationError {
public:
    struct Note {
        std::string algorithm;
        bool published = false;  // the sidecar is there but holds no digest
    };
    DigestNotPublished(std::string url, std::vector<Note> notes);
    const std::string& url() const noexcept { return _url; }
    const std::vector<Note>& notes() const noexcept { return _notes; }
    bool none_published() const noexcept;

private:
    std::string _url;
    std::vector<Note> _notes;
};

// A processor of an install profile that failed: a non-zero exit status, or an output whose
// SHA-1 is not the one the profile names. The processor's output travels in output(), not in
// the message.
class ProcessorError : public zv::ExternalProgramError {
public:
    struct WrongOutput {
        std::string path;
        std::string actual;
        std::string expected;
    };
    ProcessorError(std::vector<std::string> command, int exit_status, std::string output,
                   std::string loader_name, std::string processor,
                   std::optional<WrongOutput> wrong_output = std::nullopt);
    const std::string& loader_name() const noexcept { return _loader_name; }
    const std::string& processor() const noexcept { return _processor; }
    const std::optional<WrongOutput>& wrong_output() const noexcept { return _wrong_output; }

private:
    std::string _loader_name;
    std::string _processor;
    std::optional<WrongOutput> _wrong_output;
};

// The runtime index or a runtime's manifest could not be fetched (the cause is nested): nothing
// of the runtime was changed by the install that raised it.
class RuntimeServiceUnavailable : public GamelibError {
public:
    using GamelibError::GamelibError;
};

// The runtime index at `url` answered, but with something that is not a runtime index (a
// captive portal's page): the service is as good as not reached.
class RuntimeIndexUnreadable : public RuntimeServiceUnavailable {
public:
    RuntimeIndexUnreadable(std::string url, const std::string& what)
        : RuntimeServiceUnavailable(what), _url(std::move(url)) {}
    const std::string& url() const noexcept { return _url; }

private:
    std::string _url;
};

}  // namespace zv::gamelib
