/*
 * Builds the environments that child processes start with, and keeps two process-wide scopes, one
 * for the Java in use and one for the Windows error mode. An environment is a copy changed in
 * layers: the overrides first, then the removal of the Java option variables, then PATH and
 * JAVA_HOME for a runtime. An active scope holds a recursive lock for its whole life, so other
 * threads wait to open theirs, while nested scopes on one thread each put back the value they
 * found.
 */
#include "base/java_env.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/platform.h"
#include "base/text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zv {

namespace fs = std::filesystem;

namespace {

bool on_windows() { return current_platform()->os() == OsKind::windows; }

// Used for comparing PATH entries only, so the text written to PATH keeps its case.
std::string path_key(std::string text) { return on_windows() ? ascii_lower(text) : text; }

std::recursive_mutex& java_scope_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;  // never destroyed under threads
    return *m;
}

// Guards only the recorded Java, so readers never wait for a held scope.
std::mutex& java_record_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Read and written only under java_record_mutex().
std::optional<fs::path>& java_record() {
    static auto* record = new std::optional<fs::path>;
    return *record;
}

std::recursive_mutex& error_mode_mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

#if defined(_WIN32)
class WindowsErrorModeApi : public ErrorModeApi {
public:
    unsigned set_process_mode(unsigned mode) override { return ::SetErrorMode(mode); }
    bool has_thread_mode() const override { return true; }
    bool set_thread_mode(unsigned mode, unsigned* previous) override {
        DWORD old = 0;
        bool ok = ::SetThreadErrorMode(mode, &old) != 0;
        if (previous != nullptr) *previous = old;
        return ok;
    }
};
std::shared_ptr<ErrorModeApi> default_error_mode_api() {
    return std::make_shared<WindowsErrorModeApi>();
}
#else
std::shared_ptr<ErrorModeApi> default_error_mode_api() { return nullptr; }
#endif

std::mutex& error_api_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Off Windows the slot starts out null, which makes SuppressWindowsErrorDialogs do nothing.
std::shared_ptr<ErrorModeApi>& error_api_slot() {
    static auto* slot = new std::shared_ptr<ErrorModeApi>(default_error_mode_api());
    return *slot;
}

void apply_java(Environment& env, const fs::path& java_path) {
    std::optional<std::string> old_path;
    if (auto it = env.find("PATH"); it != env.end()) old_path = it->second;
    env["PATH"] = extend_java_path(old_path, java_path);
    // The runtime root lies two levels above the executable: /opt/jre/bin/java gives /opt/jre.
    env["JAVA_HOME"] = java_path.parent_path().parent_path().string();
}

}  // namespace

namespace {

std::mutex& overrides_mutex() {
    static std::mutex mutex;
    return mutex;
}

// An entry that holds nothing removes the variable, while a name without an entry keeps its
// inherited value.
std::map<std::string, std::optional<std::string>>& overrides() {
    static std::map<std::string, std::optional<std::string>> values;
    return values;
}

}  // namespace

void set_child_env_override(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(overrides_mutex());
    overrides()[name] = std::move(value);
}

void clear_child_env_overrides() {
    std::lock_guard lock(overrides_mutex());
    overrides().clear();
}

Environment child_process_env() {
    Environment env = current_platform()->environment();
    std::lock_guard lock(overrides_mutex());
    for (const auto& [name, value] : overrides()) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    return env;
}

void normalize_linux_packaged_runtime_env() {
    auto platform = current_platform();
    if (platform->os() != OsKind::linux || !platform->packaged()) return;
    // Only environments built after this call carry the change, as each one is a copy.
    set_child_env_override("LD_LIBRARY_PATH", platform->getenv(SAVED_LIBRARY_PATH_VARIABLE));
}

Environment java_process_env(const std::optional<Environment>& base) {
    // A given base is taken as it is; the overrides come in only when none is passed.
    Environment env = base ? *base : child_process_env();
    for (auto name : JAVA_OPTION_VARIABLES) env.erase(std::string(name));
    return env;
}

std::string extend_java_path(const std::optional<std::string>& path_value,
                             const fs::path& java_path) {
    const char separator = on_windows() ? ';' : ':';
    fs::path bin = java_path.parent_path();
    const std::array<std::string, 2> entries = {bin.string(), (bin / "server").string()};
    // Joining an empty PATH would leave a separator at the end, and POSIX systems read an empty
    // entry as the working directory.
    if (!path_value || path_value->empty()) return entries[0] + separator + entries[1];

    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive so that a separator at the end still yields a last, empty part;
    // `start` then becomes size + 1 and the loop stops.
    while (start <= path_value->size()) {
        std::size_t end = path_value->find(separator, start);
        if (end == std::string::npos) end = path_value->size();
        parts.push_back(path_key(path_value->substr(start, end - start)));
        start = end + 1;
    }
    std::string front;
    for (const auto& entry : entries) {
        // An entry already present keeps its place: for /opt/jre/bin/java and
        // "/usr/bin:/opt/jre/bin", only "/opt/jre/bin/server:" goes in front.
        if (std::find(parts.begin(), parts.end(), path_key(entry)) != parts.end()) continue;
        front += entry;
        front += separator;
    }
    return front + *path_value;
}

JavaSubprocessOptions java_subprocess_options(const fs::path& java_path) {
    JavaSubprocessOptions options;
    options.cwd = java_path.parent_path();
    options.env = java_process_env();
    apply_java(options.env, java_path);
    return options;
}

LauncherJavaPath::LauncherJavaPath(const fs::path& java_path) {
    if (java_path.empty()) return;
    // The scope lock is taken before the record lock and kept until the object dies, while the
    // record lock is let go when the constructor ends.
    _lock = std::unique_lock(java_scope_mutex());
    std::lock_guard record_lock(java_record_mutex());
    _previous = java_record();
    java_record() = java_path;
    _active = true;
}

LauncherJavaPath::~LauncherJavaPath() {
    if (!_active) return;
    std::lock_guard record_lock(java_record_mutex());
    // `_lock` is released only after this body, so the earlier value is back before a waiting
    // thread can open its scope.
    java_record() = _previous;
}

std::optional<fs::path> LauncherJavaPath::current() {
    std::lock_guard record_lock(java_record_mutex());
    return java_record();
}

Environment launcher_child_env() {
    Environment env = child_process_env();
    // The record belongs to the process, so a thread without a scope of its own also sees the Java
    // of a scope held elsewhere.
    if (auto java = LauncherJavaPath::current()) {
        for (auto name : JAVA_OPTION_VARIABLES) env.erase(std::string(name));
        apply_java(env, *java);
    }
    return env;
}

std::shared_ptr<ErrorModeApi> set_error_mode_api(std::shared_ptr<ErrorModeApi> api) {
    std::lock_guard lock(error_api_mutex());
    auto previous = error_api_slot();
    // Scopes already open keep the API they copied, so a swap does not change what their
    // destructors call.
    error_api_slot() = api ? std::move(api) : default_error_mode_api();
    return previous;
}

SuppressWindowsErrorDialogs::SuppressWindowsErrorDialogs() {
    {
        std::lock_guard lock(error_api_mutex());
        // Copied under the short lock, which is let go before the wait below, so a long-held scope
        // does not block set_error_mode_api().
        _api = error_api_slot();
    }
    if (!_api) return;
    _lock = std::unique_lock(error_mode_mutex());
    _previous_process = _api->set_process_mode(WINDOWS_ERROR_MODE);
    if (_api->has_thread_mode()) {
        // Success is remembered because `_previous_thread` is worth restoring only if the call
        // took effect.
        _thread_set = _api->set_thread_mode(WINDOWS_ERROR_MODE, &_previous_thread);
    }
}

SuppressWindowsErrorDialogs::~SuppressWindowsErrorDialogs() {
    if (!_api) return;
    // Undone in reverse order while `_lock` is still held, so no other scope can record the
    // suppressed mode as the one to restore.
    if (_thread_set) _api->set_thread_mode(_previous_thread, nullptr);
    _api->set_process_mode(_previous_process);
}

}  // namespace zv
