/*
 * Decides which key a new build may take, from the key's form, the stored builds and the games
 * folder. free_key turns a name into a key and puts it and its numbered variants through available
 * until one passes. Nothing is reserved by the answer.
 */
#include "launcher/storage/build_keys.h"

#include <system_error>

#include <fmt/format.h>

#include "base/error.h"
#include "base/path_safety.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Anything at games/<key> that is not an empty folder belongs to someone; so does a place we
// cannot look into.
bool games_folder_in_use(const fs::path& dir) {
    std::error_code ec;
    // Does not follow links, so a link at this place counts as in use even when its target is
    // missing.
    auto status = fs::symlink_status(dir, ec);
    if (ec) return ec != std::errc::no_such_file_or_directory;
    if (status.type() == fs::file_type::not_found) return false;
    if (status.type() != fs::file_type::directory) return true;
    fs::directory_iterator it(dir, ec);
    if (ec) return true;
    return it != fs::directory_iterator();
}

}  // namespace

bool BuildKeys::usable(std::string_view key) {
    return key.size() <= MAX_KEY_LENGTH && is_safe_name(key) && is_valid_directory_name(key);
}

bool BuildKeys::available(const Versions& versions, const fs::path& games_dir,
                          std::string_view key) {
    // Checked first, so an unusable key is never joined to the games folder's path.
    if (!usable(key)) return false;
    if (versions.has_key(key)) return false;
    return !games_folder_in_use(games_dir / fs::path(std::string(key)));
}

std::string BuildKeys::free_key(const Versions& versions, const fs::path& games_dir,
                                std::string_view base) {
    std::string key = normalize_string(base);
    if (key.size() > MAX_KEY_LENGTH) key.resize(MAX_KEY_LENGTH);
    if (available(versions, games_dir, key)) return key;
    // Keys are ASCII, so cutting by bytes never splits a character.
    for (int index = 2; index < 100000; ++index) {
        std::string suffix = fmt::format("_{}", index);
        // Cut from the original key each time, so suffixes do not pile up. With a key of 180
        // bytes, "_2" leaves 178 and "_10" leaves 177, and each candidate is again 180 long.
        std::string stem = key.substr(0, MAX_KEY_LENGTH - suffix.size());
        std::string candidate = stem + suffix;
        if (available(versions, games_dir, candidate)) return candidate;
    }
    throw StateError(fmt::format("No free build key after '{}'", key));
}

}  // namespace zv
