#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "launcher/platform/system_service.h"
#include "launcher/settings_keys.h"

namespace zv {

// A Java path that does not name an existing Java executable; the text is the code.
class InvalidJavaExecutable : public InvalidArgument {
public:
    InvalidJavaExecutable() : InvalidArgument("invalid_java_executable") {}
};

// The rules for the two Java lists kept in the settings: the user's own list and the
// launcher's cached scan. Stateless: every function takes a list as stored and answers a new
// one for the caller to store; none touches the settings. Callable from any thread.
class JavaPreferencesService {
public:
    using JavaList = std::vector<JavaEntry>;

    static constexpr std::string_view CUSTOM_CONFIG_KEY = settings::CUSTOM_JAVA_VERSIONS;
    static constexpr std::string_view LAUNCHER_CACHE_KEY = settings::LAUNCHER_JAVA_VERSIONS;
    static constexpr std::string_view LAUNCHER_CACHE_TS_KEY =
        settings::LAUNCHER_JAVA_VERSIONS_LAST_SCAN;

    // A clean list: maps only, their first usable item, trimmed, one entry per path key.
    static JavaList normalize_entries(const nlohmann::ordered_json& value);
    static JavaList normalize_entries(const JavaList& entries);
    // The list without the path's entry, then the path (resolved) under `name` or a label made
    // from the path. InvalidJavaExecutable when the path is not a Java executable.
    static JavaList add_custom_java(const nlohmann::ordered_json& entries, std::string_view name,
                                    std::string_view executable_path);
    // Appends the valid discovered entries whose resolved path is not listed yet; answers the
    // list and the number added.
    static std::pair<JavaList, std::size_t> import_discovered_java(
        const nlohmann::ordered_json& entries, const nlohmann::ordered_json& discovered);
    // True when a label is a bare runtime folder name ("java-runtime-…") of an older scan.
    static bool has_raw_launcher_runtime_labels(const nlohmann::ordered_json& entries);
    static bool has_raw_launcher_runtime_labels(const JavaList& entries);
    // The list without the entries of that path (compared by path key, not resolved).
    static JavaList remove_custom_java(const nlohmann::ordered_json& entries,
                                       std::string_view executable_path);
    // The Java home folder's name ("jdk-21" for jdk-21/bin/java).
    static std::string label_from_path(std::string_view path);

    // The stored shape of a list: one-member maps, label to path.
    static nlohmann::ordered_json to_json(const JavaList& entries);
};

}  // namespace zv
