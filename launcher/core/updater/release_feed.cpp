/*
 * Turns a GitHub releases array into at most one update offer and names the file its download is
 * kept under. pick_update drives the work: a release must pass the draft, channel and version
 * filters, then choose_release_asset must find a file for the platform and parse_asset_digest a
 * usable digest, and only then is a record built. JSON fields are read through small helpers, so a
 * missing or wrongly typed field counts as empty or false instead of throwing. No state is kept
 * between calls.
 */
#include "launcher/core/updater/release_feed.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "launcher/core/updater/update_version.h"

namespace zv {

using nlohmann::json;

namespace {

std::string text_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON boolean counts: the text "true" or the number 1 reads as false.
bool true_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An asset with a blank or missing link is passed over as if absent, so another one can still be
// chosen.
bool usable(const json& asset) {
    return asset.is_object() && !trim_blanks(text_member(asset, "browser_download_url")).empty();
}

// Lead bytes of UTF-8 sequences count as letters: names in other scripts stay readable.
bool keeps(unsigned char c) {
    // Continuation bytes are 0x80 or above as well, so a multi-byte character passes whole.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c >= 0x80;
}

}  // namespace

std::optional<AssetDigest> parse_asset_digest(const json& asset) {
    std::string digest = trim_blanks(text_member(asset, "digest"));
    const std::size_t colon = digest.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // Blanks around the colon are dropped too, so " SHA256 : AB12" splits into "sha256" and "ab12"
    // before the checks below.
    std::string name = ascii_lower(trim_blanks(digest.substr(0, colon)));
    std::string value = ascii_lower(trim_blanks(digest.substr(colon + 1)));
    if (name.empty() || value.empty()) return std::nullopt;
    std::optional<DigestAlgorithm> algorithm;
    if (name == "sha256") algorithm = DigestAlgorithm::sha256;
    if (name == "sha512") algorithm = DigestAlgorithm::sha512;
    if (!algorithm || !is_hex_digest(value, *algorithm)) return std::nullopt;
    return AssetDigest{*algorithm, name, value};
}

// Tries the exact names first, then falls back to the file ending. The result points into
// `release`, so it is valid only while that JSON lives unchanged. A platform with no names and no
// ending rule, such as "unknown", gets null.
const json* choose_release_asset(const json& release, std::string_view platform, bool appimage) {
    auto list = release.find("assets");
    if (list == release.end() || !list->is_array()) return nullptr;
    std::vector<std::string> names;
    if (platform == "windows") names = {"zaruvavivediz.exe"};
    if (platform == "macos") names = {"zaruvavivediz.dmg"};
    if (platform == "linux") {
        // Order is preference: the x86_64 name wins over the plain one wherever the two stand in
        // the asset list.
        names = appimage ? std::vector<std::string>{"zaruvavivediz-x86_64.appimage",
                                                    "zaruvavivediz.appimage"}
                         : std::vector<std::string>{"zaruvavivediz"};
    }
    for (const auto& wanted : names) {
        const json* found = nullptr;
        for (const auto& asset : *list) {
            // The loop runs on after a match, so of several usable assets with the same name the
            // last one is taken.
            if (usable(asset) && ascii_lower(text_member(asset, "name")) == wanted) found = &asset;
        }
        if (found) return found;
    }
    // Here the first match wins. A Linux run outside an AppImage has no ending to go by and ends
    // with null.
    for (const auto& asset : *list) {
        if (!usable(asset)) continue;
        const std::string name = ascii_lower(text_member(asset, "name"));
        if (platform == "windows" && ends_with(name, ".exe") &&
            name.find("installer") == std::string::npos) {
            return &asset;
        }
        if (platform == "macos" && ends_with(name, ".dmg")) return &asset;
        if (platform == "linux" && appimage && ends_with(name, ".appimage")) return &asset;
    }
    return nullptr;
}

// `log_warning` must hold a callable, because it is called without a check.
std::optional<UpdateRecord> pick_update(
    const json& releases, const ReleaseFilter& filter,
    const std::function<void(const std::string&)>& log_warning) {
    std::optional<UpdateRecord> best;
    if (!releases.is_array()) return best;
    for (const auto& release : releases) {
        if (!release.is_object()) continue;
        if (true_member(release, "draft")) continue;
        const bool prerelease = true_member(release, "prerelease");
        if (prerelease && !filter.include_beta) continue;
        std::string version = normalize_version_text(text_member(release, "tag_name"));
        if (version.empty()) version = normalize_version_text(text_member(release, "name"));
        if (version.empty()) {
            log_warning("GitHub release payload did not provide a tag name");
            continue;
        }
        // Tested before the asset and digest, so releases that are not newer cause no warnings
        // about either.
        if (!is_newer_version(version, filter.current_version)) continue;
        const json* asset = choose_release_asset(release, filter.platform, filter.appimage);
        if (!asset) {
            log_warning(fmt::format("GitHub release {} does not provide a {} launcher asset",
                                    version, filter.platform));
            continue;
        }
        // Downloaded code is only ever run after its digest was checked.
        auto digest = parse_asset_digest(*asset);
        if (!digest) {
            log_warning(fmt::format(
                "GitHub release {} provides no verifiable digest for its {} launcher asset",
                version, filter.platform));
            continue;
        }
        UpdateRecord record;
        record.version = version;
        record.channel = prerelease ? "beta" : "stable";
        record.changelog = text_member(release, "body");
        if (record.changelog.empty()) record.changelog = text_member(release, "name");
        record.download_url = trim_blanks(text_member(*asset, "browser_download_url"));
        record.download_urls = {record.download_url};
        record.download_hash = digest->value;
        record.download_hash_algorithm = digest->algorithm_name;
        record.download_file_name = text_member(*asset, "name");
        // The feed's order does not decide: 4.3.0, 4.5.0, 4.4.0 yields 4.5.0. The comparison is
        // strict, so of two equal versions the earlier entry stays.
        if (!best || is_newer_version(record.version, best->version)) best = std::move(record);
    }
    return best;
}

// Works byte by byte and keeps the length. Slashes and blanks become dashes: "4.4.0+build 1" turns
// into "4.4.0-build-1".
std::string safe_name_component(std::string_view text) {
    std::string value = trim_blanks(text);
    if (value.empty()) return "latest";
    for (char& c : value) {
        if (!keeps(static_cast<unsigned char>(c))) c = '-';
    }
    return value;
}

std::string update_file_name(const UpdateRecord& record, std::string_view platform, bool appimage) {
    const std::string name = safe_name_component(record.download_file_name);
    const std::string version = safe_name_component(record.version);
    const std::size_t dot = name.rfind('.');
    // The version goes before the last extension: "zaruvavivediz.exe" and 4.4.0 give
    // "zaruvavivediz-4.4.0.exe". A name whose only dot comes first counts as having no extension.
    if (dot != std::string::npos && dot > 0) {
        return name.substr(0, dot) + "-" + version + name.substr(dot);
    }
    std::string suffix;
    if (platform == "windows") suffix = ".exe";
    if (platform == "macos") suffix = ".dmg";
    if (platform == "linux" && appimage) suffix = ".AppImage";
    return name + "-" + version + suffix;
}

}  // namespace zv
