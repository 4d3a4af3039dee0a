#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/models/translator.h"

namespace zv {

class OsError;

// The text for a key, or `fallback` (with the same placeholders filled) where no translating
// function is at hand: lower services keep their English words for callers that pass none.
std::string translated_or(const Translate& trans, std::string_view key,
                          const Placeholders& placeholders, std::string_view fallback);

// "scheme://host[:port]" of an address, the way the player is shown a service: no path, no
// query (they may carry tokens), no credentials.
std::string shown_address(const std::string& url);

// What the player is told of an operating-system error about `path`: a translated reason that
// names the path, never the errno wording.
std::string shown_os_error(const Translate& trans, const OsError& error,
                           const std::filesystem::path& path);

// What the player is told of a folder whose path text does not hold its name faithfully (see
// is_faithful_path_text): why it cannot be used and what to do; the path is shown with U+FFFD
// for each byte that is no UTF-8.
std::string not_utf8_folder_text(const Translate& trans, std::string_view path);

// What the player is told of an error: network failures, operating-system errors, a file of a
// download list or of a Java runtime that failed, a runtime index that answered with something
// else and a game version that cannot be installed as a translated reason with the address,
// file or version they concern (a wrapping error is looked through to its
// nested cause), an ExplainedError by its explanation, any other error by its own message,
// never by its type's name. The details belong in the log.
std::string shown_error(const Translate& trans, std::exception_ptr error);

}  // namespace zv
