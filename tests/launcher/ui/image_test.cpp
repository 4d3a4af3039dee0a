#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QTimer>

#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/remote_image.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/file_events.h"
#include "tests/support/http_server.h"
#include "tests/support/png_image.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;

std::string image_png_bytes(int width, int height) {
    return zv::testing::png_bytes(width, height, Qt::darkCyan);
}

// Every file the image loaders open, through their seam.
struct OpenedFiles {
    OpenedFiles() {
        set_image_file_open_observer([this](const std::string& path) {
            std::lock_guard lock(mutex);
            paths.push_back(path);
            threads.push_back(std::this_thread::get_id());
        });
    }
    ~OpenedFiles() { set_image_file_open_observer({}); }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return paths.size();
    }
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<std::thread::id> threads;
};

TEST(ImageTest, OutsideDataNeverOpensAFile) {
    zv::testing::TempHome home;
    const fs::path picture =
        zv::testing::write_file(home.root() / "real.png", image_png_bytes(8, 8));
    const fs::path fifo = home.root() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string name;
        ImageOptions options;
        std::optional<fs::path> watched;
    };
    const std::vector<Case> cases = {
        {"system file", {.mode = ImageMode::outside_data, .src = "/etc/passwd"}, std::nullopt},
        {"fifo", {.mode = ImageMode::outside_data, .src = fifo.string()}, fifo},
        {"file address",
         {.mode = ImageMode::outside_data, .src = "file://" + picture.string()},
         picture},
        {"plain path to a real picture",
         {.mode = ImageMode::outside_data, .src = picture.string()},
         picture},
        {"base64 that is a path",
         {.mode = ImageMode::outside_data, .src_base64 = picture.string()},
         picture},
    };
    OpenedFiles opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whether anyone opened the file, seen by the kernel rather than by our own code.
        std::optional<zv::testing::FileEventCounter> watch;
        if (c.watched) watch.emplace(*c.watched, IN_OPEN);
        ImageOptions options = c.options;
        options.fallback_icon = "IMAGE";
        options.width = options.height = 48;
        std::unique_ptr<ImageWidget> image(Image(options));
        zv::testing::pump_events();
        EXPECT_TRUE(image->failed()) << "the fallback shows";
        EXPECT_TRUE(image->pixmap().isNull());
        if (watch) {
            EXPECT_EQ(watch->count(), 0);
        }
    }
    EXPECT_EQ(opened.count(), 0u);

    // Data is outside data's own form.
    const std::string base64 =
        QByteArray::fromStdString(image_png_bytes(4, 4)).toBase64().toStdString();
    for (const ImageOptions& data :
         {ImageOptions{.mode = ImageMode::outside_data, .src_base64 = base64},
          ImageOptions{.mode = ImageMode::outside_data,
          .src = "data:image/png;base64," + base64}}) {
        std::unique_ptr<ImageWidget> image(Image(data));
        EXPECT_FALSE(image->pixmap().isNull());
        EXPECT_FALSE(image->failed());
    }
}

TEST(ImageTest, AWebPictureLoadsOffTheLoop) {
    zv::testing::TestHttpServer server;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::string png = image_png_bytes(16, 16);
    server.server().Get("/slow.png", [&](const httplib::Request&, httplib::Response& res) {
        // Held until the test has seen the loop run on; a fetch on the loop would never get here
        // in time.
        released.wait_for(std::chrono::seconds(10));
        res.set_content(png, "image/png");
    });
    server.start();
    set_remote_image_client(net::make_client(net::Endpoints{}));

    std::unique_ptr<ImageWidget> image(
        Image({.mode = ImageMode::outside_data, .src = server.url("/slow.png")}));
    EXPECT_TRUE(image->pixmap().isNull()) << "Image returns before the answer";
    std::atomic<bool> ticked{false};
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(pump_until([&] { return ticked.load(); })) << "the loop runs while it loads";
    release.set_value();
    ASSERT_TRUE(pump_until([&] { return !image->pixmap().isNull(); }));
    EXPECT_EQ(image->pixmap().size(), QSize(16, 16));
}

TEST(ImageTest, AUserPictureDecodesOnAWorkerAtTheShownSizeOncePerVersion) {
    zv::testing::TempHome home;
    const fs::path shot =
        zv::testing::write_file(home.root() / "shot.png", image_png_bytes(400, 200));
    OpenedFiles opened;
    auto show = [&] {
        return std::unique_ptr<ImageWidget>(Image({.mode = ImageMode::user_file,
                                                   .src = shot.string(),
                                                   .fit = ImageFit::contain,
                                                   .width = 48,
                                                   .height = 48}));
    };
    auto first = show();
    ASSERT_TRUE(pump_until([&] { return !first->pixmap().isNull(); }));
    EXPECT_EQ(first->pixmap().size(), QSize(48, 24)) << "decoded at the size shown";
    ASSERT_EQ(opened.count(), 1u);
    EXPECT_NE(opened.threads.front(), std::this_thread::get_id()) << "decoded on a worker";

    auto again = show();
    EXPECT_FALSE(again->pixmap().isNull()) << "kept by path and modification time";
    EXPECT_EQ(opened.count(), 1u);

    // A new picture under the same name is decoded anew.
    zv::testing::write_file(shot, image_png_bytes(100, 400));
    fs::last_write_time(shot, fs::last_write_time(shot) + std::chrono::seconds(5));
    auto changed = show();
    ASSERT_TRUE(pump_until([&] { return !changed->pixmap().isNull(); }));
    EXPECT_EQ(changed->pixmap().size(), QSize(12, 48));
    EXPECT_EQ(opened.count(), 2u);

    // A FIFO is refused even from the user: it is never opened.
    const fs::path fifo = home.root() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<ImageWidget> pipe(Image({.mode = ImageMode::user_file, .src = fifo.string()}));
    ASSERT_TRUE(pump_until([&] { return pipe->failed(); }));
    EXPECT_EQ(opened.count(), 2u);
}

// A list flung past many pictures: the latest asked for decode first, a few at a time, and a
// picture whose widget went before its turn is never opened.
TEST(ImageTest, UserPicturesDecodeLatestFirstAndSkipWidgetsGoneBeforeTheirTurn) {
    zv::testing::TempHome home;
    std::vector<fs::path> files;
    for (int i = 0; i < 10; ++i) {
        files.push_back(zv::testing::write_file(home.root() / ("row" + std::to_string(i) + ".png"),
                                                image_png_bytes(40, 20)));
    }
    OpenedFiles opened;
    std::vector<std::unique_ptr<ImageWidget>> rows;
    for (const fs::path& file : files) {
        rows.emplace_back(Image({.mode = ImageMode::user_file,
                                 .src = file.string(),
                                 .fit = ImageFit::cover,
                                 .width = 20,
                                 .height = 10}));
    }
    // Scrolled out of view before any loop turn: rows 3 to 6 go.
    for (int i = 3; i <= 6; ++i) rows[static_cast<std::size_t>(i)].reset();
    ASSERT_TRUE(pump_until([&] {
        return std::all_of(rows.begin(), rows.end(),
                           [](const auto& row) { return !row || !row->pixmap().isNull(); });
    }));
    std::vector<std::string> order;
    {
        std::lock_guard lock(opened.mutex);
        for (const auto& path : opened.paths) order.push_back(fs::path(path).stem().string());
    }
    ASSERT_EQ(order.size(), 6u) << "rows 3 to 6 were never opened";
    // Of the queued rows the latest asked for is taken first, so row2, queued first, is taken
    // last. Each job opens its file on a thread of its own, so a slow thread lets the other
    // overtake it; when row2 is taken, at most one job beside it has not opened yet.
    const auto at = std::find(order.begin(), order.end(), "row2") - order.begin();
    EXPECT_GE(at, 4) << "the earliest queued picture is taken last";
    // A row built again asks again and gets its picture.
    rows[4].reset(Image({.mode = ImageMode::user_file,
                         .src = files[4].string(),
                         .fit = ImageFit::cover,
                         .width = 20,
                         .height = 10}));
    EXPECT_TRUE(pump_until([&] { return !rows[4]->pixmap().isNull(); }));
}

}  // namespace
}  // namespace zv::ui
