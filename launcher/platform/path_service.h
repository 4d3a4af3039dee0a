#pragma once

#include <filesystem>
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

// Holds the layout in force, applies the two overrides and carries old installations' data
// into today's layout. Used from the thread that initialises the facade or changes a directory.
class PathService {
public:
    PathService();

    const LauncherPaths& paths() const noexcept { return _paths; }
    const std::optional<std::string>& minecraft_dir_error() const noexcept {
        return _minecraft_dir_error;
    }
    void set_minecraft_dir_error(std::optional<std::string> error) {
        _minecraft_dir_error = std::move(error);
    }

    void refresh();
    // Creates the shared game directory and its "games" folder; raises OsError.
    void init_directories();
    // Never raises for file-system problems; they are logged.
    void migrate_legacy_app_state();
    bool set_minecraft_dir_override(const std::optional<std::string>& value);
    bool set_app_state_dir_override(const std::optional<std::string>& value, bool persist = true);

    // Folders older installations kept state or game files in, for the launcher-data
    // directory `target`, in search order without repeats.
    std::vector<std::filesystem::path> legacy_roots(const std::filesystem::path& target) const;

private:
    LauncherPaths _paths;
    std::optional<std::string> _minecraft_dir_error;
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
