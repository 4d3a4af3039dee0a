/*
 * Turns the path text of a build record into a directory value, or into nothing when a check on
 * the resolved path fails.
 */
#include "launcher/domain/build_directory.h"

#include "base/path_safety.h"
#include "base/path_util.h"
#include "launcher/domain/version.h"

namespace zv {

namespace fs = std::filesystem;

std::optional<BuildDirectory> build_directory(const Version& version, const GameDirectory& game) {
    auto text = version.path();
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    fs::path candidate(*text);
    if (candidate.is_relative()) candidate = game.path() / candidate;
    const fs::path resolved = safe_resolve(candidate);
    if (!resolved.is_absolute()) return std::nullopt;
    std::string key = resolved_path_identity(resolved);
    // Both tests use the resolved path, so the place counts and not its spelling.
    if (key == game.identity_key() || !is_within_lexically(resolved, game.path())) {
        return std::nullopt;
    }
    for (auto shared : SHARED_GAME_FOLDERS) {
        // Whole keys are compared, so a build folder below a shared one still passes.
        if (key == resolved_path_identity(game.path() / shared)) return std::nullopt;
    }
    return BuildDirectory(resolved, std::move(key));
}

}  // namespace zv
