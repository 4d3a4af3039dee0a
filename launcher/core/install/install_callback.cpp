#include "launcher/core/install/install_callback.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

namespace zv {

namespace {

struct Phrase {
    std::string_view text;
    std::string_view key;
};

// In table order: where two phrases start at one place, the earlier one wins.
constexpr std::array<Phrase, 6> PHRASES = {
    {{gamelib::STATUS_INSTALLATION_COMPLETE, "installation_complete"},
     {gamelib::STATUS_DOWNLOAD_ASSETS, "download_assets"},
     {gamelib::STATUS_DOWNLOAD, "download"},
     {gamelib::STATUS_INSTALLING, "installing"},
     {gamelib::STATUS_INSTALL, "install"},
     {gamelib::STATUS_RUNNING, "running"}}};

bool is_letter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalpha(byte) != 0 || byte >= 0x80;
}

// A phrase as a whole word: "Download" is no phrase in "Downloading NeoForge libraries",
// which would read "Downloadinging" otherwise.
bool phrase_at(std::string_view text, std::size_t at, std::string_view phrase) {
    if (!text.substr(at).starts_with(phrase)) return false;
    if (at > 0 && is_letter(text[at - 1])) return false;
    const std::size_t end = at + phrase.size();
    return end == text.size() || !is_letter(text[end]);
}

// "<phrase> <loader> <word>[ <rest>]" as the library says a step of an installer archive's
// install: the loader (one word) and the rest, or nothing for any other text.
std::optional<std::pair<std::string, std::string>> loader_step(std::string_view text,
                                                               std::string_view phrase,
                                                               std::string_view word,
                                                               bool with_rest) {
    if (!text.starts_with(phrase) || text.size() <= phrase.size() || text[phrase.size()] != ' ')
        return std::nullopt;
    text.remove_prefix(phrase.size() + 1);
    const std::size_t blank = text.find(' ');
    if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
    std::string loader(text.substr(0, blank));
    text.remove_prefix(blank + 1);
    if (!text.starts_with(word)) return std::nullopt;
    text.remove_prefix(word.size());
    if (!with_rest) {
        if (!text.empty()) return std::nullopt;
        return std::pair{loader, std::string()};
    }
    if (text.size() < 2 || text.front() != ' ') return std::nullopt;
    return std::pair{loader, std::string(text.substr(1))};
}

}  // namespace

InstallCallback::InstallCallback(Translate translate, std::optional<OperationHandle> operation)
    : _translate(std::move(translate)), _operation(std::move(operation)) {}

gamelib::CallbackSet InstallCallback::get_install_callbacks() {
    auto self = shared_from_this();
    gamelib::CallbackSet set;
    set.set_status = [self](const std::string& text) { self->set_status(text); };
    set.set_progress = [self](std::int64_t value, std::optional<std::int64_t> maximum) {
        if (maximum) self->set_max(*maximum);
        self->set_progress(value);
    };
    set.set_max = [self](std::int64_t value) { self->set_max(value); };
    return set;
}

std::string InstallCallback::translate_status(const std::string& text) const {
    // The steps that name a loader are said whole: word order differs between languages.
    if (_translate) {
        using namespace gamelib;
        if (auto step = loader_step(text, STATUS_DOWNLOAD, STATUS_INSTALLER_WORD, false))
            return _translate("downloading_loader_installer", {{"loader", step->first}});
        if (auto step = loader_step(text, STATUS_INSTALL, STATUS_LIBRARIES_WORD, false))
            return _translate("installing_loader_libraries", {{"loader", step->first}});
        if (auto step = loader_step(text, STATUS_RUNNING, STATUS_PROCESSOR_WORD, true))
            return _translate("running_loader_processor",
                              {{"loader", step->first}, {"processor", step->second}});
    }
    std::array<std::string, PHRASES.size()> translated;
    for (std::size_t i = 0; i < PHRASES.size(); ++i) {
        translated[i] = _translate ? _translate(PHRASES[i].key, {}) : std::string(PHRASES[i].text);
    }
    // One pass over the original: a replacement is never looked at again.
    std::string result;
    std::string_view rest(text);
    std::size_t at = 0;
    while (at < rest.size()) {
        bool replaced = false;
        for (std::size_t i = 0; i < PHRASES.size(); ++i) {
            if (phrase_at(rest, at, PHRASES[i].text)) {
                result += translated[i];
                at += PHRASES[i].text.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) result += rest[at++];
    }
    return result;
}

void InstallCallback::set_status(const std::string& text) {
    std::string status = translate_status(text);
    // Each status starts a step of its own: its bar starts empty (the last one stands full)
    // rather than showing what the step before reached.
    const double start = text.starts_with(gamelib::STATUS_INSTALLATION_COMPLETE) ? 100.0 : 0.0;
    std::lock_guard lock(_mutex);
    _shown = start;
    if (_operation) _operation->update(status, start, 100.0);
}

void InstallCallback::set_max(std::int64_t value) {
    std::lock_guard lock(_mutex);
    _current_max = value;
}

std::int64_t InstallCallback::current_max() const {
    std::lock_guard lock(_mutex);
    return _current_max;
}

void InstallCallback::set_progress(std::int64_t value) {
    // Under the lock, so reports from two threads reach the operation in the order counted.
    std::lock_guard lock(_mutex);
    if (_current_max == 0 || !_operation) return;
    double percent = static_cast<double>(value) / static_cast<double>(_current_max) * 100.0;
    // Within one step the bar never goes back, though the step may announce a new maximum or
    // count a retried file again.
    percent = std::max(percent, _shown);
    _shown = percent;
    _operation->update(std::nullopt, percent, 100.0);
}

void InstallCallback::handle_installation_progress(const std::string& action,
                                                   const std::string& text, std::int64_t value,
                                                   std::optional<std::int64_t> max_value) {
    if (action == "setStatus") {
        set_status(text);
    } else if (action == "setProgress") {
        if (max_value) set_max(*max_value);
        set_progress(value);
    } else if (action == "setMax") {
        set_max(value);
    }
}

InstallCallbackFactory default_install_callback_factory() {
    return [](Translate translate, std::optional<OperationHandle> operation) {
        return std::make_shared<InstallCallback>(std::move(translate), std::move(operation));
    };
}

}  // namespace zv
