#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zv {

// Named placeholder values; numbers and other values are turned into text by the caller.
using Placeholders = std::map<std::string, std::string, std::less<>>;

// The text for a translation key: what a service that only words its messages takes in place
// of the application (which answers through AppContext::trans).
using Translate =
    std::function<std::string(std::string_view key, const Placeholders& placeholders)>;

// One translation table, loaded once per language for the life of the process. Thread-safe.
class Translator {
public:
    // The one instance for the code; raises NotFoundError "Translation file not found for
    // language {lang_code}" when there is no table, and the parser's error for a broken one.
    static std::shared_ptr<const Translator> instance(const std::string& lang_code);

    const std::string& lang_code() const noexcept { return _lang_code; }
    // The text for the key (the key itself when missing) with named placeholders filled.
    std::string get(std::string_view key, const Placeholders& placeholders = {}) const;
    const std::map<std::string, std::string, std::less<>>& translations() const {
        return _translations;
    }

    // Fills "{name}" placeholders; "{{" and "}}" are literal braces. Unknown names stay as written.
    static std::string fill(std::string_view text, const Placeholders& placeholders);

private:
    Translator(std::string lang_code, std::map<std::string, std::string, std::less<>> table)
        : _lang_code(std::move(lang_code)), _translations(std::move(table)) {}

    std::string _lang_code;
    std::map<std::string, std::string, std::less<>> _translations;
};

}  // namespace zv
