/*
 * Maintains a list of labelled Java executables, stored as a JSON array of objects that map a
 * label to a path. normalize_entries is the common gate: adding, importing, removing and the label
 * check read their input through it, so malformed items and repeated paths drop out there. Adding
 * and importing also resolve a new path against the file system before it enters the list. The
 * functions work on their arguments alone and answer a new list, which the caller has to store.
 */
#include "launcher/application/launch/java_preferences_service.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "base/text.h"
#include "launcher/case_fold.h"

namespace zv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view JAVA_EXECUTABLE_NAMES[] = {"java", "javaw", "java.exe", "javaw.exe",
                                                      "minecraftjava.exe"};
constexpr std::string_view RAW_RUNTIME_LABEL_PREFIX = "java-runtime-";

std::string java_path_key(std::string_view path) { return case_fold(trim_blanks(path)); }

// The resolved executable, or nothing when the text does not name a Java executable.
std::optional<std::string> resolve_java_executable(std::string_view text) {
    std::string trimmed = trim_blanks(text);
    // Strips the quotes around a pasted path: in "a" the first and the last non-quote are both at
    // index 1, so one character is kept. Text made of quotes alone gives npos and ends as empty.
    auto first = trimmed.find_first_not_of('"');
    trimmed = first == std::string::npos
                  ? std::string()
                  : trim_blanks(trimmed.substr(first, trimmed.find_last_not_of('"') - first + 1));
    if (trimmed.empty()) return std::nullopt;
    fs::path path = expand_user(fs::path(trimmed));
    if (path.is_relative()) path = current_platform()->cwd() / path;
    std::error_code ec;
    // canonical follows links and fails for a path that does not exist, so the name check below
    // judges the real file and not the link.
    fs::path resolved = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(resolved, ec) || ec) return std::nullopt;
    std::string name = ascii_lower(resolved.filename().string());
    for (auto valid : JAVA_EXECUTABLE_NAMES) {
        if (name == valid) return resolved.string();
    }
    return std::nullopt;
}

}  // namespace

JavaPreferencesService::JavaList JavaPreferencesService::normalize_entries(
    const nlohmann::ordered_json& value) {
    JavaList result;
    if (!value.is_array()) return result;
    std::set<std::string> keys;
    for (const auto& item : value) {
        if (!item.is_object()) continue;
        for (const auto& [label, path] : item.items()) {
            if (!path.is_string()) continue;
            std::string clean_label = trim_blanks(label);
            std::string clean_path = trim_blanks(path.get<std::string>());
            if (clean_label.empty() || clean_path.empty()) continue;
            // A repeated path moves on to the next pair of the same object, so the first label
            // seen for a path wins.
            if (!keys.insert(java_path_key(clean_path)).second) continue;
            result.push_back({std::move(clean_label), std::move(clean_path)});
            break;
        }
    }
    return result;
}

JavaPreferencesService::JavaList JavaPreferencesService::normalize_entries(
    const JavaList& entries) {
    return normalize_entries(to_json(entries));
}

JavaPreferencesService::JavaList JavaPreferencesService::add_custom_java(
    const nlohmann::ordered_json& entries, std::string_view name,
    std::string_view executable_path) {
    auto resolved = resolve_java_executable(executable_path);
    if (!resolved) throw InvalidJavaExecutable();
    std::string label = trim_blanks(name);
    if (label.empty()) label = label_from_path(*resolved);
    std::string key = java_path_key(*resolved);
    JavaList result;
    // An entry with the same path is left out and the new one goes to the end, so adding a known
    // executable again replaces its label and moves it last.
    for (auto& entry : normalize_entries(entries)) {
        if (java_path_key(entry.path) != key) result.push_back(std::move(entry));
    }
    result.push_back({std::move(label), std::move(*resolved)});
    return result;
}

std::pair<JavaPreferencesService::JavaList, std::size_t>
JavaPreferencesService::import_discovered_java(const nlohmann::ordered_json& entries,
                                               const nlohmann::ordered_json& discovered) {
    JavaList result = normalize_entries(entries);
    std::set<std::string> keys;
    for (const auto& entry : result) keys.insert(java_path_key(entry.path));
    std::size_t added = 0;
    for (const auto& entry : normalize_entries(discovered)) {
        // Resolving comes before the duplicate check, so two discovered links to one executable
        // add a single entry.
        auto resolved = resolve_java_executable(entry.path);
        if (!resolved || !keys.insert(java_path_key(*resolved)).second) continue;
        std::string label = trim_blanks(entry.label);
        if (label.empty()) label = label_from_path(*resolved);
        result.push_back({std::move(label), std::move(*resolved)});
        ++added;
    }
    return {std::move(result), added};
}

bool JavaPreferencesService::has_raw_launcher_runtime_labels(
    const nlohmann::ordered_json& entries) {
    const auto clean = normalize_entries(entries);
    return std::any_of(clean.begin(), clean.end(), [](const JavaEntry& entry) {
        return entry.label.starts_with(RAW_RUNTIME_LABEL_PREFIX);
    });
}

bool JavaPreferencesService::has_raw_launcher_runtime_labels(const JavaList& entries) {
    return has_raw_launcher_runtime_labels(to_json(entries));
}

JavaPreferencesService::JavaList JavaPreferencesService::remove_custom_java(
    const nlohmann::ordered_json& entries, std::string_view executable_path) {
    // The path is not resolved here, so an entry whose file is gone can still be removed; the text
    // must match the stored path apart from case and outer blanks.
    std::string key = java_path_key(executable_path);
    JavaList result;
    for (auto& entry : normalize_entries(entries)) {
        if (java_path_key(entry.path) != key) result.push_back(std::move(entry));
    }
    return result;
}

std::string JavaPreferencesService::label_from_path(std::string_view path) {
    fs::path executable{std::string(path)};
    fs::path folder = executable.parent_path();
    // /opt/jdk-21/bin/java and /opt/jdk-21/java both give jdk-21. For /bin/java the home is the
    // root, whose file name is empty, so the label falls back to java.
    fs::path home =
        ascii_lower(folder.filename().string()) == "bin" ? folder.parent_path() : folder;
    std::string label = home.filename().string();
    return label.empty() ? executable.filename().string() : label;
}

nlohmann::ordered_json JavaPreferencesService::to_json(const JavaList& entries) {
    nlohmann::ordered_json stored = nlohmann::ordered_json::array();
    // The doubled braces build an object with one pair, the shape normalize_entries reads back.
    for (const auto& entry : entries) stored.push_back({{entry.label, entry.path}});
    return stored;
}

}  // namespace zv
