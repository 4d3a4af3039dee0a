#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small evaluator of version texts of the common public form: release numbers separated by
// dots, an optional leading "v", optional pre-release (a, b, rc), post-release and
// development-release parts. Versions order by release (missing numbers count as 0), then a
// development release of the release itself first, pre-releases, the release, post-releases.
namespace zv::version_range {

struct Version {
    std::vector<std::string> release;                // decimal numbers without leading zeros
    std::optional<std::pair<int, std::string>> pre;  // 0 a, 1 b, 2 rc; the number
    std::optional<std::string> post;
    std::optional<std::string> dev;

    // The normal text, such as "1.20rc1" or "2.0.post1.dev0".
    std::string text() const;
};

// Nothing for a text outside the grammar; blanks around it are allowed.
std::optional<Version> parse(std::string_view text);
// Negative, zero or positive as a orders before, with or after b.
int compare(const Version& a, const Version& b);

// True when the version meets every clause of a comma-joined list ("==", ">=", "<=", ">", "<"
// with a version, "===" with an exact text); pre-releases are candidates like any version.
// `text` is the version as written, for "===". InvalidArgument for a malformed clause.
bool satisfies(const Version& version, std::string_view text, std::string_view clauses);

// The decimal number one larger.
std::string increment(std::string_view number);

}  // namespace zv::version_range
