#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "base/os_file_lock.h"
#include "gamelib/game_directory.h"

namespace zv {

using gamelib::GameDirectory;

// The launcher's own folders in a game directory; the game's are named in gamelib.
inline constexpr std::string_view GAMES_DIRNAME = "games";
inline constexpr std::string_view BACKUPS_DIRNAME = "backups";
inline constexpr std::string_view WORLD_BACKUPS_DIRNAME = "worlds";
inline constexpr std::string_view LOCKS_DIRNAME = LOCK_FOLDER_NAME;

// Folders of the shared game directory that all builds share, so none is a build's own.
inline constexpr std::array<std::string_view, 7> SHARED_GAME_FOLDERS = {gamelib::VERSIONS_DIRNAME,
                                                                        gamelib::LIBRARIES_DIRNAME,
                                                                        gamelib::ASSETS_DIRNAME,
                                                                        gamelib::RUNTIME_DIRNAME,
                                                                        GAMES_DIRNAME,
                                                                        BACKUPS_DIRNAME,
                                                                        LOCKS_DIRNAME};

// A typed directory as the lock layer takes it: resolved already, so nothing resolves again.
template <class Directory>
ResolvedResource lock_target(const Directory& dir) {
    return ResolvedResource{dir.path(), dir.identity_key()};
}

// The folder holding the builds' own directories.
inline std::filesystem::path games_dir(const GameDirectory& game) {
    return game.path() / GAMES_DIRNAME;
}

// The default folder of world backups of a game directory.
inline std::filesystem::path default_world_backups_folder(const std::filesystem::path& game) {
    return game / BACKUPS_DIRNAME / WORLD_BACKUPS_DIRNAME;
}

// Where the lock files of a resolved resource (a game directory, a build's directory) lie:
// beside it, so the lock never lives inside what it guards.
inline std::filesystem::path lock_folder(const std::filesystem::path& resolved_resource) {
    return resolved_resource.parent_path() / LOCKS_DIRNAME;
}

}  // namespace zv
