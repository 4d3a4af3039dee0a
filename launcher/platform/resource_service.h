#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zv {

// Finds the packaged assets: translation tables, pictures, sounds, update scripts.
class ResourceService {
public:
    // The "assets" folder of the program's package root.
    static std::filesystem::path package_assets_dir();

    // First existing candidate for the parts (a leading "assets" part is optional), or nothing.
    static std::optional<std::filesystem::path> get_resource_path(
        const std::vector<std::string>& parts);
    static std::optional<std::filesystem::path> get_resource_path(
        std::initializer_list<std::string> parts) {
        return get_resource_path(std::vector<std::string>(parts));
    }
    static std::optional<std::filesystem::path> get_background_path();
};

// Display name → directory key: Cyrillic transliterated to Latin, every character other than
// an ASCII letter or digit replaced by "_", lower case; a random key when nothing usable is left.
std::string normalize_string(std::string_view text);

}  // namespace zv
