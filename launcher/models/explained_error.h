#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace zv {

// An error whose words for the player were made where it was raised, in the player's language,
// because only there is it known what failed; the message keeps the English detail for the log.
class ExplainedError : public Error {
public:
    ExplainedError(const std::string& what, std::string explanation)
        : Error(what), _explanation(std::move(explanation)) {}

    const std::string& explanation() const noexcept { return _explanation; }

private:
    std::string _explanation;
};

}  // namespace zv
