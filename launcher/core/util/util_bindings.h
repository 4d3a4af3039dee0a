#pragma once

#include <memory>

#include "launcher/core/util/util.h"
#include "launcher/platform/security_service.h"
#include "launcher/platform/system_service.h"

namespace zv {

// Java discovery's view of the game-launch library's installed runtimes.
class GamelibJavaRuntimeLister : public JavaRuntimeLister {
public:
    std::vector<std::string> installed_runtimes(
        const std::filesystem::path& minecraft_dir) override;
    std::optional<std::filesystem::path> runtime_executable(
        const std::string& runtime, const std::filesystem::path& minecraft_dir) override;
    std::optional<std::string> runtime_display_name(
        const std::string& runtime, const std::filesystem::path& minecraft_dir) override;
};

// The facade's key source over the profile-token keys.
class SecurityServiceSecrets : public UserSecretSource {
public:
    explicit SecurityServiceSecrets(std::shared_ptr<const SecurityService> security)
        : _security(std::move(security)) {}
    std::string get_user_secret(const std::optional<std::filesystem::path>& storage_dir) override;
    std::string get_legacy_user_secret() override;

private:
    std::shared_ptr<const SecurityService> _security;
};

// Attaches the game-launch library and the security service to the facade.
void bind_util_services(UtilService& util);

}  // namespace zv
