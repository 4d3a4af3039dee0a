#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

class Versions;

// Which key a new build may take. A key is taken by a build stored under it and by a
// "games/<key>" folder that holds anything (or a file in its place), so a new build never
// replaces another build's record or files. Callers pick the key with free_key before they
// make the record; the store refuses a taken key again when it saves (BuildKeyTaken).
class BuildKeys {
public:
    static constexpr std::size_t MAX_KEY_LENGTH = 180;

    // Whether the key can ever be a folder name: short enough, no separators, not a name the
    // system reserves ("con", "nul", ...). A name whose key is not usable can never be a build.
    static bool usable(std::string_view key);
    // False for a taken key and for one that cannot be a folder name.
    static bool available(const Versions& versions, const std::filesystem::path& games_dir,
                          std::string_view key);
    // The first available of base, base_2, base_3, ...; `base` is normalised first (a name
    // gives its key) and shortened so a suffix still fits a folder name.
    static std::string free_key(const Versions& versions, const std::filesystem::path& games_dir,
                                std::string_view base);
};

}  // namespace zv
