/*
 * Runs a set of file changes under one root as a single journalled step, driven by callbacks from
 * the caller. `execute` checks the plan's disk needs, has the journal open a transaction, lets the
 * caller write into the stage folder, then moves the files into place and runs the optional
 * commit. The return of the commit callback is the turning point: a failure before it goes to
 * `roll_back_and_rethrow`, while after it `finish_committed` keeps the new files. The journal on
 * disk holds the state that both paths rely on.
 */
#include "launcher/application/foundation/file_transaction.h"
#include "base/text.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/scope_guard.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

FileTransactionPlan::FileTransactionPlan(std::string operation,
                                         std::vector<std::string> replacements,
                                         std::vector<std::string> stale, std::int64_t staged_bytes)
    : _operation(std::move(operation)),
      _replacements(std::move(replacements)),
      _stale(std::move(stale)),
      _staged_bytes(staged_bytes) {
    // The check reads the member because the parameter has already been moved from. An operation
    // of blanks only is refused too, though a valid one is kept untrimmed.
    if (trim_blanks(_operation).empty())
        throw InvalidArgument("File transaction operation cannot be empty");
    if (_staged_bytes < 0) throw InvalidArgument("staged_bytes cannot be negative");
}

// The journal is built from `_root`, not from the moved-from parameter, so `_root` must stay
// declared before `_journal` in the class.
FileTransaction::FileTransaction(fs::path root, FileTransactionPlan plan,
                                 std::optional<std::string> journal_filename)
    : _root(std::move(root)),
      _plan(std::move(plan)),
      _journal(_root, journal_filename ? *journal_filename : std::string(SYNC_JOURNAL_FILENAME)) {}

fs::path FileTransaction::stage_path(std::string_view relative_path) {
    if (!_started) throw FileSyncError("File transaction has not started");
    return _journal.stage_path(relative_path, /*make_folders=*/true);
}

// Adds the present size of each replaced and stale file to the staged bytes. With 100 staged
// bytes, a replaced file of 40, a replaced path that does not exist yet and a stale file of 10,
// the request is for 150.
StorageRequest FileTransaction::storage_request() const {
    ContainedJoins root(_root);  // nothing moves while the sizes are counted
    std::int64_t rollback_bytes = 0;
    auto count = [&](const std::vector<std::string>& paths) {
        for (const auto& raw : paths) {
            std::string managed = normalize_managed_path(raw);
            ContainedJoins::Walk seen;
            if (!root.within(managed, &seen)) {
                throw FileSyncError(
                    fmt::format("Managed file path escapes synchronization root: {}", managed));
            }
            // A file the walk looked at needs no second look; one behind a link does.
            const std::optional<bool> regular = seen.is_regular_file();
            // With no answer from the walk the size is asked from disk, falling back to 0;
            // something known not to be a regular file counts as 0.
            const std::int64_t size = !regular   ? file_size_or(_root / managed, 0)
                                      : *regular ? static_cast<std::int64_t>(seen.size)
                                                 : 0;
            rollback_bytes += std::max<std::int64_t>(size, 0);
        }
    };
    count(_plan.replacements());
    count(_plan.stale());
    return StorageRequest(_root, _plan.staged_bytes() + rollback_bytes, _plan.operation());
}

void FileTransaction::execute(const StageStep& stage, const Step& validate,
                              const Step& before_activate, const Step& commit,
                              const std::optional<std::string>& commit_key,
                              const CommitRecord& commit_record) {
    // A blank key counts as no key: with a commit it is refused, without one it is ignored.
    const bool has_key = commit_key && !trim_blanks(*commit_key).empty();
    if (commit && !has_key) {
        throw InvalidArgument("A stable commit_key is required for recoverable commits");
    }
    if (has_key && !commit) {
        throw InvalidArgument("commit_key cannot be used without a commit callback");
    }
    // These two calls stand outside the `try`, so a full disk or a failed start raises as it is,
    // without a rollback from here. `commit` is also handed over as the recovery step for an
    // earlier transaction that was interrupted while committing.
    ensure_storage_available({storage_request()});
    _journal.begin_transaction(_plan.operation(), _plan.replacements(), _plan.stale(), commit,
                               has_key ? commit_key : std::nullopt);

    _started = true;
    ScopeGuard started([this] { _started = false; });  // however `execute` ends
    try {
        stage(*this);
        // The staged files' syncs run while the checks and the caller's steps before
        // activation do.
        _journal.sync_staged();
        if (validate) validate();
        _journal.mark_prepared();
        if (before_activate) before_activate();
        // The second validation covers whatever `before_activate` changed; it is the last check
        // before files under the root are replaced.
        if (validate) validate();
        _journal.activate();
        if (commit) {
            if (commit_record) {
                // The record is built before the status changes, so if building it throws, the
                // journal does not yet say "committing" and the activated files are rolled back.
                const nlohmann::json record = commit_record();
                _journal.mark_committing(&record);
            } else {
                _journal.mark_committing();
            }
            commit();
        }
    } catch (...) {
        roll_back_and_rethrow(std::current_exception());
    }
    // From here a rollback would leave the committed record describing files that are gone.
    // Without a commit nothing outside depends on the files, so a failed completion may still undo
    // them.
    if (commit) {
        finish_committed();
        return;
    }
    try {
        _journal.complete();
    } catch (...) {
        roll_back_and_rethrow(std::current_exception());
    }
}

// The record now describes the new files, so they must stay: the journal is left "committing"
// rather than rolled back, and the next operation with the same commit key finishes it.
void FileTransaction::finish_committed() {
    try {
        _journal.complete();
        return;
    } catch (const std::exception& error) {
        Logger::warning(fmt::format("{}: completing the file journal failed, trying again: {}",
                                    _plan.operation(), error.what()));
    }
    // A second failure is only logged, so `execute` returns normally and the caller sees the
    // committed change as done.
    try {
        _journal.complete();
    } catch (const std::exception& error) {
        Logger::error(fmt::format(
            "{}: could not complete the file journal after the commit; it stays committing for "
            "the same operation to finish: {}",
            _plan.operation(), error.what()));
    }
}

void FileTransaction::roll_back_and_rethrow(std::exception_ptr error) {
    try {
        // The status is read back from disk because the failing call may already have written a
        // final one. In that case nothing is undone and only the error is passed on; a missing
        // journal or status still leads to a rollback.
        auto journal = _journal.read();
        std::string status;
        if (journal) {
            auto it = journal->find("status");
            if (it != journal->end() && it->is_string()) status = it->get<std::string>();
        }
        if (status != "complete" && status != "recovered" && status != "rolled_back") {
            _journal.rollback();
        }
    } catch (...) {
        // When the rollback fails as well, both messages are joined in one FileSyncError, so the
        // type of the first error is lost. Otherwise the original exception leaves with its type
        // intact.
        throw FileSyncError(fmt::format("{}; {} rollback failed: {}", exception_message(error),
                                        _plan.operation(),
                                        exception_message(std::current_exception())));
    }
    std::rethrow_exception(error);
}

// The namespace is trimmed, so " pack " and "pack" give the same key: "pack:" followed by 64 hex
// digits.
std::string build_commit_key(std::string_view name_space, const nlohmann::json& payload) {
    std::string name = trim_blanks(name_space);
    if (name.empty()) throw InvalidArgument("Commit key namespace cannot be empty");
    return name + ":" +
           digest_hex(DigestAlgorithm::sha256, dump_json(payload, json_formats::commit_key));
}

}  // namespace zv
