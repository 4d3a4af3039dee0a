// The integrity check of a 1.21.1-shaped install with its Java test, warm: the version's
// libraries in place and this machine's JDK laid out as the runtime with its SHA-1 manifest.
// Beside it `sha1sum` over the same runtime files, in one process and spread over one process
// per core (the check hashes on every core), interleaved round by round with each variant going
// first in turn; medians and their ratios are printed. Rounds: the first argument (default 9).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/digest.h"
#include "base/file_util.h"
#include "base/process.h"
#include "bench/bench_support.h"
#include "gamelib/java_runtime.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/core/install/integrity_checker.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* RUNTIME = "java-runtime-delta";

zv::Environment tool_env() {
    zv::Environment env;
    if (const char* path = ::getenv("PATH")) env["PATH"] = path;
    return env;
}

fs::path jdk_home() {
    auto java = zv::find_program("java", tool_env());
    if (!java) throw std::runtime_error("no java on PATH");
    return fs::canonical(*java).parent_path().parent_path();
}

// Copies the JDK's files (links followed) into the runtime folder and answers them, relative.
std::vector<std::string> lay_out_runtime(const fs::path& jdk, const fs::path& home) {
    std::vector<std::string> files;
    for (auto it =
             fs::recursive_directory_iterator(jdk, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        if (!fs::is_regular_file(it->path(), ec)) continue;  // folders, broken links
        std::string relative = it->path().lexically_relative(jdk).generic_string();
        fs::create_directories((home / relative).parent_path());
        fs::copy_file(it->path(), home / relative, fs::copy_options::overwrite_existing, ec);
        if (!ec) files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A file of `size` bytes: the libraries check compares sizes with the version file's, so a
// placeholder of another size would make the install invalid.
void write_sized(const fs::path& path, std::uintmax_t size) {
    fs::create_directories(path.parent_path());
    zv::testing::write_file(path, "");
    fs::resize_file(path, size);
}

template <class Fn>
double timed_ms(Fn&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    fs::path root = zv::testing::make_temp_dir("zv-check-bench");
    fs::path mc = root / "mc";

    json version =
        json::parse(zv::read_file(fs::path(ZV_TEST_FIXTURES_DIR) / "gamelib/version_1.21.1.json"));
    std::size_t libraries = 0;
    for (const auto& entry : version["libraries"]) {
        auto artifact = entry.value("downloads", json::object()).value("artifact", json::object());
        std::string path = artifact.value("path", "");
        if (path.empty()) continue;
        write_sized(mc / "libraries" / path, artifact.value("size", std::uintmax_t{7}));
        ++libraries;
    }
    zv::testing::write_file(mc / "versions/1.21.1/1.21.1.json", version.dump());
    zv::testing::write_file(mc / "versions/1.21.1/1.21.1.jar", "client jar");

    fs::path platform = mc / "runtime" / RUNTIME / zv::gamelib::runtime_platform_key();
    fs::path home = platform / RUNTIME;
    std::vector<std::string> files = lay_out_runtime(jdk_home(), home);
    std::string manifest;
    std::uintmax_t bytes = 0;
    for (const auto& relative : files) {
        manifest += relative + " /#// " +
                    zv::file_digest_hex(zv::DigestAlgorithm::sha1, home / relative) + " 0\n";
        bytes += fs::file_size(home / relative);
    }
    zv::testing::write_file(platform / (std::string(RUNTIME) + ".sha1"), manifest);

    auto game = zv::GameDirectory::resolve(mc);
    auto runtime = std::make_shared<zv::JavaRuntimeService>(
        game, zv::JavaRuntimeLibrary::of(game, zv::gamelib::GameSession{}));
    zv::IntegrityChecker checker(game, runtime);

    zv::ProcessCommand sha1sum;
    sha1sum.argv = {"sha1sum"};
    for (const auto& relative : files) sha1sum.argv.push_back((home / relative).string());
    sha1sum.env = tool_env();
    sha1sum.output = zv::OutputMode::discard;
    std::vector<std::string> absolute;
    for (const auto& relative : files) absolute.push_back((home / relative).string());
    zv::ProcessCommand spread = zv::bench::spread_over_cores({"sha1sum"}, absolute, root);

    // Warm both once: the page cache holds every file.
    if (!checker.check_version("1.21.1", "1.21.1", true).valid) {
        std::fprintf(stderr, "the laid-out install is not valid\n");
        return 1;
    }
    zv::run_process(sha1sum);

    enum Variant { CHECK, SHA1SUM, SPREAD, VARIANTS };
    std::vector<double> times[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            const int variant = (k + round) % VARIANTS;
            times[variant].push_back(timed_ms([&] {
                if (variant == CHECK) {
                    if (!checker.check_version("1.21.1", "1.21.1", true).valid)
                        throw std::runtime_error("check failed");
                } else if (variant == SHA1SUM) {
                    if (zv::run_process(sha1sum).exit_code != 0)
                        throw std::runtime_error("sha1sum failed");
                } else if (zv::run_process(spread).exit_code != 0) {
                    throw std::runtime_error("xargs failed");
                }
            }));
        }
    }
    double a = zv::bench::median(times[CHECK]);
    double b = zv::bench::median(times[SHA1SUM]);
    double c = zv::bench::median(times[SPREAD]);
    std::printf("runtime: %zu files, %.1f MiB; %zu libraries; %d rounds\n", files.size(),
                static_cast<double>(bytes) / (1024.0 * 1024.0), libraries, rounds);
    std::printf("check_version (with Java) median: %.1f ms\n", a);
    std::printf("sha1sum over the runtime  median: %.1f ms\n", b);
    std::printf("sha1sum x%u (xargs -P)      median: %.1f ms\n", zv::bench::cores(), c);
    std::printf("ratio check_version / sha1sum: %.2fx\n", a / b);
    std::printf("ratio check_version / sha1sum x%u: %.2fx (same cores)\n", zv::bench::cores(),
                a / c);
    std::error_code ec;
    fs::remove_all(root, ec);
    std::fflush(stdout);
    std::_Exit(0);
}
