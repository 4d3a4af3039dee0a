#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/application/diagnostics/diagnostic_model.h"

namespace zv::detail {

// The text the rules read: the fresh, non-empty artifacts joined with line feeds, and its
// Unicode lower-cased form, whose lines match the text's one for one.
struct CaseText {
    std::string text;
    std::string lower;
    bool managed_pack = false;
    bool truncated = false;  // an artifact was cut: counts taken from the text are lower bounds
};

// Built once per case and thread: the twelve rules of one analysis share it.
std::shared_ptr<const CaseText> case_text(const DiagnosticCase& diagnostic_case);

// Unicode simple lower-casing of UTF-8 text; malformed bytes are kept.
std::string lower_text(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

bool contains(std::string_view lower, std::string_view phrase);
bool contains_any(std::string_view lower, std::initializer_list<std::string_view> phrases);
bool contains_any(std::string_view lower, const std::vector<std::string_view>& phrases);

// True when a letter, digit, "_" or "$" touches [begin, end), directly or through one ".",
// "/" or "-": the phrase there is part of a longer identifier.
bool inside_identifier(std::string_view text, std::size_t begin, std::size_t end);
// True when an identifier character directly follows `end`.
bool identifier_follows(std::string_view text, std::size_t end);
// An occurrence of the phrase that is not inside an identifier; a plain ending ("s", "es",
// "ed", "ing") may follow it.
bool contains_word(std::string_view lower, std::string_view phrase);
bool contains_any_word(std::string_view lower, const std::vector<std::string_view>& phrases);

// Calls `visit(line, lower_line)` for each line of the case text until it answers false.
void for_each_line(const CaseText& text,
                   const std::function<bool(std::string_view, std::string_view)>& visit);

// The first `count` characters (code points) of the text.
std::string cut_characters(std::string_view text, std::size_t count = 300);

// The trimmed lines that hold a marker (both lower-cased), each cut to 300 characters; at
// most 4.
std::vector<std::string> evidence_for(const CaseText& text,
                                      std::initializer_list<std::string_view> markers);

// Trimmed of blanks, quotes, full stops, commas, semicolons and colons, then lower-cased.
std::string clean_id(std::string_view text);
// Lower-cased; runs of characters other than a-z, 0-9, "_", "." and "-" become "_"; ".",
// "_" and "-" trimmed; "unknown" when nothing is left.
std::string id_part(std::string_view text);

}  // namespace zv::detail
