#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "launcher/game_folders.h"

namespace zv {

class Version;

// A build's own directory, resolved once from its record and checked to lie strictly inside
// the shared game directory without being one of the folders all builds share. Deletions,
// leases and lock files take this value and never resolve the record's text again.
class BuildDirectory {
public:
    const std::filesystem::path& path() const noexcept { return _path; }
    // Equal to path_identity(path()).
    const std::string& identity_key() const noexcept { return _key; }

    bool operator==(const BuildDirectory& other) const noexcept { return _key == other._key; }

private:
    friend std::optional<BuildDirectory> build_directory(const Version& version,
                                                         const GameDirectory& game);
    BuildDirectory(std::filesystem::path path, std::string key)
        : _path(std::move(path)), _key(std::move(key)) {}

    std::filesystem::path _path;
    std::string _key;
};

// The one way from a build to its directory: the record's "path" text (a relative text is
// taken under `game`), resolved once. Nothing when the text is blank, or when it names the
// game directory itself, a place outside it, or one of SHARED_GAME_FOLDERS there.
std::optional<BuildDirectory> build_directory(const Version& version, const GameDirectory& game);

}  // namespace zv
