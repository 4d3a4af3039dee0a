#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/storage_preflight.h"

namespace zv {

// What one journalled change of files touches. Immutable.
class FileTransactionPlan {
public:
    FileTransactionPlan(std::string operation, std::vector<std::string> replacements,
                        std::vector<std::string> stale = {}, std::int64_t staged_bytes = 0);

    const std::string& operation() const noexcept { return _operation; }
    const std::vector<std::string>& replacements() const noexcept { return _replacements; }
    const std::vector<std::string>& stale() const noexcept { return _stale; }
    std::int64_t staged_bytes() const noexcept { return _staged_bytes; }

private:
    std::string _operation;
    std::vector<std::string> _replacements;
    std::vector<std::string> _stale;
    std::int64_t _staged_bytes;
};

// One journalled change of files under a root: preflight, stage, validate, activate with
// backups, commit, complete; any failure rolls every path back. Made for one `execute` call.
class FileTransaction {
public:
    using Step = std::function<void()>;
    using StageStep = std::function<void(FileTransaction&)>;
    // What the commit step will write (for a pack install: the build's launch profile), asked
    // for just before the journal says "committing".
    using CommitRecord = std::function<nlohmann::json()>;

    FileTransaction(std::filesystem::path root, FileTransactionPlan plan,
                    std::optional<std::string> journal_filename = std::nullopt);

    const std::filesystem::path& root() const noexcept { return _root; }
    const FileTransactionPlan& plan() const noexcept { return _plan; }
    FileSyncJournal& journal() noexcept { return _journal; }
    bool started() const noexcept { return _started; }

    // Where the caller writes the new file for a managed path (parent folders made). Only
    // while `execute` runs.
    std::filesystem::path stage_path(std::string_view relative_path);
    // The root, sized for the staged files and the rollback copies of what they replace.
    StorageRequest storage_request() const;

    void execute(const StageStep& stage, const Step& validate = {},
                 const Step& before_activate = {}, const Step& commit = {},
                 const std::optional<std::string>& commit_key = {},
                 const CommitRecord& commit_record = {});

private:
    [[noreturn]] void roll_back_and_rethrow(std::exception_ptr error);
    void finish_committed();

    std::filesystem::path _root;
    FileTransactionPlan _plan;
    FileSyncJournal _journal;
    bool _started = false;
};

// "{namespace}:{sha256 of the payload as compact, sorted, ASCII-only JSON}": the same payload
// gives the same key on any machine.
std::string build_commit_key(std::string_view name_space, const nlohmann::json& payload);

}  // namespace zv
