/*
 * Copies a build's directory under a new name and stores a record for the result. copy() works out
 * the new record in memory, takes the source's lease, copies the tree and adds the record last, so
 * a failed tree copy leaves no record behind. Before the staged tree takes its name, a marker file
 * with the process id, key and record goes into it; finish_landed_copies() reads such markers at
 * the start of a later copy and stores what a dead process could not. The static helpers translate
 * between loader ids, loader types and display names, and need neither the store nor the folders.
 */
#include "launcher/application/options/version_copy_service.h"

#include <unistd.h>

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/text.h"
#include "launcher/application/foundation/build_copy.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/application/options/version_options_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/json_file.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/build_keys.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) { return ascii_lower(std::string(text)); }

// substr() cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

VersionCopyService::VersionCopyService(std::shared_ptr<Versions> versions,
                                       GameDirectory minecraft_dir, fs::path games_dir,
                                       std::shared_ptr<InstanceOperationCoordinator> leases,
                                       Translate translate)
    : _versions(std::move(versions)),
      _minecraft_dir(std::move(minecraft_dir)),
      _games_dir(std::move(games_dir)),
      _leases(std::move(leases)),
      _translate(std::move(translate)) {
    // The store is required, while an empty `leases` makes copy() go without a lease and an empty
    // translator makes text() answer its fallback.
    if (!_versions) throw InvalidArgument("The build store is required.");
}

bool VersionCopyService::is_maker_pack(const Version& version) { return version.is_didezuvivo(); }

// Letter case is ignored. Forge ids may start with the game version, as in "1.20.1-forge-47.2.0",
// so "-forge-" is looked for anywhere in the text; "neoforge-21.1.5" does not contain it and is
// matched by its own prefix.
std::string VersionCopyService::inferred_loader_type(const Version& version) {
    const std::string loader = lower(version.loader().value_or(""));
    if (starts_with(loader, "fabric-loader-")) return "fabric";
    if (starts_with(loader, "quilt-loader-")) return "quilt";
    if (starts_with(loader, "neoforge-")) return "neoforge";
    if (loader.find("-forge-") != std::string::npos || starts_with(loader, "forge-")) {
        return "forge";
    }
    // The client decides when the loader text fits no pattern, and it has to match a whole word:
    // "Fabric" gives "fabric", but "Fabric 1.20" ends up as "minecraft".
    const std::string client = lower(version.client().value_or(""));
    for (std::string_view known : {"forge", "quilt", "fabric", "neoforge", "minecraft"}) {
        if (client == known) return client;
    }
    return "minecraft";
}

std::string VersionCopyService::loader_type_name(std::string_view type) {
    static const std::array<std::pair<std::string_view, std::string_view>, 5> names = {{
        {"minecraft", "Minecraft"},
        {"fabric", "Fabric"},
        {"forge", "Forge"},
        {"neoforge", "NeoForge"},
        {"quilt", "Quilt"},
    }};
    // The table is compared with the type as given, so lower case is expected here; copy() lowers
    // it first. "NEOFORGE" would miss the table and come out as "Neoforge".
    for (const auto& [id, name] : names) {
        if (type == id) return std::string(name);
    }
    std::string out = lower(type);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
    return out;
}

// Keeps the source's own id when the type stays the same. Otherwise the id is built from the
// loader and game versions: "fabric" with loader version 0.15.7 and game 1.20.1 gives
// "fabric-loader-0.15.7-1.20.1".
std::string VersionCopyService::copy_loader_id(std::string_view type, const Version& source) {
    const std::string mc = source.version().value_or("");
    const std::string lv = source.loader_version().value_or("");
    const std::string loader = source.loader().value_or("");
    if (type == inferred_loader_type(source) && !loader.empty()) return loader;
    if (type == "fabric" && !lv.empty() && !mc.empty()) return "fabric-loader-" + lv + "-" + mc;
    if (type == "quilt" && !lv.empty() && !mc.empty()) return "quilt-loader-" + lv + "-" + mc;
    if (type == "neoforge" && !lv.empty()) return "neoforge-" + lv;
    if (type == "forge" && !lv.empty() && !mc.empty()) return mc + "-forge-" + lv;
    if (type == "minecraft" && !mc.empty()) return mc;
    // Reached for an unknown type or when a version the pattern needs is missing: "forge" without
    // a loader version stays plain "forge".
    return std::string(type);
}

// The name is normalised as in copy(), so both ask about the same key. The answer reserves
// nothing, which is why copy() asks again.
bool VersionCopyService::key_available(std::string_view name) const {
    return BuildKeys::available(*_versions, _games_dir, normalize_string(name));
}

fs::path VersionCopyService::source_directory(const Version& source) const {
    const std::string text_path = source.path().value_or("");
    if (text_path.empty()) throw Error("Source version path is missing");
    fs::path path(text_path);
    // A relative path is tried under the game directory first and under the builds' directory
    // second. When neither exists the game directory's path is kept, and the error below names
    // that one.
    if (!path.is_absolute()) {
        const fs::path in_game = _minecraft_dir.path() / path;
        const fs::path in_games = _games_dir / path;
        std::error_code ec;
        if (fs::exists(in_game, ec)) {
            path = in_game;
        } else if (fs::exists(in_games, ec)) {
            path = in_games;
        } else {
            path = in_game;
        }
    }
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw Error(fmt::format("Source version directory was not found: {}", path.string()));
    }
    return path;
}

// A translator that throws must not replace the error being reported, so its exception is dropped
// and the English fallback is used.
std::string VersionCopyService::text(std::string_view key, const Placeholders& placeholders,
                                     std::string_view fallback) const {
    if (!_translate) return std::string(fallback);
    try {
        return _translate(key, placeholders);
    } catch (const std::exception&) {
        return std::string(fallback);
    }
}

void VersionCopyService::finish_landed_copies() const {
    // With the error code a missing or unreadable directory ends the loop quietly, and the copy
    // that called this goes on.
    std::error_code ec;
    for (fs::directory_iterator it(_games_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path marker = it->path() / PENDING_RECORD_FILE;
        std::error_code type_ec;
        // symlink_status() does not follow links, so a linked folder or a linked marker is passed
        // over and nothing outside the builds' directory is picked up through it.
        if (it->symlink_status(type_ec).type() != fs::file_type::directory ||
            !fs::is_regular_file(fs::symlink_status(marker, type_ec)))
            continue;
        // A marker that cannot be read or lacks a field of the right type is skipped and stays
        // where it is.
        auto pending = read_ordered_json_object(marker);
        if (pending.status != JsonFileStatus::ok) continue;
        const auto& data = pending.value;
        const auto pid = data.find("pid");
        const auto key = data.find("key");
        const auto record = data.find("record");
        if (pid == data.end() || !pid->is_number_integer() || key == data.end() ||
            !key->is_string() || record == data.end() || !record->is_object())
            continue;
        // A copy still on its way in this or another process stores its own record.
        if (pid->get<long>() == ::getpid() || copy_process_alive(pid->get<long>())) continue;
        const std::string stored_key = key->get<std::string>();
        // The marker counts only in the folder it was written for. In a folder renamed or
        // duplicated by hand, the record's path would point to a different place.
        if (stored_key != it->path().filename().string()) continue;
        try {
            // The key is already stored when the process ended between adding the record and
            // removing the marker; then just the marker is left to clear.
            if (!_versions->has_key(stored_key)) {
                _versions->add(Version::create(stored_key, *record));
                Logger::warning("Stored the record of a copy that landed without it: " +
                                stored_key);
            }
            // Removed after the record is stored: if add() throws, the marker stays and the next
            // copy tries again.
            remove_quietly(marker);
        } catch (const std::exception& error) {
            // Logged and not rethrown, so one failing record stops neither the remaining folders
            // nor the new copy.
            Logger::warning(fmt::format("Could not store the record of the copy {}: {}",
                                        it->path().string(), error.what()));
        }
    }
}

std::shared_ptr<Version> VersionCopyService::copy(const VersionCopyRequest& request) const {
    if (!request.source) throw InvalidArgument("The source build is required.");
    const Version& source = *request.source;
    const std::string& name = request.name;
    const bool maker_pack = is_maker_pack(source);

    std::string client;
    std::optional<std::string> loader;
    if (maker_pack) {
        // The requested loader type is honoured for a maker pack alone; other builds keep their
        // client and loader, and the client stands in for a missing or empty loader.
        const std::string type = lower(request.loader_type.value_or(inferred_loader_type(source)));
        loader = copy_loader_id(type, source);
        client = loader_type_name(type);
    } else {
        client = source.client().value_or("");
        loader = source.loader();
        if (!loader || loader->empty()) loader = client;
    }

    // Runs before the key is tested, so that the records of earlier landed copies are in the store
    // by then.
    finish_landed_copies();
    const std::string key = normalize_string(name);
    // Such a key is taken by no one and free for no one: the real reason, not "exists".
    if (!BuildKeys::usable(key)) {
        throw Error(text("version_name_unusable", {{"name", name}},
                         fmt::format("The name '{}' cannot be used: its folder name would be too "
                                     "long or is reserved by the system. Choose another name.",
                                     name)));
    }
    // Checked again here: another copy or install may have taken the key since the dialog.
    if (!BuildKeys::available(*_versions, _games_dir, key)) {
        throw Error(text("version_exists", {{"name", name}},
                         fmt::format("A build named '{}' already exists.", name)));
    }
    const fs::path destination = _games_dir / key;

    Version::Json options = source.options();
    if (maker_pack) {
        options = VersionOptionsService::mark_manual_copy_options(options, source.version_id());
    }
    // Absent values are written as JSON null, so the keys are present either way. A maker-pack
    // copy drops the source's force_update, and the path names the final folder although the files
    // first go to a staging one.
    Version::Json data = {
        {"name", name},
        {"version", source.version() ? Version::Json(*source.version()) : Version::Json()},
        {"client", client},
        {"loader", loader ? Version::Json(*loader) : Version::Json()},
        {"loader_version",
         source.loader_version() ? Version::Json(*source.loader_version()) : Version::Json()},
        {"force_update", maker_pack ? false : source.force_update()},
        {"options", options},
        {"image", source.image() ? Version::Json(*source.image()) : Version::Json()},
        {"path", destination.string()},
    };
    // Built now but not stored: the snapshot and the marker written during the tree copy both need
    // the finished record.
    auto copied = Version::create(key, data);

    const fs::path source_dir = source_directory(source);
    // Declared outside the block so that the lease lasts through the tree copy; an exception on
    // the way releases it as the scope object is destroyed.
    std::optional<InstanceOperationScope> lease;
    if (_leases) {
        try {
            lease.emplace(_leases->operation(source_dir, std::string(LEASE_KIND)));
        } catch (const InstanceOperationBusy&) {
            // The busy exception stays nested inside the translated one, so the cause is still
            // there for whoever unwraps it.
            std::throw_with_nested(Error(
                text("instance_operation_busy", {{"version", source.name()}},
                     fmt::format(
                         "Build {} is busy with another operation. Try again when it has finished.",
                         source.name()))));
        }
    }
    if (Game::is_game_dir_active(source_dir, _minecraft_dir)) {
        throw Error(text("instance_game_running", {{"version", source.name()}},
                         fmt::format("The game of build {} is running. Close it and try again.",
                                     source.name())));
    }

    BuildTreeCopyOptions tree;
    tree.on_progress = request.on_progress;
    tree.label = name;
    // Both files go into the staging folder, so the copy never has its final name without the
    // marker. The locals captured by reference outlive the call, since the tree is copied within
    // this function.
    tree.before_commit = [&](const fs::path& staging) {
        if (maker_pack) VersionOptionsService::write_copy_snapshot(source, *copied, staging);
        atomic_write_json(staging / PENDING_RECORD_FILE,
                          nlohmann::ordered_json{{"pid", static_cast<long>(::getpid())},
                                                 {"key", key},
                                                 {"record", copied->to_dict()}});
    };
    BuildTreeCopyResult result = copy_build_tree(source_dir, destination, tree);
    // The source is no longer read from here on, so other operations on it need not wait for the
    // store.
    lease.reset();
    Logger::info(fmt::format("Copied build {} to {}: {} files, {} bytes, {} links kept, {} skipped",
                             source.version_id(), destination.string(), result.files, result.bytes,
                             result.links, result.skipped.size()));
    try {
        // The record is added before the marker goes. If the process dies between the two,
        // finish_landed_copies() finds the key stored and merely removes the marker; in the other
        // order the record would be lost.
        _versions->add(copied);
        remove_quietly(destination / PENDING_RECORD_FILE);
        return copied;
    } catch (...) {
        // The copy is ours alone until its record is stored.
        std::error_code ec;
        // The error code keeps a failed removal from throwing in place of the original exception,
        // which is rethrown below.
        fs::remove_all(destination, ec);
        if (ec) {
            Logger::warning(fmt::format("Could not remove the unregistered copy {}: {}",
                                        destination.string(), ec.message()));
        }
        throw;
    }
}

}  // namespace zv
