/*
 * Gives a test its own folder tree and a fake platform whose paths point into it, with helpers to
 * write, read and describe files. The constructor installs that platform for the whole process and
 * the destructor puts the previous one back, so nested objects must end in reverse order. The
 * setters go through change(), which swaps in an edited copy.
 */
#include "tests/support/temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zv::testing {

namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Links in the temporary path are resolved, so results compare equal to other canonical paths.
    return fs::canonical(pattern);
}

TempHome::TempHome(OsKind os) : _root(make_temp_dir("zv-test")) {
    fs::create_directories(_root / "home");
    fs::create_directories(_root / "work");
    fs::create_directories(_root / "bin");
    _platform = std::make_shared<FakePlatform>();
    _platform->os_kind = os;
    _platform->home_dir = _root / "home";
    _platform->cwd_dir = _root / "work";
    _platform->exe_path = _root / "bin" / "zaruvavivediz";
    _platform->env["HOME"] = _platform->home_dir.string();
    // The real PATH is carried over so that ordinary tools can still be found.
    if (const char* path = ::getenv("PATH")) _platform->env["PATH"] = path;
    _previous = set_current_platform(_platform);
}

TempHome::~TempHome() {
    set_current_platform(_previous);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(_root, ec);
}

// If `edit` throws, the installed platform stays as it was. A pointer taken from platform()
// earlier keeps showing the old state. Two threads must not call this at once, or one edit can be
// lost.
void TempHome::change(const std::function<void(FakePlatform&)>& edit) {
    // Replaced as a whole, so readers on other threads never see a half-changed platform.
    auto copy = std::make_shared<FakePlatform>(*_platform);
    edit(*copy);
    _platform = copy;
    set_current_platform(_platform);
}

void TempHome::set_env(const std::string& name, const std::string& value) {
    change([&](FakePlatform& p) { p.env[name] = value; });
}
void TempHome::unset_env(const std::string& name) {
    change([&](FakePlatform& p) { p.env.erase(name); });
}
void TempHome::put_failing_opener() {
    const fs::path opener = write_file(_root / "failing-bin" / "xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(opener, fs::perms::owner_all);
    // This folder becomes the whole PATH, so no other opener can be found. The script still runs
    // because it names /bin/sh in full.
    set_env("PATH", opener.parent_path().string());
}
void TempHome::set_arch(MachineArch arch) {
    change([&](FakePlatform& p) { p.machine_arch = arch; });
}
void TempHome::set_os(OsKind os) {
    change([&](FakePlatform& p) { p.os_kind = os; });
}
// Changes home_dir only; the HOME variable keeps its value until set_env() changes it.
void TempHome::set_home(const fs::path& home) {
    change([&](FakePlatform& p) { p.home_dir = home; });
}
void TempHome::set_cwd(const fs::path& cwd) {
    change([&](FakePlatform& p) { p.cwd_dir = cwd; });
}
void TempHome::set_executable(const fs::path& exe) {
    change([&](FakePlatform& p) { p.exe_path = exe; });
}
void TempHome::set_packaged(bool packaged) {
    change([&](FakePlatform& p) { p.is_packaged = packaged; });
}

fs::path write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    // An empty file sets the fail bit on `ss`, which does no harm: the result is an empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> describe_tree(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(dir).generic_string();
        struct stat st {};
        // lstat looks at a link itself, so dangling links are described too.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // The mode is written in decimal: a file with mode 0644 holding "hi" becomes "420 hi".
        if (S_ISLNK(st.st_mode))
            tree[relative] = "link " + fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            tree[relative] = std::to_string(st.st_mode & 07777) + " " + read_text(it->path());
        else
            tree[relative] = "folder";
    }
    return tree;
}

// Follows links, so a link gives its target's mode. The mask also keeps the setuid, setgid and
// sticky bits.
mode_t file_mode(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return st.st_mode & 07777;
}

}  // namespace zv::testing
