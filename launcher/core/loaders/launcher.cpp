/*
 * Turns a loader name into its one shared strategy object. Two maps keyed by lower-case id hold
 * the state: the factories that can make a strategy and the strategies already made. A lookup
 * tries the second map, then the first, and keeps what the factory returns. One mutex guards both
 * maps and is not held while a factory runs.
 */
#include "launcher/core/loaders/launcher.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"
#include "gamelib/mod_loader.h"
#include "launcher/core/loaders/minecraft_loader.h"
#include "launcher/platform/logger.h"

namespace zv {

const std::vector<std::string>& Launcher::loader_ids() {
    static const std::vector<std::string> ids{"didezuvivo", "minecraft", "curseforge", "modrinth",
                                              "fabric",     "forge",     "neoforge",   "quilt"};
    return ids;
}

Launcher::Launcher(std::shared_ptr<const LoaderServices> app) : _app(std::move(app)) {
    _factories["minecraft"] = [](std::shared_ptr<const LoaderServices> services) {
        return std::make_shared<MinecraftLoader>(std::move(services));
    };
}

// An instance already made for this id stays in use, because get_loader looks there before it
// looks for a factory.
void Launcher::register_loader(const std::string& id, Factory factory) {
    std::lock_guard lock(_mutex);
    _factories[ascii_lower(id)] = std::move(factory);
}

std::shared_ptr<BaseLoader> Launcher::get_loader(std::string_view loader_name) {
    std::string id = ascii_lower(loader_name);
    Factory factory;
    {
        std::lock_guard lock(_mutex);
        if (auto made = _instances.find(id); made != _instances.end()) return made->second;
        if (auto found = _factories.find(id); found != _factories.end()) factory = found->second;
    }
    if (!factory) {
        std::string message = fmt::format("No loader class defined for '{}'.", loader_name);
        Logger::error(message);
        throw InvalidArgument(message);
    }
    // Built outside the lock: a strategy may ask the library or build clients.
    std::shared_ptr<BaseLoader> loader = factory(_app);
    std::lock_guard lock(_mutex);
    // Two threads can both reach this point with a strategy for the same id. emplace keeps the
    // first one stored, and the later thread drops its own and returns that one.
    auto [entry, inserted] = _instances.emplace(id, std::move(loader));
    return entry->second;
}

std::vector<std::string> Launcher::available_loader_ids() const {
    std::vector<std::string> ids = loader_ids();
    std::vector<std::string> extra;
    for (const auto& id : gamelib::get_mod_loader_ids()) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) extra.push_back(id);
    }
    std::sort(extra.begin(), extra.end());
    ids.insert(ids.end(), extra.begin(), extra.end());
    return ids;
}

std::vector<std::shared_ptr<BaseLoader>> Launcher::loaders() {
    std::vector<std::shared_ptr<BaseLoader>> result;
    for (const auto& id : available_loader_ids()) {
        bool known;
        {
            // The lock ends with this block because get_loader takes the same non-recursive mutex;
            // calling it with the lock held would deadlock.
            std::lock_guard lock(_mutex);
            known = std::find(loader_ids().begin(), loader_ids().end(), id) != loader_ids().end() &&
                    _factories.count(id);
        }
        if (known) result.push_back(get_loader(id));
    }
    return result;
}

std::vector<std::string> Launcher::get_loader_versions(std::string_view loader) {
    return get_loader(loader)->versions();
}

}  // namespace zv
