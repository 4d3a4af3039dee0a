#pragma once

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

namespace zv {

// Puts a build's game directory back in one piece after a file transaction was cut short:
// the pack and content journals in it are rolled back or discarded, and what a finished one
// still left behind goes. An interrupted commit that recorded what it writes is settled
// against `launch_profile` (the build's stored launch fields): when the record shows it
// landed, the transaction is completed, else its files are rolled back, so the build is wholly
// old or wholly new. Any other interrupted commit is left for the operation that may resume
// it (its files are all in place). The caller holds the build's lease. Answers whether a
// journal was recovered; raises FileSyncError when a rollback cannot finish.
bool recover_interrupted_sync(const std::filesystem::path& game_dir,
                              const nlohmann::ordered_json* launch_profile = nullptr);

}  // namespace zv
