#pragma once

#include <memory>
#include <string>
#include <vector>

#include "launcher/core/loaders/base_loader.h"

namespace zv::gamelib {
class ModLoader;
}

namespace zv {

class Launcher;

// The strategy of a build on a mod loader: the loader installed as a version of its own beside
// the game version it builds on.
class ModLoader : public BaseLoader {
public:
    // Raises the library's error when it has no family of that name.
    ModLoader(const std::string& loader_name, std::shared_ptr<const LoaderServices> app,
              std::optional<GameDirectory> minecraft_dir = std::nullopt,
              std::optional<std::filesystem::path> games_dir = std::nullopt);

    std::string get_id() const override;
    std::string get_name() const override;
    // The family's game versions, stable ones only.
    std::vector<std::string> versions() override;

    const gamelib::ModLoader& loader() const noexcept { return *_loader; }

protected:
    void run_install(const std::shared_ptr<Version>& version, const InstallRequest& request,
                     const InstallOperation& op) override;

private:
    std::shared_ptr<const gamelib::ModLoader> _loader;
};

class FabricLoader : public ModLoader {
public:
    explicit FabricLoader(std::shared_ptr<const LoaderServices> app,
                          std::optional<GameDirectory> minecraft_dir = std::nullopt,
                          std::optional<std::filesystem::path> games_dir = std::nullopt)
        : ModLoader("fabric", std::move(app), std::move(minecraft_dir), std::move(games_dir)) {}
};

class ForgeLoader : public ModLoader {
public:
    explicit ForgeLoader(std::shared_ptr<const LoaderServices> app,
                         std::optional<GameDirectory> minecraft_dir = std::nullopt,
                         std::optional<std::filesystem::path> games_dir = std::nullopt)
        : ModLoader("forge", std::move(app), std::move(minecraft_dir), std::move(games_dir)) {}
};

class NeoForgeLoader : public ModLoader {
public:
    explicit NeoForgeLoader(std::shared_ptr<const LoaderServices> app,
                            std::optional<GameDirectory> minecraft_dir = std::nullopt,
                            std::optional<std::filesystem::path> games_dir = std::nullopt)
        : ModLoader("neoforge", std::move(app), std::move(minecraft_dir), std::move(games_dir)) {}
};

class QuiltLoader : public ModLoader {
public:
    explicit QuiltLoader(std::shared_ptr<const LoaderServices> app,
                         std::optional<GameDirectory> minecraft_dir = std::nullopt,
                         std::optional<std::filesystem::path> games_dir = std::nullopt)
        : ModLoader("quilt", std::move(app), std::move(minecraft_dir), std::move(games_dir)) {}
};

// Gives the registry its four mod-loader strategies.
void register_mod_loaders(Launcher& launcher);

}  // namespace zv
