#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "launcher/app.h"
#include "launcher/core/util/util.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv::testing {

// The real application in a temporary home, every outside address on 127.0.0.1 (a closed port
// unless a case aims one at a fake), nothing started in the background.
struct PageWorld {
    static constexpr const char* CLOSED = "http://127.0.0.1:9";
    // The layout's overrides live in the process, past the application that set them (the
    // wizard's chosen folder): each case starts without them.
    PageWorld() {
        util().set_app_state_dir_override(std::nullopt, false);
        util().set_minecraft_dir_override(std::nullopt);
    }
    ui::AppOptions options() const {
        ui::AppOptions out;
        out.exit_process = [](int) {};
        out.sleep = [](std::chrono::milliseconds) {};
        out.java_scanner = [] { return std::vector<JavaEntry>{}; };
        out.refresh_accounts = false;
        out.release_check = false;
        out.endpoints = net::Endpoints{};
        out.endpoints->report_service.clear();
        for (auto& base : out.endpoints->avatar_bases) base = CLOSED;
        // The Modrinth tab and the modpack browser search as soon as they open.
        out.endpoints->modrinth_api = std::string(CLOSED) + "/v2";
        // A step a case did not aim at a fake (the sign-in's Xbox steps, say) fails here
        // instead of leaving the machine.
        for (std::string* service :
             {&out.endpoints->version_manifest, &out.endpoints->resources,
              &out.endpoints->libraries, &out.endpoints->java_runtime_index,
              &out.endpoints->fabric_meta, &out.endpoints->fabric_maven,
              &out.endpoints->quilt_meta, &out.endpoints->quilt_maven,
              &out.endpoints->forge_files, &out.endpoints->forge_maven,
              &out.endpoints->neoforge_maven, &out.endpoints->curseforge_api,
              &out.endpoints->microsoft_login, &out.endpoints->xbox_user_auth,
              &out.endpoints->xbox_xsts, &out.endpoints->minecraft_services,
              &out.endpoints->release_api})
            *service = CLOSED;
        out.endpoints->probe_host = "127.0.0.1";
        out.endpoints->probe_port = 9;
        return out;
    }
    std::unique_ptr<ui::App> start(ui::AppOptions with) {
        if (!screenshot_language().empty()) {
            util().init(false);
            preset_screenshot_language(util().paths().app_state_dir / "config.json");
        }
        auto app = std::make_unique<ui::App>(std::move(with));
        app->run();
        return app;
    }
    std::unique_ptr<ui::App> start() { return start(options()); }
    // Settings written before the application starts. An application ended just before may
    // still have a worker writing its own settings (a page flushes them as it goes): that
    // write lands first, so it cannot replace these.
    void preset(const std::string& json) {
        EXPECT_TRUE(pump_until_workers_answered()) << "a worker of an earlier application hangs";
        util().init(false);
        write_file(util().paths().app_state_dir / "config.json", json);
    }

    // The control on screen: replaced chrome lingers hidden until the loop deletes it.
    template <class W = QWidget>
    static W* shown(ui::App& app, const std::string& name) {
        // Controls added to a shown parent appear at the next loop turn.
        QCoreApplication::processEvents();
        for (auto* found : app.window()->findChildren<W*>(QString::fromStdString(name))) {
            if (found->isVisible()) return found;
        }
        return nullptr;
    }
    // The control once it is on screen (the page may build it on a later loop turn, after a
    // worker's answer), or null when it did not come within the patience.
    template <class W = QWidget>
    static W* wait_shown(ui::App& app, const std::string& name) {
        return pump_for([&] { return shown<W>(app, name); });
    }
    // Clicks the button once it is on screen and enabled (a page may enable it on a later
    // loop turn, when it hears that a game ended); Qt drops a click on a disabled button.
    // Without the button the case ends here, as an assertion in the case itself would end it.
    static void click(ui::App& app, const std::string& name) {
        auto* button = pump_for([&]() -> QPushButton* {
            auto* found = shown<QPushButton>(app, name);
            return found && found->isEnabled() ? found : nullptr;
        });
        if (!button) button = shown<QPushButton>(app, name);
        if (!button) end_case("no button " + name + " on screen");
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A failed lookup inside a helper: a fatal assertion there would only leave the helper,
    // and the case would go on with what is not there.
    struct CaseEnded : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    [[noreturn]] static void end_case(const std::string& why) {
        ADD_FAILURE() << why;
        throw CaseEnded(why);
    }
    static bool notice_shown(ui::App& app, const std::string& text) {
        for (const char* name : {"warning_text", "snackbar_text", "confirm_text"}) {
            for (auto* label : app.window()->findChildren<QLabel*>(name)) {
                if (label->isVisible() && label->text().toStdString() == text) return true;
            }
        }
        return false;
    }
    // Saves the screen for review and checks its layout (clipped text, raw keys, overlaps), at
    // the window's size, at 1600×1000 and at the window's minimum.
    static ::testing::AssertionResult screenshot(ui::App& app, const std::string& name) {
        return checked_window_screenshots(*app.window(), name + ".png");
    }

    LogCapture log;
    TempHome home;
};

}  // namespace zv::testing
