#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "launcher/models/translator.h"

namespace zv {

class Config;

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

// Why a store's file could not be written, in the same words: a folder in its place, a
// file or folder this user may not write.
std::string refused_write_reason(const Translate& trans, int code,
                                 const std::filesystem::path& file);
// Why the settings store refused a save: the reason its file could not be read when it was
// loaded, else that of the write's error.
std::string refused_settings_save_reason(const Config& config, const Translate& trans,
                                         const std::exception& error);

// The start-up error box's text for a build or account list that cannot be read.
std::string unreadable_store_startup_text(const Translate& trans,
                                          const UnreadableStoreError& error);

}  // namespace zv
