#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zv::gamelib {

// One loader build with the game version it is made for.
struct LoaderBuild {
    std::string game_version;
    std::string loader_version;
    bool stable = true;
};

// The <versioning><versions><version> texts of a maven-metadata.xml, in document order.
// FormatError when the text is not XML of that shape.
std::vector<std::string> parse_maven_metadata(const std::string& xml, const std::string& what);

// A Forge maven version "G-L" ("1.20.1-47.4.23", "1.7.10-10.13.4.1614-1.7.10"); none for a
// text without both parts.
std::optional<LoaderBuild> forge_build(const std::string& version);

// A NeoForge version: "A.B.C[-beta]" is made for game 1.A.B (1.A when B is 0), the newer
// "Y.N.P.C[-beta]" for game Y.N (Y.N.P when P is not 0). A "-beta" or other pre-release suffix
// is not stable. Snapshot builds (a "+" in the text), and texts of neither form, give none.
std::optional<LoaderBuild> neoforge_build(const std::string& version);

// Orders version texts by their numeric and text runs: negative, zero or positive.
int compare_versions(const std::string& a, const std::string& b);

}  // namespace zv::gamelib
