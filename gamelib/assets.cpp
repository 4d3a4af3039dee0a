#include "gamelib/assets.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/digest.h"
#include "base/file_util.h"
#include "base/text.h"
#include "gamelib/errors.h"
#include "gamelib/outside_json.h"
#include "gamelib/safe_path.h"
#include "gamelib/session.h"
#include "gamelib/transfer.h"
#include "gamelib/version_file.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

AssetPlan plan_assets(const std::string& index_text, const std::string& index_id,
                      const fs::path& dir, const std::string& resources_url) {
    const fs::path assets = dir / "assets";
    json index = parse_version_file(index_text, "Asset index " + index_id);
    auto objects = index.find("objects");
    if (objects == index.end() || !objects->is_object())
        throw FormatError("Asset index " + index_id + " has no \"objects\"");

    struct Named {
        std::string name;
        FileJob job;
    };
    std::vector<Named> named;
    std::vector<FileJob> jobs;
    std::set<std::string> hashes;
    named.reserve(objects->size());
    for (const auto& [name, object] : objects->items()) {
        std::string hash = text_member(object, "hash", "asset " + name);
        hash = ascii_lower(hash);
        if (!is_hex_digest(hash, DigestAlgorithm::sha1))
            throw UnsafePathError("Asset " + name + " has an invalid hash: " + hash);
        std::int64_t size = member_or(object, "size", std::int64_t{-1}, "asset " + name);
        std::string prefix = hash.substr(0, 2);
        FileJob job{join_url(resources_url, prefix + "/" + hash),
                    safe_join(assets / "objects", prefix + "/" + hash), hash, size, false};
        if (hashes.insert(hash).second) jobs.push_back(job);
        named.push_back({name, std::move(job)});
    }
    const bool map_to_resources =
        member_or(index, "map_to_resources", false, "Asset index " + index_id);
    const bool is_virtual = member_or(index, "virtual", false, "Asset index " + index_id);
    // Names are checked before anything is fetched.
    AssetPlan plan;
    plan.objects = std::move(jobs);
    if (map_to_resources || is_virtual) {
        const fs::path target =
            map_to_resources ? dir / "resources" : assets / "virtual" / index_id;
        for (auto& item : named) plan.copies.emplace_back(safe_join(target, item.name), item.job);
    }
    return plan;
}

void install_assets(const json& version, const fs::path& dir, const CallbackSet& callbacks,
                    const GameSession& session) {
    auto index_record = version.find("assetIndex");
    if (index_record == version.end() || !index_record->is_object()) return;
    const std::string index_id = text_member(*index_record, "id", "asset index");
    Artifact index_file = artifact_from(*index_record, {});
    const fs::path assets = dir / "assets";
    FileJob index_job{index_file.url, safe_join(assets / "indexes", index_id + ".json"),
                      index_file.sha1, index_file.size, false};

    // A present, valid index is read from disk; otherwise fetched, checked and stored.
    std::string text;
    if (file_matches(index_job)) {
        text = read_file(index_job.dest);
    } else {
        if (index_job.url.empty()) throw FormatError("Asset index " + index_id + " has no address");
        text = fetch_text(index_job.url, session, index_job.sha1, index_job.size);
        write_game_file(index_job.dest, text);
    }
    AssetPlan plan = plan_assets(text, index_id, dir, session.endpoints.resources);
    fetch_files(plan.objects, session, callbacks);
    for (const auto& [dest, source] : plan.copies) {
        FileJob expected = source;
        expected.dest = dest;
        copy_verified(source.dest, expected);
    }
}

}  // namespace zv::gamelib
