#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gamelib/callbacks.h"
#include "gamelib/game_directory.h"
#include "gamelib/java_runtime.h"
#include "gamelib/session.h"

namespace zv {

using gamelib::GameDirectory;

// The game-launch library's runtime calls the service stands on; tests wrap them to inject
// failures (an access-denied install, a broken listing).
struct JavaRuntimeLibrary {
    // The runtime a game version names, nothing for none; raises for an unknown version.
    std::function<std::optional<gamelib::VersionRuntimeInfo>(const std::string& game_version)>
        runtime_info;
    // The executable of a runtime installed below a root, or nothing.
    std::function<std::optional<std::filesystem::path>(const std::string& name,
                                                       const std::filesystem::path& root)>
        executable;
    // Installs a runtime below a root, or raises.
    std::function<void(const std::string& name, const std::filesystem::path& root,
                       const gamelib::CallbackSet& callbacks,
                       const gamelib::RuntimeInstallOptions& options)>
        install;
    // The ids of every game version.
    std::function<std::vector<std::string>()> game_versions;
    // How long the index is waited for where a note of an earlier answer stands in for it.
    std::chrono::milliseconds short_index_bound{5000};

    static JavaRuntimeLibrary of(const GameDirectory& minecraft_dir, gamelib::GameSession session);
};

// The Java runtimes the launcher installs for game versions in the shared game directory:
// which one a version needs, where its executable is, whether every file matches the runtime's
// manifest, and installs with one retry and, when the normal folder cannot be replaced, into
// a fresh generation the active marker names. Holds no state of its own besides the directory;
// installs are serialised by the callers' shared operation.
class JavaRuntimeService {
public:
    using OnInstall =
        std::function<void(const std::string& runtime_name, const std::string& game_version)>;

    static constexpr int INSTALL_ATTEMPTS = 2;

    JavaRuntimeService(GameDirectory minecraft_dir, JavaRuntimeLibrary library);
    JavaRuntimeService(GameDirectory minecraft_dir, gamelib::GameSession session);

    // The game version inside a build's version id; `known` are the ids of the version list.
    static std::string extract_minecraft_version(const std::string& version_id,
                                                 const std::vector<std::string>& known);
    // The same, asking the library for the version list only where the id needs it.
    std::string extract_minecraft_version(const std::string& version_id) const;
    // The first of "java.exe", "java", "javaw.exe", "MinecraftJava.exe" found below `folder`.
    static std::optional<std::filesystem::path> find_java_executable(
        const std::filesystem::path& folder);

    std::optional<std::string> get_runtime_name(const std::string& game_version) const;
    // What the game version asks of Java (its runtime and the Java major version); nothing when
    // it names no runtime or cannot be read.
    std::optional<gamelib::VersionRuntimeInfo> get_runtime_info(
        const std::string& game_version) const;
    // What a runtime named by itself (a build's own managed Java, not the one its game version
    // names) is known to hold, asking nothing: its Java number, 0 when nothing here tells.
    gamelib::VersionRuntimeInfo get_named_runtime_info(const std::string& runtime_name) const;
    std::optional<std::filesystem::path> get_executable_path(const std::string& runtime_name) const;
    bool runtime_is_complete(const std::string& runtime_name,
                             const std::optional<std::filesystem::path>& java_path = {}) const;
    bool has_runtime(const std::string& version_id,
                     const std::optional<std::string>& mc_version = {}) const;
    bool install_runtime(const std::string& version_id,
                         const std::optional<std::string>& mc_version = {},
                         const gamelib::CallbackSet& callbacks = {});
    // The Java of the runtime when it is whole, hashing only a file whose time or size is not
    // the listed one: its executable can be run and the manifest beside it is there with every
    // file it lists (an install cut short leaves files without their manifest or their modes);
    // else nothing. What a launch asks before it
    // starts; the game-launch library's own answer, for the active generation or the normal
    // install.
    std::optional<std::filesystem::path> whole_executable(const std::string& runtime_name) const;
    // The runtime whose launcher-managed Java `java` is (inside "runtime" of the shared game
    // directory: a normal install or a generation), else nothing: a Java chosen elsewhere.
    std::optional<std::string> managed_runtime_of(const std::filesystem::path& java) const;
    // An install that was told by the runtime index that the runtime is not offered here keeps
    // a note of it. The note never stands in for the index: an install with a note still asks
    // the index, only within the library's short bound, and the note answers only when the
    // index cannot be reached or used in it. Every whole install removes it; this removes it
    // for the runtime of a game version that another road (the game-launch library's version
    // install) made whole.
    void forget_not_offered_when_whole(const std::string& game_version) const;
    std::optional<std::filesystem::path> ensure_runtime(
        const std::string& version_id, const std::optional<std::string>& mc_version = {},
        const gamelib::CallbackSet& callbacks = {}, const OnInstall& on_install = {});

    // What ensure_runtime came to, with the reason when no runtime could be had.
    struct EnsureOutcome {
        std::optional<std::filesystem::path> java;  // the executable; nothing: see below
        // What the game version asks for; nothing when it names no runtime (nothing needed).
        std::optional<gamelib::VersionRuntimeInfo> runtime;
        // The runtime index has no such runtime for this platform (or said so last, and could
        // not be asked now).
        bool not_offered = false;
        std::exception_ptr error;  // the install's last error, when it failed
    };
    EnsureOutcome ensure_runtime_outcome(const std::string& version_id,
                                         const std::optional<std::string>& mc_version = {},
                                         const gamelib::CallbackSet& callbacks = {},
                                         const OnInstall& on_install = {});
    // The same for a runtime named already (`game_version` is what on_install is told).
    // `ask_once`: an index that says the runtime is not offered is not asked again (a Play asks
    // the index at most once).
    EnsureOutcome ensure_named_runtime_outcome(const gamelib::VersionRuntimeInfo& runtime,
                                               const std::string& game_version,
                                               const gamelib::CallbackSet& callbacks = {},
                                               const OnInstall& on_install = {},
                                               bool ask_once = false);
    // Installs the runtime anew (its files fetched again), for a Java that would not start;
    // nothing of it is removed before the index and the manifest are in hand.
    std::optional<std::filesystem::path> repair_runtime(
        const std::string& version_id, const std::optional<std::string>& mc_version = {},
        const gamelib::CallbackSet& callbacks = {}, const OnInstall& on_install = {});

    const GameDirectory& minecraft_dir() const noexcept { return _minecraft_dir; }

private:
    std::string game_version_of(const std::string& version_id,
                                const std::optional<std::string>& mc_version) const;
    std::optional<std::filesystem::path> executable_in_root(
        const std::string& name, const std::filesystem::path& root) const;
    std::optional<std::filesystem::path> active_generation(const std::string& name) const;
    // Drops the active-generation marker (`active`) and the note that the runtime is not
    // offered: what a whole install leaves behind it.
    void forget_install_marks(const std::string& name, bool active = true) const;
    void remove_generations(const std::string& name, const std::filesystem::path& keep = {}) const;
    std::filesystem::path marker_path(const std::string& name) const;
    std::filesystem::path generations_dir(const std::string& name) const;
    std::filesystem::path not_offered_mark(const std::string& name) const;
    // The root the runtime's Java is looked up below: its active generation, else the shared
    // game directory.
    std::filesystem::path runtime_root(const std::string& name) const;
    struct Installed {
        std::exception_ptr error;  // nothing on success, else the last error
        bool not_offered = false;  // told by the index, or by the note when it could not be had
    };
    Installed install_with_repair(const std::string& name, const gamelib::CallbackSet& callbacks,
                                  bool ask_once = false, bool fresh = false);
    bool noted_not_offered(const std::string& name) const;
    // The runtime folder and manifest of an executable inside the shared game directory.
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> manifest_of(
        const std::string& runtime_name, const std::filesystem::path& java) const;
    // Nothing on success, else the last error; `offered` tells whether the index offered it.
    std::exception_ptr install_at(const std::string& name, const std::filesystem::path& root,
                                  bool generation, const gamelib::CallbackSet& callbacks,
                                  const gamelib::RuntimeInstallOptions& options,
                                  bool ask_once = false, bool* offered = nullptr);
    std::exception_ptr install_generation(const std::string& name,
                                          const gamelib::CallbackSet& callbacks);

    GameDirectory _minecraft_dir;
    JavaRuntimeLibrary _library;
};

// Whether a failed runtime install failed because the runtime index does not offer the
// runtime for this platform (looked for through nesting).
bool is_runtime_not_offered(std::exception_ptr error);

// Whether a failed runtime install should be tried again in a generation of its own: access
// denied, busy, in use, or a runtime that stayed incomplete.
bool calls_for_isolation(std::exception_ptr error);

}  // namespace zv
