/*
 * Installs a pack build and brings an existing one in step with what the service publishes. Both
 * paths turn the build into key candidates, let resolve_pack pick the first one the service
 * answers with client data, and read game version, loader and files from that answer. run_install
 * hands the loader to another strategy from the registry and then downloads the pack files;
 * sync_update wraps synchronize, which plans the differences first and changes only what the plan
 * and the loader check call for. Both work under an instance hold and undo their work on failure:
 * the install removes its new record and folder, the synchronization restores the build's profile
 * in memory.
 */
#include "launcher/core/loaders/didezuvivo_loader.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"
#include "launcher/application/foundation/file_transaction.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/domain/version.h"
#include "launcher/domain/version_profile.h"
#include "launcher/platform/logger.h"
#include "launcher/service_json.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using service_json::as_text;
using service_json::member;

namespace {

// Looked up in this order; the first spelling with a non-null value decides.
constexpr std::string_view PACK_ID_OPTIONS[] = {"didezuvivoPackId", "didezuvivo_pack_id"};

// Numbers and booleans count as content, so 0 and false are non-empty here; null, "", {} and []
// are not.
bool non_empty(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_string() || value.is_object() || value.is_array()) return !value.empty();
    return true;
}

// A client value "as received": texts as they are, other values in their JSON form.
std::string received_text(const Json& value) { return as_text(value); }

// Reads the pack id from the build's options and answers an empty text when the options are no
// object or hold neither key.
std::string pack_id_option(const Version& version) {
    Json options = version.options();
    if (!options.is_object()) return {};
    for (std::string_view key : PACK_ID_OPTIONS) {
        const Json& value = member(options, key);
        // The test is for null, not for emptiness: an empty text under the first key is returned
        // and hides the second key. didezuvivo_version_keys drops such a blank later.
        if (!value.is_null()) return as_text(value);
    }
    return {};
}

}  // namespace

// The callbacks hold the store weakly, so a loader that keeps these records does not keep the
// store alive. Once the store is gone, stored answers false and remove does nothing.
DidezUvivoRecords DidezUvivoRecords::of(std::weak_ptr<Versions> versions) {
    DidezUvivoRecords records;
    records.stored = [versions](const std::string& id) {
        auto store = versions.lock();
        return store && store->get(id) != nullptr;
    };
    records.remove = [versions](const std::string& id) {
        if (auto store = versions.lock()) store->remove(id, false);
    };
    return records;
}

// Collects the candidates in order and then filters them in one pass. With first_install, no
// remote id or option, version "Alpha", id "alpha", version_id "alpha" and name " My Pack ", the
// result is "Alpha", "My Pack".
std::vector<std::string> didezuvivo_version_keys(const Version& version, bool first_install) {
    std::vector<std::string> raw = {version.remote_pack_id().value_or(""), pack_id_option(version)};
    if (first_install) {
        raw.insert(raw.end(), {version.version().value_or(""), version.id(), version.version_id(),
                               version.name()});
    } else {
        raw.insert(raw.end(), {version.id(), version.version_id(), version.name(),
                               version.version().value_or("")});
    }
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const std::string& value : raw) {
        std::string key = trim_blanks(value);
        // Repeats are compared in lower case, but the key keeps the spelling of its first
        // appearance, because that text is what the service is asked for.
        if (key.empty() || !seen.insert(ascii_lower(key)).second) continue;
        keys.push_back(std::move(key));
    }
    return keys;
}

// Takes the first of name, id, version and fallback_key that is not blank, then rebuilds it word
// by word: "sky_block--two" becomes "Sky Block Two".
std::string didezuvivo_display_name(const Version& version, const std::string& fallback_key) {
    std::string base;
    for (const std::string& value :
         {version.name(), version.id(), version.version().value_or(""), fallback_key}) {
        if (!trim_blanks(value).empty()) {
            base = value;
            break;
        }
    }
    // The separators must become blanks before the split below, since the split knows word ends by
    // white space alone.
    std::replace(base.begin(), base.end(), '_', ' ');
    std::replace(base.begin(), base.end(), '-', ' ');
    std::string out;
    std::size_t at = 0;
    while (at < base.size()) {
        while (at < base.size() && std::isspace(static_cast<unsigned char>(base[at]))) ++at;
        std::size_t end = at;
        while (end < base.size() && !std::isspace(static_cast<unsigned char>(base[end]))) ++end;
        if (end > at) {
            std::string word = base.substr(at, end - at);
            // Just the first character changes, so "myPACK" gives "MyPACK". The cast to unsigned
            // char is needed because toupper is undefined for negative char values.
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            if (!out.empty()) out.push_back(' ');
            out += word;
        }
        at = end;
    }
    // A base made of separators only, such as "_-_", leaves no words and also ends here with the
    // fixed name.
    return out.empty() ? "DidezUvivo" : out;
}

// Members are initialised in the order the class declares them, so _api must stay declared before
// _content, which is built from it. Both read session(), which needs the base class built first.
DidezUvivoLoader::DidezUvivoLoader(std::shared_ptr<const LoaderServices> app, Launcher& registry,
                                   DidezUvivoRecords records, DidezUvivoSeams seams,
                                   std::optional<GameDirectory> minecraft_dir,
                                   std::optional<fs::path> games_dir)
    : BaseLoader(std::move(app), std::move(minecraft_dir), std::move(games_dir)),
      _registry(registry),
      _records(std::move(records)),
      _api(
          std::make_shared<DidezUvivoAPI>(session().client, session().endpoints, std::move(seams))),
      _content(std::make_unique<DidezUvivoContentInstall>(
          make_content_api(_api),
          DidezUvivoContentInstall::default_downloader_factory(session().client),
          DOWNLOAD_WORKERS)) {}

std::vector<std::string> DidezUvivoLoader::versions() { return _api->get_versions(); }

std::optional<std::pair<std::string, Json>> DidezUvivoLoader::resolve_pack(
    const std::vector<std::string>& candidates) const {
    // One fetch of the list decides: a service that did not answer is not asked again for
    // every candidate.
    if (_api->list_versions()->empty()) return std::nullopt;
    for (const std::string& candidate : candidates) {
        Json pack = _api->get_versions(candidate);
        // An answer without client data cannot be installed or synchronized, so the next candidate
        // gets its turn.
        if (!pack.is_object() || !non_empty(member(pack, "client"))) continue;
        // The id is read before the pack is moved into the result. The service's own id wins over
        // the candidate that found it; the candidate stands in when the pack names none.
        std::string id = DidezUvivoAPI::pack_id(pack);
        return std::pair{id.empty() ? candidate : id, std::move(pack)};
    }
    return std::nullopt;
}

// Throws when the game is running from this folder. Callers ask before they touch the folder's
// files, so a refusal leaves those files as they were.
void DidezUvivoLoader::ensure_idle(const fs::path& game_dir, const std::string& display) const {
    if (Game::is_game_dir_active(game_dir, minecraft_dir()))
        throw Error(
            text("didezuvivo_game_directory_running", {{"version", display}},
                 fmt::format("The game of {} is running from its folder. Close it and try again.",
                             display)));
}

// Runs in a fixed order: hold the instance, find the pack, apply its payload, install the base
// loader, download the pack files, save the build. An exception in any step after the hold goes
// through the cleanup below and is thrown on.
void DidezUvivoLoader::run_install(const std::shared_ptr<Version>& version,
                                   const InstallRequest& request, const InstallOperation& op) {
    const std::string record = version->version_id();
    // Asked before any later step can create the folder. The cleanup deletes the folder only when
    // this was true, so a folder that was there before survives a failed install.
    const bool made_here = _game_path_is_new(record);
    InstanceHold hold = _pack_instance_operation(*version, "didezuvivo_install", op.lease);
    // The nested steps get a copy of the operation that carries the lease of this hold, so they
    // work under it while the caller's operation stays unchanged.
    InstallOperation inner = op;
    inner.lease = hold.lease;
    const fs::path game_dir = get_game_path(record);
    // Taken before the base loader's install, which can save a record under the same id. Without
    // it the cleanup could not tell a record of this install from an older one.
    const bool stored_before = _records.stored && _records.stored(record);
    try {
        const std::vector<std::string> keys = didezuvivo_version_keys(*version, true);
        const std::string primary = keys.empty() ? std::string() : keys.front();
        ensure_idle(game_dir, didezuvivo_display_name(*version, primary));

        auto pack = resolve_pack(keys);
        if (!pack) {
            // An empty primary means that the build gave no usable key at all, which deserves
            // another message than a key the service does not know.
            if (primary.empty()) throw InvalidArgument("DidezUvivo version key is missing");
            throw InvalidArgument(
                fmt::format("No version data found for the specified version: {}", primary));
        }
        const std::string& pack_id = pack->first;
        Logger::info(fmt::format("Installing DidezUvivo modpack: {}", pack_id));
        Json client = DidezUvivoPayloadService::get_client_data(pack->second, pack_id);
        // Must come before the base loader's install: it answers which loader to install, and the
        // game and loader versions are read from the build after it.
        const std::string loader_id = _payload.apply_install_payload(*version, pack_id, client);

        Logger::info(fmt::format("Installing base loader {} for Minecraft {}", loader_id,
                                 version->version().value_or("")));
        auto strategy = _registry.get_loader(loader_id);
        // Only the loader version and the operation are passed on. The caller's callback stays out
        // of the nested request and runs once, at the end of the whole install.
        InstallRequest nested;
        nested.loader_version = version->loader_version();
        nested.operation = inner;
        strategy->install(version, nested);

        auto files = _api->get_version_files(pack_id);
        // No answer for the files fails the install even though the base loader is already in
        // place; the cleanup then takes that work back.
        if (!files)
            throw InvalidArgument(
                fmt::format("Could not retrieve version files from API for {}", pack_id));
        const std::string started = text("installation_started", {}, "Installation started");
        // Messages without text are shown as the general start message, so the progress line is
        // not blank.
        _content->download_pack_files(
            game_dir, *files, [&](int done, int total, const std::string& message) {
                _update_feedback_operation(message.empty() ? started : message, done, total,
                                           inner.feedback);
            });
        // Set after the nested install, so that the saved record names this folder and this
        // strategy, whatever the base loader's strategy put there.
        version->set_path(game_dir.string());
        version->set_client(get_name());
        version->save();
    } catch (...) {
        // A failed install leaves no build behind: not the record the loader's install saved.
        if (!stored_before && _records.stored && _records.remove && _records.stored(record)) {
            // A failed removal is just logged, so that the rethrow below still reports the error
            // that broke the install.
            try {
                _records.remove(record);
            } catch (const std::exception& e) {
                Logger::warning(fmt::format("Could not remove the record of failed install {}: {}",
                                            record, e.what()));
            }
        }
        // Still under the lease, so nothing else wrote into it.
        if (made_here) _remove_failed_game_path(game_dir);
        throw;
    }
    // Runs after the try block, so an exception from the callback does not remove a finished
    // install. The instance is still held at this point.
    if (request.callback) request.callback();
}

// Sets up what a synchronization needs around synchronize: the instance hold, a profile snapshot
// to fall back on, and a feedback operation that is finished on both the normal and the failing
// way out.
void DidezUvivoLoader::sync_update(const std::shared_ptr<Version>& version, bool force,
                                   InstanceLease lease) {
    // The trimmed text serves only the blank test; the folder is built from the path exactly as
    // the build stores it.
    const std::string path_text = trim_blanks(version->path().value_or(""));
    if (path_text.empty()) throw InvalidArgument("DidezUvivo version path is missing");
    const fs::path game_dir(version->path().value_or(""));
    // A lambda called in place lets hold be initialised from inside a try block. A busy instance
    // becomes an error with the build's name, with the original exception nested in it.
    InstanceHold hold = [&] {
        try {
            return _instance_operation(game_dir, "didezuvivo_sync", std::move(lease));
        } catch (const InstanceOperationBusy&) {
            const std::string name = version->name();
            std::throw_with_nested(Error(
                text("instance_operation_busy", {{"version", name}},
                     fmt::format(
                         "Build {} is busy with another operation. Try again when it has finished.",
                         name))));
        }
    }();
    // Taken under the hold and before synchronize, which changes the build's fields step by step
    // ahead of saving them.
    const VersionProfileSnapshot snapshot = capture_version_profile(*version);
    const std::string checking = text("syncing_files_check", {}, "Checking game files");
    OperationHandle handle =
        begin_feedback_operation(checking, 0, 100, checking, "sync", false, false);
    InstallOperation op;
    op.lease = hold.lease;
    op.feedback = handle;
    op.callbacks = install_callback(handle);

    bool runtime_work = false;
    try {
        runtime_work = synchronize(version, force, game_dir, op);
    } catch (...) {
        // Without this, a synchronization that fails halfway would leave the shared Version object
        // with, for example, a new game version that was not saved.
        restore_version_profile(*version, snapshot);
        finish_feedback_operation(handle, std::nullopt, false);
        throw;
    }
    // The completion text appears only when there was something to do; a launch with nothing to
    // update ends the feedback without a message.
    if (runtime_work) {
        finish_feedback_operation(
            handle, text("syncing_files_complete", {}, "Game files are up to date"), true);
    } else {
        finish_feedback_operation(handle, std::nullopt, false);
    }
}

// Works from reading to writing: find the pack, recover an interrupted run, plan, then install the
// loader, update the build and apply the files. The build's fields stay untouched until the plan
// is known to be available.
bool DidezUvivoLoader::synchronize(const std::shared_ptr<Version>& version, bool force,
                                   const fs::path& game_dir, const InstallOperation& op) {
    const std::vector<std::string> keys = didezuvivo_version_keys(*version, false);
    const std::string primary = keys.empty() ? std::string() : keys.front();
    auto pack = resolve_pack(keys);
    // A service that does not answer is no error here: the method returns false, and the build
    // stays as it is.
    if (!pack) {
        Logger::warning(
            fmt::format("Skipping DidezUvivo sync for {}: API pack metadata unavailable", primary));
        return false;
    }
    const std::string& pack_id = pack->first;
    const std::string display = didezuvivo_display_name(*version, pack_id);

    bool repair = false;
    // Leftovers of an interrupted run are dealt with before planning, because prepare compares
    // against what is in the folder. A pending commit is left for the transaction later in this
    // method; other leftovers are recovered at once.
    if (_content->needs_recovery(game_dir)) {
        ensure_idle(game_dir, display);
        if (_content->commit_recovery_pending(game_dir)) {
            Logger::warning(
                fmt::format("Deferring interrupted commit recovery for {} until the "
                            "synchronization transaction resumes",
                            pack_id));
        } else {
            _content->recover(game_dir);
        }
        // Set in both cases, so the plan below is made as if force had been asked for.
        repair = true;
    }

    const Json client = DidezUvivoPayloadService::get_client_data(pack->second, pack_id);
    const Json& game_value = member(client, "minecraft_version");
    // The second name is used only when the first is null. An empty text under minecraft_version
    // is kept and counts below as no game version.
    const std::string game_version =
        received_text(game_value.is_null() ? member(client, "version") : game_value);
    const Json& loader_value = member(client, "loader_id");
    const std::string loader_name =
        received_text(loader_value.is_null() ? member(client, "loader") : loader_value);
    const std::string loader_version = received_text(member(client, "loader_version"));

    const Json& rules = member(client, "preserve_rules");
    DidezUvivoContentPlan plan =
        _content->prepare(game_dir, pack_id, rules.is_null() ? nullptr : &rules, force || repair);
    if (!plan.api_available) {
        Logger::warning(
            fmt::format("Skipping DidezUvivo sync for {}: API files unavailable", pack_id));
        return false;
    }

    const bool loader_changed = _payload.loader_changed(*version, client);
    const bool runtime_missing =
        !game_version.empty() && !runtime().has_runtime(game_version, game_version);
    // A missing runtime alone is work to report but does not touch the game folder. In that case
    // runtime_work is true and directory_work false, so the game may be running.
    const bool runtime_work = loader_changed || runtime_missing || plan.has_changes();
    const bool directory_work = loader_changed || plan.has_changes();
    if (directory_work) ensure_idle(game_dir, display);

    // Copied now because set_version below overwrites it; the Java step compares the old and new
    // game versions.
    const std::optional<std::string> previous_game = version->version();
    if (loader_changed) {
        std::vector<std::string> parts;
        // Blank parts are left out: "fabric" and "0.15" give "fabric 0.15", "fabric" alone gives
        // "fabric", and none gives the general label.
        for (const std::string& part : {trim_blanks(loader_name), trim_blanks(loader_version)})
            if (!part.empty()) parts.push_back(part);
        std::string label = parts.empty() ? text("loaders_label", {}, "Mod loader")
                                          : fmt::format("{}", fmt::join(parts, " "));
        _update_feedback_operation(text("syncing_loader_update", {{"loader", label}},
                                        fmt::format("Updating the mod loader: {}", label)),
                                   15, 100, op.feedback);
        std::string installed;
        std::optional<std::string> installed_version;
        try {
            // The name is compared trimmed and in any case, so " Minecraft " takes this branch
            // too.
            if (ascii_lower(trim_blanks(loader_name)) == "minecraft") {
                // A plain-game pack: the game version is the build's loader.
                _install_minecraft_if_needed(game_version, false, op);
                installed = game_version;
                if (!trim_blanks(loader_version).empty()) installed_version = loader_version;
            } else {
                std::optional<std::string> requested;
                if (!trim_blanks(loader_version).empty()) requested = loader_version;
                // No version is requested when the pack names none. The loader and version stored
                // in the build are those the installer answers with, not the pack's own texts.
                auto result = _install_mod_loader(game_version, loader_name, requested,
                                                  std::nullopt, false, op);
                installed = result.first;
                installed_version = result.second;
            }
        } catch (const std::exception& e) {
            std::string message = fmt::format("Failed to install mod loader: {}", e.what());
            Logger::error(message);
            // Thrown before any setter below has run. sync_update catches it, restores the profile
            // and passes it on.
            throw Error(message);
        }
        version->set_client(get_name());
        version->set_loader(installed);
        version->set_loader_version(installed_version);
        version->set_version(game_version);
    } else {
        // With the loader unchanged, only values the pack really gives are taken over; an empty
        // one leaves the build's own value in place.
        if (!loader_version.empty()) version->set_loader_version(loader_version);
        if (!game_version.empty()) version->set_version(game_version);
    }

    if (runtime_work && !game_version.empty()) {
        // A build that stays on its game version keeps its executablePath, even when another path
        // is found here.
        auto java = get_version_java_path(game_version, op);
        // The Java the build names follows the pack to its new game version.
        if (java && previous_game != std::optional<std::string>(game_version))
            version->set_option("executablePath", java->string());
    }

    // The payload and the id go in before the save and before the commit key is built, so both see
    // the finished record.
    _payload.merge_sync_payload(*version, client, false);
    version->set_id(pack_id);

    // With no file changes there is no transaction to join, so the record is saved directly.
    if (!plan.has_changes()) {
        version->save();
        return runtime_work;
    }
    const std::string syncing = text("syncing_files", {}, "Synchronizing pack files");
    _update_feedback_operation(syncing, 25, 100, op.feedback);
    // The scale changes from percent to files: with 12 downloads the display goes from 25 of 100
    // to 0 of 12, and apply then reports its own counts.
    if (!plan.download_tasks.empty())
        _update_feedback_operation(
            syncing, 0, std::max<double>(1, static_cast<double>(plan.download_tasks.size())),
            op.feedback);
    // Parsing the dump into plain nlohmann::json sorts the object keys, so the order in which
    // to_dict lists them has no influence on the commit key.
    nlohmann::json payload = {{"version_key", pack_id},
                              {"version", nlohmann::json::parse(version->to_dict().dump())}};
    const std::string commit_key = build_commit_key(COMMIT_NAMESPACE, payload);
    // The save is handed over as a callback together with the commit key, so that apply writes the
    // record as part of its transaction and not before the files.
    _content->apply(
        plan, pack_id,
        [&](int done, int total, const std::string& message) {
            _update_feedback_operation(message, done, total, op.feedback);
        },
        [&] { version->save(); }, commit_key);
    return runtime_work;
}

// The factory keeps a reference to the launcher, which must therefore outlive it, and copies
// records and seams for each loader it makes, so it can be called more than once.
void register_didezuvivo_loader(Launcher& launcher, DidezUvivoRecords records,
                                DidezUvivoSeams seams) {
    launcher.register_loader(
        "didezuvivo", [&launcher, records = std::move(records),
                       seams = std::move(seams)](std::shared_ptr<const LoaderServices> app) {
            return std::make_shared<DidezUvivoLoader>(std::move(app), launcher, records, seams);
        });
}

}  // namespace zv
