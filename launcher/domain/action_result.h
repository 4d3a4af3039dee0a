#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The reason of a failed launch response that means no account was available; the play
// buttons answer it with the profile-required dialog instead of the text.
inline constexpr std::string_view MISSING_PROFILE_REASON = "missing_profile";

// What an operation a page calls answers instead of raising: {"status", "text"[, "reason"]},
// the text already translated.
struct ActionResult {
    bool status = false;
    std::string text;
    std::optional<std::string> reason;

    bool operator==(const ActionResult&) const = default;
};

}  // namespace zv
