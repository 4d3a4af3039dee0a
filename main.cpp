// Process entry of the launcher.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>

#include <QApplication>
#include "base/file_util.h"
#include "base/platform.h"

#include "launcher/app.h"
#include "launcher/core/util.h"
#include "launcher/core/util_bindings.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/logger.h"
#include "launcher/product.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"
#include "net/http_client.h"

int main(int argc, char** argv) {
    using namespace zv;
    try {
        // The facade's path service detects the layout once; everything reads its publication.
        UtilService& facade = util();
        const LauncherPaths paths = facade.paths();
        try {
            enter_working_directory(paths.app_dir);
        } catch (const std::exception&) {
            std::fprintf(stderr, "Unable to enter %s\n", paths.app_dir.c_str());
            return 1;
        }
        Logger::setup();
        Logger::info("Logging initialised");
        if (current_platform()->getenv("ZARUVAVIVEDIZ_CLEAR_LOG_ON_START") == "1") Logger::clear();

        bind_util_services(facade);
        net::Endpoints endpoints;
        auto http = net::make_client(endpoints);
        facade.set_network(endpoints, http);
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
        QApplication qt(argc, argv);
        ui::App app(ui::AppOptions{.endpoints = endpoints, .http = http});
        ui::install_toolkit_theme(qt, *ui::current_theme());
        app.run();
        const int status = QApplication::exec();
        Logger::flush();
        std::fflush(stdout);
        std::_Exit(status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Start-up failed: %s\n", e.what());
        return 1;
    }
}
