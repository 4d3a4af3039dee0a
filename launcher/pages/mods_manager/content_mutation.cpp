/*
 * Guards changes to an installed mod or pack. run_content_mutation finds the build's directory,
 * takes the instance lease, checks that the game is not running, has validated_content_item check
 * the item, and only then calls the caller's work. Refusals detected here are thrown with texts
 * the caller supplied, so no translation happens on the worker.
 */
#include "launcher/pages/mods_manager/content_mutation.h"

#include "base/error.h"
#include "base/path_util.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"

namespace zv::ui {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view DISABLED_TAIL = ".disabled";

bool has_tail(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// A missing key and a null both give empty text, while the number 12 gives "12", so callers can
// compare without checking types.
std::string item_text(const json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

json validated_content_item(const fs::path& root, const ContentFolderRule& rule, const json& item,
                            const std::string& refusal) {
    const fs::path raw(item_text(item, "path"));
    const fs::path folder_path = root / std::string(rule.folder);
    const fs::path folder = safe_resolve(folder_path);
    // A relative path is not resolved against the working directory; it stays empty and is refused
    // below.
    const fs::path resolved = raw.is_absolute() ? safe_resolve(raw) : fs::path();
    const std::string name = resolved.filename().string();
    const std::string disabled_name = std::string(rule.suffix) + std::string(DISABLED_TAIL);

    std::error_code ec;
    // A linked folder would let a change reach files outside the build.
    if (fs::is_symlink(fs::symlink_status(folder_path, ec))) throw Error(refusal);
    // Only an entry that both claims a "_folder" type and is a directory on disk counts as a
    // folder pack; its name then needs no suffix.
    const bool is_folder_pack = rule.folders_allowed &&
                                has_tail(item_text(item, "type"), "_folder") &&
                                fs::is_directory(fs::symlink_status(resolved, ec));
    // For "map.jar.disabled" the nine characters of the tail are cut, so the item's "filename"
    // must be "map.jar". A folder pack keeps its whole name.
    std::string expected = name;
    if (!is_folder_pack && has_tail(name, disabled_name))
        expected = name.substr(0, name.size() - DISABLED_TAIL.size());
    const bool name_fits =
        is_folder_pack || has_tail(name, rule.suffix) || has_tail(name, disabled_name);
    // The parent must equal the folder exactly, so a file in a subfolder is refused as well.
    if (!raw.is_absolute() || resolved.parent_path() != folder || name.empty() || !name_fits ||
        item_text(item, "filename") != expected)
        throw Error(refusal);
    json clean = item;
    clean["path"] = resolved.string();
    clean["filename"] = expected;
    return clean;
}

json run_content_mutation(const ContentMutationScope& scope, const std::string& kind,
                          const ContentFolderRule& rule, const json& item,
                          const std::function<json(json&)>& work) {
    const auto directory = scope.version && scope.content
                               ? scope.content->get_version_directory(*scope.version)
                               : std::nullopt;
    if (!directory) throw NotFoundError(scope.unavailable_text);
    // The lease, the running check and the item check all use this one resolved root, so they
    // agree on which directory is meant.
    const fs::path root = safe_resolve(fs::absolute(*directory));
    try {
        // The checks run inside the lease, so they see the build as it is when the work starts,
        // not as it was before the lease was obtained.
        return scope.operations->execute(root, kind, [&] {
            if (Game::is_game_dir_active(root, scope.minecraft_dir))
                throw Error(scope.running_text);
            json checked = validated_content_item(root, rule, item, scope.outside_text);
            return work(checked);
        });
    } catch (const InstanceOperationBusy&) {
        // Only the busy error is reworded; other exceptions, including those from `work`, pass
        // through unchanged.
        throw Error(scope.busy_text);
    }
}

}  // namespace zv::ui
