#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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

// The command text for logs, with the access token masked.
std::string command_for_log(const std::vector<std::string>& command, const std::string& token);

}  // namespace zv::gamelib
