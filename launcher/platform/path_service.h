#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/platform/launcher_paths.h"

namespace zv {

inline constexpr std::string_view PROFILE_TOKEN_KEY_FILENAME = "profile-token.key";
// Lies in a game directory while legacy content is copied into it; the directory counts as
// empty until the copy finished, so an interrupted copy is redone at the next start.
inline constexpr std::string_view MIGRATION_MARKER_FILENAME = ".zaruvavivediz-migrating";

// The layout in force as readers see it, with the facade's texts of its paths. Never changed
// once published: a change publishes a new one.
struct PathLayout {
    LauncherPaths paths;
    std::string app_dir;
    std::string app_state_dir;
    std::string minecraft_dir;
    std::string games_path;
    std::optional<std::string> minecraft_dir_error;

    static PathLayout of(LauncherPaths paths, std::optional<std::string> minecraft_dir_error = {});
};

// The one publication of the layout, swapped as a whole. Thread-safe: readers on any thread
// take the current layout and keep it as long as they need it.
class PathPublication {
public:
    explicit PathPublication(PathLayout first);
    // A publication that never changes (tests, contexts without a path service).
    static std::shared_ptr<const PathPublication> fixed(LauncherPaths paths);

    std::shared_ptr<const PathLayout> current() const;
    void publish(PathLayout next);

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const PathLayout> _current;
};

// A reader of a publication that holds no copy: every access reads the layout in force.
// `view->minecraft_dir` reads one field; a caller that needs several consistent fields takes
// `layout()` once. Without a publication it reads an empty layout.
class PathsView {
public:
    PathsView() = default;
    PathsView(std::shared_ptr<const PathPublication> source) : _source(std::move(source)) {}

    std::shared_ptr<const PathLayout> layout() const;
    std::shared_ptr<const LauncherPaths> operator->() const;
    LauncherPaths operator*() const { return *operator->(); }

private:
    std::shared_ptr<const PathPublication> _source;
};

// The changes of the layout that the setup rules and the settings page make, and the layout
// they start from. The path service makes them; the facade serialises them.
class LayoutOwner {
public:
    virtual ~LayoutOwner() = default;
    virtual LauncherPaths paths() const = 0;
    virtual bool set_minecraft_dir_override(const std::optional<std::string>& value) = 0;
    // A game directory the caller has already proved safe and writable (the setup rules do),
    // published as it is: neither resolved nor probed again. `is_default` clears the override
    // instead, so the directory follows the launcher-data directory's default from then on.
    virtual bool set_minecraft_dir_override(const GameDirectory& accepted,
                                            bool is_default = false) = 0;
    virtual bool set_app_state_dir_override(const std::optional<std::string>& value,
                                            bool persist = true) = 0;
};

// The one owner of the layout in force: holds the two overrides, applies them and publishes
// every change; carries old installations' data into today's layout. Changes come from one
// thread at a time (the facade serialises them); readers use publication() from any thread.
class PathService : public LayoutOwner {
public:
    PathService();

    LauncherPaths paths() const override { return _publication->current()->paths; }
    std::optional<std::string> minecraft_dir_error() const {
        return _publication->current()->minecraft_dir_error;
    }
    void set_minecraft_dir_error(std::optional<std::string> error);
    const PathOverrides& overrides() const noexcept { return _overrides; }
    std::shared_ptr<const PathPublication> publication() const { return _publication; }

    // Detects the whole layout again under the overrides held.
    void refresh();
    // Creates the shared game directory and its "games" folder; raises OsError.
    void init_directories();
    // Never raises for file-system problems; they are logged.
    void migrate_legacy_app_state();
    // A text is resolved and probed once here; the launcher-data directory stays as it is.
    bool set_minecraft_dir_override(const std::optional<std::string>& value) override;
    bool set_minecraft_dir_override(const GameDirectory& accepted,
                                    bool is_default = false) override;
    bool set_app_state_dir_override(const std::optional<std::string>& value,
                                    bool persist = true) override;

    // Folders older installations kept state or game files in, for the launcher-data
    // directory `target`, in search order without repeats.
    std::vector<std::filesystem::path> legacy_roots(const std::filesystem::path& target) const;

private:
    void publish(LauncherPaths paths);

    PathOverrides _overrides;
    std::shared_ptr<PathPublication> _publication;
};

// A directory in which one of the game markers is a file or a non-empty folder (and no
// unfinished migration copy lies).
bool has_game_content(const std::filesystem::path& dir);

// A game directory an older version chose by itself for the launcher-data directory `target`
// (`root`, the legacy root it was found under, may be absent).
bool is_legacy_default_game_dir(const std::filesystem::path& dir,
                                const std::filesystem::path& target,
                                const std::optional<std::filesystem::path>& root);

// Copies one state file from `source_dir` to `target_dir` (content, permission bits and times).
// "profiles.json" brings "profile-token.key" along, owner-only, when the target lacks one, so the
// accounts stay readable. Raises OsError.
void copy_state_file(const std::filesystem::path& source_dir,
                     const std::filesystem::path& target_dir, std::string_view name);

}  // namespace zv
