#include "launcher/case_fold.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zv {

std::string case_fold(std::string_view text) {
    // Full case folding maps no ASCII character but A to Z, and to ASCII: the common paths and
    // names need no trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace zv
