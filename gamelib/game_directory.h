#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::gamelib {

// The game's own folders of a game directory, named here and nowhere else.
inline constexpr std::string_view VERSIONS_DIRNAME = "versions";
inline constexpr std::string_view LIBRARIES_DIRNAME = "libraries";
inline constexpr std::string_view ASSETS_DIRNAME = "assets";
inline constexpr std::string_view RUNTIME_DIRNAME = "runtime";
inline constexpr std::string_view NATIVES_DIRNAME = "natives";
inline constexpr std::array<std::string_view, 4> GAME_FOLDERS = {
    VERSIONS_DIRNAME, LIBRARIES_DIRNAME, ASSETS_DIRNAME, RUNTIME_DIRNAME};

// A game directory resolved once, where its text entered the program, together with the key
// that identifies it for leases and lock files. Everything below takes this value and never
// resolves the directory again. Immutable; copies are cheap enough to pass by value.
class GameDirectory {
public:
    // Empty: no directory (a layout not detected yet).
    GameDirectory() = default;

    // "~" expanded, made absolute and resolved through the links that exist.
    static GameDirectory resolve(const std::filesystem::path& text);

    const std::filesystem::path& path() const noexcept { return _path; }
    // Equal to path_identity(path()): resolved, lower-cased where paths ignore case.
    const std::string& identity_key() const noexcept { return _key; }
    bool empty() const noexcept { return _path.empty(); }

    std::filesystem::path versions() const { return _path / VERSIONS_DIRNAME; }
    std::filesystem::path libraries() const { return _path / LIBRARIES_DIRNAME; }
    std::filesystem::path assets() const { return _path / ASSETS_DIRNAME; }
    std::filesystem::path runtime() const { return _path / RUNTIME_DIRNAME; }
    // versions/<id>, versions/<id>/<id>.json, versions/<id>/<id>.jar, versions/<id>/natives.
    std::filesystem::path version_dir(const std::string& id) const { return versions() / id; }
    std::filesystem::path version_json(const std::string& id) const {
        return version_dir(id) / (id + ".json");
    }
    std::filesystem::path version_jar(const std::string& id) const {
        return version_dir(id) / (id + ".jar");
    }
    std::filesystem::path natives(const std::string& id) const {
        return version_dir(id) / NATIVES_DIRNAME;
    }

    // The same directory: equal identity keys.
    bool operator==(const GameDirectory& other) const noexcept { return _key == other._key; }

private:
    std::filesystem::path _path;
    std::string _key;
};

}  // namespace zv::gamelib
