// Process entry of the launcher.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/file_util.h"
#include "base/platform.h"
#include "launcher/app_context.h"
#include "launcher/application/modrinth_mods_service.h"
#include "launcher/core/api/didezuvivo_api.h"
#include "launcher/core/api/modrinth_api.h"
#include "launcher/core/api/modrinth_catalog_service.h"
#include "launcher/core/util.h"
#include "launcher/core/util_bindings.h"
#include "launcher/platform/logger.h"
#include "launcher/product.h"
#include "launcher/storage/config.h"
#include "net/http_client.h"

int main(int argc, char** argv) {
    using namespace zv;
    try {
        // The facade's path service detects the layout once; everything reads its publication.
        UtilService& facade = util();
        const LauncherPaths paths = facade.paths();
        zv::ensure_directory(paths.app_dir);
        if (::chdir(paths.app_dir.c_str()) != 0) {
            std::fprintf(stderr, "Unable to enter %s\n", paths.app_dir.c_str());
            return 1;
        }
        Logger::setup();
        Logger::info("Logging initialised");
        if (current_platform()->getenv("ZARUVAVIVEDIZ_CLEAR_LOG_ON_START") == "1") Logger::clear();

        AppContext app;
        app.http = net::make_client(app.endpoints);
        bind_util_services(facade);
        facade.set_network(app.endpoints, app.http);
        app.paths = facade.publication();
        app.config = std::make_shared<Config>(nullptr, std::nullopt, paths.app_state_dir);
        app.didezuvivo_api = std::make_shared<DidezUvivoAPI>(app.http, app.endpoints);
        auto modrinth_api = std::make_shared<ModrinthAPI>(app.http, app.endpoints);
        app.catalog = std::make_shared<ModrinthCatalogService>(modrinth_api);
        app.modrinth_mods =
            std::make_shared<ModrinthModsService>(modrinth_api, app.endpoints.modrinth_site);
        Logger::info(fmt::format("{} {} started with data in '{}'", APP_NAME, LAUNCHER_VERSION,
                                 paths.app_state_dir.string()));
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--smoke-test") {
                std::puts("smoke-ok");
                std::fflush(stdout);
                Logger::flush();
                std::_Exit(0);
            }
        }
        std::puts(fmt::format("{} {}: the launcher data lives in {}; the window is not built yet.",
                              APP_NAME, LAUNCHER_VERSION, paths.app_state_dir.string())
                      .c_str());
        Logger::flush();
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Start-up failed: %s\n", e.what());
        return 1;
    }
}
