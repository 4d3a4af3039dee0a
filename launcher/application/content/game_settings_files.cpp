/*
 * Edits two line-based settings files by reading the whole file, changing lines in memory and
 * writing everything back in one atomic replacement. Readers and writers share one line splitter
 * but differ on failure: a lookup treats an unreadable file as having no lines, while a rewrite
 * goes on only if the file was read or does not exist. Text is decoded only where a key or value
 * is looked at, so the lines a rewrite leaves alone pass through as raw bytes.
 */
#include "launcher/application/content/game_settings_files.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/json_text.h"
#include "base/text.h"
#include "launcher/platform/logger.h"

namespace zv::game_settings {

namespace fs = std::filesystem;

namespace {

// Lines split at "\r\n", "\n" and "\r", their ends dropped; bytes are kept as they are.
std::vector<std::string> split_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r') continue;
        lines.emplace_back(bytes.substr(start, i - start));
        // Steps over the "\n" of a "\r\n" pair; otherwise each such end would yield an extra empty
        // line, and "a\r\nb" would give three lines instead of two.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Only text after the last line end counts here, so "a\n" is one line, and rewriting the file
    // does not add a blank line each time.
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

// For a rewrite: a missing file has no lines; any other read failure is raised, so a file
// that could not be read is never replaced.
std::vector<std::string> read_lines(const fs::path& file) {
    try {
        return split_lines(read_file(file));
    } catch (const FileNotFoundError&) {
        return {};
    }
}

// For a lookup: a file that cannot be read has no lines.
std::vector<std::string> read_lines_quietly(const fs::path& file) {
    try {
        return split_lines(read_file(file));
    } catch (const OsError&) {
        return {};
    }
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        // The last line gets its "\n" too, so a line appended by a later rewrite starts on its
        // own.
        text += '\n';
    }
    ensure_directory(file.parent_path());
    atomic_write_text(file, text);
}

bool starts_with(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.substr(0, head.size()) == head;
}

// A settings line of "iris.properties": not blank, no comment, holding "=".
bool is_setting_line(std::string_view line) {
    const std::string trimmed = trim_blanks(line);
    // The comment test uses the trimmed text, so "  # a=b" is no setting although it holds "=".
    return !trimmed.empty() && trimmed.front() != '#' && line.find('=') != std::string_view::npos;
}

}  // namespace

std::vector<std::string> read_options_array(const fs::path& options_file, std::string_view key) {
    if (options_file.empty()) return {};
    // The colon belongs to the head, so key "packs" does not match a line "packsExtra:[]".
    const std::string head = std::string(key) + ":";
    for (const auto& line : read_lines_quietly(options_file)) {
        if (!starts_with(line, head)) continue;
        nlohmann::json value;
        try {
            value = parse_json_text(
                trim_blanks(decode_utf8_replacing(std::string_view(line).substr(head.size()))));
        } catch (const JsonTextError& error) {
            Logger::debug(
                fmt::format("Failed to parse {} from options.txt: {}", key, error.what()));
            // The first line with the key decides: after a failed parse no later line of the same
            // key is tried.
            return {};
        }
        if (!value.is_array()) return {};
        std::vector<std::string> items;
        // Items that are not strings come back as their JSON text: ["a", 5] gives "a" and "5".
        for (const auto& item : value)
            items.push_back(item.is_string() ? item.get<std::string>()
                                             : dump_json(item, JsonFormat{-1, false, false}));
        return items;
    }
    return {};
}

void write_options_array(const fs::path& options_file, std::string_view key,
                         const std::vector<std::string>& values) {
    const std::string head = std::string(key) + ":";
    const std::string replacement =
        head + dump_json(nlohmann::json(values), JsonFormat{-1, false, false});
    std::vector<std::string> lines;
    bool placed = false;
    // With key "k", the lines "a:1", "k:[]", "k:[]", "b:2" become "a:1", the new "k:" line, "b:2":
    // the first match keeps its position and the second is left out.
    for (auto& line : read_lines(options_file)) {
        if (!starts_with(line, head)) {
            lines.push_back(std::move(line));
        } else if (!placed) {
            lines.push_back(replacement);
            placed = true;
        }
    }
    if (!placed) lines.push_back(replacement);
    write_lines(options_file, lines);
}

std::map<std::string, std::string> read_properties(const fs::path& file) {
    std::map<std::string, std::string> values;
    for (const auto& raw : read_lines_quietly(file)) {
        if (!is_setting_line(raw)) continue;
        const std::string line = decode_utf8_replacing(raw);
        // Cuts at the first "=", so "a = b=c" gives key "a" and value "b=c".
        const std::size_t equals = line.find('=');
        values[trim_blanks(std::string_view(line).substr(0, equals))] =
            trim_blanks(std::string_view(line).substr(equals + 1));
    }
    return values;
}

void write_properties(const fs::path& file,
                      const std::vector<std::pair<std::string, std::string>>& values) {
    // Marks which pairs found a line in the file; the rest are appended after the loop, as growing
    // the vector while iterating over it would invalidate the iteration.
    std::vector<bool> done(values.size(), false);
    std::vector<std::string> lines = read_lines(file);
    for (auto& line : lines) {
        if (!is_setting_line(line)) continue;
        const std::string key =
            trim_blanks(decode_utf8_replacing(std::string_view(line).substr(0, line.find('='))));
        // Every line of the key is set: the reader takes the last one, so a repeated key left
        // as it was would undo the change.
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].first != key) continue;
            // The line is rebuilt from the trimmed key, so "a = 1" set to 2 becomes "a=2", without
            // the old blanks.
            line = key + "=" + values[i].second;
            done[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!done[i]) lines.push_back(values[i].first + "=" + values[i].second);
    write_lines(file, lines);
}

}  // namespace zv::game_settings
