#pragma once

#include <filesystem>

namespace zv {

// Puts a build's game directory back in one piece after a file transaction was cut short:
// the pack and content journals in it are rolled back or discarded, and what a finished one
// still left behind goes. An interrupted commit is left for the operation that may resume it
// (its files are all in place). The caller holds the build's lease. Answers whether a journal
// was recovered; raises FileSyncError when a rollback cannot finish.
bool recover_interrupted_sync(const std::filesystem::path& game_dir);

}  // namespace zv
