#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "launcher/models/translator.h"

namespace zv {

// A store's file is there but cannot be read (a folder in its place, a file this user may not
// read): the store refuses to open rather than start empty and later write over the file.
class UnreadableStoreError : public OsError {
public:
    UnreadableStoreError(int code, std::filesystem::path path);
};

// Why a store's file cannot be read and what the player can do, in the player's words.
struct UnreadableStoreWords {
    std::string reason;
    std::string remedy;
};
UnreadableStoreWords unreadable_store_words(const Translate& trans, int code,
                                            const std::filesystem::path& file);

// The start-up error box's text for a build or account list that cannot be read.
std::string unreadable_store_startup_text(const Translate& trans,
                                          const UnreadableStoreError& error);

}  // namespace zv
