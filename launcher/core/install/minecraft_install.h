#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gamelib/callbacks.h"
#include "gamelib/session.h"

namespace zv {

inline constexpr int DEFAULT_MINECRAFT_INSTALL_ATTEMPTS = 4;
inline constexpr double DEFAULT_MINECRAFT_INSTALL_RETRY_DELAY = 0.75;
// Windows status codes of a Java executable that could not start (a DLL missing or broken).
inline constexpr std::uint32_t JAVA_RUNTIME_FAILURE_CODES[] = {0xC0000135u, 0xC0000139u,
                                                               0xC0000142u, 0xC000007Bu};

// The game-version installer the retries run: the library's, or a test's.
using VersionInstaller = std::function<void(
    const std::string& version, const std::filesystem::path& dir, const gamelib::CallbackSet&)>;
// Pauses the calling thread; null means no pause.
using RetrySleep = std::function<void(double seconds)>;

// The library's game-version install over a session.
VersionInstaller library_version_installer(gamelib::GameSession session);
// The real pause of the calling thread.
void sleep_seconds(double seconds);

// Installs or completes `version` in `dir` (created first), trying again after a transient
// failure with a warning and a pause; the last attempt's error, or a lasting one at once,
// passes unchanged. An attempt count below 1 counts as 1.
void install_minecraft_version_with_retries(
    const std::string& version, const std::filesystem::path& dir,
    const gamelib::CallbackSet& callbacks, const VersionInstaller& installer,
    int attempts = DEFAULT_MINECRAFT_INSTALL_ATTEMPTS,
    double retry_delay = DEFAULT_MINECRAFT_INSTALL_RETRY_DELAY,
    const RetrySleep& sleep = sleep_seconds);

// Whether a failed install is worth another attempt, by the error's type first, then by
// the phrases of outside text in its description.
bool is_retryable_install_error(std::exception_ptr error);
// Whether a failure shows that a Java executable could not start.
bool is_java_runtime_process_failure(std::exception_ptr error);
// The description ("Type: message") with the command and the decoded output it carries.
std::string format_install_error(std::exception_ptr error);
// The same with the description in the player's words where `describe` has them.
using InstallErrorWords = std::function<std::optional<std::string>(std::exception_ptr)>;
std::string format_install_error(std::exception_ptr error, const InstallErrorWords& describe);
// Captured output as text: invalid UTF-8 replaced by U+FFFD, trimmed, and beyond `max_chars`
// characters "..." followed by the last `max_chars`.
std::string decode_error_output(std::string_view bytes, std::size_t max_chars = 1200);

}  // namespace zv
