#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gamelib/session.h"
#include "launcher/application/install/version_create_option.h"

namespace zv {

class Versions;

// The installable choices of the version creation page, the install dialog and the
// game-component dialog: plain game versions, and per mod loader its game versions each with
// a short list of builds. Each screen makes its own instance; its caches fill on first use and
// are never invalidated. Called from worker threads: two loads may share one instance, so the
// caches are guarded by one lock and answered as copies.
class VersionCreationCatalogService {
public:
    // Loaders whose choices may include snapshot game versions.
    static constexpr std::array<std::string_view, 3> SNAPSHOT_LOADER_IDS = {"quilt", "fabric",
                                                                            "minecraft"};
    // Loaders that may offer unstable builds.
    static constexpr std::array<std::string_view, 2> UNSTABLE_LOADER_IDS = {"neoforge", "quilt"};
    // Loaders whose build list is cut down to one build family.
    static constexpr std::array<std::string_view, 2> COMPACT_BUILD_CHOICES_LOADER_IDS = {"fabric",
                                                                                         "quilt"};
    static constexpr int STABLE_RANK = 10;

    // Library calls go through `session` (gamelib::make_game_session over app.endpoints and
    // app.http).
    explicit VersionCreationCatalogService(gamelib::GameSession session);

    // The manifest's releases (and snapshots when asked), newest first.
    std::vector<VersionCreateOption> minecraft_versions(bool include_snapshots = false);
    // One choice per supported game version that has builds. The library's errors for an
    // unknown loader or a failed game-version list reach the caller.
    std::vector<VersionCreateOption> loader_versions(const std::string& loader_id,
                                                     bool include_snapshots = false,
                                                     bool include_unstable_loaders = false);

    static bool supports_unstable_loaders(std::string_view loader_id);
    static bool supports_snapshots(std::string_view loader_id);

    // Build family: ("stable", up to two numbers) or ("unstable", up to three numbers, word).
    static std::vector<std::string> build_family(std::string_view build);
    // Eight main numbers, the rank (10 stable, 1 "snapshot" … 5 "rc"), four pre-release numbers.
    using BuildSortKey = std::array<std::uint64_t, 13>;
    static BuildSortKey build_sort_key(std::string_view build);

private:
    struct ManifestItem {
        std::string id;
        std::string type;
    };

    std::vector<ManifestItem> manifest();
    // The builds for one game version, sorted highest first; empty when the library failed.
    std::vector<std::string> builds(const std::string& loader_id, const std::string& game_version,
                                    bool stable_only);
    std::vector<std::string> game_versions(const std::string& loader_id, bool include_snapshots);
    std::vector<std::string> offered_builds(const std::string& loader_id,
                                            const std::string& game_version, bool include_unstable,
                                            std::vector<std::string>& stable);

    gamelib::GameSession _session;
    std::mutex _mutex;  // guards every cache below
    std::optional<std::vector<ManifestItem>> _manifest;
    std::map<bool, std::vector<VersionCreateOption>> _minecraft_choices;
    std::map<std::tuple<std::string, bool, bool>, std::vector<VersionCreateOption>> _loader_choices;
    std::map<std::pair<std::string, bool>, std::vector<std::string>> _game_versions;
    std::map<std::tuple<std::string, std::string, bool>, std::vector<std::string>> _builds;
};

// A free build name: the trimmed base ("Minecraft" when blank), else "{base} ({n})" from 2 on;
// names compare trimmed and case-folded.
std::string unique_version_name(const std::vector<std::string>& existing_names,
                                std::string_view base_name);

// The name and key a new build takes from a proposed title: the title made unique among the
// names of the stored builds, then the first "{title} ({n})" whose key no build and no folder
// holds. Reads the games folder (a few look-ups).
struct NewBuildName {
    std::string name;
    std::string key;
};
NewBuildName new_maker_build_name(const Versions& versions, const std::filesystem::path& games_dir,
                                  const std::string& title);

}  // namespace zv
