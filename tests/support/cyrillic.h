#pragma once

#include <cstddef>
#include <string_view>

namespace zv::testing {

// Whether a UTF-8 text holds a Cyrillic letter (U+0400 to U+04FF): Ukrainian words.
inline bool has_cyrillic(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (lead >= 0xD0 && lead <= 0xD3 && next >= 0x80 && next <= 0xBF) return true;
    }
    return false;
}

}  // namespace zv::testing
