#include "launcher/application/foundation/interrupted_sync.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/domain/version_profile.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// A commit cut short between the journal's "committing" and "complete": finished when the
// build record already shows what it wrote, rolled back otherwise. Answers false when the
// journal does not say what its commit writes.
bool settle_commit(FileSyncJournal& journal, const nlohmann::json& record,
                   const nlohmann::ordered_json& launch_profile) {
    auto expected = record.find("commit_record");
    if (expected == record.end() || !expected->is_object() || expected->empty()) return false;
    if (launch_profile_matches(launch_profile, *expected)) {
        Logger::warning(
            fmt::format("Finishing the interrupted commit in {}: the build record "
                        "already holds it",
                        journal.path().string()));
        auto key = record.find("commit_key");
        journal.recover([] {}, key != record.end() && key->is_string()
                                   ? std::optional<std::string>(key->get<std::string>())
                                   : std::nullopt);
    } else {
        Logger::warning(
            fmt::format("Rolling back the interrupted commit in {}: the build record "
                        "never took it",
                        journal.path().string()));
        journal.rollback();
    }
    return true;
}

}  // namespace

bool recover_interrupted_sync(const fs::path& game_dir,
                              const nlohmann::ordered_json* launch_profile) {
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
                if (launch_profile && settle_commit(journal, *record, *launch_profile)) {
                    recovered = true;
                    continue;
                }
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
