#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "launcher/models/translator.h"
#include "launcher/platform/launcher_paths.h"
#include "net/endpoints.h"

namespace zv {

namespace net {
class HttpClient;
}

inline constexpr int AVATAR_SIZE = 64;
inline constexpr std::chrono::seconds AVATAR_FRESH_FOR{86400};
inline constexpr std::chrono::milliseconds AVATAR_TIMEOUT{4000};
inline constexpr std::string_view AVATAR_USER_AGENT = "ZaruvAvivediz/1.0";
inline constexpr std::size_t AVATAR_MAX_BYTES = 1 << 20;
inline constexpr std::string_view DEFAULT_AVATAR_IDENTIFIER = "Steve";

// How long a system opener (xdg-open, open, explorer) is given to say that it could not open
// what it was handed. Openers hand over and end at once; one that still runs after this has
// started the program that shows it.
inline constexpr std::chrono::milliseconds OPENER_VERDICT_TIME{2000};

// Starts a system opener and waits up to `verdict_time` for its end: an exit status other than
// 0 raises ExternalProgramError (nothing was opened); one still running then counts as opened
// and is reaped in the background (a later failure is only logged). Raises OsError when it
// cannot be started. Blocks up to `verdict_time`: workers pass the default, the UI loop 0.
void run_system_opener(const ProcessCommand& command,
                       std::chrono::milliseconds verdict_time = OPENER_VERDICT_TIME);

// One entry of the Java list: a label and the executable's resolved path.
struct JavaEntry {
    std::string label;
    std::string path;
    bool operator==(const JavaEntry&) const = default;
};

// What Java discovery needs of the game-launch library: the runtimes installed in the shared
// game directory. Any error it raises counts as an empty list or no answer.
class JavaRuntimeLister {
public:
    virtual ~JavaRuntimeLister() = default;
    virtual std::vector<std::string> installed_runtimes(
        const std::filesystem::path& minecraft_dir) = 0;
    virtual std::optional<std::filesystem::path> runtime_executable(
        const std::string& runtime, const std::filesystem::path& minecraft_dir) = 0;
    // The "name" of the library's information on that runtime.
    virtual std::optional<std::string> runtime_display_name(
        const std::string& runtime, const std::filesystem::path& minecraft_dir) = 0;
};

// The platform's capture-device authorization for audio (macOS only; absent elsewhere).
class MicrophoneAuthorization {
public:
    enum class Status { not_determined, authorized, denied, restricted };
    virtual ~MicrophoneAuthorization() = default;
    // The capture-device interface loaded, with the audio media type and the device class.
    virtual bool available() = 0;
    virtual Status status() = 0;
    // Asks; `on_answer` may run on any thread. False when asking failed.
    virtual bool request(std::function<void(bool granted)> on_answer) = 0;
};

class AvatarCache;

// The small dealings with the machine and the outside world. Thread-safe: reads the layout
// through `paths` at every use.
class SystemService {
public:
    using PathsSource = std::function<LauncherPaths()>;

    // `http`: the program's one client; without one no avatar is fetched (the address is
    // answered instead).
    SystemService(PathsSource paths, net::Endpoints endpoints,
                  std::shared_ptr<const net::HttpClient> http,
                  std::shared_ptr<JavaRuntimeLister> java_runtimes = nullptr,
                  std::shared_ptr<MicrophoneAuthorization> microphone = nullptr);
    ~SystemService();

    // The local avatar path, or an avatar address when nothing could be cached.
    std::string ensure_skin_cached(const std::string& name);
    std::string get_skin_url(const std::string& name) { return ensure_skin_cached(name); }
    std::optional<std::string> get_cached_skin_url(const std::string& name,
                                                   bool allow_stale = true);
    // True when a background download started; `on_ready` runs on the download thread.
    bool prefetch_skin(const std::string& name,
                       std::function<void(const std::string&)> on_ready = nullptr);

    std::vector<JavaEntry> get_all_java();
    void set_java_runtime_lister(std::shared_ptr<JavaRuntimeLister> lister);

    // Nothing when every path was opened, else the message for the user; raises when the file
    // manager could not be started or said it failed (run_system_opener: call from a worker).
    std::optional<std::string> open_mc_dir(const std::vector<std::string>& paths = {});
    // The same for a file the launcher itself names inside a build (a log, a crash report):
    // its execute bits are not consulted, only its kind by name.
    std::optional<std::string> open_launcher_file(const std::string& path);
    bool check_connection(
        std::chrono::duration<double> timeout = std::chrono::duration<double>(2.0));

    bool is_macos() const;
    bool open_macos_microphone_settings();
    bool reset_macos_microphone_access();
    std::string request_macos_microphone_access(
        std::chrono::duration<double> timeout = std::chrono::duration<double>(30.0));

    net::Endpoints endpoints() const;
    // Wiring by the composition root: the addresses and the client in force from now on (a
    // running avatar download finishes with the ones it started with).
    void set_network(net::Endpoints endpoints, std::shared_ptr<const net::HttpClient> http);
    // The words of the opener's problems and of the launcher's Java labels; without one they
    // keep their built-in wording.
    void set_translate(Translate trans);

private:
    std::shared_ptr<AvatarCache> _avatar_cache() const;
    std::optional<std::string> open_paths(const std::vector<std::string>& paths,
                                          bool refuse_by_mode);
    Translate _translate() const;

    PathsSource _paths;
    net::Endpoints _endpoints;
    std::shared_ptr<AvatarCache> _avatars;
    std::shared_ptr<JavaRuntimeLister> _java_runtimes;
    std::shared_ptr<MicrophoneAuthorization> _microphone;
    Translate _trans;
    mutable std::mutex _mutex;  // guards _endpoints, _avatars, _java_runtimes and _trans
};

// Avatar file of a player in the cache folder: 16 hexadecimal digits of the identifier's SHA-1.
std::string avatar_identifier(const std::string& name);
std::filesystem::path avatar_cache_file(const std::filesystem::path& app_state_dir,
                                        const std::string& name);

// Java discovery over the layout, the environment and the library's runtimes.
// `trans` words the labels of the launcher's own runtimes (English "Launcher Java …" without).
std::vector<JavaEntry> discover_java(const LauncherPaths& paths, JavaRuntimeLister* runtimes,
                                     const Translate& trans = {});
// The Java version that the home of an executable states in its "release" file
// (JAVA_VERSION, "17.0.8"), taken through links to the real file; empty when none is stated.
std::string java_release_version(const std::filesystem::path& executable);
// Label of one executable (see the discovery rules); `runtime_name` may be empty.
std::string java_label(const std::filesystem::path& executable, const std::string& runtime_name,
                       const LauncherPaths& paths, const Translate& trans = {});

}  // namespace zv
