#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/path_safety.h"

namespace zv {

namespace detail {
class SyncPool;
}  // namespace detail

inline constexpr std::string_view SYNC_JOURNAL_FILENAME = ".zaruvavivediz-sync.json";
inline constexpr std::string_view MODRINTH_SYNC_JOURNAL_FILENAME =
    ".zaruvavivediz-modrinth-sync.json";
inline constexpr std::string_view SYNC_WORK_DIRNAME = ".zaruvavivediz-sync";
// In a transaction's folder, beside "stage" and "backup": the moves since the last whole write.
inline constexpr std::string_view SYNC_PROGRESS_FILENAME = "progress.log";
// What a transaction's files move through, inside its folder of the work folder.
inline constexpr std::string_view SYNC_STAGE_DIRNAME = "stage";
inline constexpr std::string_view SYNC_BACKUP_DIRNAME = "backup";

// A refused path, id or journal state, or a failed activation or rollback.
class FileSyncError : public Error {
public:
    using Error::Error;
};

// True for the statuses that make a build need repair (REPAIR_STATUSES); `status` is taken
// trimmed and lower-cased.
bool is_repair_status(std::string_view status);

// The "/" form of a relative managed path; raises FileSyncError for an unsafe one.
std::string normalize_managed_path(std::string_view path);

// The durable record of one file transaction inside `root`: staged files, backups of what
// they replace, each move, and the status of the whole, so that a crash at any point can be
// rolled back or finished. One writer per root (the caller holds the build's lease); readers
// may run at any time.
class FileSyncJournal {
public:
    using CommitRecovery = std::function<void()>;

    explicit FileSyncJournal(std::filesystem::path root,
                             std::string filename = std::string(SYNC_JOURNAL_FILENAME));

    const std::filesystem::path& root() const noexcept { return _root; }
    const std::filesystem::path& path() const noexcept { return _path; }

    // The journal object; nothing when the file is missing, unreadable, not JSON or no object.
    std::optional<nlohmann::json> read() const;
    // Whether the journal records a completed transaction, told from the start of the file
    // alone, without reading its entries; false whenever the start does not tell it.
    bool shows_completed() const;
    bool needs_repair() const;

    // Recovers what a previous transaction left, then starts a new one; answers its "stage"
    // folder.
    std::filesystem::path begin_transaction(const std::string& operation,
                                            const std::vector<std::string>& replacements,
                                            const std::vector<std::string>& stale,
                                            const CommitRecovery& commit_recovery = {},
                                            const std::optional<std::string>& commit_key = {});
    // `make_folders` also creates the folders the path needs.
    std::filesystem::path stage_path(std::string_view relative_path, bool make_folders = false);

    // Staging has ended: the staged files start going to disk on other threads while the
    // steps before activation run. Activation waits for them and syncs again only a file that
    // is not the one synced. Without this call activation syncs every staged file itself.
    void sync_staged();
    void mark_prepared();
    void activate();
    // `commit_record`, when given, is kept as "commit_record": what the commit step is about
    // to write, so that a later look can tell whether an interrupted commit landed.
    void mark_committing(const nlohmann::json* commit_record = nullptr);
    void complete();

    // True when it changed something or a repair is still pending.
    bool recover(const CommitRecovery& commit_recovery = {},
                 const std::optional<std::string>& commit_key = {});
    void rollback();

    // The paths of `journal`'s replaced files that are still as its transaction placed them
    // (what its commit recorded of each); a file written to or replaced since, and one the
    // journal recorded nothing of, is not among them.
    std::set<std::string> placed_as_written(const nlohmann::json& journal) const;

    // Notes in an interrupted commit's journal ("left_in_place_at") that it was looked at and
    // left as it is, files and all, for its owner; its status stays, so the owner can still
    // resume it. Answers false, writing nothing, for a journal in any other status.
    bool mark_left_in_place();

    // Writes the repair marker. A schema-2 journal that still needs repair is kept instead
    // (it holds what a rollback needs and already forces the repair); answers whether the
    // marker was written.
    bool mark_repair_required(const std::string& reason,
                              const std::map<std::string, std::string>& details = {});

    // Removes stale "*.tmp" files under the given folders (relative ones under the root);
    // answers how many went.
    std::size_t cleanup_temporary_downloads(const std::vector<std::filesystem::path>& directories);

private:
    struct Locations;
    struct EntryCache;
    struct LastWrite;

    nlohmann::json read_strict() const;
    // The journal this object last wrote and kept, while the file on disk is still that write
    // and no progress line came after it; nothing otherwise.
    const nlohmann::json* last_written() const;
    // Progress lines are about to be added: what was written no longer tells all.
    void forget_last_written() const;
    // Keeps `journal`, which the last write wrote and nothing has changed since, for the next
    // step to take instead of parsing the file again; moved, not copied.
    void keep_written(nlohmann::json&& journal);
    // Adds what the transaction's progress log recorded since the journal was last written
    // whole.
    void fold_progress(nlohmann::json& journal) const;
    std::filesystem::path progress_path(const nlohmann::json& journal) const;
    // How far a journal write must survive a power loss. `whole`: the new journal and its
    // rename, after which the progress log is dropped. `content`: the new text is synced before
    // it takes the journal's name, but the rename may be lost, leaving the previous journal
    // (and the progress log, kept) in place; only for a write whose predecessor recovers the
    // same way and that a `whole` write follows before anything depends on it.
    enum class Durability { whole, content };
    // Writes the whole journal, which then holds everything the progress log held.
    void write(const nlohmann::json& journal, Durability durability = Durability::whole);
    // The same for a journal the caller is done with, which is then kept.
    void write_and_keep(nlohmann::json&& journal, Durability durability = Durability::whole);
    // The same, with the new text synced while `alongside` runs on this thread, so that the
    // syncs share the file system's commits. A failure of `alongside` keeps the journal as it
    // was and is raised; it is also stored in `alongside_error`, to tell it from a failure of
    // the write.
    void write_alongside(const nlohmann::json& journal, Durability durability,
                         const std::function<void()>& alongside,
                         std::exception_ptr* alongside_error = nullptr);
    std::string render(const nlohmann::json& journal) const;
    Locations locations(const nlohmann::json& journal) const;
    std::filesystem::path transaction_dir(const nlohmann::json& journal) const;
    void remove_work_folder(const nlohmann::json& journal);
    void remove_leftovers();
    void remove_work_folder_best_effort(nlohmann::json& journal);
    void roll_back(nlohmann::json& journal);
    void fail_activation(nlohmann::json& journal, const std::string& path,
                         const std::string& error);

    std::filesystem::path _root;
    std::filesystem::path _path;
    std::filesystem::path _work_dir;
    std::string _transaction_id;  // of the transaction this object began or last read
    std::shared_ptr<EntryCache> _entry_cache;
    std::shared_ptr<LastWrite> _last_write;
    ContainedJoins _stage_joins;  // the current transaction's stage folder, resolved
    std::string _stage_joins_id;  // the transaction `_stage_joins` was made for
    std::vector<std::string> _replaced;  // the paths the transaction this object began replaces
    std::shared_ptr<detail::SyncPool> _early_syncs;  // what `sync_staged` began
};

namespace detail {
// Test hook, run after every journal write with the journal's path; unset in normal runs,
// where it costs one relaxed load per write. While it is set, the progress lines that a phase
// writes at once go out one write each, with the hook after every line.
using JournalWriteHook = void (*)(const std::filesystem::path& journal);
void set_journal_write_hook(JournalWriteHook hook);
}  // namespace detail

}  // namespace zv
