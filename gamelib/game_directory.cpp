/*
 * Expands and resolves a directory text once, then derives the identity key from the resolved
 * path, so the order matters.
 */
#include "gamelib/game_directory.h"

#include "base/path_util.h"
#include "base/platform.h"

namespace zv::gamelib {

GameDirectory GameDirectory::resolve(const std::filesystem::path& text) {
    GameDirectory dir;
    dir._path = safe_resolve(expand_user(text));
    dir._key = resolved_path_identity(dir._path);
    return dir;
}

}  // namespace zv::gamelib
