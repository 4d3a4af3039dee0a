#include "launcher/application/foundation/interrupted_sync.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

bool recover_interrupted_sync(const fs::path& game_dir) {
    bool recovered = false;
    for (std::string_view name : {SYNC_JOURNAL_FILENAME, MODRINTH_SYNC_JOURNAL_FILENAME}) {
        FileSyncJournal journal(game_dir, std::string(name));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(journal.path(), ec))) {
            // An unreadable journal blocks the next transaction there, and a repair marker (the
            // older form) is read by the maker sync: neither is settled here.
            auto record = journal.read();
            if (!record || record->value("schema_version", nlohmann::json()) != 2) continue;
            auto status = record->find("status");
            if (status != record->end() && status->is_string() &&
                ascii_lower(trim_blanks(status->get<std::string>())) == "committing") {
                Logger::warning(
                    fmt::format("Interrupted commit in {} is left for its operation to resume",
                                journal.path().string()));
                continue;
            }
        }
        // A missing or finished journal still has its temporary files and work folder cleared.
        if (journal.recover()) {
            Logger::warning(
                fmt::format("Recovered interrupted file synchronization in {}", game_dir.string()));
            recovered = true;
        }
    }
    return recovered;
}

}  // namespace zv
