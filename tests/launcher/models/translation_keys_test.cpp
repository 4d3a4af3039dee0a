// Every text the screens and the code ask for exists in both translation tables.
//
// Two sources of keys are checked against "launcher/assets/langs/en_US.json" and "uk_UA.json"
// (the tables in the source tree, the ones that ship):
// - tests/fixtures/translation_keys.txt: the translation keys that the screens
//   and services quote (one key per line, sorted);
// - every key literal that the code under launcher/ hands to a translating call, found by
//   scanning the .cpp and .h files at test time (the call forms are listed in `call_forms`).
// Each key must be in both tables; its texts must not be empty or the key itself; the two
// languages must use the same placeholders. The English words some calls keep beside a key,
// for when no table answers, must be the table's own text.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/cyrillic.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's own sources, sorted.
std::vector<fs::path> launcher_sources() {
    std::vector<fs::path> files;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(ZV_SOURCE_DIR) / "launcher")) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

const nlohmann::json& language_table(const std::string& code) {
    static std::map<std::string, nlohmann::json> tables;
    auto found = tables.find(code);
    if (found == tables.end()) {
        fs::path path =
            fs::path(ZV_SOURCE_DIR) / "launcher" / "assets" / "langs" / (code + ".json");
        found = tables.emplace(code, nlohmann::json::parse(read_text(path))).first;
    }
    return found->second;
}

// The named placeholders of a text; a doubled brace is a literal brace.
std::set<std::string> placeholder_names(const std::string& text) {
    std::string plain = std::regex_replace(text, std::regex(R"(\{\{|\}\})"), "");
    std::set<std::string> names;
    std::regex name(R"(\{([A-Za-z0-9_]+)\})");
    for (auto it = std::sregex_iterator(plain.begin(), plain.end(), name);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "{" : ", {") + name + "}";
    return out.empty() ? "none" : out;
}

std::vector<std::string> screen_keys() {
    std::vector<std::string> keys;
    std::istringstream lines(read_text(fs::path(ZV_TEST_FIXTURES_DIR) / "translation_keys.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) keys.push_back(line);
    }
    return keys;
}

// The ways the code under launcher/ hands a literal key to a translating function. Each pattern
// captures the key.
const std::vector<std::regex>& call_forms() {
    static const std::vector<std::regex> forms = {
        // app.trans("k"), _host->trans("k"), _trans("k"), translate("k"), _translate("k")
        std::regex(R"re(\b_?trans(?:late)?\(\s*"([a-z0-9_]+)")re"),
        // LaunchServices::text through the application: _app->text("k")
        std::regex(R"re(->text\(\s*"([a-z0-9_]+)")re"),
        // the translating text() helpers of the loaders and the world backups, which take the
        // placeholders (and a fallback) after the key: text("k", {...}), text("k", values, ...)
        std::regex(R"re(\btext\(\s*"([a-z0-9_]+)"\s*,)re"),
        // the alert's report button labels
        std::regex(R"re(\brelabel\(\s*"([a-z0-9_]+)")re"),
        // launch results whose message key is translated later: fail("k"), refuse("k")
        std::regex(R"re(\b(?:fail|refuse)\(\s*"([a-z0-9]+_[a-z0-9_]+)")re"),
        // findings and actions that carry their keys: title_key = "k", message_key = "k"
        std::regex(R"re(\b(?:title|message|label|tooltip)_key\s*=\s*"([a-z0-9_]+)")re"),
    };
    return forms;
}

// Key → the first place ("launcher/…:line") that passes it.
const std::map<std::string, std::string>& code_keys() {
    static const std::map<std::string, std::string> keys = [] {
        std::map<std::string, std::string> found;
        const fs::path root = ZV_SOURCE_DIR;
        const std::vector<fs::path> files = launcher_sources();
        // Only lines that hold a call form's name are matched, each together with the line
        // after it, so that a key written on the line after the call's "(" is found as well.
        static const char* const triggers[] = {"trans", "text(",   "relabel(",
                                               "fail(", "refuse(", "_key"};
        for (const auto& file : files) {
            std::vector<std::string> lines;
            std::istringstream in(read_text(file));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const bool wanted = std::any_of(
                    std::begin(triggers), std::end(triggers),
                    [&](const char* t) { return lines[i].find(t) != std::string::npos; });
                if (!wanted) continue;
                const std::string chunk =
                    lines[i] + "\n" + (i + 1 < lines.size() ? lines[i + 1] : "");
                for (const auto& form : call_forms()) {
                    for (auto it = std::sregex_iterator(chunk.begin(), chunk.end(), form);
                         it != std::sregex_iterator(); ++it) {
                        if (static_cast<std::size_t>(it->position(0)) > lines[i].size()) continue;
                        found.emplace((*it)[1], fs::relative(file, root).generic_string() + ":" +
                                                    std::to_string(i + 1));
                    }
                }
            }
        }
        return found;
    }();
    return keys;
}

void expect_in_both_tables(const std::string& key, const std::string& source) {
    for (const std::string code : {"en_US", "uk_UA"}) {
        const auto& table = language_table(code);
        EXPECT_TRUE(table.contains(key))
            << code << ".json lacks the key \"" << key << "\" (" << source << ")";
    }
}

TEST(TranslationKeys, TheScreenListIsSortedAndWellFormed) {
    const auto keys = screen_keys();
    ASSERT_GT(keys.size(), 400u) << "tests/fixtures/translation_keys.txt looks truncated";
    std::regex key_form("^[a-z0-9_]+$");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(std::regex_match(keys[i], key_form)) << "not a key: \"" << keys[i] << "\"";
        if (i > 0) {
            EXPECT_LT(keys[i - 1], keys[i]) << "not sorted or repeated: \"" << keys[i] << "\"";
        }
    }
}

TEST(TranslationKeys, EveryKeyOfTheScreensIsInBothTables) {
    for (const auto& key : screen_keys())
        expect_in_both_tables(key, "listed in tests/fixtures/translation_keys.txt");
}

TEST(TranslationKeys, TheSourceScanSeesEveryCallForm) {
    // One key per call form, so that a change of the scan that stops finding a form shows here.
    const auto& keys = code_keys();
    for (const std::string key :
         {"warning", "profile_created", "syncing_files_check", "repairing_minecraft_version",
          "error_report_retry", "version_sync_failed", "version_already_running",
          "launch_diagnostic_unknown_title"}) {
        EXPECT_TRUE(keys.count(key)) << "the scan of launcher/ did not find \"" << key << "\"";
    }
}

TEST(TranslationKeys, EveryKeyTheCodeTranslatesIsInBothTables) {
    for (const auto& [key, where] : code_keys()) expect_in_both_tables(key, "used at " + where);
}

// An English word the code keeps beside a key for when no table answers (no translating
// function at hand, a failed lookup, an empty text): a second copy of the table's text that
// must not drift from it.
struct Fallback {
    std::string key;
    std::string argument;  // the fallback argument as written
    std::string where;     // "launcher/…:line"
};

// The arguments of the call whose "(" is at `open`, each as written and trimmed; empty when the
// call does not close. Strings, characters and nested brackets are skipped whole.
std::vector<std::string> call_arguments(const std::string& text, std::size_t open) {
    std::vector<std::string> arguments;
    std::string current;
    int depth = 0;
    for (std::size_t at = open; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"' || c == '\'') {
            std::size_t end = at + 1;
            while (end < text.size() && text[end] != c) end += text[end] == '\\' ? 2 : 1;
            if (depth > 0) current += text.substr(at, end + 1 - at);
            at = end;
            continue;
        }
        if (c == '(' || c == '{' || c == '[') {
            if (depth++ == 0) continue;
        } else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) {
                arguments.push_back(current);
                break;
            }
        } else if (c == ',' && depth == 1) {
            arguments.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    if (depth != 0) return {};
    for (auto& argument : arguments) {
        const auto first = argument.find_first_not_of(" \t\n");
        const auto last = argument.find_last_not_of(" \t\n");
        argument = first == std::string::npos ? "" : argument.substr(first, last + 1 - first);
    }
    return arguments;
}

// The text of an argument made only of string literals (adjacent ones joined), or nothing.
std::optional<std::string> literal_text(const std::string& argument) {
    std::string out;
    std::size_t at = 0;
    bool any = false;
    while (at < argument.size()) {
        if (std::isspace(static_cast<unsigned char>(argument[at]))) {
            ++at;
            continue;
        }
        if (argument[at] != '"') return std::nullopt;
        for (++at; at < argument.size() && argument[at] != '"'; ++at) {
            if (argument[at] == '\\' && at + 1 < argument.size()) {
                const char escaped = argument[++at];
                out += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            } else {
                out += argument[at];
            }
        }
        if (at >= argument.size()) return std::nullopt;
        ++at;
        any = true;
    }
    if (!any) return std::nullopt;
    return out;
}

// The helpers that take a key and a fallback: the call's name, where its key and its fallback
// stand among its arguments, and how many it takes.
struct FallbackForm {
    std::string name;
    std::size_t key_at;
    std::size_t fallback_at;
    std::size_t arity;
};

const std::vector<FallbackForm>& fallback_forms() {
    static const std::vector<FallbackForm> forms = {
        // translated_or(trans, "k", placeholders, "fallback")
        {"translated_or", 1, 3, 4},
        // the loaders' and the copy's text("k", placeholders, "fallback")
        {"text", 0, 2, 3},
        // the build settings page's text_or("k", "fallback")
        {"text_or", 0, 1, 2},
    };
    return forms;
}

std::vector<Fallback> fallbacks_in(const std::string& text, const std::string& file) {
    std::vector<Fallback> found;
    auto is_name_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    for (const auto& form : fallback_forms()) {
        const std::string call = form.name + "(";
        for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            if (at > 0 && is_name_char(text[at - 1])) continue;
            const auto arguments = call_arguments(text, at + form.name.size());
            if (arguments.size() != form.arity) continue;
            const auto key = literal_text(arguments[form.key_at]);
            if (!key) continue;  // a declaration, or a key that is not written here
            const auto line = std::count(text.begin(), text.begin() + at, '\n') + 1;
            found.push_back({*key, arguments[form.fallback_at], file + ":" + std::to_string(line)});
        }
    }
    return found;
}

// Empty when the fallback says what the table says for its key: in English, or in Ukrainian
// where the fallback is written in Ukrainian. A fallback built with fmt::format counts with the
// table's named placeholders as "{}"; any other expression cannot be compared.
std::string fallback_mismatch(const Fallback& fallback) {
    static const std::string FORMAT = "fmt::format(";
    std::optional<std::string> words = literal_text(fallback.argument);
    bool positional = false;
    if (!words && fallback.argument.rfind(FORMAT, 0) == 0) {
        const auto arguments = call_arguments(fallback.argument, FORMAT.size() - 1);
        if (!arguments.empty()) words = literal_text(arguments.front());
        positional = true;
    }
    if (!words) {
        return fallback.where + ": the fallback of \"" + fallback.key + "\" (" + fallback.argument +
               ") is neither a literal nor fmt::format of one";
    }
    const std::string code = zv::testing::has_cyrillic(*words) ? "uk_UA" : "en_US";
    const auto& table = language_table(code);
    if (!table.contains(fallback.key)) {
        return fallback.where + ": " + code + ".json lacks the key \"" + fallback.key + "\"";
    }
    std::string expected = table[fallback.key].get<std::string>();
    if (positional)
        expected = std::regex_replace(expected, std::regex(R"(\{[A-Za-z0-9_]+\})"), "{}");
    if (*words == expected) return "";
    return fallback.where + ": the fallback \"" + *words + "\" of \"" + fallback.key +
           "\" differs from its " + code + " text \"" + expected + "\"";
}

TEST(TranslationKeys, TheFallbackScanSeesEveryFormAndEveryDrift) {
    const std::string code = R"cpp(
        a = translated_or(trans, "os_error_not_found", named, "{path} is missing");
        b = text("repairing_minecraft_version", values, fmt::format("Repairing Minecraft {}", version));
        c = text("syncing_files_check", {},
                 "Checking "
                 "game files");
        d = text_or("gpu_mode_label", "GPU mode");
        e = text("missing_mod_loader_support", {{"loader", name}}, "Unsupported: " + name);
        f = text("name");
    )cpp";
    std::vector<std::string> problems;
    for (const auto& fallback : fallbacks_in(code, "snippet")) {
        problems.push_back(fallback.key + " " +
                           (fallback_mismatch(fallback).empty() ? "ok" : "off"));
    }
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems,
              (std::vector<std::string>{"gpu_mode_label ok", "missing_mod_loader_support off",
                                        "os_error_not_found off", "repairing_minecraft_version ok",
                                        "syncing_files_check ok"}));
}

TEST(TranslationKeys, EveryFallbackSaysWhatTheTableSays) {
    const fs::path root = ZV_SOURCE_DIR;
    const std::vector<fs::path> files = launcher_sources();
    std::set<std::string> keys;
    for (const auto& path : files) {
        const std::string file = fs::relative(path, root).generic_string();
        for (const auto& fallback : fallbacks_in(read_text(path), file)) {
            keys.insert(fallback.key);
            const std::string mismatch = fallback_mismatch(fallback);
            EXPECT_TRUE(mismatch.empty()) << mismatch;
        }
    }
    // One key per form, so that a change of the scan that stops finding one shows here.
    for (const std::string key : {"network_error_timeout", "syncing_files_check",
                                  "repairing_minecraft_version", "gpu_mode_label"}) {
        EXPECT_TRUE(keys.count(key))
            << "the fallback scan of launcher/ did not find \"" << key << "\"";
    }
}

// The string literals of one line of code, escapes kept as written; comments are skipped.
std::vector<std::string> string_literals(const std::string& line) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line.compare(at, 2, "//") == 0) break;
        if (line[at] == '\'') {
            // A character literal ('"' among them) is no text.
            const std::size_t end = line.find('\'', at + (line[at + 1] == '\\' ? 3 : 2));
            if (end == std::string::npos) break;
            at = end;
            continue;
        }
        if (line[at] != '"') continue;
        std::string text;
        std::size_t end = at + 1;
        for (; end < line.size() && line[end] != '"'; ++end) {
            if (line[end] == '\\' && end + 1 < line.size()) text += line[end++];
            text += line[end];
        }
        found.push_back(text);
        at = end;
    }
    return found;
}

using zv::testing::has_cyrillic;

// Literal words the code hands straight to what the player reads: the feedback dialogs, a
// label's or a button's text, a tooltip, a placeholder. Each pattern captures the literal.
const std::vector<std::regex>& shown_text_forms() {
    static const std::vector<std::regex> forms = {
        // feedback->warning("Error: " + …), _app.feedback->info("…")
        std::regex(
            R"re(feedback\s*->\s*(?:warning|info|error|success)\(\s*(?:std::string\()?"([^"]*[A-Za-z][^"]*)")re"),
        // Text("by " + …)
        std::regex(R"re(\bText\(\s*"([^"]*[A-Za-z][^"]*)")re"),
        // .text = "…", .title = "…", .label = "…", .tooltip = "…"
        std::regex(
            R"re(\.(?:text|title|message|label|tooltip|hint_text|placeholder)\s*=\s*"([^"]*[A-Za-z][^"]*)")re"),
        // setText("…"), setToolTip(QString("…"))
        std::regex(
            R"re(set(?:Text|ToolTip|PlaceholderText|WindowTitle)\(\s*(?:QString(?:::fromUtf8)?\(|QStringLiteral\()?"([^"]*[A-Za-z][^"]*)")re"),
        // a word joined to a value inside such a call: setToolTip(… + " GB")
        std::regex(
            R"re(set(?:Text|ToolTip|PlaceholderText|WindowTitle)\(.*\+\s*"([^"]*[A-Za-z][^"]*)")re"),
        // a fallback word chosen in place of a missing value: x.empty() ? "Unknown" : …
        std::regex(R"re(\?\s*"([A-Z][a-z]+(?: [a-z]+)*)"\s*:)re"),
    };
    return forms;
}

// Literals that may stay in the code, each for its reason ("file" + literal).
const std::set<std::pair<std::string, std::string>>& allowed_literals() {
    static const std::set<std::pair<std::string, std::string>> allowed = {
        // The language's own name: the same in either language.
        {"launcher/pages/settings/settings_page.cpp", "Українська"},
        {"launcher/pages/setup/setup_wizard_page.cpp", "Українська"},
        // The opener's words where no translating function is given (its callers give one).
        {"launcher/platform/system_service.cpp",
         "Каталог '{path}' не існує або версія ще не була запущена"},
        {"launcher/platform/system_service.cpp",
         "Файл '{path}' не відкрито: це програма або ярлик"},
        // A storage request's name, which the log reads.
        {"launcher/application/content/modrinth_content_installer.cpp", "modrinth-content-install"},
        // The title of a report sent to the maker, not shown here.
        {"launcher/application/foundation/error_reports.cpp", "Launcher report"},
        // The display name of an unknown component kind, stored in a build's record as its
        // client: data, not a word of the screens.
        {"launcher/application/install/installed_components_service.cpp", "Unknown"},
    };
    return allowed;
}

// Files whose Cyrillic literals are no shown texts: the diagnostic rules match the game's and
// the installers' own output; the start-up's cache message is shown before any window or
// setting exists.
bool cyrillic_allowed_in(const std::string& file) {
    return file == "launcher/application/diagnostics/diagnostic_rules.cpp" ||
           file == "launcher/app_startup.cpp";
}

TEST(TranslationKeys, NoShownTextIsWrittenInTheCode) {
    const fs::path root = ZV_SOURCE_DIR;
    const std::vector<fs::path> files = launcher_sources();
    for (const auto& path : files) {
        const std::string file = fs::relative(path, root).generic_string();
        std::istringstream in(read_text(path));
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const auto first = line.find_first_not_of(" \t");
            if (first != std::string::npos && line.compare(first, 2, "//") == 0) continue;
            const std::string where = file + ":" + std::to_string(number);
            if (!cyrillic_allowed_in(file)) {
                for (const auto& literal : string_literals(line)) {
                    EXPECT_TRUE(!has_cyrillic(literal) || allowed_literals().count({file, literal}))
                        << where << ": the text \"" << literal
                        << "\" is written in the code, not taken from the tables";
                }
            }
            for (const auto& form : shown_text_forms()) {
                for (auto it = std::sregex_iterator(line.begin(), line.end(), form);
                     it != std::sregex_iterator(); ++it) {
                    const std::string literal = (*it)[1];
                    EXPECT_TRUE(allowed_literals().count({file, literal}))
                        << where << ": the text \"" << literal
                        << "\" is shown as written in the code, not taken from the tables";
                }
            }
        }
    }
}

TEST(TranslationKeys, BothLanguagesUseTheSamePlaceholders) {
    const auto& en = language_table("en_US");
    const auto& uk = language_table("uk_UA");
    for (const auto& [key, text] : en.items()) {
        if (!uk.contains(key) || !text.is_string() || !uk[key].is_string()) continue;
        const auto en_names = placeholder_names(text.get<std::string>());
        const auto uk_names = placeholder_names(uk[key].get<std::string>());
        EXPECT_EQ(en_names, uk_names) << "placeholders of \"" << key << "\" differ: en_US has "
                                      << joined(en_names) << ", uk_UA has " << joined(uk_names);
    }
}

TEST(TranslationKeys, NoTextIsEmptyOrTheKeyItself) {
    for (const std::string code : {"en_US", "uk_UA"}) {
        for (const auto& [key, value] : language_table(code).items()) {
            ASSERT_TRUE(value.is_string()) << code << ".json: \"" << key << "\" is not a text";
            const std::string text = value.get<std::string>();
            EXPECT_FALSE(text.empty()) << code << ".json: the text of \"" << key << "\" is empty";
            EXPECT_NE(text, key) << code << ".json: the text of \"" << key
                                 << "\" is the key itself";
        }
    }
}

}  // namespace
}  // namespace zv
