/*
 * Builds the program's exceptions, chiefly those for operating-system failures. Each
 * OsError::raise form ends in the one taking an errno, which composes the message and picks the
 * exception type.
 */
#include "base/error.h"

#include "base/text.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zv {

namespace {

// For example "open: [Errno 2] No such file or directory: 'a.txt'"; an empty path or operation
// drops its part.
std::string os_message(int code, const std::filesystem::path& path, const std::string& operation) {
    std::string text = fmt::format("[Errno {}] {}", code, std::strerror(code));
    if (!path.empty()) text += fmt::format(": '{}'", path.string());
    if (!operation.empty()) text = operation + ": " + text;
    return text;
}

}  // namespace

OsError::OsError(int code, std::filesystem::path path, const std::string& what)
    : Error(what), _code(code), _path(std::move(path)) {}

void OsError::raise(int code, const std::filesystem::path& path, const std::string& operation) {
    std::string what = os_message(code, path, operation);
    if (code == ENOENT) throw FileNotFoundError(code, path, what);
    if (code == EACCES || code == EPERM) throw PermissionError(code, path, what);
    throw OsError(code, path, what);
}

// Call it straight after the failed call, before anything else can change errno.
void OsError::raise_errno(const std::filesystem::path& path, const std::string& operation) {
    raise(errno, path, operation);
}

void OsError::raise(const std::error_code& error, const std::filesystem::path& path,
                    const std::string& operation) {
    // Values of other categories are not errno numbers: a 2 from one of them would pass for
    // ENOENT, so they are reported as EIO.
    int code =
        error.category() == std::generic_category() || error.category() == std::system_category()
            ? error.value()
            : EIO;
    raise(code, path, operation);
}

// The base class is initialised before _text, so the message is built before text is moved from.
NotUtf8Error::NotUtf8Error(std::string text)
    : InvalidArgument("'" + escape_malformed_utf8(text) +
                      "' holds bytes that are not UTF-8 and cannot be stored as they are"),
      _text(std::move(text)) {}

ExternalProgramError::ExternalProgramError(std::vector<std::string> command, int exit_status,
                                           std::string output, const std::string& what)
    : Error(what),
      _command(std::move(command)),
      _exit_status(exit_status),
      _output(std::move(output)) {}

}  // namespace zv
