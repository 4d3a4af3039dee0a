#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"

namespace zv {

// Variables through which a user or the system would slip options into every JVM.
inline constexpr std::array<std::string_view, 2> JAVA_OPTION_VARIABLES = {"JAVA_TOOL_OPTIONS",
                                                                          "_JAVA_OPTIONS"};
// SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX.
inline constexpr unsigned WINDOWS_ERROR_MODE = 0x8003;

// Variables every child gets in place of the launcher's own values (nothing: left out), such as
// the library path a packaged build's start-up wrapper changed. The launcher's own environment
// is never changed. Process-wide, thread-safe; a later call for a name replaces the earlier.
void set_child_env_override(const std::string& name, std::optional<std::string> value);
void clear_child_env_overrides();
// The process environment as children inherit it: with the overrides applied.
Environment child_process_env();

// The packaged Linux build's start-up wrapper keeps the user's library path here before it
// changes "LD_LIBRARY_PATH" for the launcher itself.
inline constexpr std::string_view SAVED_LIBRARY_PATH_VARIABLE =
    "ZARUVAVIVEDIZ_SAVED_LD_LIBRARY_PATH";
// Only on Linux in a packaged build: children get the saved library path back, or none when the
// wrapper saved none. A development run changes nothing.
void normalize_linux_packaged_runtime_env();

// A copy of `base` (or of the process environment as children inherit it) without the Java
// option variables.
Environment java_process_env(const std::optional<Environment>& base = std::nullopt);

// `path_value` with the executable's "bin" folder and its "server" folder put in front where
// missing (case-insensitively on Windows); the platform's list separator.
std::string extend_java_path(const std::optional<std::string>& path_value,
                             const std::filesystem::path& java_path);

struct JavaSubprocessOptions {
    std::filesystem::path cwd;  // the executable's folder
    Environment env;
};
// How to run that Java executable directly: PATH extended, JAVA_HOME at the runtime root.
JavaSubprocessOptions java_subprocess_options(const std::filesystem::path& java_path);

// While held, children started through launcher_child_env() (the installers that would
// otherwise inherit the launcher's environment) see this Java runtime on PATH and as JAVA_HOME,
// without the Java option variables. The launcher's own environment is never changed: the
// scope is recorded for the process starter instead. Process-wide, waited for, re-entrant on
// one thread; an empty path changes nothing and takes no lock.
class LauncherJavaPath {
public:
    explicit LauncherJavaPath(const std::filesystem::path& java_path);
    ~LauncherJavaPath();
    LauncherJavaPath(const LauncherJavaPath&) = delete;
    LauncherJavaPath& operator=(const LauncherJavaPath&) = delete;

    // The Java of the innermost held scope, or nothing.
    static std::optional<std::filesystem::path> current();

private:
    std::unique_lock<std::recursive_mutex> _lock;
    std::optional<std::filesystem::path> _previous;
    bool _active = false;
};

// Runs `body` inside a LauncherJavaPath scope and answers its result.
template <typename Fn>
decltype(auto) launcher_java_path(const std::filesystem::path& java_path, Fn&& body) {
    LauncherJavaPath scope(java_path);
    return std::forward<Fn>(body)();
}

// The environment a child would inherit from the launcher: child_process_env(), with the
// held Java scope applied (PATH, JAVA_HOME, option variables removed) while one is held.
Environment launcher_child_env();

// The operating system's error-mode calls; present only on Windows (tests may stand one in).
class ErrorModeApi {
public:
    virtual ~ErrorModeApi() = default;
    // Sets the process error mode and answers the previous one.
    virtual unsigned set_process_mode(unsigned mode) = 0;
    virtual bool has_thread_mode() const = 0;
    // Sets the calling thread's mode; false when that failed.
    virtual bool set_thread_mode(unsigned mode, unsigned* previous) = 0;
};
// The API in force (nothing off Windows); a null argument restores the default. Answers the
// previous one.
std::shared_ptr<ErrorModeApi> set_error_mode_api(std::shared_ptr<ErrorModeApi> api);

// While held, Windows shows no system error boxes for this process and the calling thread, so
// a Java runtime that fails to load comes back as a process error. Elsewhere it does nothing.
// Process-wide, waited for, re-entrant on one thread.
class SuppressWindowsErrorDialogs {
public:
    SuppressWindowsErrorDialogs();
    ~SuppressWindowsErrorDialogs();
    SuppressWindowsErrorDialogs(const SuppressWindowsErrorDialogs&) = delete;
    SuppressWindowsErrorDialogs& operator=(const SuppressWindowsErrorDialogs&) = delete;

private:
    std::shared_ptr<ErrorModeApi> _api;
    std::unique_lock<std::recursive_mutex> _lock;
    unsigned _previous_process = 0;
    unsigned _previous_thread = 0;
    bool _thread_set = false;
};

template <typename Fn>
decltype(auto) suppress_windows_error_dialogs(Fn&& body) {
    SuppressWindowsErrorDialogs scope;
    return std::forward<Fn>(body)();
}

}  // namespace zv
