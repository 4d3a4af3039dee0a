/*
 * Builds the choices of the version creation page by joining the game's version manifest with the
 * builds each mod loader reports, and finds free names for new builds. For a loader, its game
 * versions are filtered and ordered by the manifest, then each gets its builds sorted newest
 * first, and the first of them becomes the default. Each stage keeps its answers in a map of its
 * own under one mutex. That mutex is released while the library is asked, so two threads may fetch
 * the same thing, and the answer stored first is the one both return.
 */
#include "launcher/application/install/version_creation_catalog_service.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "base/text.h"
#include "gamelib/mod_loader.h"
#include "gamelib/version_list.h"
#include "launcher/case_fold.h"
#include "launcher/domain/version.h"
#include "launcher/platform/resource_service.h"
#include "launcher/storage/build_keys.h"
#include "launcher/storage/versions.h"

namespace zv {

namespace {

// A higher rank is a later stage, so with equal main numbers an "rc" sorts as newer than a "beta".
// Words are compared whole: "pre1" splits into "pre" and "1" and matches, while "prerelease" does
// not.
constexpr std::pair<std::string_view, int> PRE_RELEASE_RANKS[] = {
    {"snapshot", 1}, {"alpha", 2}, {"beta", 3}, {"pre", 4}, {"rc", 5}};

std::optional<int> pre_release_rank(std::string_view word) {
    for (const auto& [name, rank] : PRE_RELEASE_RANKS) {
        if (word == name) return rank;
    }
    return std::nullopt;
}

struct BuildRun {
    std::string text;
    bool digits = false;
};

// The lower-cased text as runs of digits and runs of letters a to z; the rest separates.
std::vector<BuildRun> build_runs(std::string_view build) {
    std::vector<BuildRun> runs;
    // Lower-casing first lets the a to z test cover capitals too: "21.0.3-Beta4" gives 21, 0, 3,
    // beta, 4.
    std::string lower = ascii_lower(build);
    for (std::size_t i = 0; i < lower.size();) {
        char c = lower[i];
        bool digit = c >= '0' && c <= '9';
        bool letter = c >= 'a' && c <= 'z';
        if (!digit && !letter) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // The character at i has already passed the same test, so a run is never empty and the
        // outer loop moves on.
        while (end < lower.size() && (digit ? (lower[end] >= '0' && lower[end] <= '9')
                                            : (lower[end] >= 'a' && lower[end] <= 'z')))
            ++end;
        runs.push_back({lower.substr(i, end - i), digit});
        i = end;
    }
    return runs;
}

// Digits as a number; absurdly long ones saturate, which keeps the order.
std::uint64_t run_number(const std::string& digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, since unsigned arithmetic would wrap silently and make a
        // huge number sort as a small one.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::numeric_limits<std::uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

bool listed_in(std::string_view id, const auto& ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Trimmed entries, blanks and repeats dropped, order kept.
std::vector<std::string> clean_unique(const std::vector<std::string>& values) {
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& value : values) {
        std::string text = trim_blanks(value);
        if (!text.empty() && seen.insert(text).second) result.push_back(std::move(text));
    }
    return result;
}

// `first`, then the entries of `second` it lacks.
std::vector<std::string> merged(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    for (const auto& value : second) {
        if (std::find(first.begin(), first.end(), value) == first.end()) first.push_back(value);
    }
    return first;
}

// Newest first. Each key is computed once, not at every comparison, and the stable sort leaves
// builds with equal keys in the order they came in.
void sort_builds(std::vector<std::string>& builds) {
    std::vector<std::pair<VersionCreationCatalogService::BuildSortKey, std::string>> keyed;
    keyed.reserve(builds.size());
    // std::move is only a cast here; the text moves when the pair is built, after the key has been
    // computed from it.
    for (auto& build : builds)
        keyed.emplace_back(VersionCreationCatalogService::build_sort_key(build), std::move(build));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    builds.clear();
    for (auto& [key, build] : keyed) builds.push_back(std::move(build));
}

std::vector<std::string> builds_of_family(const std::vector<std::string>& builds,
                                          const std::vector<std::string>& family) {
    std::vector<std::string> result;
    for (const auto& build : builds) {
        if (VersionCreationCatalogService::build_family(build) == family) result.push_back(build);
    }
    return result;
}

// Ignores the case of the loader id, unlike the two supports_ checks below, which compare it as
// given.
bool is_compact_loader(const std::string& loader_id) {
    return listed_in(ascii_lower(loader_id),
                     VersionCreationCatalogService::COMPACT_BUILD_CHOICES_LOADER_IDS);
}

}  // namespace

VersionCreationCatalogService::VersionCreationCatalogService(gamelib::GameSession session)
    : _session(std::move(session)) {}

bool VersionCreationCatalogService::supports_unstable_loaders(std::string_view loader_id) {
    return listed_in(loader_id, UNSTABLE_LOADER_IDS);
}

bool VersionCreationCatalogService::supports_snapshots(std::string_view loader_id) {
    return listed_in(loader_id, SNAPSHOT_LOADER_IDS);
}

// Groups builds that belong to one line. A stable build is known by its first two numbers, so
// "0.16.10" and "0.16.9" both give stable, 0, 16. A pre-release is known by up to three numbers
// before its word and the word itself, so "21.4.0-beta.3" gives unstable, 21, 4, 0, beta, and the
// 3 plays no part. Numbers stay text: "01" and "1" are different families.
std::vector<std::string> VersionCreationCatalogService::build_family(std::string_view build) {
    std::vector<std::string> numbers;
    for (const auto& run : build_runs(build)) {
        if (run.digits) {
            numbers.push_back(run.text);
        } else if (pre_release_rank(run.text)) {
            std::vector<std::string> family = {"unstable"};
            for (std::size_t i = 0; i < numbers.size() && i < 3; ++i) family.push_back(numbers[i]);
            family.push_back(run.text);
            return family;
        }
    }
    std::vector<std::string> family = {"stable"};
    for (std::size_t i = 0; i < numbers.size() && i < 2; ++i) family.push_back(numbers[i]);
    return family;
}

// Makes a key that compares slot by slot: eight main numbers, the stage rank, then four numbers
// that follow the stage word. "1.2-beta.3" fills 1, 2, six zeros, 3 for beta, then 3. Unused slots
// are zero, so "1.2" and "1.2.0" are equal, and numbers beyond the slots are ignored.
VersionCreationCatalogService::BuildSortKey VersionCreationCatalogService::build_sort_key(
    std::string_view build) {
    std::vector<std::uint64_t> main;
    std::vector<std::uint64_t> pre;
    int rank = STABLE_RANK;
    bool in_pre_release = false;
    for (const auto& run : build_runs(build)) {
        // Only a ranked word switches to the pre-release numbers. In "0.14+build.5" the word
        // "build" is passed over, so 5 is a third main number.
        if (run.digits) {
            (in_pre_release ? pre : main).push_back(run_number(run.text));
        } else if (auto word_rank = pre_release_rank(run.text)) {
            in_pre_release = true;
            // With several stage words the earliest stage counts: "rc" and "alpha" together rank
            // as alpha.
            rank = std::min(rank, *word_rank);
        }
    }
    BuildSortKey key{};
    for (std::size_t i = 0; i < main.size() && i < 8; ++i) key[i] = main[i];
    key[8] = static_cast<std::uint64_t>(rank);
    for (std::size_t i = 0; i < pre.size() && i < 4; ++i) key[9 + i] = pre[i];
    return key;
}

std::vector<VersionCreationCatalogService::ManifestItem> VersionCreationCatalogService::manifest() {
    {
        std::lock_guard lock(_mutex);
        if (_manifest) return *_manifest;
    }
    std::vector<ManifestItem> items;
    try {
        for (const auto& entry : gamelib::get_version_list(_session)) {
            std::string id = trim_blanks(entry.id);
            if (!id.empty()) items.push_back({std::move(id), trim_blanks(entry.type)});
        }
    } catch (const std::exception&) {
        // A manifest that failed stays empty for this instance: no plain game versions, and
        // loader choices come unfiltered in the loader's own order.
        items.clear();
    }
    std::lock_guard lock(_mutex);
    // Another thread may have stored its answer meanwhile; keeping that one gives every caller the
    // same manifest.
    if (!_manifest) _manifest = std::move(items);
    return *_manifest;
}

// Lists plain game versions in manifest order. Types other than "release" and "snapshot" are left
// out even when snapshots are wanted. The two settings of the flag are cached apart.
std::vector<VersionCreateOption> VersionCreationCatalogService::minecraft_versions(
    bool include_snapshots) {
    {
        std::lock_guard lock(_mutex);
        if (auto it = _minecraft_choices.find(include_snapshots); it != _minecraft_choices.end())
            return it->second;
    }
    std::vector<VersionCreateOption> choices;
    for (const auto& item : manifest()) {
        bool snapshot = item.type == "snapshot";
        if (item.type != "release" && !(include_snapshots && snapshot)) continue;
        VersionCreateOption option;
        option.id = item.id;
        option.name = "Minecraft " + item.id;
        option.minecraft_version = item.id;
        option.loader_id = "minecraft";
        option.loader_name = "Minecraft";
        option.snapshot = snapshot;
        choices.push_back(std::move(option));
    }
    std::lock_guard lock(_mutex);
    return _minecraft_choices.try_emplace(include_snapshots, std::move(choices)).first->second;
}

std::vector<std::string> VersionCreationCatalogService::builds(const std::string& loader_id,
                                                               const std::string& game_version,
                                                               bool stable_only) {
    auto key = std::make_tuple(loader_id, game_version, stable_only);
    {
        std::lock_guard lock(_mutex);
        if (auto it = _builds.find(key); it != _builds.end()) return it->second;
    }
    std::vector<std::string> found;
    try {
        found = clean_unique(gamelib::get_mod_loader(loader_id)->get_loader_versions(
            game_version, stable_only, _session));
        sort_builds(found);
    } catch (const std::exception&) {
        // A build list that failed offers nothing for this game version.
        found.clear();
    }
    std::lock_guard lock(_mutex);
    // An empty list from a failure is cached like any other, so this instance does not ask again
    // for the same loader, game version and flag.
    return _builds.try_emplace(key, std::move(found)).first->second;
}

// Nothing is caught here, unlike in builds() and manifest(): a failure passes through
// loader_versions to its caller and leaves nothing cached, so a later call asks again.
std::vector<std::string> VersionCreationCatalogService::game_versions(const std::string& loader_id,
                                                                      bool include_snapshots) {
    auto key = std::make_pair(loader_id, include_snapshots);
    {
        std::lock_guard lock(_mutex);
        if (auto it = _game_versions.find(key); it != _game_versions.end()) return it->second;
    }
    auto loader = gamelib::get_mod_loader(loader_id);
    std::vector<std::string> versions = loader->get_minecraft_versions(true, _session);
    // The full list leads and the stable one only adds what it lacks, so no stable game version is
    // lost if the full list omits it.
    if (include_snapshots)
        versions = merged(loader->get_minecraft_versions(false, _session), versions);
    versions = clean_unique(versions);
    std::lock_guard lock(_mutex);
    return _game_versions.try_emplace(key, std::move(versions)).first->second;
}

// Chooses the builds to offer, newest first, and hands the stable ones back through `stable` so
// the caller can tell whether the default is among them. Most loaders offer their whole list;
// compact ones offer only the family of the newest build, of the newest stable build, or both.
std::vector<std::string> VersionCreationCatalogService::offered_builds(
    const std::string& loader_id, const std::string& game_version, bool include_unstable,
    std::vector<std::string>& stable) {
    stable = builds(loader_id, game_version, true);
    bool compact = is_compact_loader(loader_id);
    // Run only where needed, so a stable-only request for a loader that is not compact never
    // fetches the full list. Merging in the stable builds covers a full list that failed or lacks
    // some, and sorting again puts the appended ones in their place.
    auto all_sorted = [&] {
        auto all = merged(builds(loader_id, game_version, false), stable);
        sort_builds(all);
        return all;
    };
    if (!include_unstable) {
        if (!compact || stable.empty()) return stable;
        // The family is picked from the full list: with "0.16.10" as newest stable build, each
        // 0.16 build without a stage word is offered.
        return builds_of_family(all_sorted(), build_family(stable.front()));
    }
    auto all = all_sorted();
    if (!compact || all.empty()) return all;
    if (stable.empty()) return builds_of_family(all, build_family(all.front()));
    // With "21.5.0-beta.3" newest and "21.4.7" newest stable, the 21.5.0 betas come first and the
    // 21.4 builds follow. The default is then the newest build of all, and if both share one
    // family, merging adds nothing.
    return merged(builds_of_family(all, build_family(all.front())),
                  builds_of_family(all, build_family(stable.front())));
}

std::vector<VersionCreateOption> VersionCreationCatalogService::loader_versions(
    const std::string& loader_id, bool include_snapshots, bool include_unstable_loaders) {
    auto key = std::make_tuple(loader_id, include_snapshots, include_unstable_loaders);
    {
        std::lock_guard lock(_mutex);
        if (auto it = _loader_choices.find(key); it != _loader_choices.end()) return it->second;
    }
    std::string loader_name = gamelib::get_mod_loader(loader_id)->get_name();
    std::vector<std::string> versions = game_versions(loader_id, include_snapshots);

    std::unordered_map<std::string, std::size_t> order;
    std::unordered_map<std::string, std::string> types;
    for (const auto& item : manifest()) {
        // The size is read before the insert, so the first id gets 0, the next 1; a repeated id
        // keeps its first place.
        order.try_emplace(item.id, order.size());
        types.try_emplace(item.id, item.type);
    }
    std::set<std::string> valid;
    for (const auto& [id, type] : types) {
        if (type == "release" || (include_snapshots && type == "snapshot")) valid.insert(id);
    }
    // No valid ids means nothing to filter by, and erasing would then drop every choice. After the
    // erase each version left is a manifest id, so order.at cannot throw.
    if (!valid.empty()) {
        std::erase_if(versions, [&](const std::string& v) { return !valid.contains(v); });
        std::stable_sort(
            versions.begin(), versions.end(),
            [&](const std::string& a, const std::string& b) { return order.at(a) < order.at(b); });
    }

    std::vector<VersionCreateOption> choices;
    for (const auto& game_version : versions) {
        std::vector<std::string> stable;
        auto offered = offered_builds(loader_id, game_version, include_unstable_loaders, stable);
        // Also guards the front() below, which needs at least one build.
        if (offered.empty()) continue;
        VersionCreateOption option;
        // Refers into `offered`, so that list is moved into the option only after the last use of
        // this name.
        const std::string& default_build = offered.front();
        option.id = loader_id + ":" + game_version + ":" + default_build;
        option.name = loader_name + " " + game_version;
        option.minecraft_version = game_version;
        option.loader_id = loader_id;
        option.loader_name = loader_name;
        option.loader_version = default_build;
        option.unstable_loader =
            std::find(stable.begin(), stable.end(), default_build) == stable.end();
        auto type = types.find(game_version);
        // With an empty manifest the type is unknown and the choice is not marked as a snapshot.
        option.snapshot = type != types.end() && type->second == "snapshot";
        option.loader_versions = std::move(offered);
        choices.push_back(std::move(option));
    }
    std::lock_guard lock(_mutex);
    return _loader_choices.try_emplace(key, std::move(choices)).first->second;
}

// Returns the trimmed base name, or the first free numbered form, comparing without regard to
// case. With "Minecraft" and "minecraft (2)" taken, "Minecraft" becomes "Minecraft (3)". A blank
// base becomes "Minecraft". The loop ends because the taken names are finite.
std::string unique_version_name(const std::vector<std::string>& existing_names,
                                std::string_view base_name) {
    std::string base = trim_blanks(base_name);
    if (base.empty()) base = "Minecraft";
    std::set<std::string> taken;
    for (const auto& name : existing_names) {
        std::string trimmed = trim_blanks(name);
        if (!trimmed.empty()) taken.insert(case_fold(trimmed));
    }
    if (!taken.contains(case_fold(base))) return base;
    for (int index = 2;; ++index) {
        std::string candidate = base + " (" + std::to_string(index) + ")";
        if (!taken.contains(case_fold(candidate))) return candidate;
    }
}

namespace {
constexpr int MAX_NAME_TRIES = 1000;
}  // namespace

// Finds a name whose key is free too, as different names can normalise to one key. Each name whose
// key is held joins the local list of taken names, which makes unique_version_name go on to the
// next number.
NewBuildName new_maker_build_name(const Versions& versions, const std::filesystem::path& games_dir,
                                  const std::string& title) {
    std::vector<std::string> names;
    for (const auto& build : versions.all()) names.push_back(build->name());
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        std::string name = unique_version_name(names, title);
        std::string key = normalize_string(name);
        if (BuildKeys::available(versions, games_dir, key)) return {name, key};
        // A folder or a differently named build holds that key: the next number.
        names.push_back(name);
    }
    // After MAX_NAME_TRIES the name is still unique among the names, but its key is left to
    // BuildKeys::free_key and no longer has to be the name's own normalised form.
    std::string name = unique_version_name(names, title);
    return {name, BuildKeys::free_key(versions, games_dir, name)};
}

}  // namespace zv
