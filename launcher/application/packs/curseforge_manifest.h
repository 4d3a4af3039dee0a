#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zv {

// A CurseForge manifest refused; the text says why and is meant for the user.
class CurseForgeManifestError : public Error {
public:
    using Error::Error;
};

// What an install needs first of a CurseForge modpack.
struct CurseForgeManifest {
    nlohmann::json data;      // the manifest object as parsed
    std::string source_kind;  // "zip" or "manifest"
    std::string minecraft_version;
    std::string loader_name;  // "minecraft", "neoforge", "forge", "fabric" or "quilt"
    std::optional<std::string> loader_version;
};

// Reads and checks a CurseForge manifest from an exported zip or a loose manifest.json.
// Keeps no state.
class CurseForgeManifestService {
public:
    static constexpr std::int64_t MAX_MANIFEST_SIZE = 16777216;

    CurseForgeManifest load(const std::filesystem::path& source_path) const;
    static const nlohmann::json& validate(const nlohmann::json& data);
    static std::string minecraft_version(const nlohmann::json& manifest);
    static std::pair<std::string, std::optional<std::string>> loader_info(
        const nlohmann::json& manifest);
    static std::string suggest_version_name(const nlohmann::json& manifest);
};

}  // namespace zv
