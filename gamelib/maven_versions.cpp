/*
 * Turns the version data of a Maven repository into loader builds paired with the game versions
 * they are made for. parse_maven_metadata takes the version texts out of the XML, forge_build and
 * neoforge_build each split one such text, and compare_versions orders two of them. A version text
 * of an unexpected form gives an empty optional, while XML of the wrong shape throws FormatError.
 */
#include "gamelib/maven_versions.h"

#include <cctype>

#include <pugixml.hpp>

#include "base/text.h"
#include "gamelib/errors.h"

namespace zv::gamelib {
namespace {

// The dot-separated numbers at the start of `text` and what follows them ("-beta", "+...").
struct NumberedVersion {
    std::vector<long> numbers;
    std::string suffix;
};

std::optional<NumberedVersion> split_numbers(const std::string& text) {
    NumberedVersion parsed;
    std::size_t at = 0;
    while (true) {
        std::size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        // Each dot must be followed by a digit, so "21." is refused. The limit of nine digits
        // keeps the value inside a 32-bit long, so std::stol cannot throw out_of_range.
        if (at == start || at - start > 9) return std::nullopt;
        parsed.numbers.push_back(std::stol(text.substr(start, at - start)));
        if (at < text.size() && text[at] == '.') {
            ++at;
            continue;
        }
        break;
    }
    parsed.suffix = text.substr(at);
    return parsed;
}

}  // namespace

std::vector<std::string> parse_maven_metadata(const std::string& xml, const std::string& what) {
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed) throw FormatError(what + " is not XML: " + parsed.description());
    pugi::xml_node versions = document.child("metadata").child("versioning").child("versions");
    // pugixml answers a missing child with a null node, so this one check covers all three lookups
    // above.
    if (!versions) throw FormatError(what + " lists no versions");
    std::vector<std::string> result;
    for (pugi::xml_node version : versions.children("version")) {
        std::string text = trim_blanks(version.text().as_string());
        if (!text.empty()) result.push_back(text);
    }
    return result;
}

std::optional<LoaderBuild> forge_build(const std::string& version) {
    std::size_t dash = version.find('-');
    // The first dash is the split: "1.7.10-10.13.4.1614-1.7.10" gives game 1.7.10 and loader
    // 10.13.4.1614-1.7.10. A dash at either end would leave one part empty.
    if (dash == 0 || dash == std::string::npos || dash + 1 == version.size()) return std::nullopt;
    return LoaderBuild{version.substr(0, dash), version.substr(dash + 1), true};
}

std::optional<LoaderBuild> neoforge_build(const std::string& version) {
    auto parsed = split_numbers(version);
    if (!parsed) return std::nullopt;
    const auto& n = parsed->numbers;
    const std::string& suffix = parsed->suffix;
    // Builds for game snapshots carry "+snapshot-..." and map to no released game version.
    if ((!suffix.empty() && suffix[0] != '-') || suffix.find('+') != std::string::npos)
        return std::nullopt;
    LoaderBuild build;
    build.loader_version = version;
    build.stable = suffix.empty();
    // 21.1.95 gives game 1.21.1, and 21.0.10 gives 1.21 because a zero is dropped.
    if (n.size() == 3 && n[0] >= 20 && n[0] < 25) {
        build.game_version = "1." + std::to_string(n[0]);
        if (n[1] != 0) build.game_version += "." + std::to_string(n[1]);
    } else if (n.size() == 4 && n[0] >= 25) {
        build.game_version = std::to_string(n[0]) + "." + std::to_string(n[1]);
        if (n[2] != 0) build.game_version += "." + std::to_string(n[2]);
    } else {
        return std::nullopt;
    }
    return build;
}

int compare_versions(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t si = i, sj = j;
            while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) ++i;
            while (j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]))) ++j;
            std::string x = a.substr(si, i - si), y = b.substr(sj, j - sj);
            // Without leading zeros the longer run is the larger number, so 80 sorts before 237
            // and no run can overflow an integer. A run of zeros finds no other digit, and
            // std::min then erases it whole.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up and the rest matched, so the longer one sorts later: 1.20.1 after 1.20.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace zv::gamelib
