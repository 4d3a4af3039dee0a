#pragma once

#include <optional>
#include <string>

namespace zv {

// What an operation a page calls answers instead of raising: {"status", "text"[, "reason"]},
// the text already translated.
struct ActionResult {
    bool status = false;
    std::string text;
    std::optional<std::string> reason;

    bool operator==(const ActionResult&) const = default;
};

}  // namespace zv
