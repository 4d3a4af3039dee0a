/*
 * Follows the profile key file through its life in a temporary home: made on the first request,
 * read back later, moved aside when invalid, and agreed on by threads that race for it. The
 * remaining tests derive the legacy key from a hardware address, pick that address out of a
 * made-up interface tree, and check the names given to errors. What one request leaves for the
 * next is the file on disk, so a test that plants a key does so before it asks for the secret.
 */
#include "launcher/platform/security_service.h"

#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/platform/fernet.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::list_names;
using testing::read_text;
using testing::write_file;

TEST(SecurityService, MakesAnOwnerOnlyKeyOnceAndKeepsIt) {
    testing::TempHome home;
    fs::path dir = home.root() / "data";
    SecurityService security;
    std::string key = security.get_user_secret(dir);
    // 32 bytes in padded base64: ten groups of three bytes give 40 characters, and the last two
    // bytes give three more and one "=".
    EXPECT_EQ(key.size(), 44u);
    EXPECT_TRUE(Fernet::is_valid_key(key));
    fs::path file = dir / "profile-token.key";
    EXPECT_EQ(read_text(file), key);  // no line end
    EXPECT_EQ(testing::file_mode(file), 0600u);
    EXPECT_EQ(security.get_user_secret(dir), key);
    EXPECT_EQ(list_names(dir), std::vector<std::string>{"profile-token.key"});
}

TEST(SecurityService, ReadsAHandWrittenKeyWithBlanks) {
    testing::TempHome home;
    const std::string key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
    write_file(home.root() / "profile-token.key", "  " + key + "\n");
    EXPECT_EQ(SecurityService().get_user_secret(home.root()), key);
}

TEST(SecurityService, MovesAnInvalidKeyAsideBeforeMakingANewOne) {
    testing::TempHome home;
    write_file(home.root() / "profile-token.key", "not a key");
    std::string key = SecurityService().get_user_secret(home.root());
    EXPECT_TRUE(Fernet::is_valid_key(key));
    auto names = list_names(home.root());
    // The exact count also catches a temporary file left behind.
    ASSERT_EQ(names.size(), 5u);  // home, work, bin, the key and its bad copy
    std::string aside;
    for (const auto& name : names) {
        if (name.rfind("profile-token.key.bad-", 0) == 0) aside = name;
    }
    ASSERT_FALSE(aside.empty());
    // Only the length is compared, since the time stamp at the end differs from run to run.
    EXPECT_EQ(aside.size(), std::string("profile-token.key.bad-20261215T081741Z").size());
    EXPECT_EQ(read_text(home.root() / aside), "not a key");
    EXPECT_EQ(read_text(home.root() / "profile-token.key"), key);
}

TEST(SecurityService, LaunchersStartingTogetherEndWithOneWholeKey) {
    // The empty string means no key file at all, as the write below is skipped for it. The other
    // round starts with an invalid file that the threads race to replace.
    for (const char* initial : {"", "broken key"}) {
        testing::TempHome home;
        fs::path dir = home.root() / "data";
        if (*initial) write_file(dir / "profile-token.key", initial);
        constexpr int N = 8;
        std::vector<std::string> keys(N);
        // Holds the threads back until all eight have arrived, so their calls overlap. Without it
        // the first could finish before the last had started.
        std::barrier start(N);
        std::vector<std::thread> threads;
        for (int i = 0; i < N; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Each thread writes only its own element of a vector that isn't resized, so no
                // lock is needed. Each also makes its own service, so agreement can't rest on a
                // shared object.
                keys[i] = SecurityService().get_user_secret(dir);
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& key : keys) EXPECT_EQ(key, keys[0]);
        EXPECT_EQ(read_text(dir / "profile-token.key"), keys[0]);
        int bad_copies = 0;
        for (const auto& name : list_names(dir)) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            if (name.find(".bad-") != std::string::npos) ++bad_copies;
        }
        // However many threads saw the broken key, it may be moved aside only once; a second copy
        // would mean that a good new key was displaced.
        EXPECT_EQ(bad_copies, *initial ? 1 : 0);
    }
}

TEST(SecurityService, AnOperatingSystemErrorMakesEncryptionUnavailable) {
    testing::TempHome home;
    // A folder where the key file belongs, and a plain file where the data folder belongs.
    fs::create_directories(home.root() / "a" / "profile-token.key");
    write_file(home.root() / "b", "plain file");
    for (const fs::path& dir : {home.root() / "a", home.root() / "b"}) {
        try {
            SecurityService().get_user_secret(dir);
            ADD_FAILURE() << dir;
        } catch (const CredentialEncryptionUnavailableError& e) {
            EXPECT_STREQ(e.what(), "Unable to provision the profile encryption key");
        }
    }
}

TEST(SecurityService, LegacyKeyComesFromTheHardwareAddress) {
    // A fixed address makes the key repeatable on any machine. The number needs its leading zero
    // to fill twelve digits, or the hash would differ.
    SecurityService security([] { return std::optional<std::uint64_t>(0x0242ac110002ULL); });
    // SHA-256 of "0242AC110002" (12 upper-case digits), URL-safe base64.
    EXPECT_EQ(security.get_legacy_user_secret(), "3arcIegkXlW31l6SQnNm-v99ujDmkxBiKXro9vKPW0g=");
    SecurityService none([] { return std::optional<std::uint64_t>(); });
    EXPECT_THROW(none.get_legacy_user_secret(), CredentialSecurityError);
}

TEST(SecurityService, HardwareAddressIsTheFirstNonLoopbackInterfaceByName) {
    testing::TempHome home;
    fs::path net = home.root() / "net";
    auto iface = [&](const std::string& name, const std::string& type, const std::string& address) {
        write_file(net / name / "type", type + "\n");
        write_file(net / name / "address", address + "\n");
    };
    iface("lo", "772", "00:00:00:00:00:00");
    // Sorts before the other names and has a usable address, so only its type, the same as that of
    // lo, can rule it out.
    iface("aaa-loop", "772", "11:22:33:44:55:66");
    iface("docker0", "1", "02:42:AC:11:00:02");
    iface("eth0", "1", "52:54:00:12:34:56");
    // Comes before docker0 by name, yet docker0 is the expected answer: an address of zeros is
    // passed over.
    iface("bond0", "1", "00:00:00:00:00:00");
    iface("ib0", "32", "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01");
    EXPECT_EQ(read_network_hardware_address(net), 0x0242ac110002ULL);
    fs::remove_all(net / "docker0");
    EXPECT_EQ(read_network_hardware_address(net), 0x525400123456ULL);
    EXPECT_EQ(read_network_hardware_address(home.root() / "missing"), std::nullopt);
}

TEST(SecurityService, ErrorKindNamesCarryNoText) {
    EXPECT_EQ(error_kind_name(InvalidToken("secret text")), "InvalidToken");
    EXPECT_EQ(error_kind_name(CredentialEncryptionUnavailableError("x")),
              "CredentialEncryptionUnavailableError");
    // The std:: in front is dropped, just as the launcher's own namespace is above.
    EXPECT_EQ(error_kind_name(std::runtime_error("x")), "runtime_error");
}

}  // namespace
}  // namespace zv
