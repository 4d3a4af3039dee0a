// A second launcher starting while the first is between writing a store's temporary file and
// renaming it over the store: the second one's clean-up of leftover temporaries leaves that
// file to its writer, whose rename then lands. A temporary whose writer is gone still goes.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "launcher/game_folders.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/security_service.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::list_names;
using testing::read_text;
using testing::write_file;

// Holds the first sync of a temporary made for `held_name` until released: the writer is
// then past writing its temporary and before renaming it.
struct SyncHold {
    std::mutex mutex;
    std::condition_variable changed;
    std::string held_name;
    std::optional<fs::path> holding;
    bool released = false;
};
SyncHold hold;

void hold_at_sync(const fs::path& synced) {
    const auto made_for = temporary_for(synced.filename().string());
    std::unique_lock lock(hold.mutex);
    if (!made_for || *made_for != hold.held_name || hold.holding) return;
    hold.holding = synced;
    hold.changed.notify_all();
    hold.changed.wait(lock, [] { return hold.released; });
}

Translate plain_words() {
    return [](std::string_view key, const Placeholders&) { return std::string(key); };
}

SecurityService no_network_card() {
    return SecurityService([] { return std::optional<std::uint64_t>(); });
}

// A launcher's start over the folder: every store is built, and cleans up beside its files.
// While the first launcher makes the key, the profiles store of the second one cleans up and
// then waits for the key's lock; only its clean-up is run then.
void start_another_launcher(const fs::path& dir, bool key_being_made = false) {
    Config config = Config::in_dir(dir);
    if (key_being_made) {
        remove_temporaries_beside({dir / "profiles.json", dir / "profile-token.key"});
    } else {
        Profiles profiles(plain_words(), dir, no_network_card());
    }
    Versions versions(dir, GameDirectory::resolve(dir / "mc"));
}

struct StoreTemporaries : ::testing::Test {
    void SetUp() override { Logger::reset_for_tests(); }
    void TearDown() override {
        detail::set_sync_observer(nullptr);
        Logger::reset_for_tests();
    }
    testing::TempHome home;
};

TEST_F(StoreTemporaries, AStartLeavesTheTemporaryOfALiveWriterToItsRename) {
    struct Case {
        const char* file;
        // The first launcher's write; it raises when its rename fails.
        std::function<void(const fs::path& dir)> write;
        // The write landed.
        std::function<bool(const fs::path& dir)> landed;
    };
    const std::vector<Case> cases = {
        {"config.json",
         [](const fs::path& dir) {
             Config config = Config::in_dir(dir);
             config.set("compact_sidebar", "no", false);
             config.save_or_raise();
         },
         [](const fs::path& dir) {
             return nlohmann::json::parse(read_text(dir / "config.json"))
                        .value("compact_sidebar", "") == "no";
         }},
        {"versions.json",
         [](const fs::path& dir) {
             Versions versions(dir, GameDirectory::resolve(dir / "mc"));
             versions.add(Version::create("new_build"));
         },
         [](const fs::path& dir) {
             return nlohmann::json::parse(read_text(dir / "versions.json")).contains("new_build");
         }},
        {"profiles.json",
         [](const fs::path& dir) {
             Profiles profiles(plain_words(), dir, no_network_card());
             const auto answer = profiles.create_profile(
                 "alex",
                 nlohmann::ordered_json{
                     {"name", "alex"}, {"access_token", "offline"}, {"refresh_token", "offline"}});
             if (!answer.status) throw Error("the profile was not saved");
         },
         [](const fs::path& dir) {
             return nlohmann::json::parse(read_text(dir / "profiles.json")).contains("alex");
         }},
        {"profile-token.key", [](const fs::path& dir) { no_network_card().get_user_secret(dir); },
         [](const fs::path& dir) { return fs::is_regular_file(dir / "profile-token.key"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path dir = home.root() / c.file;
        fs::create_directories(dir);
        if (std::string(c.file) == "profiles.json") no_network_card().get_user_secret(dir);
        {
            std::lock_guard lock(hold.mutex);
            hold.held_name = c.file;
            hold.holding.reset();
            hold.released = false;
        }
        detail::set_sync_observer(&hold_at_sync);
        std::exception_ptr failed;
        std::thread first([&] {
            try {
                c.write(dir);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        fs::path temporary;
        {
            std::unique_lock lock(hold.mutex);
            hold.changed.wait(lock, [] { return hold.holding.has_value(); });
            temporary = *hold.holding;
        }
        start_another_launcher(dir, std::string(c.file) == "profile-token.key");
        EXPECT_TRUE(fs::exists(temporary)) << "the live writer's temporary was taken";
        {
            std::lock_guard lock(hold.mutex);
            hold.released = true;
        }
        hold.changed.notify_all();
        first.join();
        detail::set_sync_observer(nullptr);

        EXPECT_FALSE(failed) << "the first launcher's write failed";
        EXPECT_TRUE(c.landed(dir));
        for (const auto& name : list_names(dir)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
}

TEST_F(StoreTemporaries, AStartRemovesTheTemporaryWhoseWriterIsGone) {
    const fs::path dir = home.root() / "data";
    const std::vector<std::string> left = {
        ".config.json.0123456789.tmp", ".profiles.json.0123456789.tmp",
        ".versions.json.0123456789.tmp", ".profile-token.key.0123456789.tmp"};
    for (const auto& name : left) write_file(dir / name, "cut short");
    // One its writer left as it was killed: created and locked by a writer, and the writer
    // gone with its open file.
    {
        TempFile cut = create_temp_beside(dir / "config.json");
        write_all(cut.fd.get(), "cut short", cut.path);
    }
    start_another_launcher(dir);
    for (const auto& name : list_names(dir)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

}  // namespace
}  // namespace zv
