#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/loaders/base_loader.h"

namespace zv {

// The registry of install strategies: one shared instance per loader id, made on first use and
// found by id or display name in any case. The pack strategies join it when their code is
// registered. Thread-safe.
class Launcher {
public:
    using Factory =
        std::function<std::shared_ptr<BaseLoader>(std::shared_ptr<const LoaderServices>)>;

    // The built-in ids, in the registry's order.
    static const std::vector<std::string>& loader_ids();

    explicit Launcher(std::shared_ptr<const LoaderServices> app);

    // Gives a built-in id its strategy (replacing none made yet).
    void register_loader(const std::string& id, Factory factory);
    // Gives a built-in id a strategy of type L, made from the application's services and
    // copies of `args`.
    template <class L, class... Args>
    void register_loader_of(const std::string& id, Args... args) {
        register_loader(id, [args...](std::shared_ptr<const LoaderServices> app) {
            return std::make_shared<L>(std::move(app), args...);
        });
    }
    // The strategy for an id or display name; InvalidArgument "No loader class defined for
    // '{loader_name}'." when there is none. A strategy's constructor error passes.
    std::shared_ptr<BaseLoader> get_loader(std::string_view loader_name);
    // The built-in ids, then the library's other mod-loader ids, sorted.
    std::vector<std::string> available_loader_ids() const;
    // The strategies of the built-in ids that have one, each made on first use.
    std::vector<std::shared_ptr<BaseLoader>> loaders();
    std::vector<std::string> get_loader_versions(std::string_view loader);

private:
    std::shared_ptr<const LoaderServices> _app;
    mutable std::mutex _mutex;
    std::map<std::string, Factory> _factories;
    std::map<std::string, std::shared_ptr<BaseLoader>> _instances;
};

}  // namespace zv
