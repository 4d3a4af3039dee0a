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

// Whether `dir` holds nothing but install leftovers, the files in `written` (paths in "/" form,
// exactly as a journal names them) and folders. A link or any other kind of entry, and a folder
// that cannot be read, count as someone's. Stops at the first file of someone's.
bool holds_only_install_leftovers(const std::filesystem::path& dir,
                                  const std::set<std::string>& written = {});

// Removes the game directory of an install that never became a build, its journals last: a
// removal cut short leaves the journal beside what is left, so the next look still knows the
// folder for an install's. Raises OsError.
void remove_install_folder(const std::filesystem::path& dir);

}  // namespace zv
