#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/application/packs/didezuvivo_content.h"
#include "launcher/application/packs/didezuvivo_payload_service.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/loaders/base_loader.h"

namespace zv {

class Launcher;
class Versions;

// What the maker pack strategy needs of the build store: whether a build is stored, and taking
// a record out again when the install that saved it failed.
struct DidezUvivoRecords {
    std::function<bool(const std::string& version_id)> stored;
    std::function<void(const std::string& version_id)> remove;

    static DidezUvivoRecords of(std::weak_ptr<Versions> versions);
};

// The strategy of a maker pack build: the pack's game version, mod loader and managed files
// follow the service, and the build is brought in step before every launch. Shared by every
// thread; keeps nothing of a call between calls.
class DidezUvivoLoader : public BaseLoader {
public:
    using Json = nlohmann::ordered_json;
    static constexpr int DOWNLOAD_WORKERS = 6;
    static constexpr std::string_view COMMIT_NAMESPACE = "didezuvivo-profile";

    // `registry` finds the strategy of the pack's loader; it owns this strategy and outlives it.
    DidezUvivoLoader(std::shared_ptr<const LoaderServices> app, Launcher& registry,
                     DidezUvivoRecords records = {}, DidezUvivoSeams seams = {},
                     std::optional<GameDirectory> minecraft_dir = std::nullopt,
                     std::optional<std::filesystem::path> games_dir = std::nullopt);

    std::string get_id() const override { return "didezuvivo"; }
    std::string get_name() const override { return "DidezUvivo"; }
    std::vector<std::string> versions() override;
    void sync_update(const std::shared_ptr<Version>& version, bool force,
                     InstanceLease lease) override;

    const DidezUvivoAPI& api() const noexcept { return *_api; }
    const DidezUvivoContentInstall& content() const noexcept { return *_content; }

protected:
    void run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                     const InstallOperation& op) override;

private:
    // (pack id, pack map) of the first candidate the service knows.
    std::optional<std::pair<std::string, Json>> resolve_pack(
        const std::vector<std::string>& candidates) const;
    void ensure_idle(const std::filesystem::path& game_dir, const std::string& display) const;
    // The body of a synchronization, after the operation began; answers whether it had
    // runtime work.
    bool synchronize(const std::shared_ptr<Version>& version, bool force,
                     const std::filesystem::path& game_dir, const InstallOperation& op);

    Launcher& _registry;
    DidezUvivoRecords _records;
    std::shared_ptr<DidezUvivoAPI> _api;
    DidezUvivoPayloadService _payload;
    std::unique_ptr<DidezUvivoContentInstall> _content;
};

// The key candidates of a build, in the synchronization's order: remote pack id, the pack-id
// option, id, version_id, name, version; `first_install` moves version before id (where the
// version pages put the pack id). Trimmed; blanks and repeats (any case) dropped.
std::vector<std::string> didezuvivo_version_keys(const Version& version, bool first_install);
// The build's display name: "_" and "-" become blanks and each word starts upper-case.
std::string didezuvivo_display_name(const Version& version, const std::string& fallback_key);

void register_didezuvivo_loader(Launcher& launcher, DidezUvivoRecords records = {},
                                DidezUvivoSeams seams = {});

}  // namespace zv
