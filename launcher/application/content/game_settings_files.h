#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The two game settings files the content model reads and writes: "options.txt" (key:value
// lines) and Iris's "iris.properties" (key=value lines). Lines the model does not change keep
// their bytes; only line ends become "\n".
namespace zv::game_settings {

// The JSON array on the first "{key}:" line, its items as texts; empty for a missing file or
// line, a value that does not parse (logged at DEBUG) or one that is not an array.
std::vector<std::string> read_options_array(const std::filesystem::path& options_file,
                                            std::string_view key);
// Puts "{key}:" and the compact array in place of the first such line (later ones are
// dropped, none means it is appended) and replaces the file atomically.
void write_options_array(const std::filesystem::path& options_file, std::string_view key,
                         const std::vector<std::string>& values);

// Key and value of every setting line, trimmed; a later line wins. Empty for a missing file.
std::map<std::string, std::string> read_properties(const std::filesystem::path& file);
// Sets each key on its first line, or appends it in the order given; replaces the file
// atomically.
void write_properties(const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace zv::game_settings
