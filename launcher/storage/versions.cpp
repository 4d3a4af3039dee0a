/*
 * Keeps the list of builds in memory and in one JSON file. Readers copy a pointer to an immutable
 * list, so they never wait for disk work. Writers take the write lock, read the file again, change
 * that document, write it and only then publish a new list, so a failed write leaves memory as it
 * was. Builds are bound to a callback that leads back to the store's save. Removal moves the
 * folder aside, writes the file without the record and then deletes the tree; a later scan settles
 * what an interruption left.
 */
#include "launcher/storage/versions.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/durable_write.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "launcher/domain/version_runtime.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/bad_state_file.h"
#include "launcher/storage/deletion_marks.h"
#include "launcher/storage/unreadable_store.h"

namespace zv {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Tells the caller that the removal itself went through: the record is gone from file and list, so
// calling remove again with this key returns false and does not retry the folder.
VersionDirectoryCleanupError::VersionDirectoryCleanupError(int code, std::string version_id,
                                                           fs::path path, const std::string& cause)
    : OsError(code, path,
              fmt::format("Version '{}' metadata was removed, but its directory remains at {}: {}",
                          version_id, path.string(), cause)),
      _version_id(std::move(version_id)) {}

BuildKeyTaken::BuildKeyTaken(std::string key)
    : Error(fmt::format("A build with the key '{}' already exists", key)), _key(std::move(key)) {}

namespace {

// The key is the one the record was loaded or last saved under. It can differ from the version's
// own id until a save replaces it, which is why lookups check both.
struct Entry {
    std::string key;
    std::shared_ptr<Version> version;
};
using Entries = std::vector<Entry>;

}  // namespace

// Must be owned by a shared_ptr before any build is bound, as bind takes a weak pointer to it.
// Where both locks are needed, write_mutex is taken first and state_mutex inside it; snapshot and
// publish lock state_mutex themselves, so neither may be called with it held.
struct Versions::Impl : std::enable_shared_from_this<Versions::Impl> {
    fs::path storage_dir;
    GameDirectory game;
    fs::path file;
    Translate translate;

    // Serialises every read-modify-write of the file.
    std::mutex write_mutex;
    // Guards the two pointers below; held only to copy or swap them.
    mutable std::mutex state_mutex;
    // The list is never changed in place, only replaced as a whole, so a snapshot stays valid and
    // consistent while a save or removal goes on.
    std::shared_ptr<const Entries> entries = std::make_shared<Entries>();
    std::shared_ptr<VersionRuntime> runtime;
    TreeRemover remover;
    // Guarded by state_mutex. The scan for interrupted deletions skips these paths, or it would
    // treat a removal in progress as an abandoned one.
    std::set<fs::path> removing;  // deleting folders this store is removing now
    // The file was unusable when loaded; where its original is kept, once known. Guarded by
    // write_mutex.
    bool unusable_at_load = false;
    // Mutable because read_fresh, a const method, records the copy it makes.
    mutable std::optional<fs::path> unusable_kept;

    std::shared_ptr<const Entries> snapshot() const {
        std::lock_guard lock(state_mutex);
        return entries;
    }

    // Replaces the list without comparing it to the current one. A caller that derives the new
    // list from a snapshot must hold write_mutex from the snapshot to this call, or another
    // writer's change is lost.
    void publish(Entries next) {
        auto fresh = std::make_shared<const Entries>(std::move(next));
        std::lock_guard lock(state_mutex);
        entries = std::move(fresh);
    }

    // Compares the objects themselves: a different Version with an equal id does not count as
    // stored.
    static bool stored(const Entries& entries, const std::shared_ptr<Version>& version) {
        for (const auto& entry : entries) {
            if (entry.version == version) return true;
        }
        return false;
    }

    // A key is taken if it matches either the entry's key or the version's id, so a new build
    // cannot collide with one loaded under a differing key.
    static bool key_in(const Entries& entries, std::string_view key) {
        for (const auto& entry : entries) {
            if (entry.key == key || entry.version->version_id() == key) return true;
        }
        return false;
    }

    // The callback holds the store weakly. The store owns its builds, so a strong pointer would
    // form a cycle and keep both alive; with a weak one, saving a build after its store is gone
    // throws instead.
    void bind(const std::shared_ptr<Version>& version) {
        std::weak_ptr<Impl> weak = weak_from_this();
        version->bind_persistence([weak](const std::shared_ptr<Version>& record) {
            auto store = weak.lock();
            if (!store) throw unbound_store_error(record->version_id());
            store->save(record);
        });
        std::shared_ptr<VersionRuntime> bound;
        {
            // Copied under the lock but bound after it is released, so no code of the version runs
            // with state_mutex held.
            std::lock_guard lock(state_mutex);
            bound = runtime;
        }
        version->bind_runtime(std::move(bound));
    }

    // The file as it is now; nothing usable gives an empty map. A present but broken file is
    // kept aside first, since the write that follows replaces it. Raises on read errors.
    std::optional<Json> read_fresh() const {
        auto result = read_ordered_json_object(file);
        switch (result.status) {
            case JsonFileStatus::ok:
                return std::move(result.value);
            case JsonFileStatus::absent:
                return std::nullopt;
            case JsonFileStatus::unreadable:
                OsError::raise(result.os_error, file, "read");
            case JsonFileStatus::not_json:
            case JsonFileStatus::not_object:
                // Without a copy the read raises, which stops the caller before its write would
                // destroy the only original.
                if (auto copy = keep_bad_state_file(file)) {
                    // Remembered only when the file was already unusable at load; a file that
                    // broke later is copied too, but keep_unusable_file does not report it.
                    if (unusable_at_load && !unusable_kept) unusable_kept = std::move(copy);
                } else {
                    OsError::raise(EIO, file, "keep a copy of the unreadable builds file");
                }
                return std::nullopt;
        }
        return std::nullopt;
    }

    // Settles the deleting folders in the games folder: one whose build is still stored (the
    // deletion was cut short before its record went) gets its name back, any other goes.
    void finish_interrupted_deletions() const {
        const fs::path games = games_dir(game);
        std::vector<std::pair<fs::path, std::string>> found;
        std::error_code ec;
        // The error-code forms keep the scan from throwing: a missing or unreadable games folder
        // just ends it.
        for (fs::directory_iterator it(games, ec), end; !ec && it != end; it.increment(ec)) {
            auto name = deleting_folder_original(it->path().filename().string());
            std::error_code type_error;
            // The type is read without following links, so a symbolic link with a matching name is
            // left alone.
            if (name && it->symlink_status(type_error).type() == fs::file_type::directory) {
                std::lock_guard lock(state_mutex);
                // The candidates are gathered before anything is renamed or deleted, so the folder
                // is not changed while it is being iterated.
                if (!removing.count(it->path())) found.emplace_back(it->path(), *name);
            }
        }
        if (found.empty()) return;
        auto current = snapshot();
        for (const auto& [hidden, name] : found) {
            const fs::path original = games / name;
            // Resolved identities are compared instead of path text, so differently written paths
            // to one folder can still match.
            const std::string original_key = resolved_path_identity(safe_resolve(original));
            bool stored = false;
            for (const auto& entry : *current) {
                auto dir = build_directory(*entry.version, game);
                if (dir && dir->identity_key() == original_key) stored = true;
            }
            std::error_code step;
            if (stored) {
                // If something already has the original name, even a dangling link, nothing is
                // overwritten and the hidden folder stays where it is.
                if (!fs::exists(fs::symlink_status(original, step))) {
                    fs::rename(hidden, original, step);
                    if (!step)
                        Logger::warning(
                            "Restored the folder of a build whose deletion was "
                            "cut short: " +
                            original.string());
                }
            } else {
                fs::remove_all(hidden, step);
                if (!step) Logger::info("Finished deleting " + original.string());
            }
            // A failure is only logged; a folder that remains is tried again by the next load or
            // removal.
            if (step) {
                Logger::warning(fmt::format("Could not settle the deleted build folder {}: {}",
                                            hidden.string(), step.message()));
            }
        }
    }

    // Writes the whole file; a write killed half-way left its temporary file beside it, which
    // goes with the next write. Another launcher's write still under way keeps its own.
    void write(const Json& doc) {
        atomic_write_json(file, doc, json_formats::versions);
        remove_temporaries_beside({file});
    }

    // Adds or updates one record. Starting from the file as read now, not from memory, keeps
    // entries that another process wrote since the load. The write lock covers the whole sequence
    // from snapshot to publish.
    void save(const std::shared_ptr<Version>& version) {
        // Begun with the wait for an earlier save: the fresh read and the whole rewrite of a
        // large store take a while on a busy disk, and the process's end waits for them.
        DurableWrite kept;
        std::lock_guard write_lock(write_mutex);
        const std::string id = version->version_id();
        auto current = snapshot();
        std::optional<std::string> loaded_key;
        for (const auto& entry : *current) {
            // Found by object, not by id: this tells an update of a loaded build from a new build
            // that happens to have the same id.
            if (entry.version == version) loaded_key = entry.key;
        }
        // A record saved for the first time is a new build: it never takes another's entry,
        // whether this store holds that one or another process wrote it since.
        if (!loaded_key && key_in(*current, id)) throw BuildKeyTaken(id);
        Json doc = read_fresh().value_or(Json::object());
        if (!loaded_key && doc.contains(id)) throw BuildKeyTaken(id);
        if (!loaded_key) DeletionMarks(storage_dir, translate).settle_key(id, false);
        Json record = version->to_dict();
        // The document is rebuilt to keep the file order: with keys a, old, b and the id new, the
        // result is a, new, b. An entry already stored under the new id is dropped, so the key
        // occurs once.
        if (loaded_key && *loaded_key != id && doc.contains(*loaded_key)) {
            // A build loaded under a key not in normal form takes its entry's place.
            Json renamed = Json::object();
            for (auto it = doc.begin(); it != doc.end(); ++it) {
                if (it.key() == *loaded_key) {
                    renamed[id] = record;
                } else if (it.key() != id) {
                    renamed[it.key()] = it.value();
                }
            }
            doc = std::move(renamed);
        } else {
            doc[id] = record;
        }
        // Memory changes only after this succeeds; if it throws, readers go on seeing the previous
        // list.
        write(doc);

        Entries next;
        bool placed = false;
        // The build takes the place of the first entry that is the same object or has the same
        // key, and further matches are dropped. With entries old, x, new and the build moving from
        // old to new, the list becomes new, x.
        for (const auto& entry : *current) {
            bool same_record = entry.version == version;
            bool same_key = entry.key == id;
            if (same_record || same_key) {
                if (!placed) next.push_back(Entry{id, version});
                placed = true;
                continue;
            }
            next.push_back(entry);
        }
        if (!placed) next.push_back(Entry{id, version});
        publish(std::move(next));
    }
};

Versions::Versions(fs::path storage_dir, GameDirectory minecraft_dir, Translate translate)
    : _impl(std::make_shared<Impl>()) {
    _impl->storage_dir = std::move(storage_dir);
    _impl->game = std::move(minecraft_dir);
    _impl->translate = std::move(translate);
    _impl->file = _impl->storage_dir / FILENAME;
    // Leftovers of an interrupted write are cleared before the file is read.
    remove_temporaries_beside({_impl->file});
    auto result = read_ordered_json_object(_impl->file);
    if (result.status == JsonFileStatus::unreadable) {
        throw UnreadableStoreError(result.os_error, _impl->file);
    }
    if (result.status == JsonFileStatus::not_json || result.status == JsonFileStatus::not_object) {
        Logger::warning(
            fmt::format("Versions file '{}' is not a JSON object; starting with no builds",
                        _impl->file.string()));
        _impl->unusable_at_load = true;
    }
    Entries loaded;
    if (result.status == JsonFileStatus::ok) {
        for (auto it = result.value.begin(); it != result.value.end(); ++it) {
            // An entry that is not an object gives no build, but it stays in the file, since saves
            // change only their own key in the document they read.
            if (!it.value().is_object()) continue;
            auto version = Version::create(it.key(), it.value());
            _impl->bind(version);
            loaded.push_back(Entry{it.key(), std::move(version)});
        }
    }
    _impl->publish(std::move(loaded));
    // Has to follow publish: the scan asks the published list which builds are stored, and against
    // an empty one it would delete the folder of a build that should get its name back.
    _impl->finish_interrupted_deletions();
}

Versions::~Versions() = default;

const fs::path& Versions::path() const { return _impl->file; }

std::optional<fs::path> Versions::keep_unusable_file() {
    // Holds off this store's saves, so the file cannot be replaced between the test and the copy.
    std::lock_guard lock(_impl->write_mutex);
    if (!_impl->unusable_at_load) return std::nullopt;
    if (!_impl->unusable_kept) {
        // A save since has kept it already: the same bytes are not kept twice.
        std::error_code ec;
        std::optional<fs::path> copy;
        if (fs::exists(_impl->file, ec)) copy = keep_bad_state_file(_impl->file);
        // When no copy could be made, the answer is the file's own path, and it is remembered so
        // later calls give the same one.
        _impl->unusable_kept = copy.value_or(_impl->file);
    }
    return _impl->unusable_kept;
}
const fs::path& Versions::storage_dir() const { return _impl->storage_dir; }
const fs::path& Versions::minecraft_dir() const { return _impl->game.path(); }
const GameDirectory& Versions::game_directory() const { return _impl->game; }
const Translate& Versions::translate() const { return _impl->translate; }

// The vector belongs to the caller and does not follow later changes, but the builds in it are the
// shared objects of the store.
std::vector<std::shared_ptr<Version>> Versions::all() const {
    auto current = _impl->snapshot();
    std::vector<std::shared_ptr<Version>> out;
    out.reserve(current->size());
    for (const auto& entry : *current) out.push_back(entry.version);
    return out;
}

// Entry keys are searched in full before ids, so an exact key wins over another build whose id
// happens to be equal. Gives null when neither matches.
std::shared_ptr<Version> Versions::get(std::string_view key) const {
    auto current = _impl->snapshot();
    for (const auto& entry : *current) {
        if (entry.key == key) return entry.version;
    }
    for (const auto& entry : *current) {
        if (entry.version->id() == key) return entry.version;
    }
    return nullptr;
}

std::shared_ptr<Version> Versions::get_by_name(std::string_view name) const {
    auto current = _impl->snapshot();
    for (const auto& entry : *current) {
        if (entry.version->name() == name) return entry.version;
    }
    return nullptr;
}

bool Versions::has_key(std::string_view key) const { return Impl::key_in(*_impl->snapshot(), key); }

// Looks for this very object first, then for an entry whose key equals its id, which serves a
// separate Version object describing a stored build.
std::optional<std::string> Versions::key_of(const Version& version) const {
    auto current = _impl->snapshot();
    for (const auto& entry : *current) {
        if (entry.version.get() == &version) return entry.key;
    }
    const std::string id = version.version_id();
    for (const auto& entry : *current) {
        if (entry.key == id) return entry.key;
    }
    return std::nullopt;
}

// Binds a build to the store without listing or writing it, so it can be worked on before its
// first save. The key test here only fails early: save repeats it under the write lock, as the key
// may be taken in between.
std::shared_ptr<Version> Versions::prepare(std::shared_ptr<Version> version) {
    if (!version) throw InvalidArgument("No build to prepare");
    // A build's folder lies in the game directory and its path is stored: where that path
    // cannot be stored as the same bytes, no build is begun, so no file of it is written.
    const std::string game = _impl->game.path().string();
    if (!is_faithful_path_text(game)) throw NotUtf8Error(game);
    auto current = _impl->snapshot();
    if (!Impl::stored(*current, version) && Impl::key_in(*current, version->version_id()))
        throw BuildKeyTaken(version->version_id());
    _impl->bind(version);
    return version;
}

// The build joins the list only once save has written its record; a taken key or failed write
// throws and leaves the list unchanged.
std::shared_ptr<Version> Versions::add(std::shared_ptr<Version> version) {
    prepare(version);
    _impl->save(version);
    return version;
}

void Versions::bind_runtime(std::shared_ptr<VersionRuntime> runtime) {
    {
        std::lock_guard lock(_impl->state_mutex);
        // Stored before the loop, so a build bound meanwhile picks up the new runtime in bind even
        // if the snapshot below lacks it.
        _impl->runtime = runtime;
    }
    for (const auto& entry : *_impl->snapshot()) entry.version->bind_runtime(runtime);
}

void Versions::set_tree_remover(TreeRemover remover) {
    std::lock_guard lock(_impl->state_mutex);
    _impl->remover = std::move(remover);
}

// Returns false for an unknown key and true once the record, and the folder if asked for, are
// gone. If only the folder fails, it throws VersionDirectoryCleanupError after the record has been
// removed.
bool Versions::remove(std::string_view key, bool delete_files) {
    _impl->finish_interrupted_deletions();
    std::shared_ptr<Version> removed;
    std::optional<BuildDirectory> dir;
    fs::path hidden;  // where the folder waits for its deletion, when it was moved there
    {
        std::lock_guard write_lock(_impl->write_mutex);
        auto current = _impl->snapshot();
        for (const auto& entry : *current) {
            // Matches the entry's key only; unlike get, a build's id is not accepted here.
            if (entry.key == key) removed = entry.version;
        }
        if (!removed) return false;
        auto fresh = _impl->read_fresh();
        Json doc = Json::object();
        if (fresh) {
            doc = std::move(*fresh);
        } else {
            // With no usable file the document is rebuilt from memory, otherwise removing one
            // build would write a file without all the others.
            for (const auto& entry : *current) doc[entry.key] = entry.version->to_dict();
        }
        doc.erase(std::string(key));

        auto text = removed->path();
        // A missing or blank path means there is no folder to delete; the record still goes.
        if (delete_files && text && text->find_first_not_of(" \t\r\n") != std::string::npos) {
            dir = build_directory(*removed, _impl->game);
            if (!dir) {
                Logger::warning(
                    fmt::format("Not deleting the directory of version '{}': '{}' is "
                                "not a build directory inside {}",
                                removed->version_id(), *text, _impl->game.path().string()));
            }
        }
        std::error_code ec;
        // A missing folder or a symbolic link is not a directory here, so nothing is deleted for
        // it and a link's target stays untouched.
        if (dir && !fs::is_directory(fs::symlink_status(dir->path(), ec))) dir.reset();
        // A folder of the games folder steps aside first: until the record is written the
        // move is undone by the next load, after it the next load finishes the deletion.
        if (dir && dir->path().parent_path() == games_dir(_impl->game)) {
            hidden = deleting_path_beside(dir->path());
            {
                std::lock_guard lock(_impl->state_mutex);
                // Registered before the rename, so a scan on another thread cannot find the hidden
                // folder without also finding it listed as in use.
                _impl->removing.insert(hidden);
            }
            std::error_code moved;
            fs::rename(dir->path(), hidden, moved);
            // A failed move is not fatal: hidden becomes empty and the folder is later deleted
            // under its own name.
            if (moved) {
                std::lock_guard lock(_impl->state_mutex);
                _impl->removing.erase(hidden);
                hidden.clear();
            }
        }
        try {
            _impl->write(doc);
        } catch (...) {
            std::error_code back;
            // The record is still in the file and the list, so the folder gets its name back
            // before the error goes on to the caller.
            if (!hidden.empty()) fs::rename(hidden, dir->path(), back);
            std::lock_guard lock(_impl->state_mutex);
            _impl->removing.erase(hidden);
            throw;
        }
        Entries next;
        for (const auto& entry : *current) {
            if (entry.key != key) next.push_back(entry);
        }
        _impl->publish(std::move(next));
    }
    // Callers may still hold this object. Left bound, its next save would find neither the object
    // nor its key in the store and add the build again as new.
    removed->bind_persistence(nullptr);
    removed->bind_runtime(nullptr);

    // From here on the write lock is free, so deleting a large tree does not hold up saves of
    // other builds.
    if (!dir) return true;
    TreeRemover remover;
    {
        std::lock_guard lock(_impl->state_mutex);
        remover = _impl->remover;
    }
    const fs::path target = hidden.empty() ? dir->path() : hidden;
    // Guards run in reverse order of declaration: the folder gets its old name back first, and
    // only then does its hidden path leave the set, so no scan can claim it in between.
    ScopeGuard done([&] {
        std::lock_guard lock(_impl->state_mutex);
        _impl->removing.erase(target);
    });
    // What cannot go stays where the user knew the folder, as the error says.
    ScopeGuard put_back([&] {
        std::error_code ec;
        if (!hidden.empty() && fs::exists(fs::symlink_status(hidden, ec)) &&
            !fs::exists(fs::symlink_status(dir->path(), ec)))
            fs::rename(hidden, dir->path(), ec);
    });
    try {
        if (remover) {
            remover(target);
        } else {
            fs::remove_all(target);
        }
    } catch (const fs::filesystem_error& e) {
        // Both kinds of failure become one error that names the original path rather than the
        // hidden one, as the guard above tries to move the remains back there.
        throw VersionDirectoryCleanupError(e.code().value(), removed->version_id(), dir->path(),
                                           e.code().message());
    } catch (const OsError& e) {
        throw VersionDirectoryCleanupError(e.code(), removed->version_id(), dir->path(), e.what());
    }
    return true;
}

}  // namespace zv
