#include "launcher/application/diagnostics/diagnostic_rules.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "launcher/application/diagnostics/case_text.h"
#include "launcher/application/diagnostics/log_pattern.h"

namespace zv {

using detail::CaseText;
using detail::contains;
using detail::contains_any;

Rule::Rule(std::string id, Evaluator evaluator)
    : _id(std::move(id)), _evaluator(std::move(evaluator)) {}

std::vector<Finding> Rule::detect(const DiagnosticCase& diagnostic_case) const {
    return _evaluator(diagnostic_case);
}

namespace {

const FixAction REPAIR_MINECRAFT{"repair_minecraft", "repair", ActionSafety::CONFIRM,
                                 "diagnostic_action_repair"};
const FixAction RETRY_SYNC{"retry_sync", "repair_sync", ActionSafety::CONFIRM,
                           "diagnostic_action_retry_sync"};
const FixAction OPEN_MOD_MANAGER{"open_mod_manager", "open_mod_manager", ActionSafety::SAFE,
                                 "diagnostic_action_open_mod_manager"};
const FixAction OPEN_DIAGNOSTICS{"open_diagnostics", "open_diagnostics", ActionSafety::SAFE,
                                 "open_crash_diagnostics"};

const std::vector<std::string_view> MISSING_GAME = {"noclassdeffounderror: net/minecraft",
                                                    "classnotfoundexception: net.minecraft"};
const std::vector<std::string_view> LOCKED_FILE = {"winerror 32", "being used by another process",
                                                   "process cannot access the file"};
const std::vector<std::string_view> MOD_INCOMPATIBILITY = {
    "incompatible mods found",  "incompatible mod set",
    "mods are incompatible",    "neg_hard_dep",
    "negative hard dependency", "conflicts with an installed or selected mod"};
const std::vector<std::string_view> GRAPHICS_SUBJECT = {
    "opengl",          "buffer storage", "persistent mapping", "renderer",
    "graphics driver", "gpu driver",     "video driver"};
// The subjects that name the graphics stack itself, not an object of the game's code.
const std::vector<std::string_view> GRAPHICS_STACK_SUBJECT = {
    "opengl",          "buffer storage", "persistent mapping",
    "graphics driver", "gpu driver",     "video driver"};
const std::vector<std::string_view> GRAPHICS_FAILURE = {
    "error",        "exception",   "failed",      "failure",    "crash",
    "incompatible", "unsupported", "not support", "unavailable"};
const std::vector<std::string_view> MISSING_DEPENDENCY = {
    "not installed",
    "which is missing",
    "is missing",
    "missing or unsupported mandatory dependencies",
    "mandatory dependencies",
    "mod loading has failed"};

const char* const ID_CLASS = "[a-z0-9_.:+-]";

// The expressions keep the rules' grammar but cannot backtrack across the rest of a line:
// repeats that the next token cannot extend are possessive, the parenthesised part stops at
// the next parenthesis, and the lazy parts stop where the next attempt would begin. The
// requirement patterns run line by line (see for_each_line_match).
struct Patterns {
    LogPattern generic_requirement{
        std::string(R"(\bmod\s++(?:["'](?<quoted_mod>[^"'\r\n]++)["'](?:\s++\((?<mod_id>)") +
        ID_CLASS + R"(++)\))?|(?<plain_mod>)" + ID_CLASS +
        R"(++))(?:\s++\([^()\r\n]++\))?(?:\s++[0-9][^\s,;]*+)?\s++requires\s+(?<requirement>[^\r\n]+))"};
    LogPattern parenthesised_dependency{
        std::string(R"(\bof\s++(?:mod\s++)?["'][^"'\r\n]++["']\s*+\((?<dependency>)") + ID_CLASS +
        R"(++)\))"};
    LogPattern of_dependency{
        std::string(
            R"(\bof\s++(?:mod\s++)?(?:["'](?<quoted_dependency>[^"'\r\n]++)["']|(?<plain_dependency>)") +
        ID_CLASS + "++))"};
    LogPattern direct_dependency{std::string(R"(^\s*+['"]?(?<dependency>)") + ID_CLASS + "+)"};
    // The lazy stretch ends at the next "mod id:", where the next record begins.
    LogPattern neoforge_missing{std::string(R"(mod id:\s*+'(?<dependency>)") + ID_CLASS +
                                R"(++)'\s*+,\s*+requested by:\s*+'(?<mod>)" + ID_CLASS +
                                R"(++)'(?:(?!mod id:)[^\r\n])*?actual version:\s*+'\[missing\]')"};
    // The mod ends in a non-blank (or is one character), so no attempt rescans a run of
    // blanks; a leading list bullet is no part of it, and a bulleted "Mod ..." line is left
    // to the generic pattern. The requirement is taken whole, up to its last non-blank before
    // the line (or a carriage return) ends, and only then checked for its closing phrase;
    // a later "requires" would end at the same place, so a failed check ends the attempt.
    LogPattern quilt_missing{
        R"(^(?!\s*+(?:[-*]\s*+)?mod(?:\s|["']))(?:\s*+[-*]\s++)?+(?<mod>\s|[^\r\n]*?[^\s])\s++requires\s+(?!which is missing![ \t\f\x0B]*+(?:[\r\n]|$))(?<requirement>(?>(?:[^\s]++|[ \t\f\x0B]++(?=[^\s]))++))(*PRUNE)(?<=which is missing!)\s*$)"};
    LogPattern module_conflict{
        R"(modules\s++(?<first>[a-z0-9_.-]++)\s++and\s++(?<second>[a-z0-9_.-]++)\s++export package\s++(?<package>[a-z0-9_.-]++)\s++to module)"};
};

const Patterns& patterns() {
    static const Patterns* built = new Patterns();
    return *built;
}

// A loader's requirement message is one line; past this much a line is cut for the
// requirement patterns, so one monstrous line costs no more than a long one.
constexpr std::size_t MAX_RULE_LINE_BYTES = 64 * 1024;

// The line cut to MAX_RULE_LINE_BYTES on a character boundary.
std::string_view cut_line(std::string_view line) {
    if (line.size() <= MAX_RULE_LINE_BYTES) return line;
    std::size_t end = MAX_RULE_LINE_BYTES;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    return line.substr(0, end);
}

// Calls `visit(match)` for every match of the pattern on each line whose lower-cased form
// passes `wanted`.
template <class Wanted, class Visit>
void for_each_line_match(const CaseText& text, const LogPattern& pattern, Wanted wanted,
                         Visit visit) {
    detail::for_each_line(text, [&](std::string_view line, std::string_view lower) {
        if (!wanted(lower)) return true;
        for (const auto& match : pattern.find_all(cut_line(line))) {
            visit(match);
        }
        return true;
    });
}

bool is_regex_blank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

bool is_regex_word(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_';
}

bool is_quote(char ch) { return ch == '\'' || ch == '"'; }

bool ends_with_phrase(std::string_view lower, std::string_view phrase) {
    while (!lower.empty() && is_regex_blank(lower.back())) lower.remove_suffix(1);
    return lower.size() >= phrase.size() && lower.substr(lower.size() - phrase.size()) == phrase;
}

// The names the log reports as "currently, DEP is not installed" (optionally "mod DEP",
// optionally quoted), collected in one pass over the lower-cased text: DEP is the text from
// the name's start to the first "is not installed" after it. Names longer than any mod id are
// left out.
class NotInstalledReports {
public:
    explicit NotInstalledReports(std::string_view lower) {
        std::vector<std::size_t> tails = find_tails(lower);
        constexpr std::string_view lead = "currently,";
        for (std::size_t at = lower.find(lead); at != std::string_view::npos;
             at = lower.find(lead, at + 1)) {
            if (at > 0 && is_regex_word(lower[at - 1])) continue;
            std::size_t name = skip_blanks(lower, at + lead.size());
            if (name == at + lead.size()) continue;
            add(lower, tails, name);
            if (lower.substr(name, 3) == "mod") {
                std::size_t after = skip_blanks(lower, name + 3);
                if (after > name + 3) add(lower, tails, after);
            }
        }
    }

    bool reported(std::string_view dependency) const { return _names.count(dependency) > 0; }

private:
    static constexpr std::size_t MAX_NAME_BYTES = 512;

    static std::size_t skip_blanks(std::string_view text, std::size_t at) {
        while (at < text.size() && is_regex_blank(text[at])) ++at;
        return at;
    }

    // Where a name would end before "['"]? \s+ is \s+ not \s+ installed\b", ascending.
    static std::vector<std::size_t> find_tails(std::string_view lower) {
        std::vector<std::size_t> tails;
        constexpr std::string_view last = "installed";
        auto back_over = [&](std::size_t end, std::string_view word) -> std::size_t {
            std::size_t i = end;
            while (i > 0 && is_regex_blank(lower[i - 1])) --i;
            if (i == end || i < word.size() || lower.substr(i - word.size(), word.size()) != word)
                return std::string_view::npos;
            return i - word.size();
        };
        for (std::size_t at = lower.find(last); at != std::string_view::npos;
             at = lower.find(last, at + 1)) {
            std::size_t end = at + last.size();
            if (end < lower.size() && is_regex_word(lower[end])) continue;
            std::size_t no = back_over(at, "not");
            if (no == std::string_view::npos) continue;
            std::size_t is = back_over(no, "is");
            if (is == std::string_view::npos) continue;
            std::size_t tail = is;
            while (tail > 0 && is_regex_blank(lower[tail - 1])) --tail;
            if (tail == is) continue;
            if (tail > 0 && is_quote(lower[tail - 1])) --tail;
            tails.push_back(tail);
        }
        return tails;
    }

    void add(std::string_view lower, const std::vector<std::size_t>& tails, std::size_t name) {
        if (name < lower.size() && is_quote(lower[name])) ++name;
        auto tail = std::upper_bound(tails.begin(), tails.end(), name);
        if (tail == tails.end() || *tail - name > MAX_NAME_BYTES) return;
        _names.insert(lower.substr(name, *tail - name));
    }

    std::unordered_set<std::string_view> _names;
};

std::vector<FixAction> mod_issue_actions(const CaseText& text) {
    std::vector<FixAction> actions{OPEN_MOD_MANAGER};
    if (text.managed_pack) actions.push_back(RETRY_SYNC);
    return actions;
}

std::vector<FixAction> sync_actions(const CaseText& text) {
    if (text.managed_pack) return {RETRY_SYNC};
    return {};
}

Finding make_finding(std::string id, std::string kind, std::string severity, Confidence confidence,
                     int priority, std::string title_key, std::string message_key) {
    Finding finding;
    finding.id = std::move(id);
    finding.kind = std::move(kind);
    finding.severity = std::move(severity);
    finding.confidence = confidence;
    finding.priority = priority;
    finding.title_key = std::move(title_key);
    finding.message_key = std::move(message_key);
    return finding;
}

// Where a phrase of the missing-game list names a game class on the line: "minecraft" must end
// the segment, so a "net/minecraftforge" class is no missing game. The position of the class
// name, or npos.
std::size_t missing_game_class(std::string_view lower) {
    for (auto phrase : MISSING_GAME) {
        for (auto at = lower.find(phrase); at != std::string_view::npos;
             at = lower.find(phrase, at + 1)) {
            if (!detail::identifier_follows(lower, at + phrase.size()))
                return at + phrase.find(": ") + 2;
        }
    }
    return std::string_view::npos;
}

constexpr std::string_view VERSION_ERROR = "unsupportedclassversionerror";
constexpr std::string_view NEWER_JAVA =
    "has been compiled by a more recent version of the java runtime";

bool is_class_char(char ch) { return is_regex_word(ch) || ch == '$' || ch == '.' || ch == '/'; }

// The class name at `at`, with dots for slashes.
std::string class_at(std::string_view lower, std::size_t at) {
    while (at < lower.size() && is_regex_blank(lower[at])) ++at;
    std::string name;
    for (; at < lower.size() && is_class_char(lower[at]); ++at)
        name.push_back(lower[at] == '/' ? '.' : lower[at]);
    return name;
}

// The class a Java-version error on the line names, or nothing when the line holds none.
std::optional<std::string> version_error_class(std::string_view lower) {
    if (auto at = lower.find(VERSION_ERROR); at != std::string_view::npos) {
        at += VERSION_ERROR.size();
        if (at < lower.size() && lower[at] == ':') return class_at(lower, at + 1);
        return std::string();
    }
    auto at = lower.find(NEWER_JAVA);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = at;
    while (end > 0 && is_regex_blank(lower[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && is_class_char(lower[begin - 1])) --begin;
    return class_at(lower.substr(0, end), begin);
}

// A line that continues the stack trace above it.
bool continues_trace(std::string_view lower) {
    std::size_t at = 0;
    while (at < lower.size() && is_regex_blank(lower[at])) ++at;
    std::string_view rest = lower.substr(at);
    return rest.starts_with("at ") || rest.starts_with("caused by:") ||
           rest.starts_with("suppressed:") ||
           (rest.starts_with("... ") && rest.size() > 4 && rest[4] >= '0' && rest[4] <= '9');
}

// A class of the game itself (dotted, lower-cased), its entry class "Main" also when named
// without its package: a Java-version error on one means the game was built for a newer Java.
bool game_class(std::string_view name) {
    return name == "main" || name.starts_with("net.minecraft.") || name.starts_with("com.mojang.");
}

// A game class that failed to load, and not because the game was built for a newer Java. A
// class-not-found line follows from a Java-version error when it names the same class or lies
// in that error's own stack trace (the report and its causes), and every one does when the
// error is about the game's own classes. A game class named by another report after a mod's
// Java-version error is still a missing game.
bool names_missing_game(const CaseText& text) {
    if (missing_game_class(text.lower) == std::string_view::npos) return false;
    if (!contains(text.lower, VERSION_ERROR) && !contains(text.lower, NEWER_JAVA)) return true;
    struct NotFound {
        std::size_t trace;
        std::string name;
    };
    std::vector<NotFound> not_found;
    std::unordered_set<std::string> version_classes;
    std::unordered_set<std::size_t> version_traces;
    bool game_built_for_newer_java = false;
    std::size_t trace = 0;
    detail::for_each_line(text, [&](std::string_view, std::string_view lower) {
        if (!continues_trace(lower)) ++trace;
        if (auto name = version_error_class(lower)) {
            version_traces.insert(trace);
            if (game_class(*name)) game_built_for_newer_java = true;
            if (!name->empty()) version_classes.insert(std::move(*name));
        }
        if (auto at = missing_game_class(lower); at != std::string_view::npos)
            not_found.push_back({trace, class_at(lower, at)});
        return true;
    });
    if (game_built_for_newer_java) return false;
    return std::any_of(not_found.begin(), not_found.end(), [&](const NotFound& line) {
        return !version_classes.count(line.name) && !version_traces.count(line.trace);
    });
}

std::vector<Finding> missing_minecraft(const CaseText& text) {
    const auto& lower = text.lower;
    bool hit = (contains(lower, "mod id: 'minecraft'") &&
                contains(lower, "actual version: '[missing]'")) ||
               names_missing_game(text);
    if (!hit) return {};
    Finding finding = make_finding(
        "runtime.minecraft.missing", "missing_minecraft", "error", Confidence::EXACT, 100,
        "launch_diagnostic_missing_minecraft_title", "launch_diagnostic_missing_minecraft");
    finding.evidence = detail::evidence_for(
        text, {"Actual version: '[MISSING]'", "NoClassDefFoundError", "ClassNotFoundException"});
    finding.actions = {REPAIR_MINECRAFT};
    return {finding};
}

std::vector<Finding> locked_file(const CaseText& text) {
    if (!contains_any(text.lower, LOCKED_FILE)) return {};
    Finding finding =
        make_finding("files.locked", "locked_file", "warning", Confidence::EXACT, 110,
                     "launch_diagnostic_locked_file_title", "launch_diagnostic_locked_file");
    finding.evidence = detail::evidence_for(
        text, {"WinError 32", "being used by another process", "process cannot access"});
    finding.actions = sync_actions(text);
    return {finding};
}

Finding mod_incompatibility_finding(std::string id, Confidence confidence, int priority) {
    return make_finding(std::move(id), "mod_incompatibility", "warning", confidence, priority,
                        "launch_diagnostic_mod_incompatibility_title",
                        "launch_diagnostic_mod_incompatibility");
}

std::vector<Finding> module_conflict(const CaseText& text) {
    if (!contains(text.lower, "export package")) return {};
    auto match = patterns().module_conflict.search(text.text);
    if (!match) return {};
    Finding finding = mod_incompatibility_finding("mods.module_conflict", Confidence::EXACT, 120);
    finding.evidence = {detail::cut_characters(trim_blanks(match->text))};
    finding.actions = mod_issue_actions(text);
    for (auto name : {"first", "second"}) {
        finding.suppresses.push_back(
            "mods.missing_dependency." +
            detail::id_part(detail::clean_id(match->group_or_empty(name))));
    }
    return {finding};
}

std::vector<Finding> broken_mixin(const CaseText& text) {
    const auto& lower = text.lower;
    if (!(contains(lower, "illegalclassloaderror") &&
          contains(lower, "illegal classload request") &&
          contains(lower, "mixin is missing from"))) {
        return {};
    }
    Finding finding = mod_incompatibility_finding("mods.broken_mixin", Confidence::EXACT, 115);
    finding.evidence =
        detail::evidence_for(text, {"IllegalClassLoadError", "mixin is missing from"});
    finding.actions = mod_issue_actions(text);
    return {finding};
}

std::vector<Finding> player_interaction(const CaseText& text) {
    const auto& lower = text.lower;
    if (!(contains(lower, "java.lang.nullpointerexception") &&
          contains(lower, "this.minecraft.player") &&
          contains(lower, "multiplayergamemode.ensurehassentcarrieditem"))) {
        return {};
    }
    Finding finding = make_finding(
        "mods.player_interaction", "mod_interaction_error", "warning", Confidence::EXACT, 125,
        "launch_diagnostic_player_interaction_title", "launch_diagnostic_player_interaction");
    finding.evidence = detail::evidence_for(
        text, {"NullPointerException", "ensureHasSentCarriedItem", "MultiPlayerGameModeMixin"});
    finding.actions = mod_issue_actions(text);
    finding.suppresses = {"graphics.initialization"};
    return {finding};
}

std::vector<Finding> ftb_chunks_local_data(const CaseText& text) {
    const auto& lower = text.lower;
    if (!(contains(lower, "java.util.concurrentmodificationexception") &&
          contains(lower, "ftbchunks") && contains(lower, "mapmanager.saveallregions"))) {
        return {};
    }
    Finding finding = make_finding("mods.ftb_chunks_local_data", "ftb_chunks_local_data", "warning",
                                   Confidence::EXACT, 125, "launch_diagnostic_ftb_chunks_title",
                                   "launch_diagnostic_ftb_chunks");
    finding.evidence = detail::evidence_for(
        text, {"ConcurrentModificationException", "MapManager.saveAllRegions"});
    finding.suppresses = {"graphics.initialization"};
    return {finding};
}

std::vector<Finding> create_block_entity_rendering(const CaseText& text) {
    const auto& lower = text.lower;
    if (!(contains(lower, "description: rendering block entity") &&
          contains(lower, "bakedmodel.getmodeldata") &&
          (contains(lower, "bakedmodelbuffererimpl") || contains(lower, "packagerrenderer")))) {
        return {};
    }
    Finding finding = make_finding(
        "mods.create_block_entity_rendering", "mod_rendering_error", "warning", Confidence::EXACT,
        120, "launch_diagnostic_create_rendering_title", "launch_diagnostic_create_rendering");
    finding.evidence = detail::evidence_for(
        text, {"Rendering Block Entity", "BakedModel.getModelData", "BakedModelBuffererImpl"});
    finding.actions = {OPEN_MOD_MANAGER};
    finding.suppresses = {"graphics.initialization"};
    return {finding};
}

// The id a requirement text names, or "" when it names none.
std::string requirement_dependency(std::string_view requirement) {
    const Patterns& p = patterns();
    if (auto match = p.parenthesised_dependency.search(requirement)) {
        return detail::clean_id(match->group_or_empty("dependency"));
    }
    if (auto match = p.of_dependency.search(requirement)) {
        auto quoted = match->group("quoted_dependency");
        return detail::clean_id(quoted ? *quoted : match->group_or_empty("plain_dependency"));
    }
    if (auto match = p.direct_dependency.search(requirement)) {
        std::string id = detail::clean_id(match->group_or_empty("dependency"));
        if (id == "any" || id == "version") return {};
        return id;
    }
    return {};
}

// The missing dependencies that get a finding of their own, as many as a player reads in the
// crash warning; the first of them tells how many more the log names.
constexpr std::size_t MAX_DEPENDENCY_FINDINGS = 8;

struct ParsedDependencies {
    std::vector<MissingDependency> kept;  // the first MAX_DEPENDENCY_FINDINGS, in parse order
    std::size_t total = 0;                // every distinct dependency parsed
};

ParsedDependencies parse_missing_dependencies(const CaseText& text) {
    const Patterns& p = patterns();
    std::vector<MissingDependency> parsed;
    // dependency -> index in `parsed`, or npos for one past the kept ones (only counted)
    std::unordered_map<std::string, std::size_t> position;
    auto known = [&](const std::string& dependency) { return position.count(dependency) > 0; };
    // Whether a new dependency is kept; one past the bound is only counted.
    auto keeps = [&](const std::string& dependency) {
        bool keep = parsed.size() < MAX_DEPENDENCY_FINDINGS;
        position.emplace(dependency, keep ? parsed.size() : std::string::npos);
        return keep;
    };
    auto add = [&](MissingDependency entry) {
        if (keeps(entry.dependency)) parsed.push_back(std::move(entry));
    };
    if (contains(text.lower, "mod id:")) {
        auto wanted = [](std::string_view lower) {
            return contains(lower, "mod id:") && contains(lower, "actual version");
        };
        for_each_line_match(text, p.neoforge_missing, wanted, [&](const LogPattern::Match& match) {
            MissingDependency entry{detail::clean_id(match.group_or_empty("mod")),
                                    detail::clean_id(match.group_or_empty("dependency")),
                                    trim_blanks(match.text)};
            if (auto it = position.find(entry.dependency); it != position.end()) {
                if (it->second != std::string::npos) parsed[it->second] = std::move(entry);
            } else {
                add(std::move(entry));
            }
        });
    }
    if (contains(text.lower, "which is missing!")) {
        auto wanted = [](std::string_view lower) {
            return ends_with_phrase(lower, "which is missing!") && contains(lower, "requires");
        };
        for_each_line_match(text, p.quilt_missing, wanted, [&](const LogPattern::Match& match) {
            std::string dependency = requirement_dependency(match.group_or_empty("requirement"));
            if (dependency.empty() || known(dependency) || !keeps(dependency)) return;
            parsed.push_back(
                {trim_blanks(match.group_or_empty("mod")), dependency, trim_blanks(match.text)});
        });
    }
    if (contains(text.lower, "requires")) {
        std::optional<NotInstalledReports> not_installed;
        bool says_not_installed = contains(text.lower, "not installed");
        auto wanted = [](std::string_view lower) { return contains(lower, "requires"); };
        for_each_line_match(
            text, p.generic_requirement, wanted, [&](const LogPattern::Match& match) {
                std::string_view requirement = match.group_or_empty("requirement");
                std::string dependency = requirement_dependency(requirement);
                if (dependency.empty() || known(dependency)) return;
                bool missing = contains_any(detail::lower_text(requirement), MISSING_DEPENDENCY);
                if (!missing && says_not_installed) {
                    if (!not_installed) not_installed.emplace(text.lower);
                    missing = not_installed->reported(dependency);
                }
                if (!missing || !keeps(dependency)) return;
                auto quoted = match.group("quoted_mod");
                std::string mod = trim_blanks(quoted ? *quoted : match.group_or_empty("plain_mod"));
                parsed.push_back({mod, dependency, trim_blanks(match.text)});
            });
    }
    return {std::move(parsed), position.size()};
}

std::vector<Finding> missing_dependency(const CaseText& text) {
    const auto& lower = text.lower;
    bool hit = (contains(lower, "requires") && contains_any(lower, MISSING_DEPENDENCY)) ||
               (contains(lower, "currently,") && contains(lower, "not installed")) ||
               (contains(lower, "mandatory dependencies") &&
                contains(lower, "actual version: '[missing]'"));
    if (!hit) return {};
    auto base = [&](std::string id, Confidence confidence) {
        Finding finding =
            make_finding(std::move(id), "missing_mod_dependency", "warning", confidence, 100,
                         "launch_diagnostic_missing_mod_dependency_title",
                         "launch_diagnostic_missing_mod_dependency");
        finding.actions = mod_issue_actions(text);
        finding.suppresses = {"mods.incompatible.generic"};
        return finding;
    };
    ParsedDependencies parsed = parse_missing_dependencies(text);
    if (parsed.kept.empty()) {
        Finding finding = base("mods.missing_dependency", Confidence::HIGH);
        finding.evidence = detail::evidence_for(
            text, {"requires", "not installed", "which is missing", "mandatory dependencies"});
        return {finding};
    }
    std::vector<Finding> findings;
    for (const auto& entry : parsed.kept) {
        const std::string& dependency = entry.dependency;
        bool fabric_api =
            dependency == "fabricapi" || dependency == "fabric_api" || dependency == "fabric-api";
        Finding finding =
            base(fabric_api ? std::string("mods.missing_dependency.fabric_api")
                            : "mods.missing_dependency." + detail::id_part(dependency),
                 Confidence::EXACT);
        if (!entry.mod.empty()) finding.params["mod"] = entry.mod;
        if (!dependency.empty()) finding.params["dependency"] = dependency;
        finding.evidence = {detail::cut_characters(entry.evidence)};
        findings.push_back(std::move(finding));
    }
    if (parsed.total > parsed.kept.size()) {
        Finding& first = findings.front();
        // A cut log hides the mods its middle named: what is counted is only the least.
        first.message_key = text.truncated
                                ? "launch_diagnostic_missing_mod_dependency_more_at_least"
                                : "launch_diagnostic_missing_mod_dependency_more";
        first.params["count"] = std::to_string(parsed.total - parsed.kept.size());
    }
    return findings;
}

std::vector<Finding> mod_incompatibility(const CaseText& text) {
    const auto& lower = text.lower;
    bool hit =
        contains_any(lower, MOD_INCOMPATIBILITY) ||
        (contains(lower, "replace mod") && contains(lower, "compatible with")) ||
        (contains(lower, "breaks") && (contains(lower, "hard_dep") || contains(lower, "mod")));
    if (!hit) return {};
    Finding finding =
        mod_incompatibility_finding("mods.incompatible.generic", Confidence::HIGH, 80);
    finding.evidence =
        detail::evidence_for(text, {"incompatible", "NEG_HARD_DEP", "breaks", "replace mod",
                                    "compatible with", "conflicts with"});
    finding.actions = {OPEN_MOD_MANAGER};
    return {finding};
}

// "channel" or "channels" standing as a word: not "java.nio.channels", not "SocketChannelImpl".
bool names_channel(std::string_view lower) {
    constexpr std::string_view word = "channel";
    for (auto at = lower.find(word); at != std::string_view::npos; at = lower.find(word, at + 1)) {
        std::size_t end = at + word.size();
        if (end < lower.size() && lower[end] == 's') ++end;
        if (!detail::inside_identifier(lower, at, end)) return true;
    }
    return false;
}

bool channel_line(std::string_view lower) {
    return names_channel(lower) && contains_any(lower, {"client", "клієнт"}) &&
           contains_any(lower, {"absent", "missing", "requires", "required", "відсут", "необхід"});
}

std::vector<Finding> channel_mismatch(const CaseText& text) {
    bool hit = contains_any(text.lower, {"absent on client", "missing on client", "server requires",
                                         "не вдалося з'єднатися з каналом"});
    if (!hit && contains(text.lower, "channel")) {
        detail::for_each_line(text, [&](std::string_view, std::string_view lower) {
            hit = channel_line(lower);
            return !hit;
        });
    }
    if (!hit) return {};
    Finding finding = make_finding(
        "network.channel_mismatch", "network_channel_mismatch", "warning", Confidence::HIGH, 70,
        "launch_diagnostic_channel_mismatch_title", "launch_diagnostic_channel_mismatch");
    finding.evidence =
        detail::evidence_for(text, {"channel", "канал", "absent on client", "missing on client"});
    finding.actions = sync_actions(text);
    return {finding};
}

std::vector<Finding> vulkan_device(const CaseText& text) {
    const auto& lower = text.lower;
    if (!(contains(lower, "failed to find a suitable gpu") &&
          contains(lower, "vulkanmod.vulkan.device.devicemanager"))) {
        return {};
    }
    Finding finding = make_finding("graphics.vulkan_device", "graphics_compatibility", "warning",
                                   Confidence::EXACT, 105, "launch_diagnostic_vulkan_gpu_title",
                                   "launch_diagnostic_vulkan_gpu");
    finding.evidence =
        detail::evidence_for(text, {"Failed to find a suitable GPU", "DeviceManager"});
    finding.actions = {OPEN_MOD_MANAGER};
    return {finding};
}

// Whether the "exception" or "error" at `at` ends a Java class name: a longer name
// ("IllegalStateException") or the bare class of its package ("java.lang.Error"). A plain
// word, also at the start of a line, names none.
bool ends_throwable_name(std::string_view lower, std::size_t at) {
    auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    if (at > 0 && letter(lower[at - 1])) return true;
    if (at < 2 || lower[at - 1] != '.') return false;
    const char package = lower[at - 2];
    return letter(package) || (package >= '0' && package <= '9') || package == '_';
}

// A Java throwable whose class name ends the way failures are named, followed by a message in
// words: "IllegalArgumentException: The driver does not appear to support OpenGL!" states a
// failure. A one-word message names a member or class ("NoSuchMethodError: OpenGL") and
// states none; a plain word "error" or "exception" is the word test's.
bool throwable_with_message(std::string_view lower) {
    for (std::string_view suffix : {"exception: ", "error: "}) {
        for (auto at = lower.find(suffix); at != std::string_view::npos;
             at = lower.find(suffix, at + 1)) {
            if (!ends_throwable_name(lower, at)) continue;
            // Only the first such name counts: a later message is a part of this one.
            std::string message = trim_blanks(lower.substr(at + suffix.size()));
            return message.find_first_of(" \t") != std::string::npos;
        }
    }
    return false;
}

// A line that reports a thrown Java error or exception: a class name that ends in "Exception"
// or "Error" and is not a part of a longer identifier.
bool reports_throwable(std::string_view lower) {
    for (std::string_view suffix : {"exception", "error"}) {
        for (auto at = lower.find(suffix); at != std::string_view::npos;
             at = lower.find(suffix, at + 1)) {
            if (!ends_throwable_name(lower, at)) continue;
            if (!detail::identifier_follows(lower, at + suffix.size())) return true;
        }
    }
    return false;
}

std::vector<Finding> graphics_initialization(const CaseText& text) {
    if (!contains_any(text.lower, GRAPHICS_SUBJECT)) return {};
    std::vector<std::string> evidence;
    detail::for_each_line(text, [&](std::string_view line, std::string_view lower) {
        // In a thrown Java error a "renderer" is an object of the game's or a mod's code (an
        // entity's renderer that is not registered, a renderer that is null); only the names
        // of the graphics stack make such a line a graphics failure.
        const bool subject =
            detail::contains_any_word(lower, GRAPHICS_SUBJECT) &&
            (!reports_throwable(lower) || detail::contains_any_word(lower, GRAPHICS_STACK_SUBJECT));
        if (subject &&
            (detail::contains_any_word(lower, GRAPHICS_FAILURE) || throwable_with_message(lower))) {
            evidence.push_back(detail::cut_characters(trim_blanks(line)));
        }
        return evidence.size() < 4;
    });
    if (evidence.empty()) return {};
    Finding finding = make_finding("graphics.initialization", "graphics_compatibility", "warning",
                                   Confidence::HIGH, 60, "launch_diagnostic_graphics_title",
                                   "launch_diagnostic_graphics");
    finding.evidence = std::move(evidence);
    finding.actions = {OPEN_DIAGNOSTICS};
    return {finding};
}

std::shared_ptr<const Detector> rule(std::string id,
                                     std::vector<Finding> (*evaluate)(const CaseText&)) {
    return std::make_shared<Rule>(std::move(id), [evaluate](const DiagnosticCase& c) {
        return evaluate(*detail::case_text(c));
    });
}

}  // namespace

DiagnosticEngine default_engine() {
    patterns();  // compiled now, not inside the first analysis
    return DiagnosticEngine({
        rule("runtime.minecraft", missing_minecraft),
        rule("files.locked", locked_file),
        rule("mods.module_conflict", module_conflict),
        rule("mods.broken_mixin", broken_mixin),
        rule("mods.player_interaction", player_interaction),
        rule("mods.ftb_chunks_local_data", ftb_chunks_local_data),
        rule("mods.create_block_entity_rendering", create_block_entity_rendering),
        rule("mods.missing_dependency", missing_dependency),
        rule("mods.incompatible", mod_incompatibility),
        rule("network.channel", channel_mismatch),
        rule("graphics.vulkan_device", vulkan_device),
        rule("graphics.initialization", graphics_initialization),
    });
}

}  // namespace zv
