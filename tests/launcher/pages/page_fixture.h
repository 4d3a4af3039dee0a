#pragma once

#include <filesystem>
#include <memory>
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
    ui::AppOptions options() const {
        ui::AppOptions out;
        out.exit_process = [](int) {};
        out.sleep = [](std::chrono::milliseconds) {};
        out.java_scanner = [] { return std::vector<JavaEntry>{}; };
        out.refresh_accounts = false;
        out.release_check = false;
        out.endpoints = net::Endpoints{};
        out.endpoints->report_service.clear();
        for (auto& base : out.endpoints->avatar_bases) base = "http://127.0.0.1:9";
        // The Modrinth tab and the modpack browser search as soon as they open.
        out.endpoints->modrinth_api = "http://127.0.0.1:9/v2";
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
    // Settings written before the application starts.
    void preset(const std::string& json) {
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
    static void click(ui::App& app, const std::string& name) {
        auto* button = shown<QPushButton>(app, name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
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
