#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

enum class OsKind { windows, linux, macos, other };

// The machine the process runs as: what its programs must be built for. A 32-bit process on a
// 64-bit system counts as x86.
enum class MachineArch { x86_64, x86, arm64, arm, other };

// The architecture this program was built for.
MachineArch build_machine_arch();

// Everything the program reads of its surroundings goes through this seam, so tests can
// stand in for another system, environment, home, working directory or executable location
// without changing the test process itself. Safe to use from any thread.
class Platform {
public:
    virtual ~Platform() = default;

    virtual OsKind os() const = 0;
    // The architecture programs started here must be built for; by default the build's.
    virtual MachineArch arch() const { return build_machine_arch(); }
    // Value of an environment variable; nothing when it is unset.
    virtual std::optional<std::string> getenv(std::string_view name) const = 0;
    // The whole environment, as child processes inherit it by default.
    virtual std::map<std::string, std::string> environment() const = 0;
    virtual std::filesystem::path home() const = 0;
    virtual std::filesystem::path cwd() const = 0;
    virtual std::filesystem::path executable_path() const = 0;
    // True for an installed, packaged build; false for a development run.
    virtual bool packaged() const = 0;

    // Non-empty value of a variable, or nothing.
    std::optional<std::string> env_nonempty(std::string_view name) const;
};

// The real process.
class SystemPlatform : public Platform {
public:
    OsKind os() const override;
    std::optional<std::string> getenv(std::string_view name) const override;
    std::map<std::string, std::string> environment() const override;
    std::filesystem::path home() const override;
    std::filesystem::path cwd() const override;
    std::filesystem::path executable_path() const override;
    bool packaged() const override;
};

// A platform described by plain fields, for tests.
class FakePlatform : public Platform {
public:
    OsKind os_kind = OsKind::linux;
    MachineArch machine_arch = build_machine_arch();
    std::map<std::string, std::string> env;
    std::filesystem::path home_dir;
    std::filesystem::path cwd_dir;
    std::filesystem::path exe_path;
    bool is_packaged = false;

    OsKind os() const override { return os_kind; }
    MachineArch arch() const override { return machine_arch; }
    std::optional<std::string> getenv(std::string_view name) const override;
    std::map<std::string, std::string> environment() const override { return env; }
    std::filesystem::path home() const override { return home_dir; }
    std::filesystem::path cwd() const override { return cwd_dir; }
    std::filesystem::path executable_path() const override { return exe_path; }
    bool packaged() const override { return is_packaged; }
};

// The platform in force for the process (the real one unless a test replaced it).
std::shared_ptr<const Platform> current_platform();
// Replaces it; an empty pointer restores the real one. Returns the previous one.
std::shared_ptr<const Platform> set_current_platform(std::shared_ptr<const Platform> platform);

// Expands a leading "~" (alone or followed by a separator) to the platform's home.
std::filesystem::path expand_user(const std::filesystem::path& path);

}  // namespace zv
