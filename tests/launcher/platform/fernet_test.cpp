/*
 * Checks Fernet encryption and decryption against JSON vectors from the fernet fixture folder,
 * then with keys and tokens made on the spot. Each vector carries its own time in `now`, which
 * goes to encrypt_at_time or decrypt_at_time, so these results do not depend on the day the tests
 * run. The small helpers turn vector fields into the types the class takes.
 */
#include "launcher/platform/fernet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time_text.h"
#include "tests/support/golden.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

nlohmann::json vectors(const std::string& name) {
    return nlohmann::json::parse(testing::read_text(testing::fixture_path("fernet/" + name)));
}

// An unreadable time is reported with EXPECT and replaced by a default value, because ASSERT
// cannot be used in a function that returns something.
Fernet::Clock::time_point at(const nlohmann::json& vector) {
    auto when = parse_iso_text(vector.at("now").get<std::string>());
    EXPECT_TRUE(when.has_value());
    return when.value_or(Fernet::Clock::time_point{});
}

// A vector without ttl_sec gives nullopt, which asks for no age check at all, unlike a value of
// zero.
std::optional<std::chrono::seconds> ttl_of(const nlohmann::json& vector) {
    if (!vector.contains("ttl_sec")) return std::nullopt;
    return std::chrono::seconds(vector.at("ttl_sec").get<int>());
}

TEST(Fernet, GeneratesThePublishedTokens) {
    for (const auto& v : vectors("generate.json")) {
        std::string iv;
        // The IV is stored as a list of numbers, each one raw byte. Passing it in makes the token
        // repeatable; encrypt() picks a new one for each call.
        for (int byte : v.at("iv")) iv.push_back(static_cast<char>(byte));
        Fernet fernet(v.at("secret").get<std::string>());
        EXPECT_EQ(fernet.encrypt_at_time(v.at("src").get<std::string>(), at(v), iv),
                  v.at("token").get<std::string>());
    }
}

TEST(Fernet, VerifiesThePublishedTokens) {
    for (const auto& v : vectors("verify.json")) {
        Fernet fernet(v.at("secret").get<std::string>());
        EXPECT_EQ(fernet.decrypt_at_time(v.at("token").get<std::string>(), at(v), ttl_of(v)),
                  v.at("src").get<std::string>());
    }
}

TEST(Fernet, RefusesThePublishedInvalidTokens) {
    for (const auto& v : vectors("invalid.json")) {
        Fernet fernet(v.at("secret").get<std::string>());
        EXPECT_THROW(fernet.decrypt_at_time(v.at("token").get<std::string>(), at(v), ttl_of(v)),
                     InvalidToken)
            << v.at("desc").get<std::string>();
    }
}

TEST(Fernet, WithoutTimeToLiveOldAndFutureTokensAreRead) {
    // The two time cases of the invalid vectors pass when no time-to-live is asked for, as
    // stored account tokens are read whatever their age.
    for (const auto& v : vectors("invalid.json")) {
        std::string desc = v.at("desc").get<std::string>();
        // rfind at position 0 is a "starts with" test.
        if (desc != "expired TTL" && desc.rfind("far-future", 0) != 0) continue;
        Fernet fernet(v.at("secret").get<std::string>());
        EXPECT_NO_THROW(
            fernet.decrypt_at_time(v.at("token").get<std::string>(), at(v), std::nullopt))
            << desc;
    }
}

TEST(Fernet, RoundTripsWithFreshKeysAndRefusesOtherKeys) {
    std::string key = Fernet::generate_key();
    // A key is 32 bytes in base64: ten groups of 3 bytes and one of 2 make 11 groups of 4
    // characters, 44 in all, and the short group ends in a single '='.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    Fernet fernet(key);
    // Holds raw UTF-8 bytes beyond ASCII and is 40 bytes long, so it spans more than two 16-byte
    // AES blocks.
    std::string secret = "token \xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82 with 32+ bytes of text!";
    std::string token = fernet.encrypt(secret);
    EXPECT_NE(token, fernet.encrypt(secret));  // a fresh IV every time
    EXPECT_EQ(fernet.decrypt(token), secret);
    EXPECT_EQ(fernet.decrypt(token, std::chrono::seconds(60)), secret);
    EXPECT_THROW(Fernet(Fernet::generate_key()).decrypt(token), InvalidToken);
    // Empty text still makes a token, since the padding fills a whole block. A second object built
    // from the same key can read it.
    EXPECT_EQ(Fernet(key).decrypt(fernet.encrypt("")), "");
}

TEST(Fernet, RefusesMalformedKeys) {
    // In order: empty, too short, the padding sign missing, '/' and '+' in place of '_' and '-',
    // and a longer string with two padding signs.
    const char* bad[] = {"", "short", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4",
                         "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=",
                         "Y3dfMHg2ODlScEktanRSUjdvRThoX2VRc0tJbXZKYXBMZVNiWHB3RjRlNA=="};
    for (const char* key : bad) {
        EXPECT_FALSE(Fernet::is_valid_key(key)) << key;
        EXPECT_THROW(Fernet{key}, InvalidFernetKey) << key;
    }
    EXPECT_TRUE(Fernet::is_valid_key("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4="));
}

}  // namespace
}  // namespace zv
