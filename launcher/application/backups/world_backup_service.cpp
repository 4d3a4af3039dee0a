/*
 * Keeps zip backups of a build's worlds, each beside a JSON sidecar, in a folder per world inside
 * a folder per build under the backup root. There is no index: listings read the folders and
 * sidecars afresh, and a zip counts only with a readable sidecar, so writing puts the zip in place
 * first and the sidecar last. Backups and the recovery of interrupted restores run under a lease
 * on the game folder, which outer calls hand to inner ones. When a build is deleted, its whole
 * folder is either removed or moved aside, and can be moved back.
 */
#include "launcher/application/backups/world_backup_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/time_text.h"
#include "launcher/application/backups/world_backup_archive.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/case_fold.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/game_folders.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/config.h"
#include "launcher/storage/deletion_marks.h"
#include "launcher/storage/settings.h"

namespace zv {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using world_archive::LEVEL_DAT;
using world_archive::plain_path;
using world_archive::present;

namespace {

constexpr std::string_view SIDECAR_SUFFIX = ".json";
// Bounds the search for a free name: the plain name and then the suffixes 1 to 999, so 1000 tries
// before giving up.
constexpr int MAX_NAME_SUFFIX = 999;

// Modification time in seconds since the epoch, with fractions; nothing when unreadable.
std::optional<double> modified_seconds(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<double>(info.st_mtim.tv_sec) +
           static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// A link named level.dat does not count, in step with collect_world_files, which would leave it
// out of the zip.
bool holds_level_dat(const fs::path& world) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(world / LEVEL_DAT, ec));
}

// The stamp is in UTC and cut to whole seconds: 07:08:09.9 ends up as "07-08-09". Two calls within
// one second therefore get the same stamp, and callers must look for a free name.
std::string zip_stamp(Clock::time_point when) {
    std::time_t seconds =
        Clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(when));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &parts);
    return buffer;
}

// Appends to the full name instead of replacing the extension: "a.zip" has its sidecar at
// "a.zip.json".
fs::path sidecar_of(const fs::path& zip) {
    return fs::path(zip.string() + std::string(SIDECAR_SUFFIX));
}

// A missing field and one of another type both read as an empty string, so a sidecar with gaps
// still loads and read_backup fills in its fallbacks.
template <class Json>
std::string text_field(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->template get<std::string>()
                                                       : std::string();
}

// Keeps "not recorded" apart from a recorded 0. A number stored as a string counts as not
// recorded.
template <class Json>
std::optional<double> number_field(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->template get<double>();
}

// Raises for anything but a JSON object, and the callers answer differently: scan_backups logs and
// skips the backup, needs_auto_backup takes it as a reason for a new one, and deletion by path
// stops.
nlohmann::json read_sidecar(const fs::path& sidecar) {
    auto result = read_json_object(sidecar);
    switch (result.status) {
        case JsonFileStatus::ok:
            return std::move(result.value);
        case JsonFileStatus::absent:
            throw FileNotFoundError(ENOENT, sidecar,
                                    fmt::format("Backup metadata not found: {}", sidecar.string()));
        case JsonFileStatus::not_object:
            throw WorldBackupError("Backup metadata is not a JSON object");
        default:
            throw WorldBackupError(result.error);
    }
}

// Builds the record from the sidecar; the zip is not opened, so a damaged archive still appears in
// listings. Only an unreadable sidecar raises, while missing fields are replaced.
WorldBackupInfo read_backup(const fs::path& zip, const fs::path& sidecar,
                            std::optional<fs::path> restore_path) {
    nlohmann::json data = read_sidecar(sidecar);
    WorldBackupInfo info;
    info.path = zip;
    info.metadata_path = sidecar;
    info.world_folder = text_field(data, "world_folder");
    info.world_name = text_field(data, "world_name");
    if (info.world_name.empty()) info.world_name = info.world_folder;
    info.version_id = text_field(data, "version_id");
    info.created_at = text_field(data, "created_at");
    if (auto stamp = number_field(data, "created_timestamp")) {
        info.created_timestamp = *stamp;
    } else {
        // Keeps a backup without a recorded time roughly in its place in the newest-first order;
        // 0.0 puts it last if the zip has no readable time either.
        info.created_timestamp = modified_seconds(zip).value_or(0.0);
    }
    std::string kind = text_field(data, "kind");
    // A backup of unknown kind counts as manual, so prune leaves it alone.
    info.kind = kind.empty() ? "manual" : kind;
    info.size = std::max<std::int64_t>(file_size_or(zip, 0), 0);
    std::string source = text_field(data, "source_path");
    if (!source.empty()) info.source_path = fs::path(source);
    info.restore_path = std::move(restore_path);
    return info;
}

void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) OsError::raise(ec, path, "remove");
}

}  // namespace

WorldBackupService::WorldBackupService(
    GameDirectory minecraft_dir, std::shared_ptr<Config> config, Translate translate,
    std::shared_ptr<InstanceOperationCoordinator> instance_operations, WorldBackupSeams seams)
    : _minecraft_dir(std::move(minecraft_dir)),
      _config(std::move(config)),
      _translate(std::move(translate)),
      _instance_operations(std::move(instance_operations)),
      _seams(std::move(seams)) {
    // Only the settings are required. Without a coordinator under_lease runs the work with no
    // lease of its own, and without a translator text() falls back to plain words or the key.
    if (!_config) throw InvalidArgument("WorldBackupService needs the settings store");
}

// Without a translator only the progress line gets a real sentence; another key comes back as it
// is and its placeholders are dropped.
std::string WorldBackupService::text(std::string_view key, const Placeholders& placeholders) const {
    if (_translate) return _translate(key, placeholders);
    if (key == "world_backup_progress") {
        return trim_blanks(Translator::fill("Backing up world {world}", placeholders));
    }
    return std::string(key);
}

// Turns any text into one folder name. Each run of bytes outside the kept set becomes a single
// "_", then blanks and dots are cut from both ends: "My*?World. " becomes "My_World". The cut also
// turns ".." into nothing, hence "item", so a name cannot climb out of the backup root. Different
// names can meet: "a*b" and "a?b" both give "a_b".
std::string WorldBackupService::safe_name(std::string_view text) {
    std::string out;
    bool in_run = false;
    for (char c : text) {
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == ' ' || c == '-';
        if (kept) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    auto first = out.find_first_not_of(" .");
    if (first == std::string::npos) return "item";
    auto last = out.find_last_not_of(" .");
    return out.substr(first, last - first + 1);
}

bool WorldBackupService::enabled() {
    return settings::switch_on(*_config, settings::WORLD_BACKUPS_ENABLED, false);
}

int WorldBackupService::keep_count() const { return settings::world_backups_keep_count(*_config); }

// Read from the settings on each call, so a changed folder applies at once, and backups under the
// former root are no longer listed. A blank or non-text value means the default folder; a relative
// one is taken from the working directory.
fs::path WorldBackupService::backup_root() const {
    auto value = _config->get(std::string(settings::WORLD_BACKUPS_DIR));
    std::string text = value.is_string() ? trim_blanks(value.get<std::string>()) : std::string();
    if (text.empty()) return default_world_backups_folder(_minecraft_dir.path());
    fs::path root = expand_user(fs::path(text));
    if (root.is_relative()) root = current_platform()->cwd() / root;
    return root;
}

// An absolute path is used as it stands and a relative one is placed under the game directory. A
// build with a blank path and the id "abc" lives in the folder "abc" there.
fs::path WorldBackupService::version_game_dir(const Version& version) const {
    std::string text = version.path().value_or("");
    if (trim_blanks(text).empty()) text = version.version_id();
    fs::path dir(text);
    if (dir.is_relative()) dir = _minecraft_dir.path() / dir;
    return dir;
}

fs::path WorldBackupService::saves_dir(const Version& version) const {
    return version_game_dir(version) / "saves";
}

// The id comes before the display name because the folder must be found again on later calls:
// renaming a build that has an id does not cut it off from its backups. version_label prefers the
// name, as its text is meant for messages.
fs::path WorldBackupService::version_backup_dir(const Version& version) const {
    std::string key = version.version_id();
    if (key.empty()) key = version.id();
    if (key.empty()) key = version.name();
    if (key.empty()) key = "version";
    return backup_root() / safe_name(key);
}

fs::path WorldBackupService::world_backup_dir(const Version& version, const fs::path& world) const {
    return version_backup_dir(version) / safe_name(world.filename().string());
}

std::string WorldBackupService::version_label(const Version& version) const {
    std::string label = version.name();
    if (label.empty()) label = version.version_id();
    if (label.empty()) label = version.id();
    if (label.empty()) label = plain_path(version_game_dir(version)).filename().string();
    return label;
}

Clock::time_point WorldBackupService::now() const {
    return _seams.clock ? _seams.clock() : Clock::now();
}

void WorldBackupService::step(std::string_view name) const {
    if (_seams.restore_step) _seams.restore_step(name);
}

// Runs `body` while holding the lease on `game_dir`, continuing from `lease` when the caller
// already has one. Without a coordinator `body` gets the caller's lease unchanged.
void WorldBackupService::under_lease(const fs::path& game_dir, const std::string& kind,
                                     InstanceLease lease, const std::string& label,
                                     const std::function<void(const InstanceLease&)>& body) const {
    if (!_instance_operations) {
        body(lease);
        return;
    }
    // Declared outside the try so that the lease is held until `body` returns, while the catch
    // covers only the taking of it. A busy error raised inside `body` passes through unchanged
    // instead of being reworded here.
    std::optional<InstanceOperationScope> scope;
    try {
        scope.emplace(_instance_operations->operation(game_dir, kind, std::move(lease)));
    } catch (const InstanceOperationBusy&) {
        throw WorldBackupBusy(text("instance_operation_busy", {{"version", label}}));
    }
    // `body` gets the scope's lease so that it can hand it on: auto_backup_changed_worlds passes
    // it to create_backup, which comes through this function again during the same work.
    body(scope->lease());
}

// A running game may be writing the world's files, and a copy made then could mix two states of
// the world.
void WorldBackupService::require_idle(const fs::path& game_dir, const std::string& label) const {
    if (Game::is_game_dir_active(game_dir, _minecraft_dir)) {
        throw WorldGameRunning(text("instance_game_running", {{"version", label}}));
    }
}

// Matches names such as ".World.restore-1"; "World.restore-1" has no leading dot and stays an
// ordinary world. list_worlds needs this because such a folder can hold a level.dat of its own.
bool WorldBackupService::is_restore_folder(std::string_view name) {
    return name.size() > 1 && name.front() == '.' && name.find(".restore-") != std::string::npos;
}

void WorldBackupService::recover_restore_left(const Version& version, InstanceLease lease) const {
    const fs::path saves = saves_dir(version);
    // With no journal there is nothing to recover and no lease is asked for, so worlds can still
    // be listed while another operation holds the game folder.
    if (!present(saves / RESTORE_JOURNAL_FILE)) {
        remove_temporaries_beside({saves / RESTORE_JOURNAL_FILE});
        return;
    }
    const fs::path game_dir = version_game_dir(version);
    const std::string label = version_label(version);
    try {
        under_lease(game_dir, "world_restore", std::move(lease), label, [&](const InstanceLease&) {
            require_idle(game_dir, label);
            recover_interrupted_restore(saves);
        });
    } catch (const std::exception& error) {
        // A busy folder, a running game or a failed recovery is only logged, and the caller goes
        // on with what is on the disk.
        Logger::warning(fmt::format("Interrupted world restore in {} not recovered: {}",
                                    saves.string(), error.what()));
    }
}

std::vector<WorldInfo> WorldBackupService::scan_worlds(const Version& version) const {
    std::error_code ec;
    if (!fs::is_directory(saves_dir(version), ec)) return {};
    // No lease is held at this point, so the recovery asks for its own. The listing itself runs
    // without one.
    recover_restore_left(version, nullptr);
    return list_worlds(version);
}

// A world is a direct subfolder of saves with a level.dat in it. The listing does no recovery, so
// callers run recover_restore_left first. Each world's size and backup count are worked out from
// the disk, so the cost grows with its files and backups.
std::vector<WorldInfo> WorldBackupService::list_worlds(const Version& version) const {
    std::vector<WorldInfo> worlds;
    const fs::path saves = saves_dir(version);
    std::error_code ec;
    for (fs::directory_iterator it(saves, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (is_restore_folder(it->path().filename().string())) continue;
        // is_directory follows links, so a linked world folder is listed too.
        if (!it->is_directory(entry_ec) || !holds_level_dat(it->path())) continue;
        WorldInfo world;
        world.name = world.folder = it->path().filename().string();
        world.path = it->path();
        world.size = world_archive::world_size(world.path);
        world.modified_at = modified_seconds(world.path / LEVEL_DAT).value_or(0.0);
        world.backup_count = static_cast<int>(scan_backups(version, world.path).size());
        worlds.push_back(std::move(world));
    }
    std::sort(worlds.begin(), worlds.end(), [](const WorldInfo& a, const WorldInfo& b) {
        return case_fold(a.folder) < case_fold(b.folder);
    });
    return worlds;
}

// Lists the backups of one world, newest first; prune and needs_auto_backup depend on that order.
// The folder is found from the world's folder name, not from where the world lies.
std::vector<WorldBackupInfo> WorldBackupService::scan_backups(const Version& version,
                                                              const fs::path& world_path) const {
    std::vector<WorldBackupInfo> backups;
    const fs::path world = plain_path(world_path);
    const std::string folder = world.filename().string();
    const fs::path dir = world_backup_dir(version, world);
    std::vector<fs::path> zips;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code entry_ec;
        if (path.extension() != ".zip" || !it->is_regular_file(entry_ec)) continue;
        // write_backup writes the sidecar last, so a zip without one is a backup that did not
        // finish, or the remains of one.
        if (present(sidecar_of(path))) zips.push_back(path);
    }
    // Sorting by path first, with the stable sort by time below, gives backups with equal times
    // the same order on each call.
    std::sort(zips.begin(), zips.end());
    for (const fs::path& zip : zips) {
        try {
            // The restore path is the world asked about, not the source_path in the sidecar, which
            // may name a folder the build has since left.
            WorldBackupInfo info = read_backup(zip, sidecar_of(zip), world_path);
            // Worlds whose safe names collide share this folder: each keeps to its own.
            if (info.world_folder != folder) continue;
            backups.push_back(std::move(info));
        } catch (const std::exception& error) {
            Logger::warning(fmt::format("Skipping invalid world backup metadata {}: {}",
                                        sidecar_of(zip).string(), error.what()));
        }
    }
    std::stable_sort(backups.begin(), backups.end(),
                     [](const WorldBackupInfo& a, const WorldBackupInfo& b) {
                         return a.created_timestamp > b.created_timestamp;
                     });
    return backups;
}

WorldBackupInfo WorldBackupService::create_backup(const Version& version,
                                                  const fs::path& world_path, std::string_view kind,
                                                  InstanceLease lease) {
    // prune and needs_auto_backup compare the kind with "auto" exactly, so another spelling would
    // create backups that neither of them sees.
    if (kind != "manual" && kind != "auto") {
        throw InvalidArgument(fmt::format("Unknown world backup kind: {}", kind));
    }
    const fs::path world = plain_path(world_path);
    // Expects the world at <game folder>/saves/<world>: "/g/saves/New" gives "/g". plain_path has
    // to come first, since with a trailing separator the two steps up would end at "/g/saves".
    const fs::path game_dir = world.parent_path().parent_path();
    const std::string label = version_label(version);
    WorldBackupInfo created;
    under_lease(game_dir, "world_backup", std::move(lease), label, [&](const InstanceLease& held) {
        // The order matters: the lease is held before the game is checked, and an interrupted
        // restore is dealt with before the world is read, so that a half-restored world is not
        // what gets packed.
        require_idle(game_dir, label);
        recover_restore_left(version, held);
        created = write_backup(version, world, kind);
    });
    return created;
}

WorldBackupInfo WorldBackupService::write_backup(const Version& version, const fs::path& world,
                                                 std::string_view kind) {
    std::error_code ec;
    if (!fs::is_directory(world, ec)) {
        throw FileNotFoundError(ENOENT, world,
                                fmt::format("World directory not found: {}", world.string()));
    }
    if (!holds_level_dat(world)) {
        throw WorldBackupError(
            fmt::format("World directory does not contain level.dat: {}", world.string()));
    }
    const fs::path dir = world_backup_dir(version, world);
    // Both paths are resolved because a link or ".." could hide the overlap. A backup folder
    // inside the world would put the earlier backups into each new zip. The check precedes
    // ensure_directory, so a refusal creates no folder.
    if (is_within_lexically(safe_resolve(dir), safe_resolve(world))) {
        throw WorldBackupError(
            fmt::format("Backup directory cannot be inside the source world: {}", dir.string()));
    }
    ensure_directory(dir);

    // One moment feeds the file name, created_at and created_timestamp, so the three cannot
    // disagree.
    const auto when = std::chrono::time_point_cast<std::chrono::microseconds>(now());
    const std::string stem = (kind == "auto" ? "[Auto] " : "") + zip_stamp(when);
    fs::path zip;
    // Tries "X.zip", "X-1.zip" and so on up to "X-999.zip". The sidecar's name must be free as
    // well, or a sidecar left without its zip would be overwritten.
    for (int index = 0; index <= MAX_NAME_SUFFIX && zip.empty(); ++index) {
        fs::path candidate =
            dir / (index == 0 ? stem + ".zip" : fmt::format("{}-{}.zip", stem, index));
        if (!present(candidate) && !present(sidecar_of(candidate))) zip = candidate;
    }
    if (zip.empty()) {
        throw WorldBackupError(fmt::format("Could not create a unique backup path for {}",
                                           (dir / (stem + ".zip")).string()));
    }
    const fs::path sidecar = sidecar_of(zip);
    const std::string folder = world.filename().string();
    // Asks for room for the world uncompressed, before the temporary file is made.
    ensure_storage_available(
        {StorageRequest(zip, world_archive::world_size(world), "world backup " + folder)});

    TempFile temp = create_temp_beside(zip);
    try {
        // Closed because libzip opens the path itself. It may also put a new file there, so the
        // flush below opens the path again instead of using this descriptor.
        temp.close();
        world_archive::write_zip(temp.path, world_archive::collect_world_files(world));
        {
            // The sidecar must never name a zip that a power loss could leave empty.
            UniqueFd fd(::open(temp.path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) OsError::raise_errno(temp.path, "open");
            fsync_fd(fd.get(), temp.path);
        }
        remove_quietly(zip);
        // The zip gets its final name only when complete. A stop between this rename and the
        // sidecar leaves a zip without a sidecar, which scan_backups passes over.
        atomic_replace(temp.path, zip);
        nlohmann::ordered_json data;
        data["schema"] = 1;
        data["kind"] = std::string(kind);
        data["version_id"] = !version.version_id().empty() ? version.version_id() : version.id();
        data["version_name"] = version.name();
        data["world_folder"] = folder;
        data["world_name"] = folder;
        data["source_path"] = world.string();
        // needs_auto_backup compares the world with this time. An unreadable one is stored as 0.0,
        // which is taken there as not recorded.
        data["source_modified_at"] = modified_seconds(world / LEVEL_DAT).value_or(0.0);
        data["created_at"] = utc_iso_text(when);
        data["created_timestamp"] = unix_seconds(when);
        data["zip_name"] = zip.filename().string();
        atomic_write_json(sidecar, data, json_formats::world_backup_sidecar);
    } catch (...) {
        // Both final names were found free above, so this clears away this call's files and not an
        // earlier backup.
        remove_quietly(temp.path);
        remove_quietly(zip);
        remove_quietly(sidecar);
        throw;
    }
    // Runs once the new pair is complete, so the new backup is counted among those to keep.
    if (kind == "auto") prune(version, world);
    return read_backup(zip, sidecar, world);
}

// Walks from the newest backup down and counts only automatic ones. With 2 to keep and the list
// auto A, manual M, auto B, auto C, the count goes 1 for A, skips M, 2 for B and 3 for C, so only
// C is deleted.
void WorldBackupService::prune(const Version& version, const fs::path& world) {
    const std::size_t keep = static_cast<std::size_t>(keep_count());
    std::size_t seen = 0;
    for (const WorldBackupInfo& backup : scan_backups(version, world)) {
        if (backup.kind != "auto" || ++seen <= keep) continue;
        delete_backup(backup);
    }
}

// The first automatic backup in the list is the newest, and it alone decides; manual ones are
// ignored. With a recorded time of 1000.0, a level.dat still at 1000.0 needs nothing, and one at
// 1060.5 needs a backup. Whatever cannot be read counts as changed: a needless backup costs less
// than a missing one.
bool WorldBackupService::needs_auto_backup(const Version& version, const WorldInfo& world) const {
    try {
        for (const WorldBackupInfo& backup : scan_backups(version, world.path)) {
            if (backup.kind != "auto") continue;
            nlohmann::json data = read_sidecar(backup.metadata_path);
            double recorded = number_field(data, "source_modified_at").value_or(0.0);
            // Without a recorded source time, the moment the backup was made stands in for it.
            if (recorded == 0.0) recorded = backup.created_timestamp;
            auto current = modified_seconds(world.path / LEVEL_DAT);
            return !current || recorded < *current;
        }
        return true;
    } catch (...) {
        return true;
    }
}

WorldBackupResult WorldBackupService::auto_backup_changed_worlds(
    const std::shared_ptr<Version>& version, const OperationHandle& operation,
    InstanceLease lease) {
    if (!version) throw InvalidArgument("World backups need a build");
    return auto_backup_changed_worlds(*version, operation, std::move(lease));
}

WorldBackupResult WorldBackupService::auto_backup_changed_worlds(const Version& version,
                                                                 const OperationHandle& operation,
                                                                 InstanceLease lease) {
    WorldBackupResult result;
    // When switched off, the result is all default counts and no lease is taken.
    if (!enabled()) return result;
    const fs::path game_dir = version_game_dir(version);
    under_lease(game_dir, "world_backup", std::move(lease), version_label(version),
                [&](const InstanceLease& held) {
                    recover_restore_left(version, held);
                    // list_worlds and not scan_worlds: the recovery has just run under the held
                    // lease, and scan_worlds would start another without it.
                    const std::vector<WorldInfo> worlds = list_worlds(version);
                    const double total = static_cast<double>(worlds.size());
                    for (std::size_t i = 0; i < worlds.size(); ++i) {
                        const WorldInfo& world = worlds[i];
                        // The try is inside the loop so that one world that fails is counted and
                        // logged while the others still get their backups.
                        try {
                            if (!needs_auto_backup(version, world)) {
                                ++result.skipped;
                                continue;
                            }
                            const std::string status =
                                text("world_backup_progress", {{"world", world.name}});
                            // Progress counts worlds: the third of four reports 2 of 4 before its
                            // backup and 3 of 4 after it. A skipped world reports nothing itself;
                            // the next report includes it.
                            operation.update(status, static_cast<double>(i), total);
                            create_backup(version, world.path, "auto", held);
                            ++result.created;
                            operation.update(status, static_cast<double>(i + 1), total);
                        } catch (const std::exception& error) {
                            ++result.failed;
                            Logger::warning(fmt::format("Failed to create world backup for {}: {}",
                                                        world.path.string(), error.what()));
                        }
                    }
                });
    return result;
}

void WorldBackupService::delete_backup(const WorldBackupInfo& backup) {
    // The zip goes before its sidecar. If removing the sidecar fails, deletion by path can be
    // repeated, because it needs only the sidecar and a file already gone is passed over.
    for (const fs::path& path : {backup.path, backup.metadata_path}) {
        if (!present(path)) continue;
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) OsError::raise(ec, path, "remove");
    }
}

void WorldBackupService::delete_backup(const fs::path& zip_path) {
    const fs::path sidecar = sidecar_of(zip_path);
    // Only a valid backup is deleted by its path: reading it raises for a missing or bad sidecar.
    delete_backup(read_backup(zip_path, sidecar, std::nullopt));
}

void WorldBackupService::delete_version_backups(const Version& version) {
    const fs::path dir = version_backup_dir(version);
    if (!present(dir)) return;
    // Resolving both sides judges a linked folder by where it leads. The test is strict because a
    // folder equal to the root would take the backups of the other builds with it.
    const fs::path resolved = safe_resolve(dir);
    if (!is_strictly_within_lexically(resolved, safe_resolve(backup_root()))) {
        throw WorldBackupError(
            fmt::format("Refusing to delete backup path outside backup root: {}", dir.string()));
    }
    remove_tree(resolved);
}

// Chooses a target and moves in one call; an empty result means there was nothing to move.
// VersionDeletion calls the two steps separately, as it writes the target into its mark before the
// move.
fs::path WorldBackupService::set_aside_version_backups(const Version& version) {
    fs::path target = set_aside_target(version);
    if (!target.empty()) set_aside_version_backups(version, target);
    return target;
}

// Only picks a free name beside the build's folder and moves nothing, so the answer holds until
// something else takes that name. An empty path means the build has no backup folder.
fs::path WorldBackupService::set_aside_target(const Version& version) const {
    const fs::path dir = version_backup_dir(version);
    if (!present(dir)) return {};
    // Parentheses never come out of safe_name, so no build's backup folder is ever this one
    // and no rotation or listing of a build reaches into it.
    const std::string stem = dir.filename().string();
    const std::string stamp = zip_stamp(now());
    fs::path target;
    for (int index = 0; index <= MAX_NAME_SUFFIX && target.empty(); ++index) {
        fs::path candidate = dir.parent_path() / set_aside_name(stem, stamp, index);
        if (!present(candidate)) target = candidate;
    }
    if (target.empty()) {
        throw WorldBackupError(
            fmt::format("Could not create a unique backup path for {}",
                        (dir.parent_path() / set_aside_name(stem, stamp)).string()));
    }
    return target;
}

void WorldBackupService::set_aside_version_backups(const Version& version, const fs::path& target) {
    const fs::path dir = version_backup_dir(version);
    move_folder(dir, target);
    Logger::info(fmt::format("Kept the world backups of the deleted build {} in {}",
                             version.version_id(), target.string()));
}

void WorldBackupService::take_back_version_backups(const Version& version,
                                                   const fs::path& set_aside) {
    // Nothing at the aside path means nothing was moved or it is already back, so calling this
    // again does no harm.
    if (set_aside.empty() || !present(set_aside)) return;
    const fs::path dir = version_backup_dir(version);
    // The two folders are not merged: a folder that exists again may belong to a new build with
    // the same key. The call still returns normally, so a caller cannot tell this from a completed
    // move.
    if (present(dir)) {
        Logger::warning(fmt::format("World backups of {} stay in {}: {} exists again",
                                    version.version_id(), set_aside.string(), dir.string()));
        return;
    }
    move_folder(set_aside, dir);
}

}  // namespace zv
