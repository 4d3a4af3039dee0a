/*
 * Checks the tab-separated map of a window's controls from two sides: write_widget_map runs on a
 * live Qt window and its file is read back line by line, while WidgetMapWriter is fed maps written
 * by hand. The writer tests share one order of calls: offer a map, call wait_written, then look at
 * the result. One tells a rewrite from an untouched file by the inode number; the last swaps the
 * writing function for one that blocks, so the test decides when a write ends.
 */
#include "launcher/ui/core/widget_map.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "tests/launcher/ui/qt_env.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

// The lines of the map whose path ends with `name`.
std::vector<std::string> lines_of(const std::string& map, const std::string& name) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < map.size()) {
        const std::size_t end = map.find('\n', start);
        // On a last line without a newline, end is npos and the count is huge; substr cuts it to
        // what is left of the map.
        const std::string line = map.substr(start, end - start);
        const std::string path = line.substr(0, line.find('\t'));
        const std::size_t slash = path.rfind('/');
        // The whole last step is compared, so "play" does not pick up a path ending in "display".
        if ((slash == std::string::npos ? path : path.substr(slash + 1)) == name) {
            found.push_back(line);
        }
        // Without this stop, npos + 1 would wrap to 0 and the search would start over without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return found;
}

TEST(WidgetMapTest, ListsShownNamedControlsWhereTheyAreAndNeverTheTextOfAHiddenEntry) {
    QWidget window;
    window.setObjectName("window");
    auto* column = new QVBoxLayout(&window);
    auto* unnamed = new QWidget;
    auto* inner = new QVBoxLayout(unnamed);
    auto* play = new QPushButton("Play");
    play->setObjectName("play");
    play->setProperty("action", "play");
    // Disabled so that the sixth field of its line has to be 0.
    play->setEnabled(false);
    inner->addWidget(play);
    column->addWidget(unnamed);
    auto* secret = new QLineEdit("hunter2");
    secret->setObjectName("password");
    secret->setEchoMode(QLineEdit::Password);
    column->addWidget(secret);
    // Copied as it stands, the tab would split the text into two fields; a space is expected in
    // its place.
    auto* name = new QLineEdit("Steve\tAlex");
    name->setObjectName("name");
    column->addWidget(name);
    auto* hidden = new QPushButton("Later");
    hidden->setObjectName("later");
    column->addWidget(hidden);
    // A child hidden by its own call stays hidden when its parent is shown.
    hidden->hide();
    window.resize(300, 200);
    window.move(40, 30);
    window.show();
    zv::testing::pump_events();

    const auto file = zv::testing::make_temp_dir("zv-widget-map") / "map.tsv";
    write_widget_map(file);
    const std::string map = zv::testing::read_text(file);

    const auto buttons = lines_of(map, "play");
    ASSERT_EQ(buttons.size(), 1u) << map;
    // Asked of the live button, because the window system may not put the window at the (40, 30)
    // requested above.
    const QPoint at = play->mapToGlobal(QPoint(0, 0));
    // Unnamed ancestors leave no step in the path; the place is on the screen.
    EXPECT_EQ(buttons[0], "window/play\t" + std::to_string(at.x()) + "\t" + std::to_string(at.y()) +
                              "\t" + std::to_string(play->width()) + "\t" +
                              std::to_string(play->height()) + "\t0\tplay\tPlay");
    const auto secrets = lines_of(map, "password");
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_EQ(secrets[0].find("hunter2"), std::string::npos);
    const auto names = lines_of(map, "name");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("\tSteve Alex"), std::string::npos) << "one line per control";
    EXPECT_TRUE(lines_of(map, "later").empty()) << "a hidden control is not there to point at";
}

// The file's identity: every rewrite renames a new file over it.
ino_t inode_of(const std::filesystem::path& file) {
    struct stat st {};
    // 0 stands for a failed stat, so the check of the first inode against 0 also proves that the
    // file exists.
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(WidgetMapTest, TheWriterRewritesTheFileOnlyWhenTheMapChanged) {
    const auto dir = zv::testing::make_temp_dir("zv-widget-map");
    const auto file = dir / "map.tsv";
    WidgetMapWriter writer(file);

    writer.offer("window/play\t1\t2\t3\t4\t1\tplay\tPlay\n");
    writer.wait_written();
    ASSERT_EQ(zv::testing::read_text(file), "window/play\t1\t2\t3\t4\t1\tplay\tPlay\n");
    const ino_t first = inode_of(file);
    ASSERT_NE(first, 0u);

    writer.offer("window/play\t1\t2\t3\t4\t1\tplay\tPlay\n");
    writer.wait_written();
    EXPECT_EQ(inode_of(file), first) << "an unchanged map leaves the file alone";

    // One character differs from the last map, the sixth field going from 1 to 0, and that is
    // enough for a rewrite.
    writer.offer("window/play\t1\t2\t3\t4\t0\tplay\tPlay\n");
    writer.wait_written();
    EXPECT_EQ(zv::testing::read_text(file), "window/play\t1\t2\t3\t4\t0\tplay\tPlay\n");
    EXPECT_NE(inode_of(file), first);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside the map";
}

TEST(WidgetMapTest, TheWriterWritesOnItsOwnThreadAndTheOfferNeverWaitsForTheDisk) {
    // The writing function refers to these five, so they are declared before the writer and
    // outlive it.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::string> written;
    std::vector<std::thread::id> threads;
    // A disk that takes its time: each write waits to be released (or gives up after a while,
    // so that a write on the offering thread fails the test instead of hanging it).
    WidgetMapWriter writer("unused", [&](const std::filesystem::path&, std::string_view map) {
        std::unique_lock lock(mutex);
        // Noted before the wait: a filled list tells the test that a write has begun, while
        // `written` grows once it is let go.
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        // Waiting gives the mutex back, so the test can go on. The 10 seconds exceed the 5 allowed
        // for the offers, so an offer that sat through a write is caught.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        written.emplace_back(map);
    });

    const auto offered = std::chrono::steady_clock::now();
    ASSERT_TRUE(writer.offer("first\n"));
    {
        std::unique_lock lock(mutex);
        // The first write must be under way before the next offers; otherwise a newer map could
        // replace "first" while it still waited.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !threads.empty(); }));
    }
    EXPECT_TRUE(writer.offer("second\n"));
    EXPECT_TRUE(writer.offer("third\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - offered, std::chrono::seconds(5))
        << "the offers waited for the held write";
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the change cannot slip in between the writer's look at the flag
        // and its sleep.
        released = true;
    }
    changed.notify_all();
    writer.wait_written();

    std::lock_guard lock(mutex);
    EXPECT_EQ(written, (std::vector<std::string>{"first\n", "third\n"}))
        << "a map still waiting is replaced by the newer one";
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace zv::ui
