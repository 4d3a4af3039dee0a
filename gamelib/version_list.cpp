/*
 * Turns version manifest text into list entries and scans a game directory for installed versions.
 * Fetching only supplies the text: the download goes straight to the parser, so a manifest from
 * any source meets the same checks. The disk scan shares nothing with the manifest and needs no
 * session.
 */
#include "gamelib/version_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "gamelib/errors.h"
#include "gamelib/outside_json.h"
#include "gamelib/version_file.h"

namespace zv::gamelib {
namespace fs = std::filesystem;

std::vector<VersionListEntry> parse_version_list(const std::string& text) {
    nlohmann::json manifest = parse_version_file(text, "Version manifest");
    auto versions = manifest.find("versions");
    if (versions == manifest.end() || !versions->is_array())
        throw FormatError("Version manifest has no \"versions\" list");
    std::vector<VersionListEntry> entries;
    entries.reserve(versions->size());
    for (const auto& item : *versions) {
        VersionListEntry entry;
        // The id is read first because it is required and the messages for the other fields are
        // built from it.
        entry.id = text_member(item, "id", "Version manifest entry");
        const std::string what = "Version manifest entry " + entry.id;
        entry.type = member_or(item, "type", std::string(), what);
        entry.url = member_or(item, "url", std::string(), what);
        entry.sha1 = member_or(item, "sha1", std::string(), what);
        entry.release_time = member_or(item, "releaseTime", std::string(), what);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<InstalledVersion> get_installed_versions(const fs::path& dir) {
    std::vector<InstalledVersion> versions;
    std::error_code ec;
    // A missing versions folder sets ec and the loop never runs; an error while advancing ends it
    // with what was found so far.
    for (fs::directory_iterator it(dir / "versions", ec), end; !ec && it != end; it.increment(ec)) {
        std::string id = it->path().filename().string();
        // Kept apart from ec so that one unreadable folder doesn't end the scan.
        std::error_code inner;
        if (fs::is_regular_file(it->path() / (id + ".json"), inner)) versions.push_back({id});
    }
    // Directory order is unspecified. Ids compare as plain text, so "1.10" comes before "1.9".
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    return versions;
}

}  // namespace zv::gamelib

#include "gamelib/session.h"
#include "gamelib/transfer.h"

namespace zv::gamelib {

std::vector<VersionListEntry> get_version_list(const GameSession& session) {
    return parse_version_list(fetch_text(session.endpoints.version_manifest, session));
}

}  // namespace zv::gamelib
