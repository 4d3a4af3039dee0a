#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gamelib/game_directory.h"

namespace zv {

using gamelib::GameDirectory;
class JavaRuntimeService;

// What check_version found: "valid", the issues in test order and each component's result.
struct IntegrityReport {
    struct Components {
        bool manifest = false;
        bool jar = false;
        bool libraries = false;
        bool natives = false;
        bool java = false;
    };
    bool valid = false;
    std::vector<std::string> issues;
    Components components;
};

// How closely the library test looks: at a launch each named file must be there with the size
// its version file names; an install deciding whether to reuse what is there, and the verify
// of a component, also compare the digests the version file names (which reads every file).
enum class LibraryCheck { presence, digests };

// Whether a game version of the shared game directory is installed and its files in place
// (version file, jar, the libraries that apply here, natives, optionally its Java runtime).
// Tests presence and form, and on request the libraries' digests (maven-style entries count as
// much as "downloads" ones); repairs nothing. The installed-versions listing is cached for the
// whole process, one entry per resolved game directory, for 300 s or until a clear.
// Thread-safe.
class IntegrityChecker {
public:
    using Lister = std::function<std::vector<std::string>(const GameDirectory&)>;
    using Clock = std::function<double()>;  // seconds since the epoch

    static constexpr double INSTALLED_CACHE_TTL = 300.0;

    // `lister` stands in for the library's installed-versions listing (tests make it fail).
    IntegrityChecker(GameDirectory minecraft_dir, std::shared_ptr<JavaRuntimeService> runtime,
                     Lister lister = {});

    IntegrityReport check_version(const std::string& version_id,
                                  const std::optional<std::string>& mc_version = {},
                                  bool check_java = true,
                                  LibraryCheck libraries = LibraryCheck::presence) const;
    bool is_version_installed(const std::string& version_id) const;
    bool check_version_manifest(const std::string& version_id) const;
    bool check_libraries(const std::string& version_id,
                         LibraryCheck check = LibraryCheck::presence) const;

    // Empties every directory's entry, so the next installed test reads the disk again.
    static void clear_installed_cache();
    // The clock the cache ages by; null restores the system clock.
    static void set_clock(Clock clock);

    const GameDirectory& minecraft_dir() const noexcept { return _minecraft_dir; }

private:
    bool check_jar(const std::string& version_id) const;
    bool check_natives(const std::string& version_id) const;
    bool check_java(const std::string& version_id, const std::optional<std::string>& mc) const;

    GameDirectory _minecraft_dir;
    std::shared_ptr<JavaRuntimeService> _runtime;
    Lister _lister;
};

}  // namespace zv
