// The launcher's own part of a start: Version::start of a build whose files are installed and
// verified, up to the JVM spawned (start returns once the child runs), next to spawning the
// very same command bare. Rounds are interleaved, figures are medians; each game is waited
// for outside the timed part.
//
//   launch_overhead_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/java_env.h"
#include "base/process.h"
#include "gamelib/command.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/version_runtime.h"
#include "tests/launcher/application/launch/launch_world.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void wait_until_idle(const fs::path& dir) {
    while (zv::Game::is_game_dir_active(dir, zv::GameDirectory{}))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    auto* world = new zv::testing::LaunchWorld();  // left alive: its server outlives main
    zv::testing::serve_printing_game(world->files);
    world->add_offline("Steve");
    double now = 1000.0;
    zv::Game::set_clock([&now] { return now; });
    auto game = std::make_shared<zv::Game>(world->app.launch_services());
    world->app.versions->bind_runtime(
        std::make_shared<zv::GameVersionRuntime>(world->app.launcher, game));
    auto build = world->vanilla("Bench");
    world->install(build);
    const fs::path dir = *build->path();
    // A first start verifies and warms every cache; its figure is not counted.
    if (!build->start().status) {
        std::fprintf(stderr, "the first start failed\n");
        std::_Exit(1);
    }
    wait_until_idle(dir);

    // The bare start: the command the launcher builds, spawned as it spawns it.
    nlohmann::ordered_json profile = {{"name", "Steve"}, {"id", "u"}, {"access_token", "offline"}};
    auto options = game->_build_opts(build, profile);
    zv::ProcessCommand bare;
    bare.argv = zv::gamelib::get_minecraft_command("1.0-fake", world->mc,
                                                   nlohmann::json::parse(options.dump()));
    bare.env = zv::java_process_env();
    bare.cwd = dir;
    bare.output = zv::OutputMode::append_to_file;
    bare.output_file = dir / "bare.log";

    std::vector<double> launcher_ms, bare_ms, bare_run_ms;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((k + round) % 2 == 0) {
                now += 10;  // past the launch slot
                const auto start = Clock::now();
                auto result = build->start();
                launcher_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!result.status) std::fprintf(stderr, "start failed: %s\n", result.text.c_str());
                wait_until_idle(dir);
            } else {
                const auto start = Clock::now();
                auto child = zv::ChildProcess::start(bare);
                bare_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                child.wait();
                bare_run_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
        }
    }
    const double ours = median(launcher_ms);
    const double spawn = median(bare_ms);
    std::printf("%d interleaved rounds, medians:\n", rounds);
    std::printf("  Version::start to JVM spawned %8.1f ms\n", ours);
    std::printf("  bare JVM spawn                %8.1f ms\n", spawn);
    std::printf("  bare JVM spawn to exit        %8.1f ms\n", median(bare_run_ms));
    std::printf("  launcher overhead             %8.1f ms (target <= 150 ms)\n", ours - spawn);
    std::printf("  ratio start / bare spawn: %.1fx; overhead / bare JVM run: %.2f\n", ours / spawn,
                (ours - spawn) / median(bare_run_ms));
    std::fflush(stdout);
    std::_Exit(0);
}
