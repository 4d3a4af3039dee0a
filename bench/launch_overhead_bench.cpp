// The launcher's own part of a start: Version::start of a build whose files are installed and
// verified, up to the JVM spawned (start returns once the child runs), next to spawning the
// very same command bare. Rounds are interleaved, figures are medians; each game is waited
// for outside the timed part.
//
// Then the part of a Play's preparation (the check of the build, its options and its command,
// for a version that inherits from the game version) that grows with the managed runtime: a
// runtime of a real JDK's size (320 files in a few dozen folders) against one of 2 files, next
// to an anchor that reads the same listing and makes one lstat per listed file.
//
//   launch_overhead_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/stat.h>

#include "base/file_util.h"
#include "base/java_env.h"
#include "base/process.h"
#include "gamelib/command.h"
#include "gamelib/rules.h"
#include "launcher/application/launch/launch_verification.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/launch/version_runtime.h"
#include "tests/gamelib/game_fixture.h"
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

constexpr const char* RUNTIME = "java-runtime-test";
constexpr const char* INHERITING = "bench-inherit";

// Serves the runtime again with `count` files (bin/java first) spread over folders the way a
// JDK's are, and the index offering it.
void serve_runtime(zv::testing::FakeGameFiles& files, std::size_t count) {
    using nlohmann::json;
    namespace gt = zv::gamelib::testing;
    static const char* FOLDERS[] = {"lib",
                                    "lib/server",
                                    "lib/security",
                                    "lib/jfr",
                                    "conf",
                                    "conf/security",
                                    "conf/security/policy",
                                    "conf/security/policy/limited",
                                    "conf/security/policy/unlimited",
                                    "conf/sdp",
                                    "legal",
                                    "legal/java.base",
                                    "legal/java.compiler",
                                    "legal/java.datatransfer",
                                    "legal/java.desktop",
                                    "legal/java.instrument",
                                    "legal/java.logging",
                                    "legal/java.management",
                                    "legal/java.naming",
                                    "legal/java.net.http",
                                    "legal/java.prefs",
                                    "legal/java.rmi",
                                    "legal/java.scripting",
                                    "legal/java.security.jgss",
                                    "legal/java.security.sasl",
                                    "legal/java.smartcardio",
                                    "legal/java.sql",
                                    "legal/java.transaction.xa",
                                    "legal/java.xml",
                                    "legal/jdk.crypto.ec",
                                    "legal/jdk.httpserver",
                                    "legal/jdk.jfr"};
    const std::string launcher = "#!/bin/sh\nexec '" + gt::real_java().string() + "' \"$@\"\n";
    json entries = {
        {"bin", {{"type", "directory"}}},
        {"bin/java",
         {{"type", "file"},
          {"executable", true},
          {"downloads", {{"raw", gt::serve(files, "/runtime/objects/java", launcher).record()}}}}}};
    for (const char* folder : FOLDERS) entries[folder] = {{"type", "directory"}};
    const std::size_t folders = std::size(FOLDERS);
    for (std::size_t i = 1; i < count; ++i) {
        const std::string name = std::string(FOLDERS[i % folders]) + "/file" + std::to_string(i);
        const std::string body = "runtime file " + std::to_string(i) + "\n";
        entries[name] = {
            {"type", "file"},
            {"executable", false},
            {"downloads",
             {{"raw", gt::serve(files, "/runtime/objects/f" + std::to_string(i), body).record()}}}};
    }
    const auto manifest = gt::serve(files, "/runtime/java-runtime-test/manifest.json",
                                    json{{"files", entries}}.dump());
    const json offer = {{"availability", {{"group", 1}, {"progress", 100}}},
                        {"manifest", manifest.record()},
                        {"version", {{"name", "17.0.99"}, {"released", "2026-01-01T00:00:00Z"}}}};
    files.put("/runtime/all.json", json{{"linux", {{RUNTIME, {offer}}}}}.dump());
}

// A world whose build starts a version inheriting from the game version, installed with its
// runtime of `count` files (2: the fake game's own).
struct PlayWorld {
    zv::testing::LaunchWorld world;
    std::shared_ptr<zv::Game> game;
    std::shared_ptr<zv::Version> build;

    explicit PlayWorld(std::size_t count) {
        zv::testing::serve_printing_game(world.files);
        if (count != 2) serve_runtime(world.files, count);
        world.add_offline("Steve");
        game = std::make_shared<zv::Game>(world.app.launch_services());
        build = world.vanilla("Inheriting");
        world.install(build);
        zv::testing::write_file(
            world.mc / "versions" / INHERITING / (std::string(INHERITING) + ".json"),
            nlohmann::json{
                {"id", INHERITING},
                {"inheritsFrom", "1.0-fake"},
                {"type", "release"},
                {"mainClass", "fake.Main"},
                {"arguments", {{"game", {"--inherited"}}, {"jvm", nlohmann::json::array()}}},
                {"libraries", nlohmann::json::array()}}
                .dump());
        build->set_loader(INHERITING);
        zv::IntegrityChecker::clear_installed_cache();
    }
    fs::path listing() const {
        return world.mc / "runtime" / RUNTIME / "linux" / (std::string(RUNTIME) + ".sha1");
    }
    fs::path home() const { return world.mc / "runtime" / RUNTIME / "linux" / RUNTIME; }

    // What a Play does before its spawn: the check (with the runtime's), the options and the
    // command that takes the checked Java. Answers the command's length.
    std::size_t prepare() const {
        zv::LaunchVerification verification(game->app(), world.game);
        auto outcome = verification.check(build, zv::OperationHandle(), nullptr);
        if (!outcome.verdict) {
            std::fprintf(stderr, "the check failed\n");
            std::_Exit(1);
        }
        nlohmann::ordered_json profile = {
            {"name", "Steve"}, {"id", "u"}, {"access_token", "offline"}};
        nlohmann::json options = game->_build_opts(build, profile);
        auto command = zv::gamelib::build_minecraft_command(
            INHERITING, world.mc, options, zv::gamelib::current_rule_context(),
            outcome.java ? &*outcome.java : nullptr);
        if (command.java.source != zv::gamelib::JavaChoice::Source::managed) {
            std::fprintf(stderr, "the managed runtime was not taken\n");
            std::_Exit(1);
        }
        return command.arguments.size();
    }

    // The anchor: the listing read, and one lstat per file it lists.
    std::size_t anchor() const {
        const std::string text = zv::read_file(listing());
        const std::string root = home().string() + "/";
        std::string path;
        std::size_t found = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::size_t at = text.find(" /#// ", start);
            if (at != std::string::npos && at < end) {
                path.assign(root).append(text, start, at - start);
                struct stat st {};
                if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++found;
            }
            start = end + 1;
        }
        return found;
    }
};

template <typename F>
double time_ms(F&& f) {
    const auto start = Clock::now();
    volatile std::size_t sink = f();
    (void)sink;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void runtime_part(int rounds) {
    // Left alive, as the first part's world: their servers outlive main.
    const PlayWorld& small = *new PlayWorld(2);
    const PlayWorld& real = *new PlayWorld(320);
    if (small.anchor() != 2 || real.anchor() != 320) {
        std::fprintf(stderr, "the runtimes are not whole\n");
        std::_Exit(1);
    }
    small.prepare();
    real.prepare();
    std::vector<double> prep_small, prep_real, anchor_small, anchor_real;
    constexpr int INNER = 20;
    for (int round = 0; round < rounds * INNER; ++round) {
        for (int k = 0; k < 4; ++k) {
            switch ((k + round) % 4) {
                case 0:
                    prep_small.push_back(time_ms([&] { return small.prepare(); }));
                    break;
                case 1:
                    prep_real.push_back(time_ms([&] { return real.prepare(); }));
                    break;
                case 2:
                    anchor_small.push_back(time_ms([&] { return small.anchor(); }));
                    break;
                default:
                    anchor_real.push_back(time_ms([&] { return real.anchor(); }));
                    break;
            }
        }
    }
    const double per_file = median(prep_real) - median(prep_small);
    const double anchor = median(anchor_real) - median(anchor_small);
    std::printf("%d interleaved rounds, medians, an inheriting version:\n", rounds * INNER);
    std::printf("  Play preparation, runtime of   2 files %8.3f ms\n", median(prep_small));
    std::printf("  Play preparation, runtime of 320 files %8.3f ms\n", median(prep_real));
    std::printf("  anchor (listing read + lstat each),   2 %8.3f ms\n", median(anchor_small));
    std::printf("  anchor (listing read + lstat each), 320 %8.3f ms\n", median(anchor_real));
    std::printf(
        "  per-file part: %.3f ms against the anchor's %.3f ms: %.2fx (goal <= 3x); "
        "against the whole 320-file anchor: %.2fx\n",
        per_file, anchor, per_file / anchor, per_file / median(anchor_real));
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
    runtime_part(rounds);
    std::fflush(stdout);
    std::_Exit(0);
}
