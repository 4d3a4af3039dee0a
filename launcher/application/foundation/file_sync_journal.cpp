#include "launcher/application/foundation/file_sync_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/random.h"
#include "base/text.h"
#include "base/time_text.h"
#include "launcher/case_fold.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "net/parallel.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::atomic<detail::JournalWriteHook> write_hook{nullptr};

constexpr std::string_view REPAIR_STATUSES[] = {
    "failed",   "running",    "staging",       "applying",
    "prepared", "committing", "files_applied", "repair_required",
};

std::string status_of(const json& journal) {
    auto it = journal.find("status");
    if (it == journal.end() || !it->is_string()) return {};
    return ascii_lower(trim_blanks(it->get_ref<const std::string&>()));
}

bool is_schema(const json& journal, int version) {
    auto it = journal.find("schema_version");
    return it != journal.end() && it->is_number() && !it->is_boolean() &&
           it->get<double>() == version;
}

std::string text_field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool is_hex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A file in the sense of "something a transaction may move": a regular file, or a link to one.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The same tests, answered from what a containment walk already saw where it can be.
bool is_file(const ContainedJoins::Walk& seen, const fs::path& path) {
    if (auto known = seen.is_regular_file()) return *known;
    return is_file(path);
}

bool is_directory(const ContainedJoins::Walk& seen, const fs::path& path) {
    if (auto known = seen.is_directory()) return *known;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool lexists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool is_file_or_link(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return fs::is_regular_file(status) || fs::is_symlink(status);
}

// An entry's record of the file its transaction placed.
constexpr const char* PLACED_KEY = "placed";

// What the regular file at a managed path under `root` is: its size, its inode and the times of
// its last write and last change (the last set by the system alone), so that a file written to,
// or another put in its place, no longer matches. Nothing for any other entry or a bad path.
std::optional<json> placed_file(const fs::path& root, const std::string& managed) {
    std::string path;
    try {
        path = normalize_managed_path(managed);
    } catch (const FileSyncError&) {
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat((root / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto ns = [](const struct timespec& at) {
        return static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
    };
    return json{{"size", static_cast<std::int64_t>(st.st_size)},
                {"inode", static_cast<std::uint64_t>(st.st_ino)},
                {"modified_ns", ns(st.st_mtim)},
                {"changed_ns", ns(st.st_ctim)}};
}

void run_write_hook(const fs::path& journal) {
    if (auto hook = write_hook.load(std::memory_order_relaxed)) hook(journal);
}

// The folders a phase syncs once, after its moves: those whose entries it changed and the
// parent of every folder it made, since a new folder's name is only durable once its parent
// is synced.
struct PhaseFolders {
    std::set<fs::path> folders;
    std::set<fs::path> created;  // whose own entries are durable before their names are

    void made(const std::vector<fs::path>& new_folders) {
        for (const fs::path& folder : new_folders) {
            folders.insert(folder.parent_path());
            created.insert(folder);
        }
    }
    // Creates `folder` with its parents when this phase has not yet made sure of it.
    void make(const fs::path& folder, std::set<fs::path>& ensured) {
        if (ensured.count(folder)) return;
        std::vector<fs::path> created;
        ensure_directory(folder, created);
        made(created);
        ensured.insert(folder);
    }
};

// Moves by rename within the root; `phase` records the folders to sync once for the whole
// phase, `ensured` the folders already made sure of.
void move_file(const fs::path& from, const fs::path& to, std::set<fs::path>& ensured,
               PhaseFolders& phase) {
    phase.make(to.parent_path(), ensured);
    if (::rename(from.c_str(), to.c_str()) != 0) OsError::raise_errno(to, "rename");
}

// Threads that sync at once for `count` paths: the file system commits concurrent syncs
// together, so a phase waits for about one commit instead of one per path.
constexpr std::size_t MAX_SYNC_WORKERS = 16;
std::size_t sync_workers(std::size_t count) {
    return std::min<std::size_t>(MAX_SYNC_WORKERS, 1 + count / 16);
}

// Several at a time, and a folder made in the phase before its parent: a new folder's own
// entries are durable before its name in its parent is, so no synced name ever leads to a
// folder still in flux. No other folder waits for another.
void sync_folders(const PhaseFolders& phase, const fs::path& journal) {
    std::map<fs::path, std::size_t> round;
    for (const fs::path& folder : phase.folders) round.emplace(folder, 0);
    // Deepest first, so that a made folder's round is final before its parent's is raised.
    std::vector<const fs::path*> made;
    for (const fs::path& folder : phase.created) made.push_back(&folder);
    std::stable_sort(made.begin(), made.end(), [](const fs::path* a, const fs::path* b) {
        return std::distance(a->begin(), a->end()) > std::distance(b->begin(), b->end());
    });
    for (const fs::path* folder : made) {
        auto own = round.find(*folder);
        auto parent = round.find(folder->parent_path());
        if (own != round.end() && parent != round.end())
            parent->second = std::max(parent->second, own->second + 1);
    }
    std::map<std::size_t, std::vector<fs::path>> rounds;
    for (const auto& [folder, at] : round) rounds[at].push_back(folder);
    for (const auto& level : rounds) {
        const std::vector<fs::path>& list = level.second;
        net::run_parallel(
            list.size(), sync_workers(list.size()), [&](std::size_t i) { fsync_dir(list[i]); },
            [](std::size_t, std::exception_ptr) {});
    }
    run_write_hook(journal);
}

}  // namespace

namespace detail {

// Files and folders synced on other threads as they are handed over, on up to as many threads
// as a phase's syncs use; `finish` waits for every one. A file's sync keeps what it left, so
// that a later look can tell whether the file changed since.
class SyncPool {
public:
    struct Synced {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0, changed_ns = 0;

        bool same_as(const ContainedJoins::Walk& seen) const {
            return seen.stop == ContainedJoins::Walk::Stop::end &&
                   seen.type == fs::file_type::regular && seen.device == device &&
                   seen.inode == inode && seen.size == size && seen.modified_ns == modified_ns &&
                   seen.changed_ns == changed_ns;
        }
    };
    enum class Kind { file, folder, folder_then_remove };

    SyncPool() = default;
    SyncPool(const SyncPool&) = delete;
    SyncPool& operator=(const SyncPool&) = delete;
    ~SyncPool() { finish(); }

    // `folder_then_remove`: the folder is removed after its sync when it is empty; a removal
    // that fails leaves it to the transaction folder's removal.
    void add(fs::path path, Kind kind) {
        std::lock_guard lock(_mutex);
        _queue.emplace_back(std::move(path), kind);
        if (_idle == 0 && _threads.size() < MAX_SYNC_WORKERS) {
            _threads.emplace_back([this] { work(); });
        } else {
            _wake.notify_one();
        }
    }

    void finish() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(_mutex);
            _ending = true;
            threads.swap(_threads);
        }
        _wake.notify_all();
        for (auto& thread : threads) thread.join();
        // What no thread took (one could not be started) is synced here.
        work();
    }

    // The files synced so far, by path; a file whose sync failed is not among them.
    std::unordered_map<std::string, Synced> take_synced_files() {
        std::lock_guard lock(_mutex);
        return std::move(_synced);
    }

private:
    void work() {
        std::unique_lock lock(_mutex);
        for (;;) {
            if (_queue.empty()) {
                if (_ending) return;
                ++_idle;
                _wake.wait(lock, [this] { return _ending || !_queue.empty(); });
                --_idle;
                continue;
            }
            auto [path, kind] = std::move(_queue.front());
            _queue.pop_front();
            lock.unlock();
            std::optional<Synced> synced;
            if (kind == Kind::file) {
                synced = sync_file(path);
            } else {
                fsync_dir(path);
                if (kind == Kind::folder_then_remove) ::rmdir(path.c_str());
            }
            lock.lock();
            if (synced) _synced[path.native()] = *synced;
        }
    }

    // A failure leaves the file out: whoever relies on it syncs it again and meets the error.
    static std::optional<Synced> sync_file(const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return std::nullopt;
        UniqueFd guard(fd);
        try {
            fsync_fd(fd, file);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return Synced{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size),
                      st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::pair<fs::path, Kind>> _queue;
    std::vector<std::thread> _threads;
    std::size_t _idle = 0;
    bool _ending = false;
    std::unordered_map<std::string, Synced> _synced;
};

}  // namespace detail

namespace {

using detail::SyncPool;

constexpr std::string_view PROGRESS_FILENAME = SYNC_PROGRESS_FILENAME;

// Entry states in the order a transaction moves through them; a progress line never takes an
// entry back.
int state_rank(std::string_view state) {
    constexpr std::string_view ORDER[] = {"planned", "backing_up", "backed_up", "applied",
                                          "rolled_back"};
    for (int i = 0; i < 5; ++i) {
        if (ORDER[i] == state) return i;
    }
    return -1;
}

// Invalid UTF-8 is replaced when `replace_invalid`, else refused as the JSON library does.
void append_string(std::string& out, const std::string& text, bool replace_invalid = true);

// One line per entry step, appended to the transaction's progress log, so that a step costs a
// line instead of a rewrite of the whole journal. A line without its line break was torn by a
// crash and counts as not written; it is cut off before anything new is appended.
class ProgressLog {
public:
    ProgressLog(fs::path path, const fs::path& journal)
        : _path(std::move(path)), _journal(journal) {
        ensure_directory(_path.parent_path());
        constexpr int FLAGS = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
        int fd = ::open(_path.c_str(), FLAGS | O_CREAT | O_EXCL, 0600);
        _created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = ::open(_path.c_str(), FLAGS);
        if (fd < 0) OsError::raise_errno(_path, "open");
        _fd.reset(fd);
        cut_torn_tail();
    }

    const fs::path& path() const noexcept { return _path; }
    // Whether this opening made the file: its folder then needs a sync before the lines count.
    bool created() const noexcept { return _created; }

    void append(std::size_t index, const json& entry) {
        add(index, entry);
        flush();
    }

    // Adds an entry's line to the batch that `flush` writes.
    void add(std::size_t index, const json& entry) {
        // The bytes of {"entry", "had_original", "path", "state"} as a JSON object's dump().
        _batch += "{\"entry\":";
        _batch += std::to_string(index);
        if (auto it = entry.find("had_original"); it != entry.end()) {
            _batch += ",\"had_original\":";
            append_value(*it);
        }
        _batch += ",\"path\":";
        append_value(entry.value("path", json()));
        _batch += ",\"state\":";
        append_value(entry.value("state", json()));
        _batch += "}\n";
        _line_ends.push_back(_batch.size());
    }

    // Writes the batch in one write: a phase's lines cost one call, not one each. A crash may
    // still keep any prefix of them, so under the test hook each line goes out on its own with
    // the hook after it, and crash tests meet every such prefix.
    void flush() {
        if (_batch.empty()) return;
        if (write_hook.load(std::memory_order_relaxed)) {
            std::size_t from = 0;
            for (std::size_t end : _line_ends) {
                write_all(_fd.get(), std::string_view(_batch).substr(from, end - from), _path);
                from = end;
                run_write_hook(_journal);
            }
        } else {
            write_all(_fd.get(), _batch, _path);
        }
        _batch.clear();
        _line_ends.clear();
    }

    // Makes every line so far durable: the moves it announces may follow.
    void sync() {
        fsync_fd(_fd.get(), _path);
        run_write_hook(_journal);
    }

private:
    // As dump() writes it, which refuses text that is not UTF-8.
    void append_value(const json& value) {
        if (value.is_string()) {
            append_string(_batch, value.get_ref<const std::string&>(), /*replace_invalid=*/false);
        } else {
            _batch += value.dump();
        }
    }

    void cut_torn_tail() {
        struct stat st {};
        if (::fstat(_fd.get(), &st) != 0) OsError::raise_errno(_path, "stat");
        off_t end = st.st_size;
        off_t keep = 0;
        char buffer[4096];
        while (end > 0) {
            off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
            ssize_t n = ::pread(_fd.get(), buffer, static_cast<std::size_t>(end - start), start);
            if (n != end - start) OsError::raise_errno(_path, "read");
            const char* found =
                static_cast<const char*>(::memrchr(buffer, '\n', static_cast<std::size_t>(n)));
            if (found) {
                keep = start + (found - buffer) + 1;
                break;
            }
            end = start;
        }
        if (keep != st.st_size && ::ftruncate(_fd.get(), keep) != 0) {
            OsError::raise_errno(_path, "truncate");
        }
    }

    fs::path _path;
    const fs::path& _journal;
    UniqueFd _fd;
    bool _created = false;
    std::string _batch;
    std::vector<std::size_t> _line_ends;
};

// Forces every file's data to disk, several at a time (the file system commits concurrent
// syncs together). Answers the first file that failed, with its error.
std::optional<std::pair<std::size_t, std::exception_ptr>> sync_files(
    const std::vector<fs::path>& files) {
    std::optional<std::pair<std::size_t, std::exception_ptr>> failure;
    net::run_parallel(
        files.size(), sync_workers(files.size()),
        [&](std::size_t i) {
            int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) OsError::raise_errno(files[i], "open");
            UniqueFd guard(fd);
            fsync_fd(fd, files[i]);
        },
        [&](std::size_t i, std::exception_ptr error) {
            if (error && (!failure || i < failure->first)) failure.emplace(i, error);
        });
    return failure;
}

// True when nothing but folders lies under `dir`.
bool holds_no_file(const fs::path& dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        if (it->symlink_status(status_error).type() != fs::file_type::directory) return false;
    }
    return !ec;
}

// Copies a backup back over its destination, leaving the backup in place so that a rollback
// that stops half-way can be run again. A link is copied as a link. The copy syncs the folder
// the file lands in; a folder made again for it is synced into its parent here, since the
// entry's "rolled_back" may reach the disk at any time after.
void restore_backup(const fs::path& backup, const fs::path& destination,
                    const fs::path& journal) {
    std::vector<fs::path> created;
    ensure_directory(destination.parent_path(), created);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(backup, ec))) {
        atomic_copy_file(backup, destination);
    } else {
        fs::path target = fs::read_symlink(backup, ec);
        if (ec) OsError::raise(ec, backup, "readlink");
        fs::path temp = destination.parent_path() / ("." + destination.filename().string() +
                                                     ".rollback." + secure_random_hex(16) +
                                                     ".tmp");
        fs::create_symlink(target, temp, ec);
        if (ec) OsError::raise(ec, temp, "symlink");
        try {
            atomic_replace(temp, destination);
        } catch (...) {
            remove_quietly(temp);
            throw;
        }
    }
    if (created.empty()) return;
    PhaseFolders again;
    again.made(created);
    sync_folders(again, journal);
}

// A JSON string literal as the journal's format writes it: printable ASCII is written
// directly, anything else by the JSON library itself.
void append_string(std::string& out, const std::string& text, bool replace_invalid) {
    const bool plain = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (!plain) {
        out += json(text).dump(-1, ' ', false,
                               replace_invalid ? json::error_handler_t::replace
                                               : json::error_handler_t::strict);
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// One entry as an item of the top-level "entries" array in the journal's format: the same
// bytes as dump_json(entry, format) with every line after the first indented by four more
// blanks. Entries hold flat members (texts, truth values, whole numbers), written here
// directly; anything else goes through the JSON library.
std::string render_entry(const json& entry, const JsonFormat& format) {
    const bool flat = entry.is_object() && !entry.empty() &&
                      std::all_of(entry.begin(), entry.end(), [](const json& value) {
                          return value.is_string() || value.is_boolean() || value.is_null() ||
                                 value.is_number_integer();
                      });
    if (!flat) {
        std::string text = dump_json(entry, format);
        std::string indented;
        indented.reserve(text.size() + 64);
        for (char c : text) {
            indented += c;
            if (c == '\n') indented += "    ";  // strings hold no raw line breaks
        }
        return indented;
    }
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : entry.items()) {
        out += first ? "\n      " : ",\n      ";
        first = false;
        append_string(out, key);
        out += ": ";
        if (value.is_string()) {
            append_string(out, value.get_ref<const std::string&>());
        } else if (value.is_boolean()) {
            out += value.get<bool>() ? "true" : "false";
        } else if (value.is_null()) {
            out += "null";
        } else {
            out += value.dump();
        }
    }
    out += "\n    }";
    return out;
}

}  // namespace

namespace detail {
void set_journal_write_hook(JournalWriteHook hook) { write_hook.store(hook); }
}  // namespace detail

bool is_repair_status(std::string_view status) {
    std::string key = ascii_lower(trim_blanks(status));
    return std::find(std::begin(REPAIR_STATUSES), std::end(REPAIR_STATUSES), key) !=
           std::end(REPAIR_STATUSES);
}

std::string normalize_managed_path(std::string_view path) {
    std::string text = trim_blanks(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty()) throw FileSyncError("Unsafe managed file path: <empty>");
    auto unsafe = [&] { return FileSyncError(fmt::format("Unsafe managed file path: {}", path)); };
    // The rule refuses a leading "/" and a drive ("C:"), which is all that makes a path
    // absolute, on any system.
    if (!is_safe_relative_path(text, /*strict=*/false)) throw unsafe();
    std::string joined;
    joined.reserve(text.size());
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!joined.empty()) joined += '/';
        joined.append(part);
    }
    if (joined.empty()) throw unsafe();
    return joined;
}

// The transaction's folders, each resolved once for one pass over the entries.
struct FileSyncJournal::Locations {
    fs::path transaction;
    fs::path stage;
    fs::path backup;
    ContainedJoins root;
    ContainedJoins staged;
    ContainedJoins backups;

    // The folder's path / `managed`, refused when, links followed, it leaves the folder;
    // `seen` receives what the check met on the way.
    static fs::path contained(ContainedJoins& base, const std::string& managed,
                              ContainedJoins::Walk* seen = nullptr) {
        if (!base.within(managed, seen)) {
            throw FileSyncError(
                fmt::format("Managed file path escapes synchronization root: {}", managed));
        }
        return base.root() / managed;
    }
};

// The serialised text of each entry, so that a journal rewritten once per step of a long
// transaction re-serialises only the entries that changed.
struct FileSyncJournal::EntryCache {
    std::vector<json> values;
    std::vector<std::string> texts;  // indented as array items of the top-level object
};

// A journal as this object wrote it, with the identity of the file that write left: one
// writer per root, so while the same file is there it holds exactly this, and each step of a
// long transaction need not parse it again.
struct FileSyncJournal::LastWrite {
    std::optional<json> journal;
    struct stat file {};
    bool fresh = false;  // `file` is what the last write left, and nothing was added since

    static bool same_file(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }
};

FileSyncJournal::FileSyncJournal(fs::path root, std::string filename)
    : _root(std::move(root)),
      _path(_root / filename),
      _work_dir(_root / SYNC_WORK_DIRNAME),
      _entry_cache(std::make_shared<EntryCache>()),
      _last_write(std::make_shared<LastWrite>()) {}

const json* FileSyncJournal::last_written() const {
    const LastWrite& last = *_last_write;
    if (!last.journal) return nullptr;
    struct stat now {};
    if (::lstat(_path.c_str(), &now) != 0 || !LastWrite::same_file(now, last.file)) {
        return nullptr;
    }
    return &*last.journal;
}

void FileSyncJournal::forget_last_written() const {
    _last_write->journal.reset();
    _last_write->fresh = false;
}

void FileSyncJournal::keep_written(json&& journal) {
    if (_last_write->fresh) _last_write->journal = std::move(journal);
}

void FileSyncJournal::write_and_keep(json&& journal, Durability durability) {
    write(journal, durability);
    keep_written(std::move(journal));
}

std::optional<json> FileSyncJournal::read() const {
    if (const json* known = last_written()) return *known;
    auto result = read_json_object(_path);
    if (result.status != JsonFileStatus::ok) return std::nullopt;
    try {
        fold_progress(result.value);
    } catch (const std::exception&) {
        // The statuses are all in the journal itself; only entry progress is missing.
    }
    return std::move(result.value);
}

bool FileSyncJournal::needs_repair() const {
    if (!lexists(_path)) return false;
    auto result = read_json_object(_path);  // the status never lives in the progress log
    return result.status != JsonFileStatus::ok || is_repair_status(status_of(result.value));
}

fs::path FileSyncJournal::progress_path(const json& journal) const {
    if (!is_schema(journal, 2)) return {};
    std::string id = text_field(journal, "transaction_id");
    if (!is_hex(id)) return {};
    return _work_dir / id / PROGRESS_FILENAME;
}

void FileSyncJournal::fold_progress(json& journal) const {
    fs::path log = progress_path(journal);
    auto entries_it = journal.find("entries");
    if (log.empty() || entries_it == journal.end() || !entries_it->is_array()) return;
    std::string text;
    try {
        text = read_file(log);
    } catch (const FileNotFoundError&) {
        return;
    }
    json& entries = *entries_it;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        json line = json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                                text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        if (!line.is_object()) continue;
        auto index_it = line.find("entry");
        if (index_it == line.end() || !index_it->is_number_unsigned()) continue;
        std::size_t index = index_it->get<std::size_t>();
        if (index >= entries.size() || !entries[index].is_object()) continue;
        json& entry = entries[index];
        if (entry.value("path", json()) != line.value("path", json())) continue;
        std::string state = text_field(line, "state");
        int rank = state_rank(state);
        if (rank < 0 || rank <= state_rank(text_field(entry, "state"))) continue;
        entry["state"] = state;
        if (auto had = line.find("had_original"); had != line.end() && had->is_boolean()) {
            entry["had_original"] = *had;
        }
    }
}

json FileSyncJournal::read_strict() const {
    // The caller changes what it gets and writes it again: it takes the kept journal along.
    if (last_written()) {
        json known = std::move(*_last_write->journal);
        forget_last_written();
        return known;
    }
    auto result = read_json_object(_path);
    switch (result.status) {
        case JsonFileStatus::ok:
            try {
                fold_progress(result.value);
            } catch (const OsError&) {
                throw FileSyncError("File synchronization journal is corrupted");
            }
            return std::move(result.value);
        case JsonFileStatus::absent:
            throw FileSyncError("File synchronization journal is missing");
        case JsonFileStatus::unreadable:
        case JsonFileStatus::not_json:
            throw FileSyncError("File synchronization journal is corrupted");
        case JsonFileStatus::not_object:
            break;
    }
    throw FileSyncError("File synchronization journal is invalid");
}

// The same bytes as dump_json(journal, json_formats::sync_journal).
std::string FileSyncJournal::render(const json& journal) const {
    static_assert(json_formats::sync_journal.indent == 2 && json_formats::sync_journal.sort_keys &&
                  !json_formats::sync_journal.ensure_ascii);
    const JsonFormat& format = json_formats::sync_journal;
    auto entries_it = journal.find("entries");
    if (entries_it == journal.end() || !entries_it->is_array() || entries_it->empty()) {
        return dump_json(journal, format);
    }
    const json& entries = *entries_it;
    EntryCache& cache = *_entry_cache;
    cache.values.resize(entries.size());
    cache.texts.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!cache.texts[i].empty() && cache.values[i] == entries[i]) continue;
        cache.values[i] = entries[i];
        cache.texts[i] = render_entry(entries[i], format);
    }
    static constexpr std::string_view PLACEHOLDER = "zv-entries-placeholder";
    json shell = json::object();
    for (const auto& [key, value] : journal.items()) {
        shell[key] = key == "entries" ? json(PLACEHOLDER) : value;
    }
    std::string head = dump_json(shell, format);
    const std::string marker = fmt::format("\n  \"entries\": \"{}\"", PLACEHOLDER);
    std::size_t at = head.find(marker);
    if (at == std::string::npos) return dump_json(journal, format);
    std::string out = head.substr(0, at);
    out.reserve(head.size() + entries.size() * (cache.texts.front().size() + 8));
    out += "\n  \"entries\": [\n    ";
    for (std::size_t i = 0; i < cache.texts.size(); ++i) {
        if (i > 0) out += ",\n    ";
        out += cache.texts[i];
    }
    out += "\n  ]";
    out.append(head, at + marker.size());
    return out;
}

void FileSyncJournal::write(const json& journal, Durability durability) {
    write_alongside(journal, durability, {});
}

void FileSyncJournal::write_alongside(const json& journal, Durability durability,
                                      const std::function<void()>& alongside,
                                      std::exception_ptr* alongside_error) {
    forget_last_written();
    const std::string text = render(journal);
    TempFile temp = detail::begin_replace(_path);
    try {
        write_all(temp.fd.get(), text, temp.path);
        if (struct stat st {}; ::stat(_path.c_str(), &st) == 0) {
            ::fchmod(temp.fd.get(), st.st_mode & 07777);  // a failure here is not fatal
        }
        if (alongside) {
            std::exception_ptr sync_error, failed;
            std::thread syncer([&] {
                try {
                    fsync_fd(temp.fd.get(), temp.path);
                } catch (...) {
                    sync_error = std::current_exception();
                }
            });
            try {
                alongside();
            } catch (...) {
                failed = std::current_exception();
            }
            syncer.join();
            if (failed) {
                if (alongside_error) *alongside_error = failed;
                std::rethrow_exception(failed);
            }
            if (sync_error) std::rethrow_exception(sync_error);
        } else {
            fsync_fd(temp.fd.get(), temp.path);
        }
        temp.close();
        if (::rename(temp.path.c_str(), _path.c_str()) != 0) OsError::raise_errno(_path, "rename");
    } catch (...) {
        detail::abandon_replace(temp);
        throw;
    }
    if (durability == Durability::whole) {
        fsync_dir(_path.parent_path());
        // Only once the rename is durable may the lines the journal now holds go.
        if (fs::path log = progress_path(journal); !log.empty()) remove_quietly(log);
    }
    if (struct stat written {}; ::lstat(_path.c_str(), &written) == 0) {
        _last_write->file = written;
        _last_write->fresh = true;
    }
    run_write_hook(_path);
}

fs::path FileSyncJournal::transaction_dir(const json& journal) const {
    std::string id = text_field(journal, "transaction_id");
    if (!is_hex(id)) throw FileSyncError("File synchronization transaction ID is invalid");
    fs::path dir = _work_dir / id;
    if (!is_within_lexically(safe_resolve(dir), safe_resolve(_work_dir))) {
        throw FileSyncError("File synchronization transaction path is unsafe");
    }
    return dir;
}

FileSyncJournal::Locations FileSyncJournal::locations(const json& journal) const {
    Locations where;
    where.transaction = transaction_dir(journal);
    where.stage = where.transaction / SYNC_STAGE_DIRNAME;
    where.backup = where.transaction / SYNC_BACKUP_DIRNAME;
    where.root = ContainedJoins(_root);
    where.staged = ContainedJoins(where.stage);
    where.backups = ContainedJoins(where.backup);
    return where;
}

void FileSyncJournal::remove_work_folder(const json& journal) {
    if (!is_schema(journal, 2) || text_field(journal, "transaction_id").empty()) return;
    fs::path dir = transaction_dir(journal);
    std::error_code ec;
    if (lexists(dir)) {
        fs::remove_all(dir, ec);
        if (ec) OsError::raise(ec, dir, "remove");
    }
    fs::remove(_work_dir, ec);  // only goes when empty; anything else is fine
}

// What a process killed inside a write leaves: the journal's temporary files, and transaction
// folders made by a begin that never wrote its journal (nothing but folders in them; one that
// holds a file may belong to the other journal in this root).
void FileSyncJournal::remove_leftovers() {
    remove_temporaries_beside({_path});
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(_work_dir, ec))) return;
    std::vector<fs::path> empty;
    fs::directory_iterator it(_work_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        if (is_hex(it->path().filename().string()) &&
            it->symlink_status(status_error).type() == fs::file_type::directory &&
            holds_no_file(it->path())) {
            empty.push_back(it->path());
        }
    }
    for (const auto& dir : empty) fs::remove_all(dir, ec);
    fs::remove(_work_dir, ec);  // only goes when empty
}

void FileSyncJournal::remove_work_folder_best_effort(json& journal) {
    try {
        remove_work_folder(journal);
    } catch (const OsError& error) {
        journal["cleanup_pending"] = true;
        journal["cleanup_error"] = error.what();
        try {
            write(journal);
        } catch (...) {
            // The journal already says "complete"; the next recovery tries the removal again.
        }
    }
}

fs::path FileSyncJournal::begin_transaction(const std::string& operation,
                                            const std::vector<std::string>& replacements,
                                            const std::vector<std::string>& stale,
                                            const CommitRecovery& commit_recovery,
                                            const std::optional<std::string>& commit_key) {
    if (auto syncs = std::exchange(_early_syncs, nullptr)) syncs->finish();
    _replaced.clear();
    recover(commit_recovery, commit_key);

    auto normalized_list = [](const std::vector<std::string>& paths,
                              std::set<std::string>& folded) {
        std::vector<std::string> out;
        out.reserve(paths.size());
        for (const auto& raw : paths) {
            std::string path = normalize_managed_path(raw);
            if (!folded.insert(case_fold(path)).second) {
                throw FileSyncError(fmt::format("Duplicate managed file path: {}", path));
            }
            out.push_back(std::move(path));
        }
        return out;
    };
    std::set<std::string> replaced_folded, stale_folded;
    std::vector<std::string> replace_paths = normalized_list(replacements, replaced_folded);
    std::vector<std::string> stale_paths = normalized_list(stale, stale_folded);
    std::erase_if(stale_paths, [&](const std::string& path) {
        return replaced_folded.count(case_fold(path)) > 0;
    });

    std::string id = secure_random_hex(16);
    fs::path transaction = _work_dir / id;
    ensure_directory(_work_dir);
    std::error_code ec;
    if (!fs::create_directory(transaction, ec)) {
        OsError::raise(ec ? ec : std::make_error_code(std::errc::file_exists), transaction,
                       "mkdir");
    }
    ensure_directory(transaction / SYNC_STAGE_DIRNAME);
    ensure_directory(transaction / SYNC_BACKUP_DIRNAME);

    json entries = json::array();
    for (const auto& path : replace_paths) {
        entries.push_back({{"path", path}, {"kind", "replace"}, {"state", "planned"}});
    }
    for (const auto& path : stale_paths) {
        entries.push_back({{"path", path}, {"kind", "delete"}, {"state", "planned"}});
    }
    json journal = {
        {"schema_version", 2},
        {"status", "staging"},
        {"operation", operation},
        {"commit_key",
         commit_key && !trim_blanks(*commit_key).empty() ? json(*commit_key) : json()},
        {"transaction_id", id},
        {"entries", std::move(entries)},
        {"started_at", utc_now_iso_text()},
    };
    _transaction_id = id;
    _replaced = std::move(replace_paths);
    write_and_keep(std::move(journal));
    return transaction / SYNC_STAGE_DIRNAME;
}

fs::path FileSyncJournal::stage_path(std::string_view relative_path, bool make_folders) {
    std::string managed = normalize_managed_path(relative_path);
    if (_transaction_id.empty()) {
        json journal = read_strict();
        transaction_dir(journal);  // validates the id before it is trusted
        _transaction_id = text_field(journal, "transaction_id");
    }
    // The stage folder is resolved once per transaction; the folders below it are checked
    // again on every call, as staging writes between calls.
    if (_stage_joins_id != _transaction_id) {
        _stage_joins = ContainedJoins(_work_dir / _transaction_id / SYNC_STAGE_DIRNAME);
        _stage_joins_id = _transaction_id;
    }
    _stage_joins.forget_folders();
    ContainedJoins::Walk seen;
    fs::path path = Locations::contained(_stage_joins, managed, &seen);
    // A walk that reached the last segment saw every folder before it there.
    if (make_folders && !seen.reached_last) ensure_directory(path.parent_path());
    return path;
}

void FileSyncJournal::sync_staged() {
    if (_early_syncs || _replaced.empty() || _transaction_id.empty()) return;
    const fs::path stage = _work_dir / _transaction_id / SYNC_STAGE_DIRNAME;
    std::vector<fs::path> files;
    files.reserve(_replaced.size());
    for (const auto& path : _replaced) files.push_back(stage / path);
    auto syncs = std::make_shared<SyncPool>();
    try {
        for (auto& file : files) syncs->add(std::move(file), SyncPool::Kind::file);
    } catch (const std::system_error&) {
        // No thread to start: what was handed over is synced by `finish`, the rest by
        // activation.
    }
    _early_syncs = std::move(syncs);
}

void FileSyncJournal::mark_prepared() {
    json journal = read_strict();
    if (!is_schema(journal, 2) || status_of(journal) != "staging") {
        throw FileSyncError("File synchronization transaction is not staging");
    }
    journal["status"] = "prepared";
    journal["prepared_at"] = utc_now_iso_text();
    // Recovery treats "staging" and "prepared" alike, and activation's first write makes the
    // folder durable: the rename needs no sync of its own.
    write_and_keep(std::move(journal), Durability::content);
}

void FileSyncJournal::fail_activation(json& journal, const std::string& path,
                                      const std::string& error) {
    journal["status"] = "failed";
    journal["error"] = error;
    journal["failed_at"] = utc_now_iso_text();
    try {
        write(journal);
    } catch (...) {
        // The rollback below still knows every move and records its own outcome.
    }
    roll_back(journal);
    throw FileSyncError(fmt::format("Failed to activate managed file {}: {}", path, error));
}

void FileSyncJournal::activate() {
    json journal = read_strict();
    if (!is_schema(journal, 2) || status_of(journal) != "prepared") {
        throw FileSyncError("File synchronization transaction is not prepared");
    }
    auto entries_it = journal.find("entries");
    if (entries_it == journal.end() || !entries_it->is_array()) {
        throw FileSyncError("File synchronization journal entries are invalid");
    }
    struct Move {
        std::string path;
        bool replace;
        fs::path destination, backup, staged;
        ContainedJoins::Walk at_destination;  // nothing moves there before the backups
        ContainedJoins::Walk at_staged;
    };
    std::vector<Move> moves;
    std::string current = "<unknown>";
    // A failed write of "files_applied" itself reaches the caller as it is, which rolls back.
    std::exception_ptr write_error;
    try {
        // Every entry is checked before the first file moves.
        Locations where = locations(journal);
        json& entries = journal["entries"];
        moves.reserve(entries.size());
        for (const json& entry : entries) {
            if (!entry.is_object())
                throw FileSyncError("File synchronization journal entry is invalid");
            auto path_it = entry.find("path");
            if (path_it == entry.end() || !path_it->is_string()) {
                throw FileSyncError("File synchronization journal entry is invalid");
            }
            current = path_it->get<std::string>();
            Move move;
            move.path = normalize_managed_path(current);
            move.destination = Locations::contained(where.root, move.path, &move.at_destination);
            move.backup = Locations::contained(where.backups, move.path);
            move.staged = Locations::contained(where.staged, move.path, &move.at_staged);
            std::string kind = text_field(entry, "kind");
            if (kind != "replace" && kind != "delete") {
                throw FileSyncError(fmt::format("Unsupported synchronization action: {}", kind));
            }
            move.replace = kind == "replace";
            if (move.replace && !is_file(move.at_staged, move.staged)) {
                throw FileSyncError(fmt::format("Verified staged file is missing: {}", move.path));
            }
            if (move.replace && is_directory(move.at_destination, move.destination)) {
                // A rollback could not give a directory back, so it is never replaced.
                throw FileSyncError(
                    fmt::format("Managed file destination is a directory: {}", move.path));
            }
            moves.push_back(std::move(move));
        }
        // A file in the way of a new file's folder fails here, before anything moves. The
        // folders made here are synced into their parents with the second phase, whose moves
        // are the first to rely on them.
        std::set<fs::path> ensured;
        PhaseFolders applying;
        for (const Move& move : moves) {
            current = move.path;
            if (move.replace) applying.make(move.destination.parent_path(), ensured);
        }
        current = "<unknown>";

        // The staged data is on disk before the first of them goes live. What the early syncs
        // synced is still the file this pass looked at, or it is synced again here.
        const std::shared_ptr<SyncPool> early = std::exchange(_early_syncs, nullptr);
        auto sync_staged_files = [&] {
            std::unordered_map<std::string, SyncPool::Synced> early_synced;
            if (early) {
                early->finish();
                early_synced = early->take_synced_files();
            }
            std::vector<fs::path> staged;
            std::vector<std::size_t> staged_entry;
            for (std::size_t i = 0; i < moves.size(); ++i) {
                if (!moves[i].replace) continue;
                if (auto found = early_synced.find(moves[i].staged.native());
                    found != early_synced.end() && found->second.same_as(moves[i].at_staged)) {
                    continue;
                }
                staged.push_back(moves[i].staged);
                staged_entry.push_back(i);
            }
            if (auto failure = sync_files(staged)) {
                current = moves[staged_entry[failure->first]].path;
                std::rethrow_exception(failure->second);
            }
        };
        // Two phases, each made durable before its moves, each syncing the folders it touched
        // once: the originals go to the backup, then the staged files take their places. The
        // status "applying" announces the first with every entry's original, in one write
        // synced together with the staged files; the progress log announces the second. An
        // entry with no original has nothing to back up: it is written "backed_up" at once, so
        // a change that replaces nothing skips the first phase and its syncs.
        std::vector<bool> had(moves.size());
        bool any_original = false;
        for (std::size_t i = 0; i < moves.size(); ++i) {
            current = moves[i].path;
            had[i] = is_file(moves[i].at_destination, moves[i].destination);
            any_original = any_original || had[i];
            entries[i]["had_original"] = had[i];
            entries[i]["state"] = had[i] ? "backing_up" : "backed_up";
        }
        current = "<unknown>";
        journal["status"] = "applying";
        write_alongside(journal, Durability::whole, [&] {
            sync_staged_files();
            run_write_hook(_path);
        });
        std::optional<ProgressLog> log;
        if (any_original) {
            forget_last_written();
            log.emplace(progress_path(journal), _path);
            PhaseFolders backing_up;
            // The log's own name is made durable with the first phase, before its first sync,
            // and so is the transaction folder's name (made at begin, relied on from here: it
            // holds the log and the backups).
            if (log->created()) {
                backing_up.folders.insert(log->path().parent_path());
                backing_up.created.insert(log->path().parent_path());
                backing_up.folders.insert(_work_dir);
            }
            for (std::size_t i = 0; i < moves.size(); ++i) {
                if (!had[i]) continue;
                current = moves[i].path;
                move_file(moves[i].destination, moves[i].backup, ensured, backing_up);
                backing_up.folders.insert(moves[i].destination.parent_path());
                backing_up.folders.insert(moves[i].backup.parent_path());
            }
            current = "<unknown>";
            sync_folders(backing_up, _path);
            for (std::size_t i = 0; i < moves.size(); ++i) {
                if (!had[i]) continue;
                entries[i]["state"] = "backed_up";
                log->add(i, entries[i]);
            }
            log->flush();
            log->sync();
        }
        // Every destination folder was made above. The files move grouped by the folder they
        // go to, which is also the folder they leave in the stage: once a group has moved, its
        // two folders are synced on other threads while the next group moves. A folder that
        // holds a folder made here waits for the end, as its syncs must follow that folder's.
        // A stage folder left empty goes once its emptiness is durable: after a power loss it
        // is there empty or not at all, and neither a rollback nor a resumed commit reads it.
        std::unordered_set<std::string> waits;
        for (const fs::path& folder : applying.created) waits.insert(folder.parent_path().native());
        SyncPool moved_folders;
        auto folder_of = [](const fs::path& file) {
            const std::string& native = file.native();
            return std::string_view(native).substr(0, native.rfind('/'));
        };
        // `applying` keeps what must wait: it already holds the parents of the folders made.
        auto done_with_folder_of = [&](const fs::path& file, bool staged) {
            std::string folder(folder_of(file));
            if (waits.count(folder)) {
                applying.folders.insert(fs::path(std::move(folder)));
            } else {
                moved_folders.add(
                    fs::path(std::move(folder)),
                    staged ? SyncPool::Kind::folder_then_remove : SyncPool::Kind::folder);
            }
        };
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < moves.size(); ++i) {
            if (moves[i].replace) order.push_back(i);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return folder_of(moves[a].destination) < folder_of(moves[b].destination);
        });
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Move& move = moves[order[k]];
            current = move.path;
            if (::rename(move.staged.c_str(), move.destination.c_str()) != 0)
                OsError::raise_errno(move.destination, "rename");
            if (k + 1 == order.size() ||
                folder_of(moves[order[k + 1]].destination) != folder_of(move.destination)) {
                done_with_folder_of(move.destination, false);
                done_with_folder_of(move.staged, true);
            }
        }
        current = "<unknown>";
        // The moves' folders are synced while "files_applied" is: until the rename, recovery
        // reads "applying" with the progress log, which rolls back the same way, and the
        // commit's or completion's write makes it durable before anything depends on it.
        for (std::size_t i = 0; i < moves.size(); ++i) entries[i]["state"] = "applied";
        journal["status"] = "files_applied";
        journal["applied_at"] = utc_now_iso_text();
        std::exception_ptr alongside_error;
        try {
            write_alongside(
                journal, Durability::content,
                [&] {
                    moved_folders.finish();
                    sync_folders(applying, _path);
                    // These lines are never synced (see above): the log's name need not be.
                    if (!log) log.emplace(progress_path(journal), _path);
                    for (std::size_t i = 0; i < moves.size(); ++i) log->add(i, entries[i]);
                    log->flush();
                },
                &alongside_error);
        } catch (...) {
            if (!alongside_error) {
                write_error = std::current_exception();
                throw;
            }
            journal["status"] = "applying";
            journal.erase("applied_at");
            throw;
        }
        keep_written(std::move(journal));
    } catch (...) {
        if (write_error) throw;
        fail_activation(journal, current, exception_message(std::current_exception()));
    }
}

void FileSyncJournal::mark_committing(const json* commit_record) {
    json journal = read_strict();
    if (!is_schema(journal, 2) || status_of(journal) != "files_applied") {
        throw FileSyncError("File synchronization transaction has not applied its files");
    }
    // What each placed file is as the commit begins, so that a later look at a commit cut
    // short can tell the transaction's files from ones written over since.
    if (auto entries = journal.find("entries"); entries != journal.end() && entries->is_array()) {
        for (json& entry : *entries) {
            if (!entry.is_object() || text_field(entry, "kind") != "replace") continue;
            if (auto placed = placed_file(_root, text_field(entry, "path")))
                entry[PLACED_KEY] = *placed;
        }
    }
    journal["status"] = "committing";
    journal["commit_started_at"] = utc_now_iso_text();
    if (commit_record) journal["commit_record"] = *commit_record;
    write_and_keep(std::move(journal));
}

void FileSyncJournal::complete() {
    json journal = last_written() ? read_strict() : read().value_or(json{{"schema_version", 1}});
    journal["status"] = "complete";
    journal["completed_at"] = utc_now_iso_text();
    write(journal);
    remove_work_folder_best_effort(journal);
}

void FileSyncJournal::rollback() {
    json journal = read_strict();
    if (!is_schema(journal, 2)) {
        throw FileSyncError("Legacy file synchronization journal cannot be rolled back");
    }
    roll_back(journal);
}

void FileSyncJournal::roll_back(json& journal) {
    forget_last_written();  // its progress lines are not in the journal until its last write
    if (auto syncs = std::exchange(_early_syncs, nullptr)) syncs->finish();
    Locations where = locations(journal);
    auto entries_it = journal.find("entries");
    if (entries_it == journal.end() || !entries_it->is_array()) {
        throw FileSyncError("File synchronization journal entries are invalid");
    }
    json& entries = *entries_it;
    if (status_of(journal) == "committing") {
        // Once files start going back, a crash must lead to another rollback, never to the
        // interrupted commit being resumed over half-restored files.
        journal["status"] = "failed";
        journal["failed_at"] = utc_now_iso_text();
        write(journal);
    }
    std::vector<std::string> errors;
    std::vector<fs::path> touched;
    bool logged = false;
    {
        // Its lines are never synced: a crash that loses some only makes the next recovery
        // restore those entries again. A line may still reach the disk before the move it
        // tells of, so it is written only once that move is durable: a restore syncs by
        // itself, removals are synced together after the loop and their lines follow.
        std::optional<ProgressLog> log;
        PhaseFolders removals;
        std::vector<std::size_t> removed;
        for (std::size_t i = entries.size(); i-- > 0;) {
            json& entry = entries[i];
            if (!entry.is_object()) continue;
            std::string state = text_field(entry, "state");
            if (state == "planned" || state == "rolled_back") continue;
            std::string raw_path = text_field(entry, "path");
            try {
                std::string path = normalize_managed_path(raw_path);
                // Files go back between checks here, so no folder is taken on trust.
                where.root.forget_folders();
                where.backups.forget_folders();
                fs::path destination = Locations::contained(where.root, path);
                fs::path backup = Locations::contained(where.backups, path);
                touched.push_back(destination);
                auto had_it = entry.find("had_original");
                bool had_original =
                    had_it != entry.end() && had_it->is_boolean() && had_it->get<bool>();
                bool moved_state = state == "applied" || state == "backed_up";
                bool removal = false;
                if (lexists(backup)) {
                    restore_backup(backup, destination, _path);
                } else if (!had_original && moved_state) {
                    // Only a staged file that took the path goes; a delete entry never moved
                    // anything.
                    if (text_field(entry, "kind") == "replace" && is_file_or_link(destination)) {
                        std::error_code ec;
                        fs::remove(destination, ec);
                        if (ec && ec != std::errc::no_such_file_or_directory) {
                            OsError::raise(ec, destination, "remove");
                        }
                        removals.folders.insert(destination.parent_path());
                        removal = true;
                    }
                } else if (had_original && moved_state) {
                    throw FileSyncError("required rollback backup is missing");
                } else if (had_original && state == "backing_up" && !is_file(destination)) {
                    throw FileSyncError("original file and rollback backup are both missing");
                }
                entry["state"] = "rolled_back";
                if (removal) {
                    removed.push_back(i);
                    continue;
                }
                if (!log) log.emplace(progress_path(journal), _path);
                logged = true;
                log->append(i, entry);
            } catch (...) {
                errors.push_back(fmt::format("{}: {}", raw_path.empty() ? "?" : raw_path,
                                             exception_message(std::current_exception())));
            }
        }
        if (!removed.empty()) {
            sync_folders(removals, _path);
            try {
                if (!log) log.emplace(progress_path(journal), _path);
                logged = true;
                for (std::size_t i : removed) log->append(i, entries[i]);
            } catch (...) {
                const std::string error = exception_message(std::current_exception());
                for (std::size_t i : removed) {
                    errors.push_back(fmt::format("{}: {}", text_field(entries[i], "path"), error));
                }
            }
        }
    }
    remove_temporaries_beside(touched);
    if (!errors.empty()) {
        journal["status"] = "repair_required";
        journal["reason"] = "rollback_failed";
        journal["details"] = {
            {"errors",
             std::vector<std::string>(errors.begin(),
                                      errors.begin() + std::min<std::size_t>(errors.size(), 10))}};
        journal["marked_at"] = utc_now_iso_text();
        write(journal);
        std::vector<std::string> shown(errors.begin(),
                                       errors.begin() + std::min<std::size_t>(errors.size(), 5));
        throw FileSyncError(
            fmt::format("Could not roll back managed files: {}", fmt::join(shown, "; ")));
    }
    // The progress log goes with the transaction folder, so the journal takes it in first.
    if (logged) write(journal);
    remove_work_folder(journal);
    journal["status"] = "rolled_back";
    journal["rolled_back_at"] = utc_now_iso_text();
    write(journal);
}

bool FileSyncJournal::recover(const CommitRecovery& commit_recovery,
                              const std::optional<std::string>& commit_key) {
    remove_leftovers();
    if (!lexists(_path)) return false;
    json journal = read_strict();
    std::string status = status_of(journal);
    if (!is_schema(journal, 2)) return is_repair_status(status);

    if (status == "complete") {
        remove_work_folder_best_effort(journal);
        return false;
    }
    if (status == "recovered" || status == "rolled_back") {
        remove_work_folder(journal);
        return false;
    }
    if (status == "staging" || status == "prepared") {
        remove_work_folder(journal);
        journal["status"] = "recovered";
        journal["recovered_at"] = utc_now_iso_text();
        write_and_keep(std::move(journal));
        return true;
    }
    if (status == "failed" || status == "applying" || status == "files_applied" ||
        status == "repair_required") {
        roll_back(journal);
        return true;
    }
    if (status == "committing") {
        if (!commit_recovery) {
            throw FileSyncError(
                "File synchronization commit was interrupted and requires the original operation "
                "to resume");
        }
        std::string stored = text_field(journal, "commit_key");
        if (stored.empty() || !commit_key || stored != *commit_key) {
            throw FileSyncError(
                "Interrupted file synchronization commit does not match the requested operation");
        }
        try {
            commit_recovery();
        } catch (...) {
            std::string error = exception_message(std::current_exception());
            journal["commit_recovery_error"] = error;
            journal["commit_recovery_failed_at"] = utc_now_iso_text();
            try {
                write(journal);
            } catch (...) {
                // The journal stays "committing" either way; the commit error is the one to show.
            }
            throw FileSyncError(
                fmt::format("Could not recover file synchronization commit: {}", error));
        }
        complete();
        return true;
    }
    throw FileSyncError(fmt::format("Unknown file synchronization journal state: {}",
                                    status.empty() ? "missing" : status));
}

std::set<std::string> FileSyncJournal::placed_as_written(const json& journal) const {
    std::set<std::string> out;
    auto entries = journal.find("entries");
    if (entries == journal.end() || !entries->is_array()) return out;
    for (const json& entry : *entries) {
        if (!entry.is_object() || text_field(entry, "kind") != "replace") continue;
        auto recorded = entry.find(PLACED_KEY);
        if (recorded == entry.end()) continue;
        const std::string path = text_field(entry, "path");
        if (auto now = placed_file(_root, path); now && *now == *recorded) out.insert(path);
    }
    return out;
}

bool FileSyncJournal::shows_completed() const {
    // The keys are written sorted at indent 2, so a top-level "completed_at" comes before the
    // entries; and only `complete` writes it (a new transaction writes a journal of its own). A
    // line that begins with exactly two blanks is a top-level key: a text in the journal never
    // holds a raw line break.
    constexpr std::size_t HEAD = 8192, PIECE = 1024;
    UniqueFd fd(::open(_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    char piece[PIECE];
    std::string head;
    std::size_t at = 0;  // the start of the first line not yet looked at
    while (head.size() < HEAD) {
        const ssize_t n = ::read(fd.get(), piece, PIECE);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(piece, static_cast<std::size_t>(n));
        for (std::size_t end; (end = head.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string_view line(head.data() + at, end - at);
            if (line.starts_with("  \"completed_at\": \"")) return true;
            if (line.starts_with("  \"entries\"")) return false;
        }
    }
    return false;
}

bool FileSyncJournal::mark_left_in_place() {
    json journal = read_strict();
    if (!is_schema(journal, 2) || status_of(journal) != "committing") return false;
    journal["left_in_place_at"] = utc_now_iso_text();
    write(journal);
    return true;
}

bool FileSyncJournal::mark_repair_required(const std::string& reason,
                                           const std::map<std::string, std::string>& details) {
    if (auto existing = read();
        existing && is_schema(*existing, 2) && is_repair_status(status_of(*existing))) {
        return false;
    }
    json marker = {
        {"schema_version", 1},
        {"status", "repair_required"},
        {"reason", trim_blanks(reason).empty() ? std::string("unknown") : reason},
        {"marked_at", utc_now_iso_text()},
    };
    if (!details.empty()) marker["details"] = details;
    write(marker);
    return true;
}

std::size_t FileSyncJournal::cleanup_temporary_downloads(const std::vector<fs::path>& directories) {
    const fs::path resolved_root = safe_resolve(_root);
    std::size_t removed = 0;
    for (const auto& given : directories) {
        fs::path folder = given.is_absolute() ? given : _root / given;
        std::error_code ec;
        if (!fs::exists(folder, ec)) continue;
        if (!resolves_within(folder, resolved_root)) continue;
        std::vector<fs::path> found;
        bool listed = true;
        fs::recursive_directory_iterator it(folder, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                found.push_back(it->path());
            }
        }
        if (ec) listed = false;
        if (!listed) continue;
        for (const auto& file : found) {
            if (!is_file(file) || !resolves_within(file, resolved_root)) continue;
            std::error_code remove_error;
            if (fs::remove(file, remove_error)) ++removed;
        }
    }
    return removed;
}

}  // namespace zv
