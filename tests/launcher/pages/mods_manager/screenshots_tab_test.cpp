#include "launcher/pages/mods_manager/screenshots_tab.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <QImage>
#include <QPointer>

#include "base/scope_guard.h"
#include "launcher/pages/mods_manager/content_tab_support.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/pages/mods_manager/content_tabs_fixture.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

using ScreenshotsHost = zv::testing::ContentTabHost<ScreenshotsTab>;

// A small picture file; `age` seconds before a fixed moment, so order is by time.
void write_screenshot_picture(const fs::path& path, int age, QColor colour = Qt::darkCyan) {
    fs::create_directories(path.parent_path());
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(colour);
    const char* format = path.extension() == ".png" || path.extension() == ".PNG" ? "PNG" : "JPG";
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format)) << path;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1) -
                                  std::chrono::seconds(age));
}

// What the decoders opened. Decoders outlive a case (a picture still decoding when it ends
// calls the observer later), so they share this with the case instead of pointing into its
// stack; a held decoder waits here until released.
struct OpenedFiles {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> paths;  // guarded
    bool held = false;            // guarded

    void see(const std::string& path) {
        std::unique_lock lock(mutex);
        paths.insert(path);
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    }
    void release() {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return paths.size();
    }
};

struct ScreenshotsTabTest : ::testing::Test {
    ScreenshotsTabTest() { world.start(); }
    ~ScreenshotsTabTest() override { set_image_file_open_observer({}); }

    fs::path shots() const { return world.build_dir() / "screenshots"; }
    ScreenshotsHost& show() {
        auto& host = zv::testing::show_tab_host<ScreenshotsTab>(*world.app, world.build);
        host.tab().rebuild(false);
        EXPECT_TRUE(pump_until([&] { return host.tab().loaded(); }));
        zv::testing::pump_events();
        return host;
    }

    zv::testing::ContentTabsWorld world;
};

TEST_F(ScreenshotsTabTest, OnlyPicturesDirectlyInTheFolderAreListedNewestFirst) {
    // Names run against the times, so an order by name would be the reverse.
    write_screenshot_picture(shots() / "a_newest.png", 10);
    write_screenshot_picture(shots() / "b_Shot.PNG", 20);
    write_screenshot_picture(shots() / "c.JPEG", 30);
    write_screenshot_picture(shots() / "d_oldest.jpg", 40);
    for (const char* other : {"a.gif", "a.webp", "notes.txt"}) {
        zv::testing::write_file(shots() / other, "not listed");
    }
    write_screenshot_picture(shots() / "inner.png" / "deep.png", 5);
    std::vector<std::string> names;
    for (const auto& entry : ScreenshotsTab::scan_screenshots(shots())) {
        names.push_back(entry.path.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a_newest.png", "b_Shot.PNG", "c.JPEG",
                                               "d_oldest.jpg"}));
    EXPECT_TRUE(ScreenshotsTab::scan_screenshots(world.build_dir() / "missing").empty());
}

TEST_F(ScreenshotsTabTest, ABuildWithoutScreenshotsShowsThePlaceholder) {
    show();
    EXPECT_EQ(world.texts("screenshots_empty"),
              std::vector<std::string>{world.app->trans("screenshots_empty")});
    EXPECT_TRUE(world.page.screenshot(*world.app, "mods_manager_screenshots_empty"));
}

// 500 pictures made here: newest first, and only the rows on screen (and their band) are
// built and decoded, each at the thumbnail's size.
TEST_F(ScreenshotsTabTest, FiveHundredScreenshotsListNewestFirstAndDecodeOnlyWhatIsShown) {
    constexpr int COUNT = 500;
    for (int i = 0; i < COUNT; ++i) {
        write_screenshot_picture(shots() / fmt::format("{:03}.png", i), COUNT - i,
                      QColor::fromHsv(i * 7 % 360, 160, 200));
    }
    auto opened = std::make_shared<OpenedFiles>();
    set_image_file_open_observer([opened](const std::string& path) { opened->see(path); });
    ScreenshotsHost& host = show();
    const auto& listed = host.tab().screenshots();
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(COUNT));
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(listed[static_cast<std::size_t>(i)].path.filename().string(),
                  fmt::format("{:03}.png", COUNT - 1 - i));
    }
    auto names = world.texts("screenshot_name");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "499.png");
    // Thumbnails arrive from workers, at their drawn size.
    ASSERT_TRUE(pump_until([&] {
        auto thumbs = world.all<ImageWidget>("screenshot_thumbnail");
        return !thumbs.empty() && std::all_of(thumbs.begin(), thumbs.end(), [](ImageWidget* w) {
            return !w->pixmap().isNull();
        });
    }));
    for (ImageWidget* thumb : world.all<ImageWidget>("screenshot_thumbnail")) {
        EXPECT_LE(thumb->pixmap().width(), 2 * ScreenshotsTab::THUMBNAIL_WIDTH);
    }
    EXPECT_LT(opened->count(), 60u) << "only the rows in view are decoded";
    EXPECT_GT(opened->count(), 0u);
    EXPECT_TRUE(world.page.screenshot(*world.app, "mods_manager_screenshots_filled"));
}

// The user leaves the tab of the real content manager while its thumbnails decode: the two
// on their way touch none of its rows, the queued ones are never decoded, and coming back
// shows every thumbnail.
TEST_F(ScreenshotsTabTest, ThumbnailsOfALeftTabTouchNothingAndComeBackWithTheTab) {
    constexpr int COUNT = 12;
    for (int i = 0; i < COUNT; ++i) {
        write_screenshot_picture(shots() / fmt::format("{:02}.png", i), COUNT - i);
    }
    auto opened = std::make_shared<OpenedFiles>();
    opened->held = true;
    const std::string folder = shots().string();
    set_image_file_open_observer([opened, folder](const std::string& path) {
        if (path.rfind(folder, 0) == 0) opened->see(path);
    });
    auto release = [opened] { opened->release(); };
    ScopeGuard released(release);
    auto opened_count = [opened] { return opened->count(); };
    auto switch_to = [&](const std::string& key) {
        ASSERT_TRUE(world.click_first("content_tab." + key)) << key;
        zv::testing::pump_events();
    };

    world.app->show_mods_manager_page(world.build);
    switch_to("screenshots");
    // The decoders (two, shared by the whole program) hold the first pictures; the rest wait
    // in the queue.
    ASSERT_TRUE(pump_until([&] { return opened_count() >= 1; })) << "decoding began";
    std::vector<QPointer<ImageWidget>> rows;
    for (ImageWidget* thumb : world.all<ImageWidget>("screenshot_thumbnail")) rows.emplace_back(thumb);
    ASSERT_GT(rows.size(), 2u);

    switch_to("backups");
    release();
    // Time for the held ones to come back; no row of the left tab may change meanwhile.
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_LE(opened_count(), 2u) << "the queued thumbnails are not decoded";
    for (const auto& row : rows) {
        ASSERT_FALSE(row.isNull());
        EXPECT_TRUE(row->pixmap().isNull()) << "a late thumbnail touched the left tab";
    }

    switch_to("screenshots");
    ASSERT_TRUE(pump_until([&] {
        auto thumbs = world.all<ImageWidget>("screenshot_thumbnail");
        return thumbs.size() >= rows.size() &&
               std::all_of(thumbs.begin(), thumbs.end(),
                           [](ImageWidget* w) { return !w->pixmap().isNull(); });
    }));
    EXPECT_GT(opened_count(), 2u);
}

TEST_F(ScreenshotsTabTest, SizesAndTimesShowOnEachCard) {
    write_screenshot_picture(shots() / "shot.png", 10);
    ScreenshotsHost& host = show();
    const ScreenshotEntry& entry = host.tab().screenshots().at(0);
    ASSERT_TRUE(entry.size && entry.modified);
    EXPECT_EQ(world.texts("screenshot_details"),
              std::vector<std::string>{format_bytes(entry.size) + " • " +
                                       format_timestamp(entry.modified)});
}

TEST_F(ScreenshotsTabTest, ThePreviewShowsThePictureInItsBoxAndCloses) {
    write_screenshot_picture(shots() / "view.png", 10);
    ScreenshotsHost& host = show();
    ASSERT_TRUE(world.click_first("screenshot_open_preview"));
    ASSERT_TRUE(pump_until([&] { return world.first("screenshot_preview_dialog") != nullptr; }));
    ASSERT_TRUE(pump_until([&] {
        auto images = world.all<ImageWidget>("screenshot_preview_image");
        return !images.empty() && !images.front()->pixmap().isNull();
    }));
    QWidget* box = world.first("screenshot_preview_box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->height(), ScreenshotsTab::PREVIEW_HEIGHT);
    EXPECT_EQ(world.texts("dialog_title"), std::vector<std::string>{"view.png"});
    EXPECT_TRUE(world.page.screenshot(*world.app, "mods_manager_screenshot_preview"));
    ASSERT_TRUE(world.click_first("screenshot_preview_close"));
    EXPECT_TRUE(pump_until([&] { return world.first("screenshot_preview_dialog") == nullptr; }));
    EXPECT_EQ(host.tab().preview_dialog(), nullptr);
}

// Deleted in the tab, or already removed by another program before the answer: both report
// the deletion and the list drops the picture.
TEST_F(ScreenshotsTabTest, DeletingAScreenshotDropsItEvenWhenItWasGoneAlready) {
    for (bool gone_before : {false, true}) {
        SCOPED_TRACE(gone_before ? "removed meanwhile" : "in place");
        fs::remove_all(shots());
        write_screenshot_picture(shots() / "keep.png", 20);
        write_screenshot_picture(shots() / "drop.png", 10);
        ScreenshotsHost& host = show();
        ASSERT_EQ(world.texts("screenshot_name"),
                  (std::vector<std::string>{"drop.png", "keep.png"}));
        ASSERT_TRUE(world.click_first("screenshot_delete"));
        if (gone_before) fs::remove(shots() / "drop.png");
        ASSERT_TRUE(world.answer(true));
        EXPECT_TRUE(zv::testing::pump_until([&] {
            return world.notice(world.app->trans("screenshot_deleted", {{"name", "drop.png"}}));
        }));
        ASSERT_TRUE(pump_until([&] { return host.tab().screenshots().size() == 1; }));
        EXPECT_EQ(world.texts("screenshot_name"), std::vector<std::string>{"keep.png"});
        EXPECT_FALSE(fs::exists(shots() / "drop.png"));
    }
}

// The system's opener is there but cannot show the picture (xdg-open exits 3 where no viewer
// is set up): the player is told, in the language chosen, and the log has the reason.
TEST_F(ScreenshotsTabTest, AnOpenerThatFailsIsToldOnScreen) {
    world.page.home.put_failing_opener();
    const fs::path shot = shots() / "2024-05-01_12.00.00.png";
    write_screenshot_picture(shot, 10);
    show();
    // In the language the window was built in (the screenshot's), then in each language.
    for (const char* lang : {"", "uk_UA", "en_US"}) {
        SCOPED_TRACE(lang);
        if (*lang) world.app->config->set("lang", lang);
        const std::string told = world.app->trans("open_path_failed", {{"path", shot.string()}});
        ASSERT_TRUE(world.click_first("screenshot_open"));
        ASSERT_TRUE(world.notice(told));
        if (!*lang) {
            EXPECT_TRUE(world.page.screenshot(*world.app, "mods_manager_screenshot_open_failed"));
        }
        ASSERT_TRUE(world.click_first("close"));
        ASSERT_TRUE(pump_until([&] { return !world.page.notice_shown(*world.app, told); }));
    }
    EXPECT_NE(world.page.log.text().find("xdg-open exited with status 3"), std::string::npos);
}

TEST_F(ScreenshotsTabTest, AScreenshotThatCannotBeDeletedStaysListed) {
    // A folder in a picture's name cannot be removed as a file: the OS refuses.
    write_screenshot_picture(shots() / "stuck.png", 10);
    ScreenshotsHost& host = show();
    fs::remove(shots() / "stuck.png");
    write_screenshot_picture(shots() / "stuck.png" / "inside.png", 10);
    ASSERT_TRUE(world.click_first("screenshot_delete"));
    ASSERT_TRUE(world.answer(true));
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return world.notice(world.app->trans("screenshot_delete_failed", {{"name", "stuck.png"}}));
    }));
    EXPECT_EQ(host.tab().screenshots().size(), 1u);
    EXPECT_NE(world.page.log.text().find("Failed to delete screenshot "), std::string::npos);
}

}  // namespace
}  // namespace zv::ui
