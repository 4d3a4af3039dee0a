#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zv::gamelib {

struct GameSession;

// One entry of the version list (version manifest v2), newest first.
struct VersionListEntry {
    std::string id;
    std::string type;  // "release", "snapshot", "old_beta", "old_alpha", ...
    std::string url;   // the version file
    std::string sha1;  // of the version file; may be empty
    std::string release_time;
};

// An installed version of a game directory.
struct InstalledVersion {
    std::string id;
};

// Parses a version manifest; FormatError when it is not in that shape.
std::vector<VersionListEntry> parse_version_list(const std::string& text);
// Fetches and parses the version list from the session's manifest address.
std::vector<VersionListEntry> get_version_list(const GameSession& session);

// Versions of <dir>/versions whose folder holds <id>/<id>.json, sorted by id; an absent folder
// gives none.
std::vector<InstalledVersion> get_installed_versions(const std::filesystem::path& dir);

}  // namespace zv::gamelib
