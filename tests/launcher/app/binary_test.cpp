#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The log lines written anywhere under the folder.
std::string logs_under(const fs::path& root) {
    std::string text;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file() && it->path().filename().string().rfind("app.log", 0) == 0) {
            text += zv::testing::read_text(it->path());
        }
    }
    return text;
}

// The real program, copied away from the tree, opens its window offscreen in a home of its
// own.
TEST(LauncherBinaryTest, ACopiedProgramOpensItsWindowOffscreen) {
    const fs::path root = zv::testing::make_temp_dir("zv-binary");
    const fs::path program = root / "bin" / "zaruvavivediz";
    fs::create_directories(program.parent_path());
    fs::copy_file(ZV_LAUNCHER_BINARY, program);
    const fs::path home = root / "home";
    fs::create_directories(home);

    ProcessCommand command;
    command.argv = {program.string()};
    command.env = {{"HOME", home.string()},
                   {"XDG_CONFIG_HOME", (home / ".config").string()},
                   {"XDG_DATA_HOME", (home / ".local/share").string()},
                   {"XDG_CACHE_HOME", (home / ".cache").string()},
                   {"XDG_STATE_HOME", (home / ".local/state").string()},
                   {"XDG_RUNTIME_DIR", root.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"QT_QPA_PLATFORM", "offscreen"}};
    command.cwd = root;
    command.output = OutputMode::append_to_file;
    command.output_file = root / "output.txt";
    ChildProcess child = ChildProcess::start(command);

    // A hang guard, not a timing check: the line usually comes within a second.
    bool shown = false;
    for (int i = 0; i < 600 && !shown; ++i) {
        if (child.poll()) break;
        shown = logs_under(root).find("Launcher window shown") != std::string::npos;
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool ended_early = child.poll().has_value();
    if (!ended_early) child.kill(15);
    child.wait();
    EXPECT_FALSE(ended_early) << zv::testing::read_text(root / "output.txt");
    EXPECT_TRUE(shown) << logs_under(root);
    // A copy outside any project keeps its data in ".dev" beside where it was started, and the
    // log goes there too, even though the program works inside that folder.
    EXPECT_TRUE(fs::is_regular_file(root / ".dev" / "app.log"));
    EXPECT_FALSE(fs::exists(root / ".dev" / ".dev"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace zv
