// A Modrinth pack of 300 indexed files (16-64 KiB, over HTTPS from 127.0.0.1) and 1,000
// overrides (1-4 KiB) installed by ModrinthPackService into an empty game directory, beside
// the same work done bare: the 300 files fetched by AsyncDownloader at the pack install's 6
// workers into a plain folder, and the 1,000 overrides extracted from the archive. The
// difference is what the plan, the checks and the journal (staging, activation, record)
// cost. Three anchors add the fsyncs a transaction makes (every new file, then each folder):
// "both + fsyncs" runs the two bare steps one after the other; "overlapped + fsyncs" runs them
// at once, as the install copies the overrides while the indexed files download; "+ stage"
// also stages both into a folder of their own and renames every file into place with the
// folders at both ends synced, which is what all-or-nothing needs without the journal's
// records. The install runs twice: bare, and reporting into an operation of the feedback
// service as the install strategy does, so that the progress bar's work is counted. Rounds are
// interleaved; the figures are medians. Each run's game directory is checked afterwards for
// every file.
//
//   mrpack_install_bench [rounds] [variant]
// (variant 0-6: that variant alone, for a profiler)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/file_util.h"
#include "bench/bench_support.h"
#include "gamelib/zip_archive.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/packs/modrinth_pack_service.h"
#include "launcher/core/loaders/modrinth_loader.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "tests/support/fake_game_files.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int INDEXED = 300;
constexpr int OVERRIDES = 1000;

std::string random_bytes(std::mt19937_64& random, std::size_t low, std::size_t high) {
    std::string body(low + random() % (high - low + 1), '\0');
    for (char& c : body) c = static_cast<char>(random());
    return body;
}

// Every folder from the file's up to `top`: in a new tree, each of them holds a name that
// must become durable.
void add_folders(const fs::path& file, const fs::path& top, std::set<fs::path>& folders) {
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        folders.insert(folder);
        if (folder == top || folder == folder.parent_path()) break;
    }
}

// Regular files under `dir`, to check that a run did its whole work.
std::size_t files_under(const fs::path& dir) {
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.is_regular_file()) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int only = argc > 2 ? std::atoi(argv[2]) : -1;
    zv::testing::TempHome home;
    const fs::path root = home.root() / "bench";
    zv::testing::TestCertificates certificates = zv::testing::make_test_certificates(root / "tls");
    zv::testing::FakeGameFiles cdn(certificates);
    zv::net::Endpoints endpoints;
    endpoints.ca_file = certificates.ca_file;
    auto http = zv::net::make_client(endpoints);

    std::mt19937_64 random(42);
    json files = json::array();
    for (int i = 0; i < INDEXED; ++i) {
        const std::string body = random_bytes(random, 16 * 1024, 64 * 1024);
        const std::string path = fmt::format("mods/mod-{}.jar", i);
        files.push_back({{"path", path},
                         {"downloads", {cdn.put("/cdn/" + path, body)}},
                         {"hashes",
                          {{"sha1", zv::digest_hex(zv::DigestAlgorithm::sha1, body)},
                           {"sha512", zv::digest_hex(zv::DigestAlgorithm::sha512, body)}}},
                         {"fileSize", body.size()}});
    }
    const json index = {
        {"formatVersion", 1}, {"files", files}, {"dependencies", {{"minecraft", "1.20.1"}}}};
    std::vector<std::pair<std::string, std::string>> members = {
        {"modrinth.index.json", index.dump()}};
    for (int i = 0; i < OVERRIDES; ++i)
        members.emplace_back(fmt::format("overrides/config/c{}/file-{}.cfg", i % 40, i),
                             random_bytes(random, 1024, 4096));
    const fs::path pack = root / "pack.mrpack";
    zv::testing::write_zip(pack, members);

    const auto factory = zv::verified_downloader_factory(http);
    const zv::ModrinthPackService service(factory);

    // What the install strategy hands the service: every report becomes an update of the
    // operation on the progress overlay.
    zv::FeedbackService feedback;
    const zv::OperationHandle operation = feedback.begin_operation("Installing", "install");
    const zv::ModrinthPackService::ProgressCallback to_bar =
        [&](std::int64_t done, std::int64_t total, const std::string& text) {
            operation.update(text.empty() ? std::nullopt : std::optional<std::string>(text),
                             static_cast<double>(done), static_cast<double>(total));
        };

    enum Variant { INSTALL, REPORTED, DOWNLOAD, EXTRACT, DURABLE, OVERLAPPED, STAGED, VARIANTS };
    const char* names[VARIANTS] = {"pack install",      "  with the bar", "bare download",
                                   "bare extract",      "both + fsyncs",  "overlapped + fsyncs",
                                   "  + stage, renames"};
    std::vector<double> seconds[VARIANTS];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < VARIANTS; ++k) {
            const int variant = (k + round) % VARIANTS;
            if (only >= 0 && variant != only) continue;
            const fs::path target = root / "target";
            const fs::path stage = root / "stage";
            fs::remove_all(target);
            fs::remove_all(stage);
            fs::create_directories(target);
            // Where the bare steps write: the game directory itself, or the staging folder.
            const fs::path into = variant == STAGED ? stage : target;
            std::vector<zv::DownloadTask> tasks;
            if (variant == DOWNLOAD || variant >= DURABLE) {
                for (const auto& file : files)
                    tasks.emplace_back(file["downloads"][0].get<std::string>(),
                                       into / file["path"].get<std::string>(),
                                       file["fileSize"].get<std::int64_t>(),
                                       file["hashes"]["sha512"].get<std::string>(), "sha512");
            }
            std::vector<fs::path> downloaded, extracted;
            auto download = [&] {
                auto result = factory(zv::ModrinthPackService::DOWNLOAD_WORKERS)
                                  ->download_files(tasks, {}, false, false, true);
                if (result.success != INDEXED) std::fprintf(stderr, "downloads failed\n");
                for (const auto& task : tasks) downloaded.push_back(task.destination);
            };
            auto extract = [&] {
                zv::gamelib::ZipArchive archive(pack, "pack");
                for (const auto& entry : archive.entries()) {
                    if (!entry.name.starts_with("overrides/")) continue;
                    const fs::path file = into / entry.name.substr(10);
                    fs::create_directories(file.parent_path());
                    archive.extract(entry, file);
                    extracted.push_back(file);
                }
            };
            const auto start = Clock::now();
            if (variant == INSTALL) {
                service.install_content(pack, index, target);
            } else if (variant == REPORTED) {
                service.install_content(pack, index, target, to_bar);
            } else if (variant <= DURABLE) {
                if (variant != EXTRACT) download();
                if (variant != DOWNLOAD) extract();
                if (variant == DURABLE) {
                    std::vector<fs::path> written = downloaded;
                    written.insert(written.end(), extracted.begin(), extracted.end());
                    zv::bench::fsync_files(written);
                    std::set<fs::path> folders;
                    for (const auto& file : written) folders.insert(file.parent_path());
                    for (const auto& folder : folders) zv::bench::fsync_path(folder);
                }
            } else {
                // The overrides are extracted while the files download, as the install does.
                std::thread extractor(extract);
                download();
                extractor.join();
                std::vector<fs::path> written = downloaded;
                written.insert(written.end(), extracted.begin(), extracted.end());
                zv::bench::fsync_files(written);
                std::set<fs::path> folders, made_here;
                if (variant == OVERLAPPED) {
                    // Every folder below the game directory is new.
                    for (const auto& file : written) add_folders(file, target, folders);
                    made_here = folders;
                    made_here.erase(target);
                } else {
                    // Every staged file into its place, then the folders both ends touched
                    // and the parents of those made here synced.
                    std::vector<fs::path> made;
                    for (const auto& file : written) {
                        const fs::path destination = target / file.lexically_relative(stage);
                        made.clear();
                        zv::ensure_directory(destination.parent_path(), made);
                        for (const auto& folder : made) {
                            folders.insert(folder.parent_path());
                            made_here.insert(folder);
                        }
                        fs::rename(file, destination);
                        folders.insert(file.parent_path());
                        folders.insert(destination.parent_path());
                    }
                }
                zv::bench::fsync_folders(folders, made_here);
            }
            seconds[variant].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            // The whole work was done: every file in place. The install adds its record and its
            // journal, and leaves no work folder.
            const bool installed = variant == INSTALL || variant == REPORTED;
            const std::size_t expected = variant == DOWNLOAD  ? INDEXED
                                         : variant == EXTRACT ? OVERRIDES
                                                              : INDEXED + OVERRIDES;
            std::size_t found = files_under(target);
            if (installed) {
                for (const char* own :
                     {".zaruvavivediz/modrinth-pack.json", ".zaruvavivediz-sync.json"})
                    found -= fs::is_regular_file(target / own) ? 1 : 0;
                if (fs::exists(target / ".zaruvavivediz-sync"))
                    std::fprintf(stderr, "%s left its work folder\n", names[variant]);
            }
            if (found != expected)
                std::fprintf(stderr, "%s left %zu files, not %zu\n", names[variant], found,
                             expected);
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    double figure[VARIANTS];
    for (int v = 0; v < VARIANTS; ++v) {
        figure[v] = zv::bench::median(seconds[v]);
        std::printf("%-20s %8.1f ms\n", names[v], figure[v] * 1000);
    }
    const double bare = figure[DOWNLOAD] + figure[EXTRACT];
    std::printf("journal share        %8.1f ms (%.0f%% of the install)\n",
                (figure[INSTALL] - bare) * 1000, 100 * (figure[INSTALL] - bare) / figure[INSTALL]);
    std::printf("install / (bare download + bare extract)     = %.2f (%d rounds, medians)\n",
                figure[INSTALL] / bare, rounds);
    std::printf("install / (both + the same fsyncs)           = %.2f\n",
                figure[INSTALL] / figure[DURABLE]);
    std::printf("with the bar / (both + the same fsyncs)      = %.2f\n",
                figure[REPORTED] / figure[DURABLE]);
    std::printf("install / (both overlapped + the same fsyncs) = %.2f\n",
                figure[INSTALL] / figure[OVERLAPPED]);
    std::printf("with the bar / (both overlapped + fsyncs)    = %.2f\n",
                figure[REPORTED] / figure[OVERLAPPED]);
    std::printf("install / (overlapped + stage and renames)   = %.2f\n",
                figure[INSTALL] / figure[STAGED]);
    operation.finish(std::nullopt, false);
    return 0;
}
