/*
 * Installs the pending files of a Modrinth plan into one content folder of a build. The public
 * call resolves and checks the folders, then does the work under the build's lease if there is a
 * coordinator. That work checks each destination, lists the files to write and the old ones to
 * drop, checks disk space and backs up mods due for replacement. Only then does the transaction
 * run, downloading into staging paths and writing the content record beside them. This order lets
 * a refusal come before any installed file is replaced.
 */
#include "launcher/application/content/modrinth_content_installer.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/path_safety.h"
#include "base/text.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/core/download/async_downloader.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// The path is made absolute first because weakly_canonical may hand back a relative path when
// nothing of it exists. It follows links in the part that exists and accepts a missing tail, which
// a file not yet downloaded needs.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    fs::path result = fs::weakly_canonical(absolute, ec);
    if (ec) return std::nullopt;
    return result;
}

// Strictly beneath `folder`, both resolved; a resolution failure counts as outside.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
    auto p = resolved(path);
    auto f = resolved(folder);
    return p && f && is_strictly_within_lexically(*p, *f);
}

// Gives "" for a non-object, a missing key or a value that is not a string; numbers are not
// converted.
std::string text_of(const Json& map, std::string_view key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing file, a folder or a read error counts as 0, so the space estimate never fails because
// of it.
std::int64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return 0;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Works on the text of the paths alone, so both must be resolved already. The result uses forward
// slashes on every platform.
std::string relative_key(const fs::path& path, const fs::path& root) {
    return path.lexically_relative(root).generic_string();
}

std::string folded(std::string_view text) { return ascii_lower(text); }

std::string join(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (text.empty()) continue;
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

// The installed file this candidate may remove: owned, inside the folder, not the new file.
std::optional<fs::path> authorised_stale_file(const ModrinthInstallCandidate& candidate,
                                              const ModrinthModsService& mods,
                                              const fs::path& destination,
                                              const fs::path& target_dir) {
    // Any test that fails here only means that no old file is listed for removal; the new file is
    // still installed.
    if (candidate.action != "replace" || !candidate.installed_item) return std::nullopt;
    // The match made while planning is reused, and the item is matched afresh only when the
    // candidate carries none.
    ModMatch match = candidate.installed_match
                         ? *candidate.installed_match
                         : mods.match_installed({*candidate.installed_item}, candidate.project);
    if (!match.can_replace()) return std::nullopt;
    fs::path raw(trim_blanks(text_of(*candidate.installed_item, "path")));
    // A relative path would be resolved against the process's working directory, not the content
    // folder.
    if (raw.empty() || !raw.is_absolute()) return std::nullopt;
    auto path = resolved(raw);
    // An old file at the new file's own path is already overwritten as a replacement and must not
    // also be listed as stale.
    if (!path || *path == destination) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return std::nullopt;
    if (!strictly_inside(*path, target_dir)) return std::nullopt;
    return path;
}

}  // namespace

ModrinthContentInstaller::ModrinthContentInstaller(
    std::shared_ptr<const VersionContentService> content,
    std::shared_ptr<const ModrinthModsService> modrinth_mods,
    std::shared_ptr<InstanceOperationCoordinator> instance_operations,
    std::shared_ptr<const net::HttpClient> http)
    : _content(std::move(content)),
      _modrinth_mods(std::move(modrinth_mods)),
      _instance_operations(std::move(instance_operations)),
      _http(std::move(http)) {
    if (!_content || !_modrinth_mods || !_http) {
        throw InvalidArgument("ModrinthContentInstaller needs its content, mods and HTTP services");
    }
}

std::map<std::string, fs::path> ModrinthContentInstaller::install(
    const Version& version, const std::vector<ModrinthInstallCandidate>& candidates,
    std::string_view content_key, const fs::path& target_dir) const {
    auto game_dir = _content->get_version_directory(version);
    if (!game_dir) throw FileNotFoundError(ENOENT, {}, "Content directory is unavailable");
    auto build_dir = resolved(*game_dir);
    auto target = resolved(target_dir);
    // The build directory itself is refused as well as anything outside it; the target must be a
    // folder beneath.
    if (!build_dir || !target || *target == *build_dir ||
        !is_strictly_within_lexically(*target, *build_dir)) {
        throw InvalidArgument("Modrinth content directory is outside the version directory");
    }
    if (!_instance_operations) {
        return install_under_lease(version, candidates, content_key, *build_dir, *target);
    }
    // The busy error is turned into this class's own type; other exceptions from the install pass
    // through unchanged.
    try {
        return _instance_operations->execute(*build_dir, std::string(LEASE_KIND), [&] {
            return install_under_lease(version, candidates, content_key, *build_dir, *target);
        });
    } catch (const InstanceOperationBusy& busy) {
        throw ModrinthContentInstallBusy(busy.what());
    }
}

std::map<std::string, fs::path> ModrinthContentInstaller::install_under_lease(
    const Version& version, const std::vector<ModrinthInstallCandidate>& candidates,
    std::string_view content_key, const fs::path& build_dir, const fs::path& target_dir) const {
    // The pointers refer to the caller's list, which outlives this call. Satisfied candidates need
    // no file, so a plan made only of them returns before the running game is even considered.
    std::vector<const ModrinthInstallCandidate*> pending;
    for (const auto& candidate : candidates) {
        if (candidate.action != "satisfied") pending.push_back(&candidate);
    }
    std::map<std::string, fs::path> installed;
    if (pending.empty()) return installed;

    // build_dir is resolved already, so no shared game directory is needed to key it.
    const bool game_running = Game::is_game_dir_active(build_dir, GameDirectory{});
    if (game_running) {
        // While the game runs, resource packs and shaders may change, but mods may only be added:
        // one "replace" among the pending candidates refuses the whole install.
        bool live_safe = content_key == "resourcepacks" || content_key == "shaders";
        if (content_key == "mods") {
            live_safe = std::all_of(pending.begin(), pending.end(),
                                    [](const auto* c) { return c->action == "install"; });
        }
        if (!live_safe) throw ModrinthContentGameRunning(build_dir.string());
    }

    // replacements[i] belongs to pending[i], and the download step relies on that. Keep one entry
    // per candidate, in the same order, with the metadata path after them.
    std::vector<std::string> replacements;
    std::vector<std::string> stale;
    std::vector<fs::path> stale_paths;
    std::vector<ModrinthContentRecord> records;
    std::set<std::string> seen;
    std::int64_t staged_bytes = 0;
    for (const auto* candidate : pending) {
        const std::string& filename = candidate->install_file.filename;
        // One plain file name: anything else would land where no scan or toggle reaches it.
        if (!is_safe_name(filename)) {
            throw InvalidArgument(fmt::format("Unsafe Modrinth filename: {}", filename));
        }
        // The name is checked again after resolving, because an existing link with that name could
        // lead out of the folder.
        auto destination = resolved(target_dir / filename);
        if (!destination || *destination == target_dir ||
            !is_strictly_within_lexically(*destination, target_dir)) {
            throw InvalidArgument(fmt::format("Unsafe Modrinth filename: {}", filename));
        }
        std::string managed = relative_key(*destination, build_dir);
        // Keys are compared in lower case, since "Sodium.jar" and "sodium.jar" are one file on a
        // file system that ignores case.
        if (!seen.insert(folded(managed)).second) {
            throw Error(fmt::format("Duplicate Modrinth destination: {}", managed));
        }
        std::error_code ec;
        // Even a plain install could overwrite a jar of the same name that the running game has in
        // use.
        if (game_running && content_key == "mods" && fs::exists(*destination, ec)) {
            throw ModrinthContentGameRunning(destination->string());
        }
        installed[candidate->project_id()] = *destination;
        if (auto old =
                authorised_stale_file(*candidate, *_modrinth_mods, *destination, target_dir)) {
            stale.push_back(relative_key(*old, build_dir));
            stale_paths.push_back(*old);
        }
        records.push_back(ModrinthContentRecord{std::string(content_key), *destination,
                                                candidate->project, candidate->version_data,
                                                candidate->install_file});
        replacements.push_back(managed);
        // A negative size counts as zero, so it cannot shrink the total.
        staged_bytes += std::max<std::int64_t>(candidate->install_file.size, 0);
    }
    const std::string metadata = fmt::format("{}/{}", VersionContentService::METADATA_DIRNAME,
                                             VersionContentService::MODRINTH_METADATA_FILE);
    // Appended last so the indexes shared with pending stay intact. The record's size is not known
    // yet, so a fixed reserve of 4 MiB is counted for it.
    replacements.push_back(metadata);
    staged_bytes += METADATA_SPACE_RESERVE;

    FileTransaction transaction(
        build_dir,
        FileTransactionPlan("modrinth-content-install", replacements, stale, staged_bytes),
        std::string(MODRINTH_CONTENT_JOURNAL));

    std::vector<const ModrinthInstallCandidate*> backups;
    std::vector<StorageRequest> requests;
    if (content_key == "mods") {
        for (const auto* candidate : pending) {
            if (candidate->action != "replace" || !candidate->installed_item) continue;
            backups.push_back(candidate);
            std::string path = text_of(*candidate->installed_item, "path");
            std::string name = text_of(*candidate->installed_item, "filename");
            // Only the space estimate is skipped here; the candidate is already in backups and
            // create_backup still has to accept it.
            if (path.empty() || name.empty() || fs::path(name).has_parent_path()) continue;
            // The backup drops the ".disabled" ending of a disabled mod.
            constexpr std::string_view disabled = ".disabled";
            // "sodium.jar.disabled" is estimated as "sodium.jar.backup". The size test leaves a
            // name that is nothing but the ending unchanged, so it cannot become empty.
            if (name.size() > disabled.size() && name.ends_with(disabled)) {
                name.resize(name.size() - disabled.size());
            }
            requests.emplace_back(target_dir / ".backups" / (name + ".backup"), size_or_zero(path),
                                  "modrinth replacement backup");
        }
    }
    StorageRequest own = transaction.storage_request();
    own.label = "modrinth-content-install";
    requests.insert(requests.begin(), own);
    ensure_storage_available(requests);

    // Backups come after the space check and before the transaction, so a refused one stops the
    // install while the old mods are still in place. Backups made earlier in this loop are not
    // removed.
    for (const auto* candidate : backups) {
        bool made = false;
        try {
            made = _content->create_backup(target_dir, *candidate->installed_item);
        } catch (const OsError&) {
            made = false;  // a folder or file in the way refuses the backup like a false answer
        }
        if (!made) throw ModrinthContentBackupError(candidate->install_file.filename);
    }

    transaction.execute([&](FileTransaction& tx) {
        std::vector<DownloadTask> tasks;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const auto* candidate = pending[i];
            std::string task_id = candidate->version_id();
            if (task_id.empty()) task_id = candidate->project_id();
            const ModInstallFile& file = candidate->install_file;
            tasks.emplace_back(file.url, tx.stage_path(replacements[i]), file.size, file.file_hash,
                               file.hash_algorithm, task_id);
        }
        // pending is not empty here, so the last argument lies between 1 and 4.
        AsyncDownloader downloader(_http, {}, std::min<int>(4, static_cast<int>(tasks.size())));
        DownloadBatchResult result = downloader.download_files(tasks, {}, false);
        // One failed download fails the whole batch. The message is taken from the task errors,
        // else from the batch errors, else from the fixed text.
        if (result.success < static_cast<int>(tasks.size())) {
            std::vector<std::string> texts;
            for (const auto& task : tasks) texts.push_back(task.error.value_or(""));
            std::string message = join(texts);
            if (message.empty()) message = join(result.errors);
            if (message.empty()) message = "Failed to stage the Modrinth dependency plan";
            throw Error(message);
        }
        // Runs only once every download has succeeded, and writes to the staging path so that the
        // record takes effect together with the files.
        _content->write_modrinth_content_batch(version, records, stale_paths,
                                               tx.stage_path(metadata));
    });
    return installed;
}

}  // namespace zv
