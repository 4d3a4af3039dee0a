// A backup of a 200 MB world (region files of compressed chunks, and many small data files)
// next to `zip -r -1` of the same folder. Rounds are interleaved, each variant going first in
// turn, and the figures are medians; the ratio is the backup's time over zip's.
//
//   world_backup_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/domain/version.h"
#include "launcher/storage/config.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using zv::testing::write_file;
using Clock = std::chrono::steady_clock;

// Bytes that look like a region file: sectors of chunk data the game already compressed
// (random to deflate) with a compressible header and padding.
std::string region_bytes(std::mt19937_64& random, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t at = 0; at < size; at += 4096) {
        // About a third of the sectors are full; the rest hold 2048 to 4095 random bytes and stay
        // zero after them. Only whole words are written, so a used length of 2053 gives 2048
        // random bytes.
        std::size_t used = (random() % 3 == 0) ? 4096 : 2048 + random() % 2048;
        for (std::size_t i = 0; i + 8 <= used && at + i + 8 <= size; i += 8) {
            std::uint64_t word = random();
            std::memcpy(out.data() + at + i, &word, 8);
        }
    }
    return out;
}

// Text like the game's JSON stats and advancements.
std::string data_text(std::mt19937_64& random, std::size_t size) {
    std::string out;
    while (out.size() < size) {
        out += fmt::format("\"minecraft:item_{}\": {{\"done\": {}, \"count\": {}}},\n",
                           random() % 500, random() % 2 ? "true" : "false", random() % 10000);
    }
    // Cuts the last line to reach the exact size. The text need not parse, only compress like
    // JSON.
    out.resize(size);
    return out;
}

// Region files of 2 to 6 MiB are added until 160 MiB is reached, then small files of 2 to 32 KB up
// to 200 MiB, so the total ends slightly above that. The seed is fixed, and the closing sync
// writes the data out before timing starts, so its write-back does not fall into the first round.
void make_world(const fs::path& world) {
    std::mt19937_64 random(20240501);
    write_file(world / "level.dat", data_text(random, 4096));
    std::size_t total = 0;
    for (int x = 0; total < 160u << 20; ++x) {
        const std::size_t size = (2u << 20) + random() % (4u << 20);
        // Eight files share each first number, so names do not repeat: x = 9 gives r.1.1.mca.
        write_file(world / "region" / fmt::format("r.{}.{}.mca", x / 8, x % 8),
                   region_bytes(random, size));
        total += size;
    }
    for (int i = 0; total < 200u << 20; ++i) {
        const std::size_t size = 2048 + random() % 30000;
        const char* folder = i % 3 == 0 ? "stats" : i % 3 == 1 ? "advancements" : "data";
        write_file(world / folder / fmt::format("{:08x}.json", i), data_text(random, size));
        total += size;
    }
    ::sync();
}

// Sorts its own copy and averages the two middle values of an even count: 4, 1, 3, 2 gives 2.5.
// The list must not be empty, which the minimum of one round ensures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    zv::testing::TempHome home;
    const fs::path game = home.root() / "game";
    const fs::path world = game / "bench" / "saves" / "World";
    make_world(world);
    auto config = std::make_shared<zv::Config>(zv::Config::in_dir(home.root() / "state"));
    zv::WorldBackupService service(zv::GameDirectory::resolve(game), config);
    auto version = zv::Version::create("bench");
    const fs::path anchor_zip = home.root() / "anchor.zip";
    zv::ProcessCommand zip_command;
    // Packs "." from inside the world folder, while the archive lies outside it and so never
    // includes itself.
    zip_command.argv = {"zip", "-r", "-1", "-q", anchor_zip.string(), "."};
    zip_command.cwd = world;
    zip_command.env = {{"PATH", "/usr/bin:/bin"}};

    std::vector<double> ours, anchor;
    std::uintmax_t our_size = 0, anchor_size = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const bool backup_first = (round % 2 == 0);
            // Even rounds run the backup at k = 0 and zip at k = 1, odd rounds the reverse.
            const bool run_backup = (k == 0) == backup_first;
            const auto start = Clock::now();
            if (run_backup) {
                auto info = service.create_backup(*version, world);
                // The time is taken before the size is read and the backup deleted, so neither
                // counts. Deleting it keeps archives from piling up over the rounds.
                ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                our_size = fs::file_size(info.path);
                service.delete_backup(info);
            } else {
                // zip updates an archive that already exists, so the old one must go for a full
                // run each time. In the first round there is none, and remove then just returns
                // false.
                fs::remove(anchor_zip);
                auto result = zv::run_process(zip_command);
                anchor.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                if (result.exit_code != 0) {
                    std::fprintf(stderr, "zip failed: %s\n", result.output.c_str());
                    return 1;
                }
                anchor_size = fs::file_size(anchor_zip);
            }
        }
        // Progress goes to stderr, which leaves only the results on stdout.
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    const double ours_s = median(ours), anchor_s = median(anchor);
    std::printf("world backup  %8.3f s  %8.1f MiB\n", ours_s, our_size / 1048576.0);
    std::printf("zip -r -1     %8.3f s  %8.1f MiB\n", anchor_s, anchor_size / 1048576.0);
    // Below 1 the backup is faster: 3 s against 4 s prints 0.75x. The sizes above come from the
    // last round.
    std::printf("ratio         %8.2fx\n", ours_s / anchor_s);
    return 0;
}
