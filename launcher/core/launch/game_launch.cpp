#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/background.h"
#include "base/exception_text.h"
#include "base/java_env.h"
#include "base/text.h"
#include "gamelib/command.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/launch/launch_verification.h"
#include "launcher/application/launch/memory_preferences_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/launch_java.h"
#include "launcher/core/launch/launch_monitor.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/product.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Launch-path log lines never stop a launch.
void log_line(LogLevel level, const std::string& line) noexcept {
    try {
        Logger::log(line, level);
    } catch (...) {
    }
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

// A whole number from a JSON number or a text of digits (with an optional sign).
std::optional<int> whole_number(const json& value) {
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
        return static_cast<int>(n);
    }
    if (value.is_number_float()) {
        double n = value.get<double>();
        if (!std::isfinite(n) || n != std::trunc(n) || std::fabs(n) > INT32_MAX)
            return std::nullopt;
        return static_cast<int>(n);
    }
    if (value.is_string()) {
        std::string text = trim_blanks(value.get_ref<const std::string&>());
        std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
        if (start == text.size() || text.size() - start > 9) return std::nullopt;
        if (!std::all_of(text.begin() + static_cast<long>(start), text.end(),
                         [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        return std::stoi(text);
    }
    return std::nullopt;
}

std::string text_of(const json& value) {
    return value.is_string() ? value.get<std::string>() : (value.is_null() ? "" : value.dump());
}

std::string local_time_text(std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

#ifdef _WIN32
class WindowsGpuPreferenceRegistry final : public GpuPreferenceRegistry {
public:
    void set_user_gpu_preference(const std::string& executable, const std::string& value) override {
        HKEY key = nullptr;
        LONG status =
            RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\DirectX\\UserGpuPreferences",
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) throw OsError(status, executable, "RegCreateKeyEx");
        status = RegSetValueExA(key, executable.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) throw OsError(status, executable, "RegSetValueEx");
    }
};
#endif

}  // namespace

std::shared_ptr<GpuPreferenceRegistry> system_gpu_preference_registry() {
#ifdef _WIN32
    return std::make_shared<WindowsGpuPreferenceRegistry>();
#else
    return nullptr;
#endif
}

bool supports_quick_play(const std::string& game_version) {
    std::vector<int> parts;
    std::size_t start = 0;
    while (start <= game_version.size()) {
        std::size_t end = game_version.find('.', start);
        if (end == std::string::npos) end = game_version.size();
        std::string part = game_version.substr(start, end - start);
        if (!part.empty() && part.size() < 9 &&
            std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
            parts.push_back(std::stoi(part));
        start = end + 1;
    }
    parts.resize(3, 0);
    return std::tie(parts[0], parts[1], parts[2]) >= std::make_tuple(1, 20, 0);
}

std::optional<ServerTarget> apply_server_rule(json& options, const std::string& game_version) {
    std::optional<std::string> host;
    std::optional<int> port;
    if (auto server = options.find("server"); server != options.end()) {
        if (server->is_object()) {
            if (auto h = server->find("host"); h != server->end() && !h->is_null()) {
                std::string text = trim_blanks(text_of(*h));
                if (!text.empty()) host = text;
            }
            if (auto p = server->find("port"); p != server->end()) port = whole_number(*p);
        } else if (server->is_string()) {
            std::string text = trim_blanks(server->get<std::string>());
            if (!text.empty()) host = text;
        }
    }
    if (!host) {
        if (auto h = options.find("serverHost"); h != options.end() && !h->is_null()) {
            std::string text = trim_blanks(text_of(*h));
            if (!text.empty()) host = text;
        }
    }
    if (!port) {
        if (auto p = options.find("serverPort"); p != options.end()) port = whole_number(*p);
    }
    options.erase("serverHost");
    options.erase("serverPort");
    if (!host) {
        options.erase("server");
        options.erase("port");
        return std::nullopt;
    }
    ServerTarget target{*host, port.value_or(25565)};
    if (supports_quick_play(game_version)) {
        options.erase("server");
        options.erase("port");
        return target;
    }
    options["server"] = target.host;
    options["port"] = std::to_string(target.port);
    return std::nullopt;
}

Game::Game(std::shared_ptr<const LaunchServices> app, std::optional<GameDirectory> mc_dir)
    : _app(app ? std::move(app) : std::make_shared<const LaunchServices>()),
      _sleep([](double seconds) {
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      }),
      _gpu_registry(system_gpu_preference_registry()) {
    if (mc_dir && !mc_dir->empty()) {
        _mc_dir = *mc_dir;
    } else {
        _mc_dir = _app->paths->game_directory;
    }
}

ActionResult Game::start(const std::shared_ptr<Version>& version, bool allow_duplicate,
                         const std::optional<std::string>& profile_key) {
    const std::string name = version->name();
    const fs::path game_dir = version_game_dir(*version, _mc_dir);
    auto refuse = [&](std::string_view key, Placeholders args) {
        return ActionResult{false, _app->text(key, args), std::nullopt};
    };
    // The game's JVM reads paths as UTF-8 and cannot open a file under a folder whose name is
    // none: told before anything (a lock file, a folder) is written there.
    for (const fs::path& dir : {_mc_dir.path(), game_dir}) {
        if (is_faithful_path_text(dir.string())) continue;
        log_line(LogLevel::warning, "Launch refused: the folder name is not UTF-8: " +
                                        escape_malformed_utf8(dir.string()));
        return refuse("storage_issue_not_utf8", {{"path", decode_utf8_replacing(dir.string())}});
    }

    std::optional<InstanceOperationScope> scope;
    if (_app->instance_operations) {
        try {
            scope.emplace(_app->instance_operations->operation(game_dir, "launch"));
        } catch (const InstanceOperationBusy& busy) {
            log_line(LogLevel::warning,
                     fmt::format("Launch blocked by active {} operation for {}: {}",
                                 busy.active_kind(), name, game_dir.string()));
            return refuse("instance_operation_busy", {{"version", name}});
        }
    }
    InstanceLease lease = scope ? scope->lease() : nullptr;
    const double started_at = LaunchWorkflow::monotonic_seconds();

    if (!allow_duplicate && is_game_dir_active(game_dir, _mc_dir)) {
        log_line(LogLevel::warning, fmt::format("Launch blocked because {} is already running: {}",
                                                name, game_dir.string()));
        return refuse("version_already_running", {{"version", name}});
    }
    if (_app->feedback && _app->feedback->is_busy()) {
        return refuse("installation_already_running", {});
    }
    const std::string key = launch_key(game_dir, _mc_dir);
    LaunchSlot slot = acquire_launch_slot(key);
    if (!slot.accepted) {
        log_line(LogLevel::warning,
                 fmt::format("Rapid duplicate launch ignored for {}: {} remaining={:.1f}s", name,
                             key, slot.remaining_seconds));
        int seconds = std::max(1, static_cast<int>(std::ceil(slot.remaining_seconds)));
        return refuse("version_launch_throttled",
                      {{"version", name}, {"seconds", std::to_string(seconds)}});
    }

    // The runtime the verification checked, handed to the command of this start (the workflow
    // runs both steps before it returns).
    std::optional<gamelib::KnownJava> known;
    LaunchWorkflow workflow(
        _app,
        [this, &known](const std::shared_ptr<Version>& v, const OperationHandle& op,
                       InstanceLease l) {
            auto outcome = LaunchVerification(_app, _mc_dir).check(v, op, std::move(l));
            known = std::move(outcome.java);
            return outcome.verdict;
        },
        [this](const std::shared_ptr<Version>& v, const Json& profile) {
            return _build_opts(v, profile);
        },
        [this, &known](const std::string& loader_id, const std::string& game_version,
                       const Json& options, const std::string& launch_key,
                       const std::shared_ptr<Version>& v) {
            return _launch(loader_id, game_version, options, launch_key, v,
                           known ? &*known : nullptr);
        },
        [](const std::string& launch_key) { release_launch_slot(launch_key); });
    LaunchPreparationRequest request{version, key, started_at, profile_key, lease};
    LaunchWorkflowResult result = workflow.run(request);
    return result.as_response(
        [this](std::string_view k, const Placeholders& p) { return _app->text(k, p); });
}

Game::Json Game::_build_opts(const std::shared_ptr<Version>& version, const Json& profile) const {
    fs::path game_dir = version_game_dir(*version, _mc_dir);
    fs::create_directories(game_dir);
    auto field = [&](const char* key) -> Json {
        auto found = profile.find(key);
        return found == profile.end() ? Json() : *found;
    };
    Json options = Json::object();
    options["username"] = field("name");
    options["uuid"] = field("id");
    options["token"] = field("access_token");
    options["gameDirectory"] = game_dir.string();
    std::string loader_id = version->loader().value_or("");
    if (loader_id.empty()) loader_id = version->version().value_or("");
    options["nativesDirectory"] = (_mc_dir.path() / "versions" / loader_id / "natives").string();
    options["launcherName"] = std::string(APP_NAME);
    options["launcherVersion"] = std::string(LAUNCHER_VERSION);
    if (auto java = version->executable_path()) options["executablePath"] = *java;
    Json own = version->options();
    if (own.is_object()) {
        for (auto it = own.begin(); it != own.end(); ++it) options[it.key()] = it.value();
    }
    if (!options.contains(std::string(Version::GPU_MODE_KEY)) && _app->config) {
        Json mode = _app->config->get(std::string(settings::GPU_MODE_DEFAULT));
        if (!mode.is_null() && !(mode.is_string() && mode.get<std::string>().empty()))
            options[std::string(Version::GPU_MODE_KEY)] = mode;
    }

    std::vector<std::string> given;
    if (auto found = options.find("jvmArguments"); found != options.end() && found->is_array()) {
        for (const auto& entry : *found) given.push_back(text_of(json(entry)));
    }
    MemoryLimits limits = _limits ? _limits() : MemoryPreferencesService::detect_limits();
    JvmMemorySanitizationResult cleaned;
    if (given.empty()) {
        Json fallback =
            _app->config ? _app->config->get(std::string(settings::DEFAULT_MAX_RAM_GB)) : Json();
        if (fallback.is_null()) fallback = limits.recommended_heap_gb;
        cleaned = MemoryPreferencesService::sanitize_jvm_arguments(given, fallback, limits);
    } else {
        cleaned = MemoryPreferencesService::sanitize_jvm_arguments(given, std::nullopt, limits);
    }
    if (cleaned.arguments != given) {
        std::vector<std::string> details;
        if (cleaned.original_max_gb && cleaned.max_gb)
            details.push_back(
                fmt::format("Xmx {}G -> {}G", *cleaned.original_max_gb, *cleaned.max_gb));
        if (cleaned.removed_initial_heap) details.push_back("removed Xms");
        log_line(LogLevel::info,
                 "Normalized Minecraft JVM memory arguments: " +
                     (details.empty() ? std::string("updated")
                                      : fmt::format("{}", fmt::join(details, ", "))));
    }
    if (cleaned.arguments.empty()) {
        options.erase("jvmArguments");
    } else {
        options["jvmArguments"] = cleaned.arguments;
    }
    return options;
}

void Game::apply_gpu_preference(const Json& options,
                                const std::vector<std::string>& command) const {
    if (!_gpu_registry) return;
    std::string mode = "dgpu";
    if (auto found = options.find(std::string(Version::GPU_MODE_KEY));
        found != options.end() && found->is_string() && !found->get<std::string>().empty())
        mode = ascii_lower(found->get<std::string>());
    if (mode != "dgpu") return;
    std::string java;
    if (auto found = options.find("executablePath"); found != options.end() && found->is_string())
        java = found->get<std::string>();
    if (java.empty() && !command.empty()) java = command.front();
    std::error_code ec;
    if (java.empty() || !fs::is_regular_file(java, ec)) return;
    fs::path absolute = fs::absolute(java, ec);
    try {
        _gpu_registry->set_user_gpu_preference(absolute.string(), "GpuPreference=2;");
    } catch (const std::exception& error) {
        log_line(LogLevel::debug, fmt::format("Unable to write Windows GPU preference for {}: {}",
                                              absolute.string(), exception_text(error)));
    }
}

void Game::start_auto_close(const std::shared_ptr<GameProcess>& process) const {
    auto app = _app;
    auto sleep = _sleep;
    run_detached("launcher-auto-close", [app, sleep, process] {
        sleep(AUTO_CLOSE_SECONDS);
        if (process->poll().has_value()) {
            log_line(LogLevel::error,
                     "Launcher auto-close skipped because Minecraft exited during startup.");
            return;
        }
        if (app->stop) app->stop();
    });
}

LaunchStart Game::_launch(const std::string& loader_id, const std::string& game_version,
                          const Json& options, const std::string& launch_key,
                          const std::shared_ptr<Version>& version,
                          const gamelib::KnownJava* known) {
    try {
        json rewritten = options;  // a copy, not a round trip through text
        auto quick_play = apply_server_rule(rewritten, game_version);
        auto build_started = std::chrono::steady_clock::now();
        gamelib::MinecraftCommand built = gamelib::build_minecraft_command(
            loader_id, _mc_dir.path(), rewritten, gamelib::current_rule_context(), known);
        std::vector<std::string>& command = built.arguments;
        log_line(LogLevel::info,
                 fmt::format("Launch build command: loader={} mc={} argv_len={} time={}ms",
                             loader_id, game_version, command.size(), elapsed_ms(build_started)));
        if (quick_play) {
            command.push_back("--quickPlayMultiplayer");
            command.push_back(fmt::format("{}:{}", quick_play->host, quick_play->port));
        }

        ProcessCommand invocation;
        invocation.argv = command;
        invocation.env = java_process_env();
        const LaunchJava java = launch_java(built.java, loader_id, command.front(), invocation.env);
        apply_gpu_preference(options, command);
        fs::path cwd = _mc_dir.path();
        if (auto dir = rewritten.find("gameDirectory");
            dir != rewritten.end() && dir->is_string() && !dir->get<std::string>().empty())
            cwd = dir->get<std::string>();
        invocation.cwd = cwd;
        invocation.hide_console = true;
        const auto wall_started = std::chrono::system_clock::now();

        std::optional<fs::path> launch_log;
        try {
            fs::path logs = cwd / "logs";
            fs::create_directories(logs);
            fs::path file = logs / std::string(LAUNCH_DIAGNOSTICS_LOG);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            if (!out) throw OsError(errno, file, "open");
            out << "ZaruvAvivediz Minecraft process diagnostics\n"
                << "loader=" << loader_id << "\n"
                << "minecraft=" << game_version << "\n"
                << "game_dir=" << cwd.string() << "\n"
                << "started_at=" << local_time_text(wall_started) << "\n\n";
            out.close();
            if (!out) throw OsError(errno, file, "write");
            launch_log = file;
        } catch (const std::exception& error) {
            log_line(LogLevel::error,
                     fmt::format("Unable to prepare launch diagnostics log for {}: {}",
                                 cwd.string(), exception_text(error)));
        }
        if (launch_log) {
            invocation.output = OutputMode::append_to_file;
            invocation.output_file = *launch_log;
            invocation.merge_stderr = true;
        } else {
            invocation.output = OutputMode::inherit;
        }

        std::shared_ptr<GameProcess> process;
        try {
            process = std::make_shared<GameProcess>(ChildProcess::start(invocation));
        } catch (const std::exception& error) {
            log_line(LogLevel::error,
                     "Failed to start Minecraft process: " + exception_text(error));
            return java_start_failure(java, error);
        }
        log_line(LogLevel::info,
                 fmt::format("Minecraft process started: pid={} loader={} mc={} java={} cwd={} "
                             "diagnostics={}",
                             process->pid(), loader_id, game_version,
                             command.empty() ? "" : command.front(), cwd.string(),
                             launch_log ? launch_log->string() : "disabled"));

        const std::string key = launch_key.empty() ? Game::launch_key(cwd, _mc_dir) : launch_key;
        register_process(key, process);
        LaunchMonitorInput input{process,      cwd, launch_log, loader_id,
                                 game_version, key, version,    wall_started};
        // The monitor masks this launch's own token in the log tails it copies.
        if (auto token = options.find("token"); token != options.end() && token->is_string())
            input.access_token = token->get<std::string>();
        if (java.choice.source == gamelib::JavaChoice::Source::system && java.choice.runtime &&
            java.choice.runtime->java_major_version > 0) {
            input.system_java = java.resolved.empty() ? java.executable : java.resolved;
            input.java_version = gamelib::runtime_display_name(*java.choice.runtime);
            input.system_java_older = older_system_java(java);
        }
        auto monitor = _app->monitor;
        run_detached("launch-monitor", [monitor, input]() mutable {
            if (monitor) {
                monitor(std::move(input));
            } else {
                // Without a monitor the registry still learns of the end.
                input.process->wait();
                Game::release_process(input.launch_key, input.process);
            }
        });
        if (_app->config &&
            _app->config->get_string(std::string(settings::CLOSE_LAUNCHER_ON_GAME), "no") == "yes")
            start_auto_close(process);
        return true;
    } catch (const std::exception& error) {
        log_line(LogLevel::error,
                 "Launch failed before Minecraft process start: " + exception_text(error));
        return false;
    }
}

}  // namespace zv
