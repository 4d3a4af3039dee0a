#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "gamelib/java_runtime.h"
#include "gamelib/safe_path.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

std::string runtime_platform_key() {
    OsKind os = current_platform()->os();
#if defined(__aarch64__) || defined(_M_ARM64)
    constexpr bool arm64 = true;
#else
    constexpr bool arm64 = false;
#endif
#if defined(__i386__) || defined(_M_IX86)
    constexpr bool x86 = true;
#else
    constexpr bool x86 = false;
#endif
    switch (os) {
        case OsKind::windows:
            return arm64 ? "windows-arm64" : x86 ? "windows-x86" : "windows-x64";
        case OsKind::macos:
            return arm64 ? "mac-os-arm64" : "mac-os";
        default:
            return x86 ? "linux-i386" : "linux";
    }
}

namespace {

fs::path platform_folder(const std::string& runtime_name, const fs::path& root) {
    return root / "runtime" / runtime_name / runtime_platform_key();
}

}  // namespace

std::optional<VersionRuntimeInfo> version_runtime_of(const json& version) {
    auto java = version.find("javaVersion");
    if (java == version.end() || !java->is_object()) return std::nullopt;
    auto component = java->find("component");
    if (component == java->end() || !component->is_string() ||
        component->get<std::string>().empty())
        return std::nullopt;
    VersionRuntimeInfo info;
    info.name = *component;
    if (auto major = java->find("majorVersion"); major != java->end() && major->is_number_integer())
        info.java_major_version = *major;
    return info;
}

std::string runtime_display_name(const VersionRuntimeInfo& runtime) {
    if (runtime.java_major_version <= 0) return "Java";
    return "Java " + std::to_string(runtime.java_major_version);
}

std::optional<fs::path> get_executable_path(const std::string& runtime_name, const fs::path& root) {
    if (!is_safe_name(runtime_name)) return std::nullopt;
    fs::path home = platform_folder(runtime_name, root) / runtime_name;
    fs::path java;
    switch (current_platform()->os()) {
        case OsKind::windows:
            java = home / "bin" / "java.exe";
            break;
        case OsKind::macos:
            java = home / "jre.bundle" / "Contents" / "Home" / "bin" / "java";
            break;
        default:
            java = home / "bin" / "java";
            break;
    }
    std::error_code ec;
    if (fs::is_regular_file(java, ec)) return java;
    return std::nullopt;
}

std::vector<std::string> get_installed_runtimes(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string platform = runtime_platform_key();
    for (fs::directory_iterator it(root / "runtime", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;  // generations, markers
        std::error_code inner;
        if (fs::is_directory(it->path() / platform / name, inner)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<InstalledRuntimeInfo> get_installed_runtime_information(
    const std::string& runtime_name, const fs::path& root) {
    if (!is_safe_name(runtime_name)) return std::nullopt;
    fs::path folder = platform_folder(runtime_name, root);
    std::error_code ec;
    if (!fs::is_directory(folder / runtime_name, ec)) return std::nullopt;
    InstalledRuntimeInfo info;
    try {
        info.name = trim_blanks(read_file(folder / ".version"));
    } catch (const std::exception&) {
    }
    if (info.name.empty()) info.name = runtime_name;
    try {
        info.released = trim_blanks(read_file(folder / ".released"));
    } catch (const std::exception&) {
    }
    return info;
}

}  // namespace zv::gamelib
