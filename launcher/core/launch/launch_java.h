#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "base/process.h"
#include "gamelib/command.h"
#include "launcher/application/launch/launch_workflow.h"

namespace zv {

// The Java a game's command starts, why that one, and where the system finds it.
struct LaunchJava {
    gamelib::JavaChoice choice;
    std::string executable;  // the command's first argument
    // The file the system starts for it (a name looked up on the PATH); empty when none.
    std::string resolved;
    // Where the system's Java stands in for the runtime the version asks for: the Java number
    // it states (17); 0 when it states none.
    int system_java_number = 0;
};

// The Java the system's Java states it is ("Java 17") where it stands in for a runtime that
// asks for a newer one; empty otherwise.
std::string older_system_java(const LaunchJava& java);

// The Java the command of `version_id` chose (`choice`; `command_java`, its first argument),
// where the system finds it, logged with why that one: the build's own, the managed runtime, or
// the system's, naming the runtime and platform it stands in for. Never raises.
LaunchJava launch_java(const gamelib::JavaChoice& choice, const std::string& version_id,
                       const std::string& command_java, const Environment& env) noexcept;

// The answer of a start that failed with `error`: the Java tried, the system's reason and
// what the game version asks for.
LaunchStart java_start_failure(const LaunchJava& java, const std::exception& error);

}  // namespace zv
