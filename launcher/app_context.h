#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "launcher/models/logger.h"
#include "launcher/models/translator.h"
#include "launcher/platform/launcher_paths.h"

namespace zv {

class Config;
class JavaVersionsCache;

// The core's view of the application object: the service container's fields and the
// functions the core calls. The window's App implements it; tests build their own.
class AppContext {
public:
    virtual ~AppContext() = default;

    LauncherPaths paths;
    std::shared_ptr<Config> config;
    Logger log;  // calls reach the process-wide log
    // The cached Java list ("java_versions") and its rescan ("_refresh_java_versions").
    std::shared_ptr<JavaVersionsCache> java_versions;

    // Text for a translation key in the language the "lang" setting names (read on every call,
    // default "en_US"). Called from worker threads as well as from the UI loop.
    virtual std::string trans(std::string_view key, const Placeholders& placeholders = {}) const;
    // The language code in force.
    std::string language() const;
};

}  // namespace zv
