#include "launcher/core/launch/game.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include "base/error.h"
#include "base/path_util.h"
#include "launcher/domain/version.h"

namespace zv {

namespace fs = std::filesystem;

GameProcess::GameProcess(ChildProcess child) : _child(std::move(child)), _pid(_child.pid()) {}

std::optional<int> GameProcess::poll() {
    std::lock_guard lock(_mutex);
    return _child.poll();
}

int GameProcess::wait() {
    if (_pid > 0) {
        // Wait for the end without reaping it, so the reaping stays under the lock.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT) < 0) {
            if (errno != EINTR) break;
        }
    }
    std::lock_guard lock(_mutex);
    return _child.wait();
}

struct Game::Registry {
    std::recursive_mutex lock;  // _launch_guard_lock
    std::map<std::string, double> recent_launches;
    std::map<std::string, std::vector<std::shared_ptr<GameProcessHandle>>> active_game_dirs;
    Clock clock;
};

Game::Registry& Game::registry() {
    static Registry* state = new Registry();  // outlives every thread that asks it
    return *state;
}

namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool alive(GameProcessHandle& process) {
    try {
        return !process.poll().has_value();
    } catch (...) {
        return true;  // a poll that fails cannot prove the game ended
    }
}

}  // namespace

std::string Game::launch_key(const fs::path& directory, const GameDirectory& minecraft_dir) {
    fs::path absolute = directory;
    if (directory.is_relative() && !minecraft_dir.empty())
        absolute = minecraft_dir.path() / directory;
    return path_identity(absolute);
}

fs::path Game::version_game_dir(const Version& version, const GameDirectory& minecraft_dir) {
    std::string text = version.path().value_or("");
    if (text.empty()) text = version.version_id();
    if (text.empty()) text = version.name();
    fs::path dir(text);
    if (dir.is_relative() && !minecraft_dir.empty()) dir = minecraft_dir.path() / dir;
    return dir;
}

bool Game::is_game_dir_active(const Version& version, const GameDirectory& minecraft_dir) {
    return is_game_dir_active(version_game_dir(version, minecraft_dir), minecraft_dir);
}

bool Game::is_game_dir_active(const fs::path& game_dir, const GameDirectory& minecraft_dir) {
    if (game_dir.is_relative() && minecraft_dir.empty())
        throw InvalidArgument("A relative game directory needs the shared game directory: " +
                              game_dir.string());
    const std::string key = launch_key(game_dir, minecraft_dir);
    Registry& state = registry();
    std::lock_guard guard(state.lock);
    for (auto it = state.active_game_dirs.begin(); it != state.active_game_dirs.end();) {
        auto& processes = it->second;
        std::erase_if(processes, [](const auto& process) { return !process || !alive(*process); });
        if (processes.empty()) {
            it = state.active_game_dirs.erase(it);
            continue;
        }
        if (it->first == key) return true;
        ++it;
    }
    return false;
}

LaunchSlot Game::acquire_launch_slot(const std::string& key) {
    Registry& state = registry();
    std::lock_guard guard(state.lock);
    double now = state.clock ? state.clock() : steady_seconds();
    std::erase_if(state.recent_launches, [&](const auto& entry) {
        return entry.first != key && now - entry.second >= LAUNCH_COOLDOWN_SECONDS;
    });
    if (auto found = state.recent_launches.find(key); found != state.recent_launches.end()) {
        double remaining = LAUNCH_COOLDOWN_SECONDS - (now - found->second);
        if (remaining > 0) return {false, remaining};
    }
    state.recent_launches[key] = now;
    return {true, 0};
}

void Game::release_launch_slot(const std::string& key) {
    if (key.empty()) return;
    Registry& state = registry();
    std::lock_guard guard(state.lock);
    state.recent_launches.erase(key);
}

void Game::register_process(const std::string& key, std::shared_ptr<GameProcessHandle> process) {
    Registry& state = registry();
    std::lock_guard guard(state.lock);
    state.active_game_dirs[key].push_back(std::move(process));
}

void Game::release_process(const std::string& key,
                           const std::shared_ptr<GameProcessHandle>& process) {
    Registry& state = registry();
    std::lock_guard guard(state.lock);
    auto found = state.active_game_dirs.find(key);
    if (found == state.active_game_dirs.end()) return;
    if (process) {
        std::erase(found->second, process);
        if (!found->second.empty()) return;
    }
    state.active_game_dirs.erase(found);
}

void Game::set_clock(Clock clock) {
    Registry& state = registry();
    std::lock_guard guard(state.lock);
    state.clock = std::move(clock);
}

void Game::reset_registry() {
    Registry& state = registry();
    std::lock_guard guard(state.lock);
    state.recent_launches.clear();
    state.active_game_dirs.clear();
}

}  // namespace zv
