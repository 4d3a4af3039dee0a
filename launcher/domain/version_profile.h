#pragma once

#include <nlohmann/json.hpp>

namespace zv {

class Version;

// A build's profile fields (the 13 members of its file) as deep copies, so later changes to
// the record, its options map included, do not reach the snapshot.
using VersionProfileSnapshot = nlohmann::ordered_json;

VersionProfileSnapshot capture_version_profile(const Version& version);
// Sets every field of the snapshot back on the record, again as copies, so one snapshot can be
// restored more than once. Does not save the record; fields the snapshot lacks stay as they are.
void restore_version_profile(Version& version, const VersionProfileSnapshot& snapshot);

// The fields that decide what a build launches as ("path", "version", "loader",
// "loader_version", "client"), which a pack install's commit rewrites. A commit records them
// before it saves, so that a commit cut short can be told from one that landed.
VersionProfileSnapshot launch_profile(const Version& version);
// True when every field of `expected` (a launch profile) has the same value in `actual`.
bool launch_profile_matches(const VersionProfileSnapshot& actual, const nlohmann::json& expected);

}  // namespace zv
