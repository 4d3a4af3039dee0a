#pragma once

#include "launcher/core/loaders/base_loader.h"

namespace zv {

// The vanilla strategy: a build of a plain game version.
class MinecraftLoader : public BaseLoader {
public:
    using BaseLoader::BaseLoader;

    std::string get_id() const override { return "minecraft"; }
    std::string get_name() const override { return "Minecraft"; }
    // The release ids of the library's version list, in its order.
    std::vector<std::string> versions() override;

protected:
    void run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                     const InstallOperation& op) override;
};

}  // namespace zv
