// A world backup as the backup folder holds it: its sidecar read when the backups are listed,
// then its zip restored over the world. The input is the sidecar's text, a NUL byte and the
// zip's bytes.
#include "base/error.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/domain/version.h"
#include "launcher/storage/config.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

struct Backups {
    fs::path game = zv::fuzz::scratch_dir() / "minecraft";
    std::shared_ptr<zv::Config> config =
        std::make_shared<zv::Config>(zv::Config::in_dir(zv::fuzz::scratch_dir() / "state"));
    zv::WorldBackupService service{(fs::create_directories(game), zv::GameDirectory::resolve(game)),
                                   config};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Backups backups;
    const std::string text = zv::fuzz::text_of(data, size);
    const std::size_t split = text.find('\0');
    const std::string sidecar = text.substr(0, split);
    const std::string zip = split == std::string::npos ? std::string() : text.substr(split + 1);

    zv::fuzz::fresh_dir("minecraft/build_1");
    zv::fuzz::fresh_dir("minecraft/backups");
    auto version = zv::Version::create("build_1");
    const fs::path world = backups.service.saves_dir(*version) / "World";
    zv::fuzz::write_bytes(world / "level.dat", "level");
    const fs::path folder = backups.service.version_backup_dir(*version) / "World";
    zv::fuzz::write_bytes(folder / "2024-05-01_10-00-00.zip", zip);
    zv::fuzz::write_bytes(folder / "2024-05-01_10-00-00.zip.json", sidecar);
    try {
        for (const auto& backup : backups.service.scan_backups(*version, world)) {
            try {
                backups.service.restore_backup(backup);
            } catch (const zv::Error&) {
            }
        }
    } catch (const zv::Error&) {
    }
    return 0;
}
