#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/callbacks.h"
#include "gamelib/large_alloc.h"
#include "gamelib/transfer.h"

namespace zv::net {
struct FileToCheck;
}

namespace zv::gamelib {

struct GameSession;

// One object of an asset index, kept small: an index may list a hundred thousand of them.
struct AssetObject {
    std::string_view name;  // in its index's own copy of the names
    std::array<unsigned char, 20> sha1{};
    std::int64_t size = -1;  // -1: not given

    std::string hash() const;  // lower-case hex
};

struct AssetIndex {
    LargeVector<AssetObject> objects;  // by name; a name given twice counts once, as the last
    bool map_to_resources = false;
    bool is_virtual = false;
    // The names of the objects, one block for all: a hundred thousand small strings cost more
    // to allocate than to read.
    std::shared_ptr<const LargeVector<char>> names;
};

// Reads an asset index (named `index_id`) straight into its records, without building the
// JSON tree. FormatError for text that is not JSON, nests deeper than MAX_OUTSIDE_JSON_DEPTH or
// has members of the wrong type; UnsafePathError for a hash that is not a SHA-1.
AssetIndex parse_asset_index(std::string_view text, const std::string& index_id);

// What an asset index asks for, every path checked before anything is fetched: one object
// file per distinct hash, and the virtual or "map_to_resources" copy of every name.
struct AssetPlan {
    AssetIndex index;
    std::filesystem::path objects_dir;   // <dir>/assets/objects
    std::string resources_url;           // objects are fetched below it
    std::vector<std::uint32_t> unique;   // of index.objects: the first of each hash
    std::vector<std::uint32_t> by_hash;  // of unique: its positions in hash order
    std::filesystem::path copy_root;     // empty: no copies

    std::size_t object_count() const { return unique.size(); }
    std::size_t copy_count() const { return copy_root.empty() ? 0 : index.objects.size(); }
    // The file of the k-th distinct object.
    FileJob object_job(std::size_t k) const;
    // The copy of index.objects[i], with the object file it is made from.
    FileJob copy_job(std::size_t i) const;
    std::filesystem::path object_path(std::size_t i) const;
    // The k-th distinct object's file as a check needs it: path, size and raw SHA-1.
    void describe_object(std::size_t k, net::FileToCheck& file) const;
};

// The plan of the asset index `index_text` (named `index_id`) for the game directory `dir`,
// objects fetched below `resources_url`. FormatError for an index of the wrong shape,
// UnsafePathError for a hash or name that would leave its folder.
AssetPlan plan_assets(std::string_view index_text, const std::string& index_id,
                      const std::filesystem::path& dir, const std::string& resources_url);

// Makes every copy the plan asks for from its object file, in parallel; copies already in
// place are kept. The folders that received a file are synced once, at the end.
void make_asset_copies(const AssetPlan& plan);

// Installs the asset index a (merged) version names and every object it lists into
// <dir>/assets/objects/<2 hex>/<hash>, with the virtual copy (assets/virtual/<index>) and the
// "map_to_resources" copy (<dir>/resources) that old versions read. A version without an
// asset index installs nothing.
void install_assets(const nlohmann::json& version, const std::filesystem::path& dir,
                    const CallbackSet& callbacks, const GameSession& session);

}  // namespace zv::gamelib
