#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/game_folders.h"
#include "launcher/models/translator.h"

namespace zv {

class InstanceOperationCoordinator;
class Version;
class Versions;

// A build copy the user asked for: the source, the new name and, for a maker-pack source,
// the loader type the copy becomes (absent: the one inferred from the source).
struct VersionCopyRequest {
    std::shared_ptr<Version> source;
    std::string name;
    std::optional<std::string> loader_type{};
    // Called on the copying thread: (bytes copied so far, bytes of the tree).
    std::function<void(std::int64_t copied, std::int64_t total)> on_progress{};
};

// Makes a new build from an existing one by copying its game directory under a new name.
// The copy holds the source's instance lease (kind "copy") for its whole walk, so nothing
// changes the source meanwhile, and refuses while the source's game runs. Callable from any
// thread; `copy` blocks.
class VersionCopyService {
public:
    static constexpr std::string_view LEASE_KIND = "copy";
    // Written into a copy before it takes its name and removed once its record is stored:
    // the copying process and the record to store. A copy found with it whose process is gone
    // landed without its record; the next copy stores that record.
    static constexpr std::string_view PENDING_RECORD_FILE = ".zaruvavivediz-copy.json";

    // `games_dir` holds the builds' own directories; `leases` may be absent (no lease then).
    VersionCopyService(std::shared_ptr<Versions> versions, GameDirectory minecraft_dir,
                       std::filesystem::path games_dir,
                       std::shared_ptr<InstanceOperationCoordinator> leases, Translate translate);

    // A build kept in step with the maker pack service.
    static bool is_maker_pack(const Version& version);
    // "fabric", "quilt", "neoforge", "forge" or "minecraft", from the loader text first.
    static std::string inferred_loader_type(const Version& version);
    // "Minecraft", "Fabric", "Forge", "NeoForge", "Quilt"; any other type capitalised.
    static std::string loader_type_name(std::string_view type);
    // The loader id a copy of `source` gets for the loader type.
    static std::string copy_loader_id(std::string_view type, const Version& source);

    // Whether a new build named `name` may take its key: no stored build has the key (the
    // source's own included) and no folder of that name holds anything.
    bool key_available(std::string_view name) const;
    // The source's game directory as the record names it; raises Error when it is missing.
    std::filesystem::path source_directory(const Version& source) const;

    // Copies the tree and adds the new record; answers it. On any failure nothing of the copy
    // is left: no folder, no record.
    std::shared_ptr<Version> copy(const VersionCopyRequest& request) const;

private:
    // Stores the records of copies that landed without them (their process was killed).
    void finish_landed_copies() const;
    std::string text(std::string_view key, const Placeholders& placeholders,
                     std::string_view fallback) const;

    std::shared_ptr<Versions> _versions;
    GameDirectory _minecraft_dir;
    std::filesystem::path _games_dir;
    std::shared_ptr<InstanceOperationCoordinator> _leases;
    Translate _translate;
};

}  // namespace zv
