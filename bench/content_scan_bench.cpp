// A build's mods folder of 300 generated jars (100 KiB to 5 MiB, each with a descriptor and a
// Modrinth provenance record), warm: the mod scan, the provenance check (which hashes every
// recorded file) next to sha512sum over the same files (one process, and one per core), the
// compatibility scan, and the fresh look an install takes at the folder once a jar was dropped
// in after the list was read, next to the full scan and provenance check it spares. Rounds
// are interleaved so that the machine's moods touch every variant alike; figures are medians.
//
//   content_scan_bench [rounds]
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
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/process.h"
#include "bench/bench_support.h"
#include "launcher/application/content/mod_compatibility.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/domain/version.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Generates the jars and their provenance records in a temporary home, then times seven operations
// over that one folder and prints medians and ratios. The operations are lambdas in main that
// share state: scan fills items, provenance annotates a copy of it, and fresh_look compares the
// folder with listed, a snapshot taken before one more jar is added. Hence the order of the setup:
// jars, then records made from their digests, then the snapshot, then the extra jar, then one
// untimed run of each operation. Progress goes to stderr and results to stdout.
constexpr int JARS = 300;

// The one source of the id for the descriptor, the dependencies, the jar's file name and its
// record; these have to agree.
std::string mod_id(int i) { return "bench-mod-" + std::to_string(i); }

// Sizes spread evenly from 100 KiB to 5 MiB; a stored filler keeps generation quick.
void make_jars(const fs::path& mods) {
    // The fixed seed gives the same bytes on every run, so figures from different runs compare the
    // same jars.
    std::mt19937_64 random(42);
    const std::size_t low = 100 << 10, high = 5 << 20;
    for (int i = 0; i < JARS; ++i) {
        // Multiplying before dividing keeps the steps even and makes the ends exact: i = 0 gives
        // 102,400 bytes, i = 1 gives 119,592 and i = 299 gives 5,242,880. This is the filler's
        // size; the jar is slightly larger. All fillers together come to about 765 MiB.
        const std::size_t size = low + (high - low) * static_cast<std::size_t>(i) / (JARS - 1);
        nlohmann::json descriptor{
            {"schemaVersion", 1},
            {"id", mod_id(i)},
            {"version", fmt::format("1.{}.0", i)},
            {"name", fmt::format("Bench Mod {}", i)},
            {"description", "generated"},
            {"depends", {{"minecraft", ">=1.20-"}, {"fabricloader", ">=0.15"}}}};
        // Links the mods in a chain whose requirements are met: mod 5 asks for bench-mod-4 at
        // >=1.4, and that mod's version is 1.4.0. Mod 0 has no predecessor.
        if (i > 0) descriptor["depends"][mod_id(i - 1)] = fmt::format(">=1.{}", i - 1);
        std::vector<zv::testing::RawZipMember> members;
        members.push_back({"fabric.mod.json", descriptor.dump(2), false, std::nullopt});
        // Gives every archive 40 small entries to list besides the descriptor and the filler. The
        // jar's index in the path keeps class paths distinct between jars.
        for (int k = 0; k < 40; ++k)
            members.push_back({fmt::format("bench/mod{}/Class{}.class", i, k),
                               std::string(512, static_cast<char>('a' + k % 26)), false,
                               std::nullopt});
        std::string filler(size, '\0');
        // The bound keeps the 8-byte copy inside the buffer. Up to seven bytes at the end stay
        // zero: for i = 5 the size is 188,361, which leaves one.
        for (std::size_t at = 0; at + 8 <= filler.size(); at += 8) {
            const auto value = random();
            std::memcpy(filler.data() + at, &value, 8);
        }
        members.push_back({"assets/data.bin", std::move(filler), false, std::nullopt});
        zv::testing::write_raw_zip(mods / fmt::format("{}.jar", mod_id(i)), members);
    }
}

template <typename F>
double seconds(F&& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, and max lifts that and negative values to one
    // round; without an argument there are five.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    zv::testing::TempHome home;
    const fs::path game = home.root() / "minecraft";
    zv::VersionContentService content(zv::GameDirectory::resolve(game));
    auto build = zv::Version::create("bench", {{"path", "games/bench"}, {"client", "fabric"}});
    const fs::path mods = *content.get_mods_directory(*build);
    std::fprintf(stderr, "generating %d jars in %s\n", JARS, mods.c_str());
    make_jars(mods);

    std::vector<zv::ModrinthContentRecord> records;
    std::vector<std::string> sha512sum{"sha512sum"};
    for (int i = 0; i < JARS; ++i) {
        const fs::path jar = mods / fmt::format("{}.jar", mod_id(i));
        zv::ModrinthContentRecord record;
        record.content_key = "mods";
        record.file_path = jar;
        record.project = {{"project_id", fmt::format("P{}", i)}, {"slug", mod_id(i)}};
        record.version = {{"id", fmt::format("V{}", i)}, {"version_number", "1.0"}};
        record.install_file.filename = jar.filename().string();
        record.install_file.hash_algorithm = "sha512";
        // Computed from the finished jar, so the record matches the file on disk. Jars must not be
        // rewritten after this point.
        record.install_file.file_hash = zv::file_digest_hex(zv::DigestAlgorithm::sha512, jar);
        records.push_back(std::move(record));
        sha512sum.push_back(jar.string());
    }
    content.write_modrinth_content_batch(*build, records);

    zv::ProcessCommand anchor;
    anchor.argv = sha512sum;
    // The program is named without a folder, so PATH is handed on for finding it.
    if (const char* path = ::getenv("PATH")) anchor.env["PATH"] = path;
    anchor.merge_stderr = true;
    // Skips element 0, the program name, which is passed separately as the command to spread.
    const zv::ProcessCommand spread = zv::bench::spread_over_cores(
        {"sha512sum"}, std::vector<std::string>(sha512sum.begin() + 1, sha512sum.end()),
        home.root());

    zv::VersionContentService::Items items;
    std::size_t authoritative = 0;
    std::size_t issues = 0;
    auto scan = [&] { items = content.scan_installed_mods(mods); };
    auto provenance = [&] {
        // Works on a copy so that each run starts from items as the scan left them, without the
        // marks of an earlier run. The copying and the count below are part of the measured time.
        auto copy = items;
        content.apply_modrinth_metadata(*build, copy);
        authoritative =
            static_cast<std::size_t>(std::count_if(copy.begin(), copy.end(), [](auto& item) {
                // An item without this field counts as not authoritative.
                return item.value("modrinth_provenance_authoritative", false);
            }));
    };
    auto checksum = [&] {
        if (zv::run_process(anchor).exit_code != 0) std::fprintf(stderr, "sha512sum failed\n");
    };
    auto spread_checksum = [&] {
        if (zv::run_process(spread).exit_code != 0) std::fprintf(stderr, "xargs failed\n");
    };
    auto compatibility = [&] { issues = zv::scan_mod_compatibility(mods, "fabric").issues.size(); };

    // The list as the page read it, then one jar dropped in by hand.
    zv::VersionContentService::Items listed = content.scan_installed_mods(mods);
    content.apply_modrinth_metadata(*build, listed);
    // This jar comes after the snapshot, so it is new to listed. It has no record and is not among
    // the sha512sum arguments, so the checksum runs cover the 300 generated jars alone.
    zv::testing::write_zip(mods / "dropped.jar",
                           {{"fabric.mod.json", R"({"schemaVersion": 1, "id": "dropped"})"}});
    std::size_t looked = 0;
    // Only the size of the result is kept. Storing the result back into listed would make the
    // dropped jar a known one in the following rounds.
    auto fresh_look = [&] { looked = content.refresh_installed_mods(*build, mods, listed).size(); };
    auto full_look = [&] {
        scan();
        provenance();
    };

    // Warm: the page cache holds every jar before the first timed round.
    scan();
    // Has to follow a scan: until then items is empty and there is nothing to annotate.
    provenance();
    fresh_look();
    checksum();
    spread_checksum();
    compatibility();

    // VARIANTS stands last so that it equals the number of variants, 7, and sizes the array. A new
    // variant goes before it and needs its own case, or its times would land under FULL through
    // the default branch.
    enum Variant { SCAN, PROVENANCE, SHA512SUM, SPREAD, COMPATIBILITY, FRESH, FULL, VARIANTS };
    std::vector<double> times[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            // In round 1, k = 0 picks PROVENANCE and k = 6 wraps to SCAN. It takes seven rounds
            // for all variants to have led.
            const int variant = (k + round) % VARIANTS;  // each variant goes first in turn
            switch (variant) {
                case SCAN:
                    times[SCAN].push_back(seconds(scan));
                    break;
                case PROVENANCE:
                    // The rotation can run this ahead of the round's own scan; it then uses the
                    // items left by an earlier one.
                    times[PROVENANCE].push_back(seconds(provenance));
                    break;
                case SHA512SUM:
                    times[SHA512SUM].push_back(seconds(checksum));
                    break;
                case SPREAD:
                    times[SPREAD].push_back(seconds(spread_checksum));
                    break;
                case COMPATIBILITY:
                    times[COMPATIBILITY].push_back(seconds(compatibility));
                    break;
                case FRESH:
                    times[FRESH].push_back(seconds(fresh_look));
                    break;
                default:
                    times[FULL].push_back(seconds(full_look));
                    break;
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    // Safe for the report below, which needs just the counts and times already in memory.
    fs::remove_all(game);

    using zv::bench::median;
    const double hashing = median(times[PROVENANCE]);
    const double anchor_time = median(times[SHA512SUM]);
    const double spread_time = median(times[SPREAD]);
    std::printf("%d jars, %zu items, %zu authoritative, %zu compatibility issues\n", JARS,
                items.size(), authoritative, issues);
    std::printf("scan_installed_mods          %8.3f s\n", median(times[SCAN]));
    std::printf("scan_mod_compatibility       %8.3f s\n", median(times[COMPATIBILITY]));
    std::printf("apply_modrinth_metadata      %8.3f s   (hashes every recorded file)\n", hashing);
    std::printf("sha512sum over the same jars %8.3f s\n", anchor_time);
    std::printf("sha512sum x%-2u (xargs -P)      %8.3f s\n", zv::bench::cores(), spread_time);
    // Above 1 means the provenance check took longer than a single sha512sum process; the next
    // ratio compares it with the run spread over the cores.
    std::printf("provenance hashing / sha512sum  %.2fx\n", hashing / anchor_time);
    std::printf("provenance hashing / sha512sum x%u  %.2fx (same cores)\n", zv::bench::cores(),
                hashing / spread_time);
    std::printf("fresh look, one jar added     %8.3f s   (%zu items)\n", median(times[FRESH]),
                looked);
    std::printf("full scan and provenance      %8.3f s\n", median(times[FULL]));
    // Below 1 means the fresh look is cheaper: 0.010 would be a hundredth of the full work.
    std::printf("fresh look / full scan and provenance  %.3fx\n",
                median(times[FRESH]) / median(times[FULL]));
    std::printf("(%d interleaved rounds, medians)\n", rounds);
    return 0;
}
