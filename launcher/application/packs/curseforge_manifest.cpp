/*
 * Turns an exported CurseForge zip or a loose .json manifest into a checked manifest with its
 * Minecraft version and mod loader. load() picks the reader by file extension, holds the text to
 * MAX_MANIFEST_SIZE and parses it; validate(), minecraft_version() and loader_info() then work on
 * the parsed object. Members that decide what is installed go through the strict text reader,
 * which throws on a wrong type, while the suggested name goes through the lenient one. The static
 * functions take plain JSON and check its shape again themselves, so they can be called without
 * load().
 */
#include "launcher/application/packs/curseforge_manifest.h"

#include <cerrno>

#include <fmt/format.h>

#include "base/file_util.h"
#include "base/json_text.h"
#include "base/text.h"
#include "gamelib/zip_archive.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string manifest_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return value.dump();
}

// Lenient lookup for display text: a value that is no object, or an absent key, gives empty text,
// and a number such as 3 gives "3".
std::string manifest_member_text(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto found = object.find(key);
    return found == object.end() ? "" : manifest_text(*found);
}

// A member that decides what is installed: absent or null is empty, and only text is taken
// (the JSON text of a list or a number is no version).
std::string manifest_strict_text(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return "";
    if (!found->is_string()) throw CurseForgeManifestError("manifest.json has invalid format");
    return found->get<std::string>();
}

bool manifest_truthy(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return false;
}

[[noreturn]] void manifest_too_large(std::uint64_t size) {
    throw CurseForgeManifestError(fmt::format("CurseForge manifest.json is too large: {} > {}",
                                              size, CurseForgeManifestService::MAX_MANIFEST_SIZE));
}

std::string read_archive_manifest(const fs::path& path) {
    gamelib::ZipArchive archive(path, "CurseForge archive");
    // The pack's own manifest sits at the root; a config file of the same name inside the
    // overrides is only taken when there is none.
    const gamelib::ZipArchive::Entry* chosen = nullptr;
    for (const auto& entry : archive.entries()) {
        if (ascii_lower(entry.name) == "manifest.json") {
            chosen = &entry;
            break;
        }
    }
    if (!chosen) {
        for (const auto& entry : archive.entries()) {
            // A suffix match on the lower-cased name, so "pack/manifest.json" is found, and
            // "old-manifest.json" as well; the first hit in archive order wins.
            if (ascii_lower(entry.name).ends_with("manifest.json")) {
                chosen = &entry;
                break;
            }
        }
    }
    if (!chosen) throw CurseForgeManifestError("manifest.json not found in the archive");
    const auto limit = static_cast<std::uint64_t>(CurseForgeManifestService::MAX_MANIFEST_SIZE);
    if (chosen->size > limit) manifest_too_large(chosen->size);
    // One byte past the limit is asked for, so that a text of exactly 16777216 bytes passes the
    // next check and a longer one fails it, whatever size the entry declared.
    std::string text = archive.read_prefix(*chosen, static_cast<std::size_t>(limit) + 1);
    if (text.size() > limit) manifest_too_large(text.size());
    return text;
}

}  // namespace

CurseForgeManifest CurseForgeManifestService::load(const fs::path& source_path) const {
    std::error_code ec;
    if (!fs::exists(source_path, ec))
        throw FileNotFoundError(ENOENT, source_path,
                                fmt::format("File not found: {}", source_path.string()));
    const std::string suffix = ascii_lower(source_path.extension().string());
    CurseForgeManifest manifest;
    std::string text;
    if (suffix == ".zip") {
        text = read_archive_manifest(source_path);
        manifest.source_kind = "zip";
    } else if (suffix == ".json") {
        const std::int64_t size = file_size_or(source_path);
        if (size > MAX_MANIFEST_SIZE) manifest_too_large(static_cast<std::uint64_t>(size));
        text = read_file(source_path);
        // Checked again on the bytes in hand: the file may have grown between the size query and
        // the read.
        if (static_cast<std::int64_t>(text.size()) > MAX_MANIFEST_SIZE)
            manifest_too_large(text.size());
        manifest.source_kind = "manifest";
    } else {
        throw CurseForgeManifestError("Only .zip archives and .json manifest files are supported");
    }
    manifest.data = parse_json_text(text);
    // Comes before the lookups so that a manifest without its "minecraft" section is refused with
    // that message; minecraft_version() alone would report a missing version.
    validate(manifest.data);
    manifest.minecraft_version = minecraft_version(manifest.data);
    std::tie(manifest.loader_name, manifest.loader_version) = loader_info(manifest.data);
    return manifest;
}

// Returns the reference it was given, so the result lives no longer than the argument. "files" may
// be absent, but when present it must be an array; null is refused too.
const json& CurseForgeManifestService::validate(const json& data) {
    if (!data.is_object()) throw CurseForgeManifestError("manifest.json has invalid format");
    auto minecraft = data.find("minecraft");
    if (minecraft == data.end() || !minecraft->is_object())
        throw CurseForgeManifestError("manifest.json missing 'minecraft' section");
    if (trim_blanks(manifest_strict_text(*minecraft, "version")).empty())
        throw CurseForgeManifestError("manifest.json missing Minecraft version");
    if (auto files = data.find("files"); files != data.end() && !files->is_array())
        throw CurseForgeManifestError("manifest.json has invalid 'files' section");
    return data;
}

std::string CurseForgeManifestService::minecraft_version(const json& manifest) {
    std::string version = trim_blanks(manifest_strict_text(
        manifest.is_object() ? manifest.value("minecraft", json()) : json(), "version"));
    if (version.empty()) throw CurseForgeManifestError("Minecraft version is missing in manifest");
    return version;
}

// Gives the loader's name and, when the id carries one, its version: "forge-47.2.0" gives "forge"
// and "47.2.0". No loader, or one that is not known here, comes back as plain "minecraft" and not
// as an error; an id that is not text throws.
std::pair<std::string, std::optional<std::string>> CurseForgeManifestService::loader_info(
    const json& manifest) {
    const std::pair<std::string, std::optional<std::string>> plain{"minecraft", std::nullopt};
    // contains() has to come first: operator[] on a const object must not be given a missing key.
    if (!manifest.is_object() || !manifest.contains("minecraft") ||
        !manifest["minecraft"].is_object())
        return plain;
    // A copy, and `chosen` points into it, so it has to stay alive until the id is read.
    const json loaders = manifest["minecraft"].value("modLoaders", json());
    if (!loaders.is_array()) return plain;
    const json* chosen = nullptr;
    for (const auto& item : loaders) {
        if (!item.is_object()) continue;
        // The first object in the list is the fallback when no entry is marked primary; a later
        // primary entry replaces it.
        if (!chosen) chosen = &item;
        if (manifest_truthy(item.value("primary", json()))) {
            chosen = &item;
            break;
        }
    }
    if (!chosen) return plain;
    const std::string id = ascii_lower(trim_blanks(manifest_strict_text(*chosen, "id")));
    if (id.empty()) return plain;
    // The longer prefix of a loader must come before the shorter one: with "fabric-" tried first,
    // "fabric-loader-0.15.0" would give the version "loader-0.15.0".
    static const std::pair<const char*, const char*> prefixes[] = {
        {"neoforge-", "neoforge"}, {"forge-", "forge"},        {"fabric-loader-", "fabric"},
        {"fabric-", "fabric"},     {"quilt-loader-", "quilt"}, {"quilt-", "quilt"}};
    for (const auto& [prefix, name] : prefixes) {
        if (!id.starts_with(prefix)) continue;
        std::string version = trim_blanks(id.substr(std::string_view(prefix).size()));
        return {name, version.empty() ? std::nullopt : std::optional<std::string>(version)};
    }
    // A bare loader name without a dash is accepted, with the version left unset.
    for (const char* name : {"forge", "quilt", "fabric", "neoforge"})
        if (id == name) return {name, std::nullopt};
    return plain;
}

std::string CurseForgeManifestService::suggest_version_name(const json& manifest) {
    std::string base = trim_blanks(manifest_member_text(manifest, "name"));
    if (base.empty()) base = "CurseForge Modpack";
    const std::string version = trim_blanks(manifest_member_text(manifest, "version"));
    // The version is added only when the name does not already contain it, ignoring case: "Sky"
    // with "1.2" becomes "Sky 1.2", while "Sky 1.2" stays as it is.
    if (!version.empty() && ascii_lower(base).find(ascii_lower(version)) == std::string::npos)
        return base + " " + version;
    return base;
}

}  // namespace zv
