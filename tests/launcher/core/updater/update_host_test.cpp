/*
 * Checks that UpdateHost::detect reads the system, the packaged flag, the cache folder and the
 * APPIMAGE variable through a TempHome set up for each situation, and that platform names are
 * reduced to one spelling.
 */
#include "launcher/core/updater/update_host.h"

#include <gtest/gtest.h>

#include "launcher/platform/launcher_paths.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(UpdateHostTest, ReadsTheSystemAndTheAppImageThroughThePlatform) {
    struct Case {
        OsKind os;
        std::string platform;
    };
    for (const Case& c : {Case{OsKind::windows, "windows"}, Case{OsKind::linux, "linux"},
                          Case{OsKind::macos, "macos"}, Case{OsKind::other, "unknown"}}) {
        // Built anew for each system and gone before the next one, so settings do not leak between
        // rounds.
        testing::TempHome home(c.os);
        home.set_packaged(true);
        const UpdateHost host = UpdateHost::detect();
        EXPECT_EQ(host.platform, c.platform);
        EXPECT_TRUE(host.packaged);
        EXPECT_FALSE(host.appimage);
        EXPECT_EQ(host.staging_dir, PathPolicy::default_cache_dir() / "pending-update");
    }
    testing::TempHome home;
    const fs::path image =
        testing::write_file(home.root() / "apps" / "ZaruvAvivediz.AppImage", "x");
    fs::create_symlink(image, home.root() / "link.AppImage");
    home.set_env("APPIMAGE", (home.root() / "link.AppImage").string());
    // A link is resolved to the real image, so the update target is the file itself and not the
    // link.
    EXPECT_EQ(UpdateHost::detect().appimage, fs::canonical(image));
    home.set_env("APPIMAGE", (home.root() / "gone.AppImage").string());
    // A path that does not exist cannot be resolved; it is kept as given instead of being dropped.
    EXPECT_EQ(UpdateHost::detect().appimage, home.root() / "gone.AppImage");
    home.set_env("APPIMAGE", "");
    // An empty variable counts the same as none.
    EXPECT_FALSE(UpdateHost::detect().appimage);

    // Case and outer spaces are ignored, and three older names all lead to `macos`.
    for (const char* name : {"darwin", " MacOSX ", "osx"})
        EXPECT_EQ(normalize_update_platform(name), "macos");
    EXPECT_EQ(normalize_update_platform("Linux"), "linux");
}

}  // namespace
}  // namespace zv
