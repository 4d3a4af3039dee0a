// A build or account list whose file is there but cannot be read: the store refuses to open,
// naming the file, and the player's words say why and what to do.

#include <cerrno>

#include <gtest/gtest.h>

#include "launcher/game_folders.h"
#include "launcher/platform/logger.h"
#include "launcher/platform/security_service.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/unreadable_store.h"
#include "launcher/storage/versions.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A translator that gives back the key followed by " name=value" for each placeholder, so a test
// can look for a key and for "path=..." in one string, whatever the language files say.
Translate keys_with_values() {
    return [](std::string_view key, const Placeholders& values) {
        std::string text(key);
        for (const auto& [name, value] : values) text += " " + name + "=" + value;
        return text;
    };
}

TEST(UnreadableStore, AStoreWithAFolderInItsPlaceRefusesToOpenAndNamesItsFile) {
    testing::TempHome home;
    Logger::reset_for_tests();
    for (const char* file : {"versions.json", "profiles.json"}) {
        SCOPED_TRACE(file);
        // Each store gets a folder of its own, named like its file, so the path under test is
        // versions.json/versions.json below the home.
        const fs::path dir = home.root() / file;
        // Writing a note inside makes a folder at the very path where the store looks for its
        // file; reading that gives EISDIR whatever user runs the test.
        testing::write_file(dir / file / "notes.txt", "the player's");
        try {
            if (std::string(file) == "versions.json") {
                Versions(dir, GameDirectory::resolve(dir / "mc"));
            } else {
                Profiles(keys_with_values(), dir,
                         SecurityService([] { return std::optional<std::uint64_t>(); }));
            }
            // Reached only if the constructor returned; ADD_FAILURE lets the loop go on to the
            // other store.
            ADD_FAILURE() << "the store opened";
        } catch (const UnreadableStoreError& error) {
            EXPECT_EQ(error.path(), dir / file);
            EXPECT_EQ(error.code(), EISDIR);
            const std::string told = unreadable_store_startup_text(keys_with_values(), error);
            EXPECT_NE(told.find(std::string(file) == "versions.json"
                                    ? "startup_store_unreadable_versions"
                                    : "startup_store_unreadable_profiles"),
                      std::string::npos)
                << told;
            EXPECT_NE(told.find("store_reason_folder"), std::string::npos) << told;
            EXPECT_NE(told.find("path=" + (dir / file).string()), std::string::npos) << told;
        }
        // The refusal must leave what stands in the file's place as it was, neither moved aside
        // nor replaced.
        EXPECT_EQ(testing::read_text(dir / file / "notes.txt"), "the player's");
    }
}

TEST(UnreadableStore, TheWordsFitTheReason) {
    struct Case {
        int code;
        const char* reason;
        const char* remedy;
    };
    // EACCES and EPERM share one pair of words, while EIO gets the general pair.
    const Case cases[] = {
        {EISDIR, "store_reason_folder", "store_remedy_folder"},
        {EACCES, "store_reason_denied", "store_remedy_denied"},
        {EPERM, "store_reason_denied", "store_remedy_denied"},
        {EIO, "store_reason_other", "store_remedy_other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto words = unreadable_store_words(keys_with_values(), c.code, "/d/versions.json");
        // A prefix check, because the translator puts the placeholders after the key.
        EXPECT_TRUE(words.reason.starts_with(c.reason)) << words.reason;
        EXPECT_TRUE(words.remedy.starts_with(c.remedy)) << words.remedy;
        EXPECT_NE(words.remedy.find("path=/d/versions.json"), std::string::npos);
        // The account's name is left open; the remedy need only carry the placeholder.
        EXPECT_NE(words.remedy.find("user="), std::string::npos);
    }
}

}  // namespace
}  // namespace zv
