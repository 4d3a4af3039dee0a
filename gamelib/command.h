#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/java_runtime.h"
#include "gamelib/rules.h"

namespace zv::gamelib {

// The game's command line for an installed version: the Java executable first, then the JVM
// arguments, the logging configuration, "jvmArguments", the main class and the game arguments.
// Options (a JSON object; any other key is ignored): "username", "uuid", "token",
// "gameDirectory", "nativesDirectory", "launcherName", "launcherVersion", "executablePath",
// "jvmArguments" (a list of texts), "server" and "port". Argument features all count as false.
std::vector<std::string> get_minecraft_command(const std::string& version_id,
                                               const std::filesystem::path& dir,
                                               const nlohmann::json& options);
std::vector<std::string> get_minecraft_command(const std::string& version_id,
                                               const std::filesystem::path& dir,
                                               const nlohmann::json& options,
                                               const RuleContext& context);

// Which Java a command starts, and why.
struct JavaChoice {
    enum class Source {
        chosen,   // the "executablePath" option
        managed,  // the whole runtime the version names
        system,   // "java" from the system's path: the version names no runtime, or its runtime
                  // is not whole here (not installed, not offered for this platform, cut short)
    };
    std::string executable;  // as the command names it
    Source source = Source::system;
    // What the version asks for ("javaVersion"); nothing when it names no runtime.
    std::optional<VersionRuntimeInfo> runtime;
    // The managed runtime it starts (source managed): the version's, or another one whose Java
    // the build names as its own.
    std::optional<VersionRuntimeInfo> started;
};

// What the caller has found of the Java already (a launch checks the managed runtime before it
// builds the command), so that the command takes it instead of looking again.
struct KnownJava {
    VersionRuntimeInfo runtime;  // the runtime that was checked, with its Java when known
    // Its Java when it is whole; nothing: it is not whole here, so the system's Java starts.
    std::optional<std::filesystem::path> java;
    // The "executablePath" option names this runtime's own Java: the runtime stands for it.
    bool replaces_chosen = false;
};

// The command and the Java it starts.
struct MinecraftCommand {
    std::vector<std::string> arguments;  // the Java executable first
    JavaChoice java;
};

// get_minecraft_command, reading the version chain once, with the Java it chose. `known`, when
// given, answers for its runtime (and for "executablePath" where it replaces it).
MinecraftCommand build_minecraft_command(const std::string& version_id,
                                         const std::filesystem::path& dir,
                                         const nlohmann::json& options, const RuleContext& context,
                                         const KnownJava* known = nullptr);

// The command text for logs, with the access token masked.
std::string command_for_log(const std::vector<std::string>& command, const std::string& token);

}  // namespace zv::gamelib
