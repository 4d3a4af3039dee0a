// A world backup as the backup folder holds it: its sidecar read when the backups are listed,
// then its zip restored over the world. The input is the sidecar's text, a NUL byte and either
// the zip's bytes (starting "PK") or the bytes an archive is built from, member by member
// (zv::fuzz::members_from), so long names and odd steps are near. After the run only the
// world may differ: the build's other world, its settings and the backups stay as they were.
#include "base/error.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/domain/version.h"
#include "launcher/storage/config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* WORLD = "minecraft/build_1/saves/World";

struct Backups {
    fs::path game = zv::fuzz::scratch_dir() / "world" / "minecraft";
    std::shared_ptr<zv::Config> config =
        std::make_shared<zv::Config>(zv::Config::in_dir(zv::fuzz::scratch_dir() / "state"));
    zv::WorldBackupService service{(fs::create_directories(game), zv::GameDirectory::resolve(game)),
                                   config};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    static Backups backups;
    const std::string text = zv::fuzz::text_of(data, size);
    const std::size_t split = text.find('\0');
    const std::string sidecar = text.substr(0, split);
    const std::string rest = split == std::string::npos ? std::string() : text.substr(split + 1);

    zv::fuzz::Sandbox sandbox("world", {WORLD});
    auto version = zv::Version::create("build_1");
    const fs::path world = backups.service.saves_dir(*version) / "World";
    if (world != sandbox.at(WORLD)) zv::fuzz::finding("the harness's world is not the service's");
    sandbox.player_file(std::string(WORLD) + "/level.dat", "level");
    sandbox.player_file("minecraft/build_1/saves/Other/level.dat", "other level");
    sandbox.player_file("minecraft/build_1/options.txt", "lang:en_us\n");
    const fs::path folder = backups.service.version_backup_dir(*version) / "World";
    const fs::path zip = folder / "2024-05-01_10-00-00.zip";
    if (rest.starts_with("PK")) {
        zv::fuzz::write_bytes(zip, rest);
    } else {
        FuzzedDataProvider input(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
        zv::testing::write_raw_zip(zip, zv::fuzz::members_from(input));
    }
    zv::fuzz::write_bytes(folder / "2024-05-01_10-00-00.zip.json", sidecar);
    sandbox.seal();
    try {
        for (const auto& backup : backups.service.scan_backups(*version, world)) {
            try {
                backups.service.restore_backup(backup);
            } catch (const zv::OsError& error) {
                zv::fuzz::finding_if_name_refused(error.code(), error.what());
            } catch (const fs::filesystem_error& error) {
                zv::fuzz::finding_if_name_refused(error.code().value(), error.what());
                throw;  // not the service's own error: a finding of its own
            } catch (const zv::Error&) {
            }
        }
    } catch (const zv::Error&) {
    }
    sandbox.check();
    return 0;
}
