#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/platform.h"

namespace zv::testing {

// A fresh, empty folder "<prefix>-XXXXXX" under the system's temporary directory; the caller
// removes it.
std::filesystem::path make_temp_dir(const std::string& prefix);

// A fresh temporary folder with a home, a working directory and an executable location inside
// it, installed as the process's platform for the test's life. Nothing outside it is touched.
class TempHome {
public:
    explicit TempHome(OsKind os = OsKind::linux);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return _root; }
    std::filesystem::path home() const { return _platform->home_dir; }
    std::filesystem::path cwd() const { return _platform->cwd_dir; }

    // Changes the stood-in platform; takes effect at once.
    void set_env(const std::string& name, const std::string& value);
    void unset_env(const std::string& name);
    void set_os(OsKind os);
    void set_arch(MachineArch arch);
    void set_home(const std::filesystem::path& home);
    void set_cwd(const std::filesystem::path& cwd);
    void set_executable(const std::filesystem::path& exe);
    void set_packaged(bool packaged);
    // Puts an xdg-open first on the stood-in PATH that exits 3, as it does on a machine with
    // nothing to open a file or a link with.
    void put_failing_opener();

    std::shared_ptr<FakePlatform> platform() { return _platform; }

private:
    void change(const std::function<void(FakePlatform&)>& edit);

    std::filesystem::path _root;
    std::shared_ptr<FakePlatform> _platform;
    std::shared_ptr<const Platform> _previous;
};

// Writes a file (creating folders); answers its path.
std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content);
std::string read_text(const std::filesystem::path& path);
// The names in a folder, sorted.
std::vector<std::string> list_names(const std::filesystem::path& dir);
// The permission bits of a file (throws when it cannot be read).
mode_t file_mode(const std::filesystem::path& path);
// What stands below a folder, by relative path: each file's mode and bytes, each link's target,
// each folder: two trees compare equal when nothing in them changed.
std::map<std::string, std::string> describe_tree(const std::filesystem::path& dir);

}  // namespace zv::testing
