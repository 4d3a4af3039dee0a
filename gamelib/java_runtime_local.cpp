#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/safe_path.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

std::string runtime_platform_key() {
    const auto platform = current_platform();
    const MachineArch arch = platform->arch();
    // Keys the runtime index does not hold are kept distinct, so that such a machine is told
    // "not offered" and never given another machine's runtime.
    auto other = [arch] { return arch == MachineArch::arm ? "arm32" : "unknown"; };
    switch (platform->os()) {
        case OsKind::windows:
            switch (arch) {
                case MachineArch::x86_64:
                    return "windows-x64";
                case MachineArch::x86:
                    return "windows-x86";
                case MachineArch::arm64:
                    return "windows-arm64";
                default:
                    return std::string("windows-") + other();
            }
        case OsKind::macos:
            switch (arch) {
                case MachineArch::x86_64:
                    return "mac-os";
                case MachineArch::arm64:
                    return "mac-os-arm64";
                default:
                    return std::string("mac-os-") + other();
            }
        default:
            switch (arch) {
                case MachineArch::x86_64:
                    return "linux";
                case MachineArch::x86:
                    return "linux-i386";
                case MachineArch::arm64:
                    return "linux-arm64";  // the index offers no runtime for it
                default:
                    return std::string("linux-") + other();
            }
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

bool can_run_java(const fs::path& java) {
    if (current_platform()->os() == OsKind::windows) return true;
    struct stat st {};
    if (::stat(java.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Even the superuser cannot run a file without an executable bit.
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && ::access(java.c_str(), X_OK) == 0;
}

std::optional<fs::path> get_complete_executable_path(const std::string& runtime_name,
                                                     const fs::path& root) {
    auto java = get_executable_path(runtime_name, root);
    if (!java || !can_run_java(*java)) return std::nullopt;
    const fs::path base = platform_folder(runtime_name, root);
    const fs::path home = base / runtime_name;
    std::string listing;
    try {
        listing = read_file(base / (runtime_name + ".sha1"));
    } catch (const std::exception&) {
        return std::nullopt;  // never written: the install did not finish
    }
    std::size_t records = 0;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string_view line(listing.data() + start, end - start);
        start = end + 1;
        auto at = line.find(" /#// ");
        if (at == std::string_view::npos) continue;
        std::error_code ec;
        try {
            if (!fs::is_regular_file(safe_join(home, std::string(line.substr(0, at))), ec))
                return std::nullopt;
        } catch (const UnsafePathError&) {
            return std::nullopt;
        }
        ++records;
    }
    if (records == 0) return std::nullopt;
    return java;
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
