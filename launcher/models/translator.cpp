/*
 * Looks up translated text and fills in its placeholders. A table is read from its JSON resource
 * on the first request for a language, and later requests share the same immutable object through
 * a process-wide map. Lookup and filling then work on that constant table and need no lock of
 * their own.
 */
#include "launcher/models/translator.h"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_util.h"
#include "launcher/platform/resource_service.h"

namespace zv {

std::shared_ptr<const Translator> Translator::instance(const std::string& lang_code) {
    static std::mutex mutex;
    static auto* instances = new std::map<std::string, std::shared_ptr<const Translator>>();
    // The lock is held through the file read and the parse, so two threads asking for a new
    // language cannot both load it. If either step throws, nothing has been stored and the next
    // call tries again.
    std::lock_guard lock(mutex);
    if (auto it = instances->find(lang_code); it != instances->end()) return it->second;
    auto path = ResourceService::get_resource_path({"langs", lang_code + ".json"});
    if (!path)
        throw NotFoundError(fmt::format("Translation file not found for language {}", lang_code));
    nlohmann::json table = nlohmann::json::parse(read_file(*path));
    std::map<std::string, std::string, std::less<>> entries;
    for (auto& [key, value] : table.items()) {
        // Values that are not strings are kept as their JSON text, so 5 becomes "5".
        entries[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    std::shared_ptr<const Translator> made(new Translator(lang_code, std::move(entries)));
    instances->emplace(lang_code, made);
    return made;
}

std::string Translator::get(std::string_view key, const Placeholders& placeholders) const {
    auto it = _translations.find(key);
    // A missing key comes back as it is, without placeholder filling.
    if (it == _translations.end()) return std::string(key);
    return fill(it->second, placeholders);
}

std::string Translator::fill(std::string_view text, const Placeholders& placeholders) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Doubled braces are tested before placeholders: with b set to "1", "{{a}} {b}" gives "{a}
        // 1".
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            out.push_back('{');
            ++i;
        } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
            out.push_back('}');
            ++i;
        } else if (c == '{') {
            std::size_t close = text.find('}', i + 1);
            // An opening brace that is never closed is plain text, so the rest is copied and the
            // scan ends.
            if (close == std::string_view::npos) {
                out.append(text.substr(i));
                break;
            }
            std::string_view name = text.substr(i + 1, close - i - 1);
            if (auto value = placeholders.find(name); value != placeholders.end()) {
                out.append(value->second);
            } else {
                out.append(text.substr(i, close - i + 1));
            }
            i = close;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace zv
