#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "launcher/game_folders.h"

namespace zv {
class InstanceOperationCoordinator;
class Version;
class VersionContentService;
}  // namespace zv

namespace zv::ui {

// What a change of one installed item needs on its worker, taken on the UI loop: the
// services, the build, and the refusals already translated (the translator stays on the loop).
struct ContentMutationScope {
    std::shared_ptr<VersionContentService> content;
    std::shared_ptr<InstanceOperationCoordinator> operations;
    std::shared_ptr<Version> version;
    GameDirectory minecraft_dir;
    std::string unavailable_text;  // the build has no game directory
    std::string running_text;      // its game runs
    std::string busy_text;         // another operation holds it
    std::string outside_text;      // the item is not directly in its folder
};

// Which folder of the build an item must lie in, and what its file names look like there.
struct ContentFolderRule {
    std::string_view folder;  // "mods", "resourcepacks", "shaderpacks"
    std::string_view suffix;  // ".jar" or ".zip"
    bool folders_allowed;     // packs may be folders
};
inline constexpr ContentFolderRule MOD_FILES{"mods", ".jar", false};
inline constexpr ContentFolderRule RESOURCE_PACK_FILES{"resourcepacks", ".zip", true};
inline constexpr ContentFolderRule SHADER_PACK_FILES{"shaderpacks", ".zip", true};

// An item's member as text: strings as they are, other values in JSON, nothing for none.
std::string item_text(const nlohmann::json& item, const char* key);

// A copy of the item whose "path" is resolved and whose "filename" is the name without
// ".disabled", when the item names an entry directly in the rule's folder of `root` (a
// resolved build directory); otherwise Error with `refusal`. Links are followed first, so a
// link that leads out of the folder is refused, and so is a folder that is itself a link.
nlohmann::json validated_content_item(const std::filesystem::path& root,
                                      const ContentFolderRule& rule, const nlohmann::json& item,
                                      const std::string& refusal);

// Worker thread: runs `work` on the checked item inside the build's instance lease of `kind`,
// refused while the build's game runs. Error with the scope's texts for a missing directory
// (NotFoundError), a running game, a held lease or an item outside its folder.
nlohmann::json run_content_mutation(const ContentMutationScope& scope, const std::string& kind,
                                    const ContentFolderRule& rule, const nlohmann::json& item,
                                    const std::function<nlohmann::json(nlohmann::json&)>& work);

}  // namespace zv::ui
