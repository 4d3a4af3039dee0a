/*
 * Finds bundled asset files and turns arbitrary titles into plain lowercase ASCII names. The
 * lookup builds a short list of asset folders in order of priority and returns the first path that
 * exists. Naming runs separately: normalize_string() has Cyrillic text transliterated through ICU,
 * then maps each character to a letter, a digit or an underscore, with random text as the last
 * resort.
 */
#include "launcher/platform/resource_service.h"

#include <memory>
#include <system_error>
#include <utility>

#include <unicode/translit.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "base/platform.h"
#include "base/random.h"
#include "launcher/product.h"

namespace zv {

namespace fs = std::filesystem;

fs::path ResourceService::package_assets_dir() {
#ifdef ZV_PACKAGED_BUILD
    return current_platform()->executable_path().parent_path() / "launcher" / "assets";
#else
    return fs::path(ZV_SOURCE_ASSETS_DIR);
#endif
}

// Empty parts are skipped, and one leading "assets" is dropped because each candidate folder is
// already the assets folder: {"assets", "img", "bg.png"} gives img/bg.png. The folder from the
// environment variable is tried first, so it can override single files while the rest still come
// from the package.
std::optional<fs::path> ResourceService::get_resource_path(const std::vector<std::string>& parts) {
    fs::path relative;
    bool first = true;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (first && part == "assets") {
            first = false;
            continue;
        }
        first = false;
        relative /= part;
    }
    auto platform = current_platform();
    std::vector<fs::path> candidates;
    // In a packaged build the last two folders are the same; it is checked once.
    auto add = [&candidates](fs::path candidate) {
        if (candidates.empty() || candidates.back() != candidate) {
            candidates.push_back(std::move(candidate));
        }
    };
    if (auto dir = platform->getenv(ASSETS_DIR_ENV); dir && !dir->empty()) {
        add(fs::path(*dir) / relative);
    }
    if (platform->packaged()) {
        add(platform->executable_path().parent_path() / "launcher" / "assets" / relative);
    }
    add(package_assets_dir() / relative);
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> ResourceService::get_background_path() {
    if (auto path = get_resource_path({"img", "bg.png"})) return path;
    return get_resource_path({"bg.png"});
}

namespace {

// ICU transliterators are not thread-safe: each thread keeps its own.
icu::Transliterator* transliterator_for(int index) {
    static constexpr const char* ids[] = {
        "Ukrainian-Latin/BGN; Latin-ASCII", "Russian-Latin/BGN; Latin-ASCII",
        "Bulgarian-Latin/BGN; Latin-ASCII", "Serbian-Latin/BGN; Latin-ASCII",
        "Macedonian-Latin/BGN; Latin-ASCII"};
    thread_local std::unique_ptr<icu::Transliterator> cache[5];
    thread_local bool tried[5] = {false, false, false, false, false};
    // A failed creation is remembered as well, so it is not repeated on each call; the caller gets
    // null and skips that language. The index must be 0 to 4.
    if (!tried[index]) {
        tried[index] = true;
        UErrorCode status = U_ZERO_ERROR;
        cache[index].reset(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8(ids[index]), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) cache[index].reset();
    }
    return cache[index].get();
}

bool has_cyrillic(const icu::UnicodeString& text) {
    static const icu::UnicodeSet* cyrillic = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* set = new icu::UnicodeSet(icu::UnicodeString::fromUTF8("[:Cyrillic:]"), status);
        // A frozen set is immutable, so all threads can share this one without a lock.
        set->freeze();
        return set;
    }();
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        if (cyrillic->contains(c)) return true;
        // Characters outside the basic plane take two UTF-16 units, so the step is 1 or 2.
        i += U16_LENGTH(c);
    }
    return false;
}

// Latin text of `text`, or nothing when no transliteration is available at all.
std::optional<std::string> transliterate(std::string_view text) {
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Text without Cyrillic skips the rules entirely, so accented Latin letters stay and later
    // become "_".
    if (!has_cyrillic(source)) {
        std::string out;
        source.toUTF8String(out);
        return out;
    }
    // A language's rules that leave Cyrillic letters behind do not cover the text; the next
    // language is tried, and when none covers it all the first language's result is kept.
    std::optional<std::string> first_result;
    for (int i = 0; i < 5; ++i) {
        icu::Transliterator* t = transliterator_for(i);
        if (t == nullptr) continue;
        icu::UnicodeString work = source;
        t->transliterate(work);
        std::string out;
        work.toUTF8String(out);
        if (!has_cyrillic(work)) return out;
        if (!first_result) first_result = std::move(out);
    }
    return first_result;
}

}  // namespace

// "My Pack 1.20" becomes "my_pack_1_20". Different titles can give the same name, so the result is
// not a unique key.
std::string normalize_string(std::string_view text) {
    auto latin = transliterate(text);
    std::string out;
    if (latin) {
        icu::UnicodeString wide = icu::UnicodeString::fromUTF8(*latin);
        // One "_" per character (code point), not per byte.
        for (int32_t i = 0; i < wide.length();) {
            UChar32 c = wide.char32At(i);
            i += U16_LENGTH(c);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                out.push_back(static_cast<char>(c));
            } else if (c >= 'A' && c <= 'Z') {
                out.push_back(static_cast<char>(c - 'A' + 'a'));
            } else {
                out.push_back('_');
            }
        }
    }
    // Only empty text or missing transliteration ends here. "!!!" gives "___", which is not empty
    // and is kept.
    if (!latin || out.empty()) return secure_random_text(10);
    return out;
}

}  // namespace zv
