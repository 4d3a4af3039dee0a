#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/application/content/modrinth_mods_service.h"
#include "launcher/application/foundation/file_sync_journal.h"

namespace zv {

namespace net {
class HttpClient;
}

class InstanceOperationCoordinator;
class Version;
class VersionContentService;

// The build directory is held by another operation; the text is the busy error's.
class ModrinthContentInstallBusy : public Error {
public:
    using Error::Error;
};

// A game of the build runs and the change could trip it over; the text is the path concerned.
class ModrinthContentGameRunning : public Error {
public:
    using Error::Error;
};

// The backup of a mod about to be replaced was refused; the text is the new file's name.
class ModrinthContentBackupError : public Error {
public:
    using Error::Error;
};

// Puts the files of a confirmed install plan into a build's content folder as one journalled
// transaction together with the build's Modrinth provenance record: all or nothing. Made per
// install; `install` blocks (run it on a worker).
class ModrinthContentInstaller {
public:
    static constexpr std::string_view MODRINTH_CONTENT_JOURNAL = MODRINTH_SYNC_JOURNAL_FILENAME;
    static constexpr std::int64_t METADATA_SPACE_RESERVE = 4194304;
    static constexpr std::string_view LEASE_KIND = "modrinth_content_install";

    // Without a coordinator the install runs without a lease.
    ModrinthContentInstaller(std::shared_ptr<const VersionContentService> content,
                             std::shared_ptr<const ModrinthModsService> modrinth_mods,
                             std::shared_ptr<InstanceOperationCoordinator> instance_operations,
                             std::shared_ptr<const net::HttpClient> http);

    // `content_key`: "mods", "resourcepacks" or "shaders"; `target_dir`: that content folder.
    // Answers the destination of every installed file by project id (empty: nothing to do).
    std::map<std::string, std::filesystem::path> install(
        const Version& version, const std::vector<ModrinthInstallCandidate>& candidates,
        std::string_view content_key, const std::filesystem::path& target_dir) const;

private:
    std::map<std::string, std::filesystem::path> install_under_lease(
        const Version& version, const std::vector<ModrinthInstallCandidate>& candidates,
        std::string_view content_key, const std::filesystem::path& build_dir,
        const std::filesystem::path& target_dir) const;

    std::shared_ptr<const VersionContentService> _content;
    std::shared_ptr<const ModrinthModsService> _modrinth_mods;
    std::shared_ptr<InstanceOperationCoordinator> _instance_operations;
    std::shared_ptr<const net::HttpClient> _http;
};

}  // namespace zv
