// Start-up of the real program (offscreen, every outside address on a closed port of
// 127.0.0.1) over N imported builds and N folders that deleted imports left behind ("Delete the
// build's folder" off), against the same start over the N builds alone: spawn to "Launcher
// window shown", the two homes taking turns, medians of the rounds and their ratio.
//
// Every folder is a copy of the one a real CurseForge import (40 mods, 10 overrides, against
// the fake site API of the tests) made and its deletion kept, journal and all; the builds'
// records are that import's record under their own keys and folders.
//
//   kept_folders_startup_bench [rounds] [N]

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "bench/bench_support.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/core/loaders/interrupted_imports.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/storage/versions.h"
#include "tests/launcher/core/loaders/curseforge_world.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// One launcher home of its own: the program copied in, its environment, and where its log is.
struct Home {
    fs::path root;
    fs::path program;
    zv::Environment env;
    fs::path state_dir;  // config.json, versions.json
    fs::path game_dir;   // games/
    fs::path log;        // found after the first start
};

Home make_home(const std::string& name) {
    Home home;
    home.root = fs::canonical(zv::testing::make_temp_dir("zv-kept-bench-" + name));
    const fs::path user = home.root / "home";
    fs::create_directories(user);
    const std::string endpoints = zv::bench::closed_endpoints_text();
    zv::testing::write_file(home.root / "endpoints.json", endpoints);
    // Outside the source tree, so the program is no development run keeping its data there.
    home.program = home.root / "bin" / fs::path(ZV_LAUNCHER_BINARY).filename();
    fs::create_directories(home.program.parent_path());
    fs::copy_file(ZV_LAUNCHER_BINARY, home.program);
    home.env = {{"HOME", user.string()},
                {"XDG_CONFIG_HOME", (user / ".config").string()},
                {"XDG_DATA_HOME", (user / ".local/share").string()},
                {"XDG_CACHE_HOME", (user / ".cache").string()},
                {"XDG_STATE_HOME", (user / ".local/state").string()},
                {"XDG_RUNTIME_DIR", home.root.string()},
                {"PATH", "/usr/bin:/bin"},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"ZARUVAVIVEDIZ_ENDPOINTS", (home.root / "endpoints.json").string()}};
    // An unpackaged program keeps its data in ".dev" of its working folder, the game folder
    // inside it.
    home.state_dir = home.root / std::string(zv::DEV_ROOT_DIRNAME);
    home.game_dir = home.state_dir / "minecraft";
    zv::testing::write_file(home.state_dir / "config.json", R"({"setup_wizard_completed": "yes"})");
    return home;
}

std::optional<fs::path> find_log(const Home& home) {
    std::error_code ec;
    const fs::path log = home.state_dir / "app.log";
    if (fs::exists(log, ec)) return log;
    return std::nullopt;
}

bool shown_since(const fs::path& log, std::uintmax_t from) {
    std::ifstream in(log, std::ios::binary);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(log, ec);
    if (ec) return false;
    in.seekg(static_cast<std::streamoff>(size >= from ? from : 0));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("Launcher window shown") != std::string::npos;
}

// Spawn to "Launcher window shown" in seconds; -1 when it did not show within 60 s.
double start_once(Home& home) {
    zv::ProcessCommand command;
    command.argv = {home.program.string()};
    command.env = home.env;
    command.cwd = home.root;
    command.output = zv::OutputMode::discard;
    std::error_code ec;
    const std::uintmax_t from = home.log.empty() ? 0 : fs::file_size(home.log, ec);
    double shown = -1;
    const auto start = Clock::now();
    zv::ChildProcess child = zv::ChildProcess::start(command);
    while (Clock::now() - start < std::chrono::seconds(60) && !child.poll()) {
        if (home.log.empty()) {
            if (auto found = find_log(home)) home.log = *found;
        }
        if (!home.log.empty() && shown_since(home.log, from)) {
            shown = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child.kill(SIGKILL);
    child.wait();
    return shown;
}

// The folder and record a real import made, its build then deleted with the folder kept.
struct ImportedPack {
    zv::testing::CurseForgeWorld world;
    fs::path folder;
    json record;

    ImportedPack() {
        json files = json::array();
        std::vector<zv::testing::RawZipMember> members;
        for (int i = 0; i < 40; ++i) {
            world.serve_mod(1000 + i, 2000 + i, fmt::format("mod-{:02}.jar", i),
                            std::string(2048 + i, static_cast<char>('a' + i % 26)));
            files.push_back(zv::testing::entry(1000 + i, 2000 + i));
        }
        for (int i = 0; i < 10; ++i)
            members.push_back({fmt::format("overrides/config/pack-{}.cfg", i), "value=1"});
        json manifest = {{"minecraft", {{"version", "1.0-fake"}, {"modLoaders", json::array()}}},
                         {"manifestType", "minecraftModpack"},
                         {"name", "Bench Pack"},
                         {"version", "1.0"},
                         {"files", files},
                         {"overrides", "overrides"}};
        members.insert(members.begin(), {"manifest.json", manifest.dump()});
        const fs::path zip = world.home.root() / "Bench Pack.zip";
        zv::testing::write_raw_zip(zip, members);
        auto build = world.build("Bench Pack", zip, "zip");
        world.strategy->install(build);
        folder = fs::path(*build->path());
        record = build->to_dict();
        if (!world.store->remove(build->version_id(), false))
            throw std::runtime_error("the imported build was not stored");
    }
};

void fill_home(Home& home, const ImportedPack& pack, int count, bool kept) {
    const fs::path games = home.game_dir / "games";
    json builds = json::object();
    for (int i = 0; i < count; ++i) {
        const std::string key = fmt::format("build_{:04}", i + 1);
        const fs::path folder = games / key;
        fs::create_directories(folder);
        fs::copy(pack.folder, folder, fs::copy_options::recursive);
        json record = pack.record;
        record["name"] = fmt::format("Build {}", i + 1);
        record["path"] = folder.string();
        builds[key] = record;
        if (kept) {
            const fs::path left = games / fmt::format("kept_{:04}", i + 1);
            fs::create_directories(left);
            fs::copy(pack.folder, left, fs::copy_options::recursive);
        }
    }
    zv::testing::write_file(home.state_dir / "versions.json", builds.dump(4));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
    Home with = make_home("with");
    Home without = make_home("without");
    {
        ImportedPack pack;
        fill_home(with, pack, count, true);
        fill_home(without, pack, count, false);
    }
    // Each home's first start does its one-time work (the log, the first settings save).
    if (start_once(with) < 0 || start_once(without) < 0) {
        std::fprintf(stderr, "the launcher window did not show\n");
        return 1;
    }
    // The start's look at the games folder alone, in this process, over each home.
    auto sweep_ms = [](const Home& home) {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            zv::Versions versions(home.state_dir, zv::GameDirectory::resolve(home.game_dir));
            zv::InstanceOperationCoordinator leases;
            times.push_back(1000 * zv::bench::seconds_of([&] {
                                zv::recover_interrupted_imports(versions, home.game_dir / "games",
                                                                &leases);
                            }));
        }
        return zv::bench::median(times);
    };
    const double sweep_with = sweep_ms(with), sweep_without = sweep_ms(without);
    std::vector<double> with_s, without_s;
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = start_once(with);
            b = start_once(without);
        } else {
            b = start_once(without);
            a = start_once(with);
        }
        std::printf("round %d: %d builds + %d kept folders %.3f s, %d builds alone %.3f s\n",
                    round + 1, count, count, a, count, b);
        with_s.push_back(a);
        without_s.push_back(b);
    }
    // What the sweep may have said about the kept folders at these starts.
    std::size_t lines = 0;
    if (!with.log.empty()) {
        std::ifstream in(with.log);
        std::string line;
        while (std::getline(in, line))
            if (line.find("/games/kept_") != std::string::npos) ++lines;
    }
    using zv::bench::median;
    const double a = median(with_s), b = median(without_s);
    std::printf(
        "median spawn to window shown over %d rounds: %d builds + %d kept folders %.3f s, "
        "%d builds alone %.3f s, ratio %.3f (goal <= 1.10)\n",
        rounds, count, count, a, count, b, a / b);
    std::printf(
        "the start's look at the games folder alone (in this process): %.2f ms with the "
        "kept folders, %.2f ms without\n",
        sweep_with, sweep_without);
    std::printf("log lines naming a kept folder over all %d starts: %zu\n", rounds + 1, lines);
    std::error_code ignored;
    fs::remove_all(with.root, ignored);
    fs::remove_all(without.root, ignored);
    std::fflush(stdout);
    std::_Exit(0);
}
