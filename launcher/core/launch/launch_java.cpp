/*
 * Records which Java a game is started on and words it for the log and for a failed start.
 * launch_java fills a LaunchJava from the choice and the command; older_system_java and
 * java_start_failure only read that record afterwards. The number of the system's Java is set only
 * where it stands in for a runtime the version names, and zero means it is not known.
 */
#include "launcher/core/launch/launch_java.h"

#include <cstring>

#include <fmt/format.h>

#include "base/error.h"
#include "gamelib/java_runtime.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/system_service.h"

namespace zv {

namespace {

// Drops logging errors, so a failed log line does not end the work in launch_java early. The text
// is formatted before the call, so an error there reaches launch_java's own handler.
void log_java_line(LogLevel level, const std::string& line) noexcept {
    try {
        Logger::log(line, level);
    } catch (...) {
    }
}

// Empty when the version names no runtime or the runtime has no positive number.
std::string java_asked_for(const gamelib::JavaChoice& choice) {
    if (!choice.runtime || choice.runtime->java_major_version <= 0) return {};
    return gamelib::runtime_display_name(*choice.runtime);
}

// Wraps the bare number in a runtime without a name, so it is worded by the same function as a
// real runtime.
std::string java_named(int number) {
    return gamelib::runtime_display_name(gamelib::VersionRuntimeInfo{{}, number});
}

}  // namespace

LaunchJava launch_java(const gamelib::JavaChoice& choice, const std::string& version_id,
                       const std::string& command_java, const Environment& env) noexcept {
    // Filled step by step: an error midway still returns the fields set so far.
    LaunchJava java;
    try {
        java.executable = command_java;
        java.choice = choice;
        if (auto found = find_program(command_java, env)) java.resolved = found->string();
        // Text for the log only. `resolved` stays empty when nothing was found, and later code
        // relies on that.
        std::string where = java.resolved;
        if (where.empty()) {
            std::error_code ec;
            // A name without a slash was looked up on the path; "java" becomes "java (not found on
            // the path)". With a slash, a file that exists but was not accepted is called not
            // executable. The error code keeps the check from throwing.
            if (command_java.find('/') == std::string::npos)
                where = command_java + " (not found on the path)";
            else if (std::filesystem::exists(command_java, ec))
                where = command_java + " (not executable)";
            else
                where = command_java + " (not found)";
        }
        using Source = gamelib::JavaChoice::Source;
        const auto& runtime = java.choice.runtime;
        switch (java.choice.source) {
            case Source::chosen:
                log_java_line(LogLevel::info,
                              fmt::format("Launch Java: {} (chosen for the build)", where));
                break;
            case Source::managed: {
                // The runtime started, which may be another one than the version asks for.
                const auto& started = java.choice.started ? java.choice.started : runtime;
                log_java_line(
                    LogLevel::info,
                    fmt::format("Launch Java: {} (managed runtime {}, {})", where,
                                started ? started->name : std::string("?"),
                                started ? gamelib::runtime_display_name(*started) : "Java"));
                break;
            }
            case Source::system:
                if (runtime) {
                    // Only a file that was found can be asked for its version. Otherwise the
                    // number stays 0 and the log line leaves out what the Java is.
                    if (!java.resolved.empty())
                        java.system_java_number =
                            gamelib::java_number_of(java_release_version(java.resolved));
                    log_java_line(
                        LogLevel::warning,
                        fmt::format("Launch Java: {}, the system's Java: {} needs {} "
                                    "(runtime {}), which is not installed for {}{}",
                                    where, version_id, gamelib::runtime_display_name(*runtime),
                                    runtime->name, gamelib::runtime_platform_key(),
                                    java.system_java_number > 0
                                        ? "; it is " + java_named(java.system_java_number)
                                        : std::string()));
                } else {
                    log_java_line(LogLevel::info,
                                  fmt::format("Launch Java: {}, the system's Java ({} names no "
                                              "Java runtime)",
                                              where, version_id));
                }
                break;
        }
    } catch (...) {
    }
    return java;
}

std::string older_system_java(const LaunchJava& java) {
    const auto& runtime = java.choice.runtime;
    // Strictly older only: for a runtime asking for 21, a system Java 17 is named, while 21, 25 or
    // an unknown 0 give an empty text.
    if (java.choice.source != gamelib::JavaChoice::Source::system || !runtime ||
        java.system_java_number <= 0 || java.system_java_number >= runtime->java_major_version)
        return {};
    return java_named(java.system_java_number);
}

LaunchStart java_start_failure(const LaunchJava& java, const std::exception& error) {
    LaunchStartFailure failure;
    // The choice's own path steps in when the record has no executable.
    failure.java = java.executable.empty() ? java.choice.executable : java.executable;
    // An OsError carries a system error number, which gives both code and text. For other errors
    // the code keeps its default and the text is the exception's message.
    if (const auto* os = dynamic_cast<const OsError*>(&error)) {
        failure.error_code = os->code();
        failure.system_text = std::strerror(os->code());
    } else {
        failure.system_text = error.what();
    }
    failure.java_version = java_asked_for(java.choice);
    failure.system_java = java.choice.source == gamelib::JavaChoice::Source::system &&
                          java.choice.runtime.has_value();
    return LaunchStart(std::move(failure));
}

}  // namespace zv
