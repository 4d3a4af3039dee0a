#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/digest.h"

namespace zv {

// One offered launcher release, as a check answers it.
struct UpdateRecord {
    std::string version;
    std::string channel;  // "stable" or "beta"
    std::string changelog;
    std::string download_url;
    std::vector<std::string> download_urls;
    // Lower-case hexadecimal value and algorithm name ("sha256", "sha512"); absent when the
    // asset named none the program can verify.
    std::optional<std::string> download_hash;
    std::optional<std::string> download_hash_algorithm;
    std::string download_file_name;
};

struct AssetDigest {
    DigestAlgorithm algorithm;
    std::string algorithm_name;
    std::string value;
};

// An asset's "digest" ("sha256:ABC…"): algorithm and value lower-cased. Only SHA-256 and
// SHA-512 count, and the value must be a digest of that length.
std::optional<AssetDigest> parse_asset_digest(const nlohmann::json& asset);

// The asset of `release` for the platform ("windows", "macos", "linux", "unknown"), or null.
const nlohmann::json* choose_release_asset(const nlohmann::json& release, std::string_view platform,
                                           bool appimage);

struct ReleaseFilter {
    std::string current_version;
    bool include_beta = false;
    std::string platform;
    bool appimage = false;
};

// The best release of the feed's array for the filter, or nothing. `log_warning` receives the
// lines about skipped releases.
std::optional<UpdateRecord> pick_update(const nlohmann::json& releases, const ReleaseFilter& filter,
                                        const std::function<void(const std::string&)>& log_warning);

// A file-name component: trimmed ("latest" when empty), every character but letters, digits,
// "-", "_" and "." replaced by "-".
std::string safe_name_component(std::string_view text);
// The final file of a downloaded release ("ZaruvAvivediz-4.4.0.exe").
std::string update_file_name(const UpdateRecord& record, std::string_view platform, bool appimage);

}  // namespace zv
