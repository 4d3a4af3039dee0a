/*
 * Carries out the launcher's dealings with the machine: avatar lookups, the Java list, opening
 * files and folders, a connection probe and macOS microphone access. Members that can be replaced
 * at run time are copied under one mutex and used after it is released, so slow work does not hold
 * up other callers. Paths to open are resolved and checked in open_paths, then handed to
 * run_system_opener, which waits briefly for a failure and leaves a longer-lived opener to a
 * background task. The microphone calls report their outcome as a value and use the same opener to
 * show the system settings.
 */
#include "launcher/platform/system_service.h"
#include "base/text.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/background.h"
#include "base/error.h"
#include "base/java_env.h"
#include "base/platform.h"
#include "base/process.h"
#include "launcher/models/shown_error.h"
#include "launcher/platform/avatar_cache.h"
#include "launcher/platform/logger.h"
#include "launcher/product.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Files the system opener would run rather than show.
constexpr std::array<std::string_view, 14> EXECUTABLE_EXTENSIONS = {
    ".exe", ".bat",     ".cmd", ".com", ".msi",     ".ps1", ".vbs",
    ".sh",  ".command", ".app", ".jar", ".desktop", ".lnk", ".scr"};

// Tried in this order; the second is used when opening the first raises an error.
constexpr std::array<std::string_view, 2> MICROPHONE_SETTINGS_LINKS = {
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone",
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"};

// `by_mode`: the execute bits count too. They say nothing on FAT, exFAT and NTFS mounts, where
// every file carries them.
bool is_executable_file(const fs::path& path, bool by_mode) {
    struct stat st {};
    // Folders answer false because their execute bits mean that they may be entered, not run. A
    // path that cannot be examined answers false as well.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (by_mode && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
    // Lower case lets "Setup.EXE" match ".exe".
    std::string extension = ascii_lower(path.extension().string());
    return std::find(EXECUTABLE_EXTENSIONS.begin(), EXECUTABLE_EXTENSIONS.end(), extension) !=
           EXECUTABLE_EXTENSIONS.end();
}

// Opens with the system's file manager or opener; raises when it failed.
void start_detached(std::vector<std::string> argv) {
    // The default verdict time applies, so this can block for up to two seconds despite its name.
    ProcessCommand invocation;
    invocation.argv = std::move(argv);
    invocation.env = child_process_env();
    invocation.output = OutputMode::discard;
    invocation.hide_console = true;
    run_system_opener(invocation);
}

std::string opener_program() {
    switch (current_platform()->os()) {
        case OsKind::windows:
            return "explorer";
        case OsKind::macos:
            return "open";
        default:
            return "xdg-open";
    }
}

// Climbs from the executable to the nearest ".app" folder and reads the identifier from its
// Info.plist. From "X.app/Contents/MacOS/x" it passes "MacOS" and "Contents" and stops at "X.app".
// The built-in identifier is the fallback.
std::string bundle_identifier() {
    fs::path folder = current_platform()->executable_path().parent_path();
    // The parent of a root folder is the root itself, so without that test the climb would never
    // end.
    for (; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
        if (!ascii_lower(folder.filename().string()).ends_with(".app")) continue;
        pugi::xml_document plist;
        if (plist.load_file((folder / "Contents" / "Info.plist").c_str())) {
            for (auto key : plist.select_nodes("/plist/dict/key")) {
                if (std::string(key.node().child_value()) != "CFBundleIdentifier") continue;
                // A plist dictionary stores each value as the element right after its key, not
                // inside it.
                pugi::xml_node value = key.node().next_sibling();
                std::string text = value.name() == std::string("string") ? value.child_value() : "";
                if (text.find_first_not_of(" \t\r\n") != std::string::npos) return text;
            }
        }
        // The nearest bundle decides even when it gave no identifier; bundles further out are not
        // consulted.
        break;
    }
    return std::string(MACOS_BUNDLE_ID);
}

}  // namespace

void run_system_opener(const ProcessCommand& command, std::chrono::milliseconds verdict_time) {
    // Shared because the background task below may still need the child after this call has
    // returned.
    auto child = std::make_shared<ChildProcess>(ChildProcess::start(command));
    // The argument list must not be empty, as its first entry is the program.
    const std::string program = command.argv.front();
    // Explorer answers 1 whether or not it showed the folder.
    const bool status_says_nothing = ascii_lower(fs::path(program).stem().string()) == "explorer";
    // Holds its own copy of the program name, since it may run after `command` is gone.
    auto failure = [program](int code) {
        return fmt::format("{} exited with status {}", program, code);
    };
    // An answer within the time is final: status 0 returns, and another status raises unless the
    // program is explorer.
    if (auto code = child->wait_for(verdict_time)) {
        if (*code != 0 && !status_says_nothing)
            throw ExternalProgramError(command.argv, *code, "", failure(*code));
        return;
    }
    // Waiting here collects the ended child, which would otherwise stay behind as a zombie. The
    // caller has gone on by now, so a failure can only be logged.
    run_detached("opener-reaper", [child, failure, status_says_nothing] {
        int code = child->wait();
        if (code != 0 && !status_says_nothing) Logger::warning(failure(code));
    });
}

// Members are initialised in declaration order, _endpoints before _avatars. The cache is therefore
// built from the member, as the parameter has already been moved from.
SystemService::SystemService(PathsSource paths, net::Endpoints endpoints,
                             std::shared_ptr<const net::HttpClient> http,
                             std::shared_ptr<JavaRuntimeLister> java_runtimes,
                             std::shared_ptr<MicrophoneAuthorization> microphone)
    : _paths(std::move(paths)),
      _endpoints(std::move(endpoints)),
      _avatars(std::make_shared<AvatarCache>(_endpoints, std::move(http))),
      _java_runtimes(std::move(java_runtimes)),
      _microphone(std::move(microphone)) {}

SystemService::~SystemService() = default;

net::Endpoints SystemService::endpoints() const {
    std::lock_guard lock(_mutex);
    return _endpoints;
}

void SystemService::set_network(net::Endpoints endpoints,
                                std::shared_ptr<const net::HttpClient> http) {
    // Built before the lock is taken, and before `endpoints` is moved from. The lock then covers
    // just the two assignments, so readers never find one half replaced.
    auto avatars = std::make_shared<AvatarCache>(endpoints, std::move(http));
    std::lock_guard lock(_mutex);
    _endpoints = std::move(endpoints);
    _avatars = std::move(avatars);
}

// The returned pointer shares ownership, so a cache replaced by set_network stays alive until the
// calls using it are done.
std::shared_ptr<AvatarCache> SystemService::_avatar_cache() const {
    std::lock_guard lock(_mutex);
    return _avatars;
}

std::string SystemService::ensure_skin_cached(const std::string& name) {
    return _avatar_cache()->ensure_cached(_paths().app_state_dir, name);
}

std::optional<std::string> SystemService::get_cached_skin_url(const std::string& name,
                                                              bool allow_stale) {
    return _avatar_cache()->cached(_paths().app_state_dir, name, allow_stale);
}

bool SystemService::prefetch_skin(const std::string& name,
                                  std::function<void(const std::string&)> on_ready) {
    return _avatar_cache()->prefetch(_paths().app_state_dir, name, std::move(on_ready));
}

std::vector<JavaEntry> SystemService::get_all_java() {
    std::shared_ptr<JavaRuntimeLister> lister;
    {
        std::lock_guard lock(_mutex);
        // The copy keeps the lister alive while discovery runs unlocked, even if another one is
        // set meanwhile. It may be null.
        lister = _java_runtimes;
    }
    return discover_java(_paths(), lister.get(), _translate());
}

void SystemService::set_translate(Translate trans) {
    std::lock_guard lock(_mutex);
    _trans = std::move(trans);
}

Translate SystemService::_translate() const {
    std::lock_guard lock(_mutex);
    return _trans;
}

void SystemService::set_java_runtime_lister(std::shared_ptr<JavaRuntimeLister> lister) {
    std::lock_guard lock(_mutex);
    _java_runtimes = std::move(lister);
}

std::optional<std::string> SystemService::open_mc_dir(const std::vector<std::string>& paths) {
    // Paths given here are also judged by their execute bits, unlike those of open_launcher_file.
    return open_paths(paths, true);
}

std::optional<std::string> SystemService::open_launcher_file(const std::string& path) {
    return open_paths({path}, false);
}

std::optional<std::string> SystemService::open_paths(const std::vector<std::string>& paths,
                                                     bool refuse_by_mode) {
    const fs::path game_dir = _paths().minecraft_dir;
    std::vector<fs::path> targets;
    // No paths at all means the game folder itself.
    if (paths.empty()) targets.push_back(game_dir);
    for (const auto& text : paths) {
        fs::path path(text);
        // Relative paths count from the game folder: "logs/latest.log" becomes "<game
        // folder>/logs/latest.log".
        targets.push_back(path.is_absolute() ? path : game_dir / path);
    }
    const Translate trans = _translate();
    // Paths are handled one by one, and the first missing or refused one ends the call; those
    // before it have already been opened.
    for (const auto& path : targets) {
        std::error_code ec;
        const Placeholders named{{"path", path.string()}};
        if (!fs::exists(path, ec)) {
            return translated_or(trans, "open_directory_missing", named,
                                 "Каталог '{path}' не існує або версія ще не була запущена");
        }
        // This has to come before the opener, which might run such a file instead of showing it.
        if (is_executable_file(path, refuse_by_mode)) {
            Logger::warning(fmt::format(
                "Refused to open an executable file in the file manager: {}", path.string()));
            return translated_or(trans, "open_file_refused", named,
                                 "Файл '{path}' не відкрито: це програма або ярлик");
        }
        start_detached({opener_program(), path.string()});
    }
    return std::nullopt;
}

// Answers true as soon as one address of the probe host accepts a TCP connection; no data is sent.
// The timeout applies to each address in turn, so two silent ones at 2 seconds take about 4. Name
// lookup comes on top and is not bounded by it.
bool SystemService::check_connection(std::chrono::duration<double> timeout) {
    addrinfo hints{};
    // Asks for both IPv4 and IPv6 addresses.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const net::Endpoints probe = endpoints();
    std::string port = std::to_string(probe.probe_port);
    if (::getaddrinfo(probe.probe_host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    // Frees the address list on every way out; the loop below merely walks it.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    // At least 1 ms, because poll takes a negative time as "wait forever". A timeout of 0.0004
    // seconds is cut to 0 and raised to 1.
    const int wait_ms = std::max(
        1,
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address->ai_protocol);
        if (fd < 0) continue;
        // The socket is non-blocking, so a connection usually reports EINPROGRESS here and is
        // completed under poll.
        bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd waiter{fd, POLLOUT, 0};
            if (::poll(&waiter, 1, wait_ms) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                // Writable means that the attempt has ended, not that it succeeded; a refused
                // connection also wakes poll. SO_ERROR tells the two apart.
                connected =
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        ::close(fd);
        if (connected) return true;
    }
    return false;
}

bool SystemService::is_macos() const { return current_platform()->os() == OsKind::macos; }

bool SystemService::open_macos_microphone_settings() {
    if (!is_macos()) return false;
    for (auto link : MICROPHONE_SETTINGS_LINKS) {
        try {
            start_detached({"open", std::string(link)});
            // True means that the opener took the link, and says nothing about the permission
            // itself.
            return true;
        } catch (const std::exception& e) {
            Logger::debug(
                fmt::format("Unable to open microphone settings '{}': {}", link, e.what()));
        }
    }
    return false;
}

// Makes macOS forget its microphone decision for this bundle, so that it can ask the user again.
// True requires tccutil to run and exit with 0.
bool SystemService::reset_macos_microphone_access() {
    if (!is_macos()) return false;
    std::string identifier = bundle_identifier();
    if (identifier.empty()) return false;
    try {
        ProcessCommand invocation;
        invocation.argv = {"tccutil", "reset", "Microphone", identifier};
        invocation.env = child_process_env();
        return run_process(invocation).exit_code == 0;
    } catch (const std::exception& e) {
        Logger::debug(fmt::format("Unable to run tccutil: {}", e.what()));
        return false;
    }
}

// Answers "authorized", "denied", "restricted", "timeout" or "unavailable". The user is prompted
// only while no decision exists; a settled refusal opens the system settings instead, since macOS
// does not ask twice.
std::string SystemService::request_macos_microphone_access(std::chrono::duration<double> timeout) {
    if (!is_macos()) return "unavailable";
    using Status = MicrophoneAuthorization::Status;
    if (!_microphone || !_microphone->available()) {
        open_macos_microphone_settings();
        return "unavailable";
    }
    switch (_microphone->status()) {
        case Status::authorized:
            return "authorized";
        case Status::denied:
            open_macos_microphone_settings();
            return "denied";
        case Status::restricted:
            open_macos_microphone_settings();
            return "restricted";
        case Status::not_determined:
            break;
    }
    // Shared with the completion handler, which may answer after we stopped waiting.
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<bool> granted;
    };
    // The handler holds its own reference, so a late answer still finds a live object to write to.
    auto answer = std::make_shared<Answer>();
    // The mutex is not held during the request, so a handler that runs at once on this thread can
    // lock it.
    bool asked = _microphone->request([answer](bool granted) {
        std::lock_guard lock(answer->mutex);
        answer->granted = granted;
        answer->ready.notify_all();
    });
    if (!asked) {
        open_macos_microphone_settings();
        return "unavailable";
    }
    // Waits at least one second: 0.2 becomes 1000 ms, while the default 30 becomes 30000 ms.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(timeout, std::chrono::duration<double>(1.0)));
    std::unique_lock lock(answer->mutex);
    // The condition is checked before sleeping, so an answer that came earlier is not missed, and
    // a spurious wake-up does not count as one.
    if (!answer->ready.wait_for(lock, wait, [&] { return answer->granted.has_value(); })) {
        return "timeout";
    }
    if (*answer->granted) return "authorized";
    // Released first because opening the settings can take seconds, and the answer is no longer
    // needed.
    lock.unlock();
    open_macos_microphone_settings();
    return "denied";
}

}  // namespace zv
