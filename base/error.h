#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv {

// Base of every error the program raises itself; callers branch on the type, never the text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller passed a value the operation cannot take.
class InvalidArgument : public Error {
public:
    using Error::Error;
};

// A named thing (a table, a record, a resource) does not exist.
class NotFoundError : public Error {
public:
    using Error::Error;
};

// An operating-system failure with its errno and the path it concerned.
class OsError : public Error {
public:
    OsError(int code, std::filesystem::path path, const std::string& what);

    int code() const noexcept { return _code; }
    const std::filesystem::path& path() const noexcept { return _path; }

    // Throws the subclass that fits the errno.
    [[noreturn]] static void raise(int code, const std::filesystem::path& path,
                                   const std::string& operation);
    // Throws for the errno left by the last failed system call.
    [[noreturn]] static void raise_errno(const std::filesystem::path& path,
                                         const std::string& operation);
    [[noreturn]] static void raise(const std::error_code& error, const std::filesystem::path& path,
                                   const std::string& operation);

private:
    int _code;
    std::filesystem::path _path;
};

class FileNotFoundError : public OsError {
public:
    using OsError::OsError;
};

class PermissionError : public OsError {
public:
    using OsError::OsError;
};

// Text (a path, mostly) whose bytes are no UTF-8: JSON cannot hold it as the same bytes, so a
// store refuses it rather than write another text (U+FFFD for each such byte) in its place.
// `text()` is the value as it came; the message names it with those bytes escaped.
class NotUtf8Error : public InvalidArgument {
public:
    explicit NotUtf8Error(std::string text);
    const std::string& text() const noexcept { return _text; }

private:
    std::string _text;
};

// An object was used in a state that does not allow the call (an unbound record, a missing key).
class StateError : public Error {
public:
    using Error::Error;
};

// An outside program ran and failed.
class ExternalProgramError : public Error {
public:
    ExternalProgramError(std::vector<std::string> command, int exit_status, std::string output,
                         const std::string& what);

    const std::vector<std::string>& command() const noexcept { return _command; }
    int exit_status() const noexcept { return _exit_status; }
    const std::string& output() const noexcept { return _output; }

private:
    std::vector<std::string> _command;
    int _exit_status;
    std::string _output;
};

}  // namespace zv
