/*
 * Answers what the program asks about its surroundings, such as system, environment, home and
 * working directory, through one replaceable Platform object. Callers fetch it with
 * current_platform() and set_current_platform() swaps it; both reach the same slot under the same
 * mutex. SystemPlatform asks the real process, while FakePlatform answers from its fields. In
 * SystemPlatform a path lookup that fails gives a fallback value instead of raising an error.
 */
#include "base/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

extern char** environ;

namespace zv {

std::optional<std::string> Platform::env_nonempty(std::string_view name) const {
    auto value = getenv(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

MachineArch build_machine_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return MachineArch::x86_64;
#elif defined(__aarch64__) || defined(_M_ARM64)
    return MachineArch::arm64;
#elif defined(__i386__) || defined(_M_IX86)
    return MachineArch::x86;
#elif defined(__arm__) || defined(_M_ARM)
    return MachineArch::arm;
#else
    return MachineArch::other;
#endif
}

OsKind SystemPlatform::os() const {
#if defined(_WIN32)
    return OsKind::windows;
#elif defined(__APPLE__)
    return OsKind::macos;
#elif defined(__linux__)
    return OsKind::linux;
#else
    return OsKind::other;
#endif
}

std::optional<std::string> SystemPlatform::getenv(std::string_view name) const {
    const char* value = ::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::map<std::string, std::string> SystemPlatform::environment() const {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Only the first "=" splits, so "A=b=c" gives "A" and "b=c". An entry with no "=" or with
        // nothing before it is dropped, and emplace keeps the first of two equal names.
        auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        out.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return out;
}

std::filesystem::path SystemPlatform::home() const {
    // An empty HOME counts as unset, and the user database is asked next.
    if (const char* home = ::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::filesystem::path SystemPlatform::cwd() const {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : path;
}

std::filesystem::path SystemPlatform::executable_path() const {
    std::error_code ec;
    // On Linux this link names the running program; where it cannot be read the answer is an empty
    // path.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

bool SystemPlatform::packaged() const {
#ifdef ZV_PACKAGED_BUILD
    return true;
#else
    return false;
#endif
}

std::optional<std::string> FakePlatform::getenv(std::string_view name) const {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
}

namespace {

std::mutex& platform_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const Platform>& platform_slot() {
    static std::shared_ptr<const Platform> slot = std::make_shared<SystemPlatform>();
    return slot;
}

}  // namespace

std::shared_ptr<const Platform> current_platform() {
    std::lock_guard lock(platform_mutex());
    // The returned copy shares ownership, so a caller's platform stays alive even if another
    // thread replaces it meanwhile.
    return platform_slot();
}

std::shared_ptr<const Platform> set_current_platform(std::shared_ptr<const Platform> platform) {
    std::lock_guard lock(platform_mutex());
    auto previous = platform_slot();
    platform_slot() = platform ? std::move(platform) : std::make_shared<SystemPlatform>();
    return previous;
}

std::filesystem::path expand_user(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.empty() || text[0] != '~') return path;
    if (text.size() == 1) return current_platform()->home();
    // Both the tilde and the separator are cut off, so "~/a/b" joins "a/b" to the home; with its
    // separator kept, "/a/b" would be absolute and would replace the home in the join.
    if (text[1] == '/' || text[1] == '\\') return current_platform()->home() / text.substr(2);
    return path;  // "~user" is left alone
}

}  // namespace zv
