#include "launcher/case_fold.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zv {

std::string case_fold(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace zv
