/*
 * Drives the profile store against a temporary home folder and checks both what its methods answer
 * and what lands in profiles.json. A typical test builds a store, changes it, then reads the file
 * directly or through a second store, since the file holds tokens encrypted while the store hands
 * them back decrypted. The helpers supply a security service with or without a network address,
 * which decides whether tokens under the older address-derived key can still be read. Other tests
 * put a prepared file or folder in place before construction, because loading, migration and key
 * set-up happen in the constructor. The last ones cover failed saves and several threads sharing
 * one store.
 */
#include "launcher/storage/profiles.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "launcher/app_context.h"
#include "launcher/platform/fernet.h"
#include "launcher/storage/config.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::list_names;
using testing::read_text;
using testing::write_file;

// The same address feeds with_nic() and legacy_key_for_address(), so tokens a test encrypts under
// the legacy key match the key the service derives.
constexpr std::uint64_t NIC = 0x525400123456ULL;

SecurityService with_nic() {
    return SecurityService([] { return std::optional<std::uint64_t>(NIC); });
}
// An empty optional stands for a machine with no address: no legacy key can be derived, and tokens
// are readable only through the key file.
SecurityService without_nic() {
    return SecurityService([] { return std::optional<std::uint64_t>(); });
}

// A signed-in account's record. Its auth_api member is there to be dropped: tests check that it
// reaches neither the file nor the copies handed back.
Json microsoft(const std::string& name, const std::string& access, const std::string& refresh) {
    return Json{{"id", "0123456789abcdef0123456789abcdef"},
                {"name", name},
                {"access_token", access},
                {"refresh_token", refresh},
                {"xuid", "2535"},
                {"expires_at", 1800000000},
                {"auth_client_id", "client"},
                {"auth_api", "dropped"}};
}

// Member order matters: home must exist before data and file are built from its root, and trans
// reads app through this whenever the store asks for a text.
struct ProfilesTest : ::testing::Test {
    testing::TempHome home;
    AppContext app;
    // The store words its answers in the application's language, read on every call.
    Translate trans = [this](std::string_view key, const Placeholders& placeholders) {
        return app.trans(key, placeholders);
    };
    fs::path data = home.root() / "data";
    fs::path file = data / "profiles.json";

    // Parses the file afresh on each call, so a test sees what was saved and not the store's
    // memory. A missing or malformed file throws and fails the test.
    Json file_json() { return Json::parse(read_text(file)); }
};

TEST_F(ProfilesTest, TokensReachTheFileOnlyEncrypted) {
    Profiles profiles(trans, data, with_nic());
    auto answer = profiles.create_profile("Стів", microsoft("Стів", "AT-plain-1", "RT-plain-2"));
    EXPECT_EQ(answer, (ActionResult{true, "Profile created.", std::nullopt}));
    std::string text = read_text(file);
    EXPECT_EQ(text.find("AT-plain-1"), std::string::npos);
    EXPECT_EQ(text.find("RT-plain-2"), std::string::npos);
    EXPECT_EQ(text.find("auth_api"), std::string::npos);
    EXPECT_NE(text.find("\"\\u0421\\u0442\\u0456\\u0432\": {\n        \"id\""), std::string::npos);
    Json stored = file_json()["Стів"];
    for (const char* key : {"access_token", "refresh_token"}) {
        std::string value = stored[key];
        ASSERT_TRUE(value.starts_with("enc::")) << value;
        // Under the key beside the file.
        EXPECT_NO_THROW(Fernet(read_text(data / "profile-token.key")).decrypt(value.substr(5)));
    }
    Json copy = profiles.get_profile("Стів");
    EXPECT_EQ(copy["access_token"], "AT-plain-1");
    EXPECT_EQ(copy["refresh_token"], "RT-plain-2");
    EXPECT_EQ(copy["default"], true);
    EXPECT_FALSE(copy.contains("auth_api"));
    EXPECT_FALSE(copy.contains("reauth_required"));
    // A second store has only the disk to go by, so equality shows that the record survives a save
    // and a load. With ordered_json the order of members must match too.
    EXPECT_EQ(Profiles(trans, data, with_nic()).get_all_profiles()["Стів"], copy);
}

// The digest's bytes are used without setting UUID version and variant bits. A version 3 UUID
// would turn the groups bc21 and f8a8 into 3c21 and b8a8, giving a different player id, so adding
// those bits would change existing ids.
TEST_F(ProfilesTest, OfflinePlayerIdIsTheBareDigest) {
    EXPECT_EQ(Profiles::generate_offline_player_uuid("Steve"),
              "5627dd98-e6be-bc21-f8a8-e92344183641");
    Profiles profiles(trans, data, with_nic());
    // No id is given, so create_profile has to fill it in from the name. The word "offline" in a
    // token field is a marker, not a secret, and is stored as it is, without the "enc::" prefix.
    Json offline{{"name", "Steve"}, {"access_token", "offline"}, {"refresh_token", "offline"}};
    EXPECT_TRUE(profiles.create_profile("Steve", offline).status);
    Json stored = file_json()["Steve"];
    EXPECT_EQ(stored["id"], "5627dd98-e6be-bc21-f8a8-e92344183641");
    EXPECT_EQ(stored["access_token"], "offline");
    EXPECT_EQ(profiles.get_profile("Steve")["refresh_token"], "offline");
}

TEST_F(ProfilesTest, CorruptedTokenReadsAsNullWhileTheStoredValueStays) {
    {
        Profiles profiles(trans, data, with_nic());
        profiles.create_profile("P", microsoft("P", "AT", "RT"));
    }
    Json doc = file_json();
    // The prefix still says encrypted but the rest is no valid Fernet token, so this one value
    // fails to decrypt while refresh_token beside it still reads as "RT".
    doc["P"]["access_token"] = "enc::gAAAAAbroken";
    write_file(file, doc.dump(4));
    Profiles profiles(trans, data, with_nic());
    Json copy = profiles.get_profile("P");
    EXPECT_EQ(copy["access_token"], nullptr);
    EXPECT_EQ(copy["refresh_token"], "RT");
    EXPECT_EQ(copy["reauth_required"], true);
    EXPECT_EQ(copy["reauth_reason"], "token_decryption_failed");
    EXPECT_EQ(file_json(), doc);  // reading changes nothing
    // The only profile is also the default, and looking it up that way must carry the same reauth
    // marks as get_profile.
    EXPECT_EQ(profiles.get_default_profile()->at("reauth_reason"), "token_decryption_failed");
}

TEST_F(ProfilesTest, LostKeyMarksReauthAndKeepsStoredTokensUntilNewOnes) {
    {
        Profiles profiles(trans, data, without_nic());
        profiles.create_profile("P", microsoft("P", "AT", "RT"));
    }
    Json before = file_json()["P"];
    // With the key file gone and no address for a legacy key, neither stored token can be
    // decrypted, though both are intact in the file.
    fs::remove(data / "profile-token.key");
    Profiles profiles(trans, data, without_nic());
    Json copy = profiles.get_profile("P");
    EXPECT_EQ(copy["access_token"], nullptr);
    EXPECT_EQ(copy["refresh_token"], nullptr);
    EXPECT_EQ(copy["reauth_reason"], "token_decryption_failed");

    // Sign-in clearing only the markers keeps the stored tokens.
    auto answer =
        profiles.edit_profile("P", Json{{"reauth_required", false}, {"reauth_reason", nullptr}});
    EXPECT_EQ(answer, (ActionResult{true, "Profile 'P' updated.", std::nullopt}));
    Json after = file_json()["P"];
    // Compares the stored ciphertext, not the decrypted copy. If an edit wrote back the nulls that
    // get_profile shows, the tokens would be lost even if the old key file were restored.
    EXPECT_EQ(after["access_token"], before["access_token"]);
    EXPECT_EQ(after["refresh_token"], before["refresh_token"]);
    EXPECT_FALSE(after.contains("reauth_required"));
    EXPECT_FALSE(after.contains("reauth_reason"));

    // As sign-in writes fresh tokens.
    profiles.edit_profile("P", Json{{"access_token", "AT2"},
                                    {"refresh_token", "RT2"},
                                    {"reauth_required", false},
                                    {"reauth_reason", nullptr}});
    // The new tokens read back, so the store has a working key again after the loss and encrypts
    // under that one.
    copy = profiles.get_profile("P");
    EXPECT_EQ(copy["access_token"], "AT2");
    EXPECT_EQ(copy["refresh_token"], "RT2");
    EXPECT_FALSE(copy.contains("reauth_required"));
}

TEST_F(ProfilesTest, ClearTokensAndASingleProfileWithoutDefaultAreMigrated) {
    write_file(file, R"({"Alex": {"id": "x", "name": "Alex", "access_token": "AT-clear",
                          "refresh_token": "RT-clear", "default": false, "auth_api": "old"},
                         "junk": 3})");
    // Construction alone must rewrite the file: it encrypts the clear tokens, drops auth_api and
    // the non-object junk, and turns default to true because Alex is the only profile. No other
    // store method runs before the file is read.
    Profiles profiles(trans, data, with_nic());
    std::string text = read_text(file);
    EXPECT_EQ(text.find("-clear"), std::string::npos);
    EXPECT_EQ(text.find("junk"), std::string::npos);
    Json stored = file_json()["Alex"];
    EXPECT_EQ(stored["default"], true);
    EXPECT_FALSE(stored.contains("auth_api"));
    EXPECT_EQ(profiles.get_profile("Alex")["access_token"], "AT-clear");
}

TEST_F(ProfilesTest, LegacyKeyTokensAreReencryptedUnderTheKeyFile) {
    Fernet legacy(SecurityService::legacy_key_for_address(NIC));
    Json doc{{"Old",
              {{"id", "x"},
               {"name", "Old"},
               {"access_token", "enc::" + legacy.encrypt("AT-legacy")},
               {"refresh_token", "enc::" + legacy.encrypt("RT-legacy")},
               {"default", true}}}};
    write_file(file, doc.dump(4));
    Profiles profiles(trans, data, with_nic());
    EXPECT_EQ(profiles.get_profile("Old")["access_token"], "AT-legacy");
    Json stored = file_json()["Old"];
    // Fernet output differs on every encryption, so a changed value only shows that the token was
    // encrypted again. Decrypting with the key file's key below shows which key was used.
    EXPECT_NE(stored["access_token"], doc["Old"]["access_token"]);
    Fernet primary(read_text(data / "profile-token.key"));
    EXPECT_EQ(primary.decrypt(stored["refresh_token"].get<std::string>().substr(5)), "RT-legacy");
    // Readable without the legacy key from now on.
    EXPECT_EQ(Profiles(trans, data, without_nic()).get_profile("Old")["refresh_token"],
              "RT-legacy");
}

TEST_F(ProfilesTest, DefaultProfileRules) {
    Profiles profiles(trans, data, without_nic());
    EXPECT_FALSE(profiles.get_default_profile().has_value());
    profiles.create_profile("A", microsoft("A", "1", "2"));
    profiles.create_profile("B", microsoft("B", "1", "2"));
    profiles.create_profile("C", microsoft("C", "1", "2"));
    // Collects, in file order, the keys whose saved default flag is true. Reading the file checks
    // that the flags were saved, and a list exposes two defaults as well as none.
    auto defaults = [&] {
        std::vector<std::string> keys;
        Json doc = file_json();
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.value()["default"] == true) keys.push_back(it.key());
        }
        return keys;
    };
    // Each create takes the default over from the one before, so after A, B and C only C holds it.
    EXPECT_EQ(defaults(), std::vector<std::string>{"C"});
    profiles.create_profile("A", microsoft("A", "3", "4"));  // replaced in place, sole default
    EXPECT_EQ(defaults(), std::vector<std::string>{"A"});
    EXPECT_EQ(profiles.get_default_profile_with_key()->first, "A");
    EXPECT_EQ(profiles.get_profile("A")["access_token"], "3");
    EXPECT_TRUE(profiles.set_default_profile("B"));
    EXPECT_EQ(defaults(), std::vector<std::string>{"B"});
    EXPECT_FALSE(profiles.set_default_profile("Z"));
    EXPECT_TRUE(profiles.delete_profile("B"));  // two remain: no default
    EXPECT_TRUE(defaults().empty());
    EXPECT_TRUE(profiles.delete_profile("A"));  // one remains: it is the default
    EXPECT_EQ(defaults(), std::vector<std::string>{"C"});
    EXPECT_FALSE(profiles.delete_profile("A"));
    EXPECT_EQ(profiles.get_all_profiles().size(), 1u);
}

// An offline profile typed with a signed-in account's name would drop that account's tokens:
// a caller that asks first is told so and nothing is written; an offline namesake is replaced.
TEST_F(ProfilesTest, AnOfflineCreateLeavesAnAccountOfTheSameKeyUntilAllowed) {
    Profiles profiles(trans, data, with_nic());
    ASSERT_TRUE(profiles.create_profile("Steve", microsoft("Steve", "AT-1", "RT-2")).status);
    ASSERT_TRUE(profiles
                    .create_profile("Alex", {{"name", "Alex"},
                                             {"access_token", "offline"},
                                             {"refresh_token", "offline"}})
                    .status);
    const std::string before = read_text(file);
    const Json offline = {
        {"name", "Steve"}, {"access_token", "offline"}, {"refresh_token", "offline"}};
    // The third argument set to false refuses to replace a signed-in account. The caller
    // recognises this case by the reason code, since the text is translated.
    auto refused = profiles.create_profile("Steve", offline, false);
    EXPECT_FALSE(refused.status);
    EXPECT_EQ(refused.reason, std::string(Profiles::REPLACES_ACCOUNT_REASON));
    EXPECT_NE(refused.text.find("Steve"), std::string::npos) << refused.text;
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(profiles.get_profile("Steve").at("refresh_token"), "RT-2");

    Json renamed = offline;
    renamed["name"] = "Alex";
    // Alex holds "offline" in its token fields, so replacing it loses no sign-in and passes even
    // with the flag set to false.
    EXPECT_TRUE(profiles.create_profile("Alex", renamed, false).status) << "offline namesake";
    EXPECT_TRUE(profiles.create_profile("Steve", offline, false).status == false);
    EXPECT_TRUE(profiles.create_profile("Steve", offline, true).status);
    EXPECT_EQ(profiles.get_profile("Steve").at("access_token"), "offline");
}

TEST_F(ProfilesTest, RefusedAnswersAreTranslated) {
    auto config = std::make_shared<Config>(Config::in_dir(data));
    config->set("lang", "uk_UA", false);
    app.config = config;
    Profiles profiles(trans, data, without_nic());
    // A name of nothing but spaces counts as empty. The refusal comes before any write, so the
    // file must not exist afterwards.
    EXPECT_EQ(profiles.create_profile("  ", Json{{"name", "x"}}),
              (ActionResult{false, "Назва профілю не може бути порожньою.", std::nullopt}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(profiles.edit_profile("Nobody", Json{{"name", "n"}}).text,
              "Профіль «Nobody» не знайдено.");
    // P has to exist first: otherwise the empty edit below would stop at the unknown-profile
    // answer and never reach the check for missing data.
    profiles.create_profile("P", Json{{"name", "P"}});
    EXPECT_EQ(profiles.edit_profile("P", Json::object()),
              (ActionResult{false, "Немає даних для оновлення.", std::nullopt}));
}

TEST_F(ProfilesTest, WithoutAUsableKeyTokensAreStoredAsNullAndMarked) {
    fs::create_directories(data / "profile-token.key");  // a folder: the key cannot be read
    // An unusable key does not stop construction; the store keeps the failure in
    // encryption_error() and goes on working without encryption.
    Profiles profiles(trans, data, without_nic());
    EXPECT_EQ(profiles.encryption_error(), "Profile credential encryption is unavailable");
    auto answer = profiles.create_profile("P", microsoft("P", "AT-secret", "RT-secret"));
    // A false status does not mean that nothing was written here: the profile is saved with null
    // tokens and the reauth marks. Callers must not take it as a sign that the profile is absent.
    EXPECT_FALSE(answer.status);
    EXPECT_EQ(answer.text,
              "The profile was saved, but its sign-in could not be stored securely. "
              "Please sign in again.");
    EXPECT_EQ(read_text(file).find("-secret"), std::string::npos);
    Json stored = file_json()["P"];
    EXPECT_EQ(stored["access_token"], nullptr);
    EXPECT_EQ(stored["refresh_token"], nullptr);
    EXPECT_EQ(stored["reauth_required"], true);
    EXPECT_EQ(stored["reauth_reason"], "credential_encryption_unavailable");
    // An offline profile needs no key.
    EXPECT_TRUE(
        profiles
            .create_profile(
                "O", Json{{"name", "O"}, {"access_token", "offline"}, {"refresh_token", "offline"}})
            .status);
}

TEST_F(ProfilesTest, BrokenFileIsKeptAsideAndUnreadableFileStopsConstruction) {
    write_file(file, "{\"P\": ");
    {
        Profiles profiles(trans, data, without_nic());
        EXPECT_TRUE(profiles.get_all_profiles().empty());
        EXPECT_TRUE(profiles.create_profile("N", Json{{"name", "N"}}).status);
    }
    // The suffix after "profiles.json.bad-" varies, so copies are found by prefix. Loading and
    // then saving must leave exactly one, holding the original bytes.
    int copies = 0;
    for (const auto& name : list_names(data)) {
        if (name.rfind("profiles.json.bad-", 0) == 0) {
            ++copies;
            EXPECT_EQ(read_text(data / name), "{\"P\": ");
        }
    }
    EXPECT_EQ(copies, 1);
    fs::remove(file);
    // A folder in the file's place makes the read itself fail, unlike text that reads but does not
    // parse. Starting empty here would let a later save replace profiles that could not be read,
    // so construction throws.
    fs::create_directories(file);
    EXPECT_THROW(Profiles(trans, data, without_nic()), OsError);
}

// A member that is no record cannot be kept in the store, so the file it came in is kept aside
// once, before the first save drops it.
TEST_F(ProfilesTest, ARecordThatIsNotAnObjectIsKeptAsideBeforeASaveDropsIt) {
    // A is already the default and its token is "offline", so no migration is due and loading has
    // no cause to save. That leaves the first create as the save that would drop B.
    const std::string content =
        R"({"A": {"name": "A", "default": true, "access_token": "offline"}, "B": ["not", 1]})";
    write_file(file, content);
    Profiles profiles(trans, data, without_nic());
    EXPECT_EQ(read_text(file), content) << "loading alone writes nothing";
    EXPECT_EQ(profiles.get_all_profiles().size(), 1u);
    ASSERT_TRUE(profiles.create_profile("N", Json{{"name", "N"}}).status);
    EXPECT_TRUE(profiles.set_default_profile("A"));
    std::vector<std::string> copies;
    for (const auto& name : list_names(data)) {
        if (name.starts_with("profiles.json.bad-")) copies.push_back(name);
    }
    ASSERT_EQ(copies.size(), 1u) << "one copy, not one per save";
    EXPECT_EQ(read_text(data / copies[0]), content);
    EXPECT_FALSE(file_json().contains("B"));
    EXPECT_TRUE(file_json().contains("A"));
}

TEST_F(ProfilesTest, FailedSaveChangesNothing) {
    Profiles profiles(trans, data, without_nic());
    profiles.create_profile("A", Json{{"name", "A"}});
    // Moving the folder away and putting a plain file at its path makes each save fail, whatever
    // rights the test runs with.
    fs::rename(data, home.root() / "moved");
    write_file(data, "a plain file where the folder was");
    EXPECT_EQ(profiles.create_profile("B", Json{{"name", "B"}}).text,
              "Could not save the profile.");
    EXPECT_FALSE(profiles.set_default_profile("A"));
    // The profiles file is no longer at its path, so these answers come from memory: the failed
    // create must have left no B there, and A must still be the default.
    EXPECT_EQ(profiles.get_all_profiles().size(), 1u);
    EXPECT_EQ(profiles.get_default_profile_with_key()->first, "A");
}

TEST_F(ProfilesTest, ConcurrentChangesLeaveAWholeConsistentFile) {
    Profiles profiles(trans, data, without_nic());
    constexpr int THREADS = 6;
    constexpr int EACH = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The threads share one store but use distinct keys, so any missing record comes from a
        // lost update and not from a replaced profile.
        threads.emplace_back([&profiles, t] {
            for (int i = 0; i < EACH; ++i) {
                std::string key = fmt::format("p{}_{}", t, i);
                profiles.create_profile(key, microsoft(key, "AT-" + key, "RT-" + key));
                profiles.edit_profile(key, Json{{"expires_at", i}});
                profiles.get_all_profiles();
            }
        });
    }
    // Join before reading the file, so that the counts below are taken after the last save.
    for (auto& thread : threads) thread.join();
    Json doc = file_json();
    // Six threads with five profiles each must leave 30 records; two overlapping saves that each
    // started from the same old state would leave fewer.
    ASSERT_EQ(doc.size(), static_cast<std::size_t>(THREADS * EACH));
    int defaults = 0;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (it.value()["default"] == true) ++defaults;
        EXPECT_TRUE(it.value()["access_token"].get<std::string>().starts_with("enc::"));
    }
    // Each create moves the default, so whichever ran last holds it. The key is unpredictable, but
    // the count must be one.
    EXPECT_EQ(defaults, 1);
    Profiles reloaded(trans, data, without_nic());
    EXPECT_EQ(reloaded.get_profile("p3_4")["refresh_token"], "RT-p3_4");
    // Key p3_4 comes from t = 3 and i = 4, so the edit replaced 1800000000 with 4, and the refresh
    // token above shows that it left the tokens alone.
    EXPECT_EQ(reloaded.get_profile("p3_4")["expires_at"], 4);
}

}  // namespace
}  // namespace zv
