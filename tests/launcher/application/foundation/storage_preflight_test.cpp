/*
 * Checks the preflight that decides, before any large write, whether the target folders can be
 * written to and have room. A request is reduced to a folder, which is created if needed and
 * probed; the sizes are then summed per volume, a reserve of 32 MiB is added and the total is
 * compared with the free space. Most tests install a counting storage system that really probes
 * but reports free space, devices and failures as told, then inspect which folders were touched
 * and the exact error text. That system is global to the program, so the fixture puts the previous
 * one back after each test.
 */
#include "launcher/application/foundation/storage_preflight.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "base/path_util.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

constexpr std::int64_t MIB = 1024 * 1024;

// Real probes and devices, counted; free space and failures as the test sets them.
class CountingStorage : public StorageSystem {
public:
    // One tebibyte, so tests that do not care about space never run out of it.
    std::int64_t free = 1LL << 40;
    bool device_unreadable = false;
    bool probe_fails = false;
    bool free_fails = false;
    std::map<std::string, std::uint64_t> devices;  // folder name → stand-in device number

    // The overrides are const but have to record their calls, hence mutable; the mutex guards both
    // lists.
    mutable std::mutex mutex;
    mutable std::vector<fs::path> probes;
    mutable std::vector<fs::path> free_queries;

    // A forced failure wins over the table, and a folder not in the table gets its real device
    // number.
    std::optional<std::uint64_t> device_of(const fs::path& dir) const override {
        if (device_unreadable) return std::nullopt;
        auto it = devices.find(dir.filename().string());
        if (it != devices.end()) return it->second;
        return StorageSystem::device_of(dir);
    }
    std::int64_t free_bytes(const fs::path& dir) const override {
        std::lock_guard lock(mutex);
        // Recorded before the failure is raised, so a failing query is counted too.
        free_queries.push_back(dir);
        if (free_fails) OsError::raise(EIO, dir, "statvfs");
        return free;
    }
    void probe_writable(const fs::path& dir) const override {
        {
            // The inner block releases the mutex before the real probe goes to the disk.
            std::lock_guard lock(mutex);
            probes.push_back(dir);
        }
        if (probe_fails) OsError::raise(EROFS, dir, "open");
        StorageSystem::probe_writable(dir);
    }
};

class StoragePreflightTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage = std::make_shared<CountingStorage>();
        previous = set_storage_system(storage);
    }
    // Without this, later tests in the same program would go on using the fake free space.
    void TearDown() override { set_storage_system(previous); }

    // Turns the outcome into text, so one comparison covers both a wrong message and a missing
    // error. Exceptions of other types pass through and fail the test.
    std::string preflight_error(const std::vector<StorageRequest>& requests) {
        try {
            ensure_storage_available(requests);
        } catch (const StoragePreflightError& error) {
            return error.what();
        }
        return "no error";
    }

    TempHome home;
    std::shared_ptr<CountingStorage> storage;
    std::shared_ptr<const StorageSystem> previous;
};

TEST(StorageSizeText, UsesBinaryUnitsWithOneDecimal) {
    // Negative sizes show as zero, 1023 still counts as bytes, and TiB is the last unit: 2^52
    // bytes are 4096 TiB.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0.0 B"},
        {-5, "0.0 B"},
        {512, "512.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KiB"},
        {33554432, "32.0 MiB"},
        {1610612736, "1.5 GiB"},
        {1LL << 40, "1.0 TiB"},
        {1LL << 52, "4096.0 TiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_storage_size(bytes), text) << bytes;
}

TEST(StorageRequestRules, RefusesNegativeSizes) {
    try {
        StorageRequest("/tmp", -1);
        FAIL() << "accepted a negative size";
    } catch (const InvalidArgument& error) {
        EXPECT_STREQ(error.what(), "required_bytes cannot be negative");
    }
    try {
        // The reserve is checked even when there are no requests at all.
        ensure_storage_available({}, -1);
        FAIL() << "accepted a negative reserve";
    } catch (const InvalidArgument& error) {
        EXPECT_STREQ(error.what(), "reserve_bytes cannot be negative");
    }
}

TEST_F(StoragePreflightTest, SumsOneVolumeProbingEachFolderOnceAndAsksFreeSpaceOnce) {
    storage->free = 60 * MIB;
    fs::path a = home.root() / "a", b = home.root() / "b";
    // Three files of 10 MiB plus the 32 MiB reserve make 62 MiB, just over the 60 available. The
    // message names the first folder of the volume.
    std::string text = preflight_error({{a / "one.jar", 10 * MIB, "download"},
                                        {b / "two.jar", 10 * MIB, "download"},
                                        {a / "three.jar", 10 * MIB, "download"}});
    EXPECT_EQ(text, "Not enough free space for download on " + a.string() +
                        ": requires 62.0 MiB, available 60.0 MiB");
    // Two files lie in a, but it is probed once, and one free-space query answers for both
    // folders.
    EXPECT_EQ(storage->probes, (std::vector<fs::path>{a, b}));
    EXPECT_EQ(storage->free_queries, (std::vector<fs::path>{a}));
    EXPECT_TRUE(fs::is_directory(b));
    EXPECT_TRUE(testing::list_names(a).empty()) << "the probe file was left behind";

    // Exactly enough is enough: 10 + 20 + 32 = 62 MiB.
    storage->free = 62 * MIB;
    EXPECT_NO_THROW(
        ensure_storage_available({{a / "one.jar", 10 * MIB}, {b / "two.jar", 20 * MIB}}));
}

TEST_F(StoragePreflightTest, NamesTheOperationsOnceEach) {
    storage->free = 0;
    fs::path dir = home.root() / "d";
    fs::create_directories(dir);
    // Labels keep their first order, repeats are dropped and a request without a label adds
    // nothing. The 4 bytes vanish in rounding beside the 32 MiB reserve.
    EXPECT_EQ(preflight_error({{dir, 1, "a"}, {dir, 1, "a"}, {dir, 1, "b"}, {dir, 1}}),
              "Not enough free space for a, b on " + dir.string() +
                  ": requires 32.0 MiB, available 0.0 B");
    // With no label at all the text falls back to "operation".
    EXPECT_EQ(preflight_error({{dir, 1024}}), "Not enough free space for operation on " +
                                                  dir.string() +
                                                  ": requires 32.0 MiB, available 0.0 B");
}

TEST_F(StoragePreflightTest, JudgesAMissingTargetByItsParent) {
    fs::path missing = home.root() / "not-yet";
    // A missing path may become a file or a folder, so the parent is probed and the target itself
    // is not created.
    ensure_storage_available({{missing, 1}});
    EXPECT_EQ(storage->probes, (std::vector<fs::path>{home.root()}));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(StoragePreflightTest, ZeroBytesCreatesAndProbesButNeverFailsForSpace) {
    storage->free = 0;
    fs::path dir = home.root() / "new" / "deep";
    // A total of zero skips the free-space query and with it the reserve, which would otherwise
    // fail on a full disk.
    EXPECT_NO_THROW(ensure_storage_available({{dir / "file.bin", 0}}));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(storage->probes.size(), 1u);
    EXPECT_TRUE(storage->free_queries.empty());
}

// A process killed inside its probe leaves the probe file; the next probe there removes it,
// and only files of its own name form.
TEST_F(StoragePreflightTest, TheNextProbeRemovesAProbeLeftByAKilledProcess) {
    fs::path dir = home.root() / "game";
    // Each name misses the form in one way: no hex digits, upper-case hex, another extension. They
    // may be a user's files and must survive.
    const std::vector<std::string> kept = {".zaruvavivediz-write-notes.tmp",
                                           ".zaruvavivediz-write-0123456789ABCDEF.tmp",
                                           ".zaruvavivediz-write-0123456789abcdef.txt"};
    for (const auto& name : kept) testing::write_file(dir / name, "mine");
    // 16 lower-case hex digits between the prefix and .tmp: the form that is cleaned up.
    testing::write_file(dir / ".zaruvavivediz-write-0123456789abcdef.tmp", "");
    fs::create_directories(dir / ".zaruvavivediz-write-fedcba9876543210.tmp");
    // The probe's own file must be gone afterwards as well, or the listing below would show one
    // name more.
    EXPECT_NO_THROW(ensure_storage_available({{dir, MIB}}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    expected.push_back(".zaruvavivediz-write-fedcba9876543210.tmp");  // a folder is not ours
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST_F(StoragePreflightTest, JudgesAnExistingFileByItsFolderAndExpandsHome) {
    // The target exists as a plain file, so the folder that holds it is probed.
    fs::path file = testing::write_file(home.root() / "f" / "existing.txt", "x");
    ensure_storage_available({{file, 1}, {"~/downloads/pack.zip", 1}});
    ASSERT_EQ(storage->probes.size(), 2u);
    EXPECT_EQ(storage->probes[0], file.parent_path());
    // The tilde stands for the home directory, here the temporary one, so nothing is created in
    // the real home.
    EXPECT_EQ(storage->probes[1], home.home() / "downloads");
}

TEST_F(StoragePreflightTest, AddsTheReservePerVolume) {
    storage->free = 40 * MIB;
    // Pretends that the two folders lie on different disks although both are in one temporary
    // directory.
    storage->devices = {{"x", 1}, {"y", 2}};
    fs::path x = home.root() / "x", y = home.root() / "y";
    fs::create_directories(x);
    fs::create_directories(y);
    // Each volume needs 8 + 32 = 40 MiB and has exactly that, so both pass on their own.
    EXPECT_NO_THROW(ensure_storage_available({{x, 8 * MIB}, {y, 8 * MIB}}));
    EXPECT_EQ(storage->free_queries, (std::vector<fs::path>{x, y}));

    // Without a device number the root part of the path stands for the volume.
    storage->devices.clear();
    storage->device_unreadable = true;
    // Cleared so that the count below covers the next call alone.
    storage->free_queries.clear();
    // Both paths share the root, so they now count as one volume: 8 + 8 + 32 = 48 MiB, with the
    // reserve added once.
    EXPECT_EQ(preflight_error({{x, 8 * MIB}, {y, 8 * MIB}}),
              "Not enough free space for operation on " + x.string() +
                  ": requires 48.0 MiB, available 40.0 MiB");
    EXPECT_EQ(storage->free_queries.size(), 1u);
}

TEST_F(StoragePreflightTest, ReportsFoldersThatCannotBeMadeWrittenOrMeasured) {
    // A plain file where a folder is needed makes creating the subfolder fail.
    fs::path blocker = testing::write_file(home.root() / "blocker", "plain file");
    std::string text = preflight_error({{blocker / "sub" / "file.bin", 1}});
    // Searching backwards from position 0 makes this a prefix test; the system's own message
    // follows and may vary.
    EXPECT_EQ(
        text.rfind("Could not prepare storage directory " + (blocker / "sub").string() + ": ", 0),
        0u)
        << text;

    fs::path dir = home.root() / "ok";
    fs::create_directories(dir);
    storage->probe_fails = true;
    // Zero bytes are enough here, since the probe runs even when no space is asked for.
    text = preflight_error({{dir, 0}});
    EXPECT_EQ(text.rfind("Storage directory is not writable: " + dir.string() + ": ", 0), 0u)
        << text;

    storage->probe_fails = false;
    storage->free_fails = true;
    // At least one byte is needed, as a zero total would never query the free space.
    text = preflight_error({{dir, 1}});
    EXPECT_EQ(text.rfind("Could not determine free space for " + dir.string() + ": ", 0), 0u)
        << text;
}

TEST_F(StoragePreflightTest, IsAnOperatingSystemError) {
    storage->free = 0;
    try {
        ensure_storage_available({{home.root(), 1}});
        FAIL() << "passed without space";
    } catch (const OsError& error) {
        EXPECT_EQ(error.code(), ENOSPC);
    }
}

TEST(StoragePreflightRealDisk, PassesForASmallWrite) {
    TempHome home;
    // Uses the program's default storage system, so the disk with the temporary folder needs a
    // little over 32 MiB free.
    EXPECT_NO_THROW(ensure_storage_available({{home.root() / "real" / "f.bin", 4096, "x"}}));
    EXPECT_TRUE(testing::list_names(home.root() / "real").empty());
}

}  // namespace
}  // namespace zv
