/*
 * Takes the process from its first step to a running window. `launch` fills each empty piece with
 * the real function, then takes one of three ways: the self-check, the hand-over of a staged
 * update, or the window. The window's code sits in a module loaded at run time, and its failures
 * come back as exceptions; the retry loop repeats the start for a locked cache and lets other
 * errors through to `launch`, which logs them. One process-wide flag remembers that logging, so
 * that main can ask about it after the exception has escaped.
 */
#include "launcher/app_startup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/background.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/shared_library.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/java_env.h"
#include "base/platform.h"
#include "base/text.h"
#include "gamelib/rules.h"
#include "gamelib/zip_archive.h"
#include "launcher/app_entry.h"
#include "launcher/case_fold.h"
#include "launcher/core/updater/pending_update.h"
#include "launcher/core/updater/update_host.h"
#include "launcher/core/util/util.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/program_module.h"
#include "launcher/product.h"
#include "launcher/ui/theme/ui_theme.h"
#include "net/http_client.h"

namespace zv::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CLEAR_LOG_ENV = "ZARUVAVIVEDIZ_CLEAR_LOG_ON_START";
constexpr std::string_view SMOKE_TEST_ARGUMENT = "--smoke-test";

void write_to_stderr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// An empty zip archive: its end record alone.
constexpr char EMPTY_ZIP[22] = {'P', 'K', 5, 6};

// Makes the libraries do small pieces of work with known answers, so that a missing or broken one
// shows up here and not later in the window. The exact failure goes to the log only; the caller
// gets one general error.
void check_runtime_libraries() {
    try {
        if (digest_hex(DigestAlgorithm::sha256, "smoke").size() != 64) throw Error("digest");
        net::load_http_library();
        if (net::url_escape("a b") != "a%20b") throw Error("http client");
        if (case_fold("ÀB") != "àb") throw Error("case folding");
        // Compared as text, "1.20.1" would sort below "1.9"; compared number by number, 20 beats
        // 9, so the result has to be positive.
        if (gamelib::compare_dotted_versions("1.20.1", "1.9") <= 0) throw Error("game library");
        // The process id in the name keeps self-checks that run at the same time from sharing one
        // probe file.
        const fs::path probe =
            fs::temp_directory_path() / fmt::format("zaruvavivediz-smoke-{}.zip", ::getpid());
        {
            std::FILE* file = std::fopen(probe.c_str(), "wb");
            if (!file) throw Error("temporary file");
            std::fwrite(EMPTY_ZIP, 1, sizeof EMPTY_ZIP, file);
            // Closing writes out the buffered bytes, so the archive reader below finds the record
            // on disk.
            std::fclose(file);
        }
        // The archive is a temporary, gone at the end of this statement and so before its file is
        // removed. The answer is kept and judged only after that removal.
        const bool opened = gamelib::ZipArchive(probe, "smoke test").entries().empty();
        std::error_code ec;
        fs::remove(probe, ec);
        if (!opened) throw Error("zip");
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Runtime dependency check failed: {}", exception_text(e)));
        throw Error("Smoke test failed to load packaged runtime dependencies");
    }
}

// Recognises the same three conditions in both error families: the target exists, access is
// denied, or the operation is not permitted. OsError is matched by errno value, the standard
// library's error by portable condition. Other exception types give false, whatever their message
// says.
bool is_exists_or_permission(const std::exception& error) {
    if (auto os = dynamic_cast<const OsError*>(&error)) {
        return os->code() == EEXIST || os->code() == EACCES || os->code() == EPERM;
    }
    if (auto fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        const auto code = fs_error->code();
        return code == std::errc::file_exists || code == std::errc::permission_denied ||
               code == std::errc::operation_not_permitted;
    }
    return false;
}

// Seconds without trailing zeros: 500 ms gives "0.5", 1000 ms gives "1" and 2000 ms gives "2".
std::string delay_text(std::chrono::milliseconds delay) {
    return fmt::format("{:g}", static_cast<double>(delay.count()) / 1000.0);
}

// Hands out a reference to the one flag, which `launch` clears on entry and sets just before it
// rethrows a fatal error.
bool& fatal_error_logged() {
    static bool logged = false;
    return logged;
}

#ifdef ZV_WINDOW_MODULE_BUILD_PATH
constexpr const char* WINDOW_MODULE_BUILD_PATH = ZV_WINDOW_MODULE_BUILD_PATH;
#else
constexpr const char* WINDOW_MODULE_BUILD_PATH = nullptr;
#endif

fs::path window_module_path() {
    return program_module_path(WINDOW_MODULE_FILE, WINDOW_MODULE_BUILD_PATH);
}

// Loads the window's code and runs it; it ends the process itself once its loop returns, so
// coming back means the window could not start.
int run_window(const net::Endpoints& endpoints) {
    const fs::path module = window_module_path();
    // Kept loaded for the life of the process.
    void* handle = open_shared_library(module, "window module");
    // dlsym returns a bare address, so nothing checks the signature: the module has to export the
    // entry exactly as WindowEntry declares it.
    auto entry = reinterpret_cast<WindowEntry>(::dlsym(handle, WINDOW_ENTRY_NAME));
    if (!entry) {
        throw Error(fmt::format("The window module {} has no entry {}", module.string(),
                                WINDOW_ENTRY_NAME));
    }
    // The struct only borrows: `module_path` points into `module` and `endpoints` at the caller's
    // object, so both must stay alive until the entry returns.
    WindowEntryCall call;
    call.launcher_version = LAUNCHER_VERSION.data();
    call.module_path = module.c_str();
    call.endpoints = &endpoints;
    entry(&call);
    // The entry is noexcept, so a failure in the module travels back through `error`. Rethrowing
    // it keeps its type, which the cache check needs for its casts.
    if (call.error) std::rethrow_exception(call.error);
    throw Error("The window ended without ending the process");
}

}  // namespace

void prepare_process_workdir() {
    // Later detections keep searching from where the process started.
    enter_working_directory(LauncherPaths::detect().app_dir);
}

void setup_logging() {
    Logger::setup();
    Logger::info("Logging initialised");
}

int run_packaged_smoke_test() {
    check_runtime_libraries();
    util().init();
    const LauncherPaths paths = LauncherPaths::detect();
    auto theme = UiTheme::build();
    const fs::path assets = updater_assets_dir();
    for (const fs::path& path : {assets, paths.app_dir, paths.app_state_dir, paths.minecraft_dir}) {
        // With an error code, a path that cannot be examined counts as missing instead of raising
        // a different error.
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            throw FileNotFoundError(
                ENOENT, path,
                fmt::format("Smoke test required path is missing: {}", path.string()));
        }
    }
    // The scripts of all three systems are required, whichever system this build runs on.
    for (const char* asset : {"windows_update.bat", "linux_update.sh", "macos_update.sh"}) {
        const fs::path path = assets / "updater" / asset;
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            throw FileNotFoundError(
                ENOENT, path, fmt::format("Smoke test missing updater asset: {}", path.string()));
        }
    }
    // The window's code ships beside the program as a module, where another toolkit would
    // ship its desktop client.
    if (current_platform()->packaged()) {
        const fs::path module = window_module_path();
        std::error_code ec;
        if (!fs::is_regular_file(module, ec)) {
            throw FileNotFoundError(
                ENOENT, module,
                fmt::format("Smoke test missing bundled UI client runtime: {}", module.string()));
        }
        // On failure file_size returns the largest possible value, not 0, so `ec` has to be tested
        // as well, and after the call that sets it.
        if (fs::file_size(module, ec) == 0 || ec) {
            throw Error(fmt::format("Smoke test found empty bundled UI client runtime: {}",
                                    module.string()));
        }
    }
    if (!theme) throw Error("Smoke test failed to build UI theme");
    // Printed after the last check and flushed at once, so a reader of standard output sees it
    // only when everything above has passed.
    std::fputs("smoke-ok\n", stdout);
    std::fflush(stdout);
    return 0;
}

// Empty parts are skipped, so a filesystem error with a single path leaves no double blank, and an
// error of another type gives its message alone.
std::string error_path_text(const std::exception& error) {
    std::vector<std::string> parts;
    if (auto os = dynamic_cast<const OsError*>(&error)) {
        parts.push_back(os->path().string());
    } else if (auto fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        parts.push_back(fs_error->path1().string());
        parts.push_back(fs_error->path2().string());
    }
    parts.emplace_back(error.what());
    std::string text;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

// An empty fragment is turned away first, because an empty string is found in every text and would
// make any permission error look like a cache error.
bool is_ui_client_cache_error(const std::exception& error, const std::string& cache_fragment) {
    if (cache_fragment.empty() || !is_exists_or_permission(error)) return false;
    std::string text = error_path_text(error);
    // The fragment is lower-case with forward slashes, so the text is brought to the same form:
    // "C:\App\Cache" becomes "c:/app/cache" and then matches "app/cache".
    std::replace(text.begin(), text.end(), '\\', '/');
    return ascii_lower(text).find(cache_fragment) != std::string::npos;
}

std::string format_ui_client_cache_error(const std::exception& error) {
    return fmt::format(
        "Не вдалося підготувати робоче середовище лаунчера: інший процес або антивірус "
        "заблокував кеш інтерфейсу Qt.\n"
        "\n"
        "Помилка: {}\n"
        "Шлях: {}\n"
        "\n"
        "Що зробити:\n"
        "1. Дозвольте ZaruvAvivediz.exe у вашому антивірусі.\n"
        "2. Додайте папку %USERPROFILE%\\AppData\\Local\\ZaruvAvivediz до винятків антивірусу.\n"
        "3. Закрийте всі процеси ZaruvAvivediz.\n"
        "4. Видаліть пошкоджену папку кешу інтерфейсу в цій папці та запустіть лаунчер знову.",
        error.what(), error_path_text(error));
}

void show_startup_error_message(const std::string& title, const std::string& message,
                                const std::function<void(const std::string&)>& write_stderr) {
    // No system message box off Windows: the text goes to standard error.
    write_stderr(title + "\n" + message + "\n");
}

bool run_ui_with_client_cache_retries(const LaunchPieces& pieces) {
    // One attempt more than there are pauses: failures 1, 2 and 3 wait 500, 1000 and 2000 ms, and
    // failure 4 is reported.
    const std::size_t attempts = std::size(CLIENT_CACHE_RETRY_DELAYS) + 1;
    for (std::size_t attempt = 1;; ++attempt) {
        try {
            // The status is not looked at; a plain return counts as a window that ran.
            pieces.start_ui();
            return true;
        } catch (const std::exception& e) {
            // Only a locked cache is worth repeating. The bare throw passes other errors on with
            // their type intact, and with the default empty fragment that means every error, on
            // the first attempt.
            if (!is_ui_client_cache_error(e, pieces.client_cache_fragment)) throw;
            if (attempt < attempts) {
                const auto delay = CLIENT_CACHE_RETRY_DELAYS[attempt - 1];
                Logger::warning(fmt::format(
                    "UI client cache is locked or incomplete; retrying startup in {}s (attempt {})",
                    delay_text(delay), attempt));
                pieces.sleep(delay);
                continue;
            }
            Logger::error(
                fmt::format("UI client cache is locked after retries:\n{}", exception_text(e)));
            show_startup_error_message(std::string(APP_NAME), format_ui_client_cache_error(e),
                                       pieces.write_stderr);
            return false;
        }
    }
}

net::Endpoints startup_endpoints() {
    net::Endpoints endpoints;
    if (auto file = current_platform()->env_nonempty(net::ENDPOINTS_FILE_ENV)) {
        net::apply_endpoints_file(endpoints, *file);
        Logger::info(fmt::format("Outside addresses taken from {}", *file));
    }
    return endpoints;
}

// The probe is moved into the worker, which may outlast this call, so whatever the probe refers to
// has to live as long as the worker does.
void start_connectivity_probe(std::function<bool()> probe) {
    if (!probe) probe = [] { return util().check_connection(); };
    run_detached("connectivity-probe", [probe = std::move(probe)] {
        bool online = false;
        try {
            online = probe();
        } catch (const std::exception&) {
            // A probe that raises counts as offline; the exception stops here and does not leave
            // the worker's function.
            online = false;
        }
        if (online) {
            Logger::info("Internet connection available, starting app");
        } else {
            Logger::warning("Startup internet check failed, starting app anyway");
        }
    });
}

int launch(const std::vector<std::string>& arguments, LaunchPieces pieces) {
    // Cleared first, so that a second call in the same process, as in a test, does not inherit the
    // flag of an earlier failure.
    fatal_error_logged() = false;
    prepare_process_workdir();
    setup_logging();
    if (current_platform()->getenv(CLEAR_LOG_ENV) == "1") Logger::clear();
    normalize_linux_packaged_runtime_env();
    // Read ahead of the self-check branch, so a bad endpoints file makes the self-check fail too.
    const net::Endpoints endpoints = startup_endpoints();

    if (!pieces.sleep)
        pieces.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!pieces.write_stderr) pieces.write_stderr = write_to_stderr;
    if (!pieces.smoke_test) pieces.smoke_test = run_packaged_smoke_test;
    if (!pieces.resume_pending_update) {
        pieces.resume_pending_update = [] {
            return resume_pending_update_if_needed(UpdateHost::detect());
        };
    }
    // The starter holds its own copy of the endpoints, and `run_window` passes the module a
    // pointer to that copy.
    if (!pieces.start_ui) pieces.start_ui = [endpoints] { return run_window(endpoints); };

    // Decided before the update and the window, so a self-check starts neither of them.
    if (std::find(arguments.begin(), arguments.end(), SMOKE_TEST_ARGUMENT) != arguments.end()) {
        return pieces.smoke_test();
    }
    if (pieces.resume_pending_update()) return 0;
    // Only errors from starting the window are logged and flagged here. Those raised by the steps
    // above escape with the flag still false, and main can tell the two apart.
    try {
        // False means the lock has already been logged and shown, so the process ends with status
        // 1 and no exception.
        if (!run_ui_with_client_cache_retries(pieces)) return 1;
    } catch (const std::exception& e) {
        Logger::error(fmt::format("Fatal startup error:\n{}", exception_text(e)));
        fatal_error_logged() = true;
        throw;
    }
    return 0;
}

bool startup_error_already_logged() { return fatal_error_logged(); }

}  // namespace zv::ui
