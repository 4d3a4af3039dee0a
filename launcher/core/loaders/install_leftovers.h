#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace zv {

// What a pack install writes into a build's game directory on its way, before and beside the
// pack's own files: its journals and their temporaries, the transaction's work folder (what it
// stages and logs; never the backups of files it replaced), the preflight's write probes, the
// fetched pack archive with its partial download and that download's record, and the
// temporaries of a write or a rollback cut short. `relative` is a path below the game
// directory in "/" form.
bool is_install_leftover(std::string_view relative);

// The kind of a folder's entry as its listing told it, a link not followed: no look at the entry
// itself where the listing carried its kind.
std::filesystem::file_type listed_type(const std::filesystem::directory_entry& entry);

// Whether `dir` holds nothing but install leftovers, the files in `written` (paths in "/" form,
// exactly as a journal names them) and folders. A link or any other kind of entry, and a folder
// that cannot be read, count as someone's. Stops at the first file of someone's.
bool holds_only_install_leftovers(const std::filesystem::path& dir,
                                  const std::set<std::string>& written = {});

// Removes the game directory of an install that never became a build: renamed aside first (its
// name is free at once, and the next load of the builds finishes a removal cut short there),
// then emptied, its journals last, so what a cut leaves is still known for an install's.
// Raises OsError.
void remove_install_folder(const std::filesystem::path& dir);

}  // namespace zv
