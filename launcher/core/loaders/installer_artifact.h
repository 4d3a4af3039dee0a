#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/session.h"

namespace zv {

// An installer file before it is downloaded: where it is and what it must be.
struct InstallerArtifact {
    std::string url;  // absolute https with a host
    std::optional<std::int64_t> expected_size;
    std::optional<std::string> expected_hash;   // lower-case hex
    std::optional<std::string> hash_algorithm;  // "sha512", "sha256" or "sha1" with a hash
};

// An installer source's answer: an address as text, or a map of an address with size and
// digest metadata. Raises Error with the message naming what is wrong.
InstallerArtifact parse_installer_artifact(const nlohmann::json& answer);

// The digest published beside an installer (its address + ".sha512", ".sha256", ".sha1", tried
// in that order) as (digest, algorithm); Error naming each failure when none is usable.
std::pair<std::string, std::string> download_installer_checksum(
    const std::string& url, const gamelib::GameSession& session);

// Checks a downloaded installer against the artifact (size, digest, a sidecar's digest when
// the artifact has none, and that it is a zip archive); Error on any mismatch.
void verify_installer_artifact(const std::filesystem::path& path, const InstallerArtifact& artifact,
                               const gamelib::GameSession& session);

}  // namespace zv
