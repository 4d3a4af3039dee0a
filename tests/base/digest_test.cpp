/*
 * Checks the digest functions against known answers for "abc", then against each other: streaming,
 * one-shot and file hashing must agree on the same data. Name parsing is covered last, with
 * unknown names giving no value.
 */
#include "base/digest.h"

#include <gtest/gtest.h>
#include <vector>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

struct DigestCase {
    DigestAlgorithm algorithm;
    const char* expected_abc;
};

TEST(Digest, KnownAnswersForAbc) {
    const DigestCase cases[] = {
        {DigestAlgorithm::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::sha256,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::md5, "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::sha512,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digest_hex(c.algorithm, "abc"), c.expected_abc) << digest_name(c.algorithm);
        EXPECT_EQ(digest_hex_length(c.algorithm), std::string(c.expected_abc).size());
    }
}

TEST(Digest, StreamingEqualsOneShotAndFile) {
    testing::TempHome home;
    std::string data(3 * 1024 * 1024 + 17, 'x');
    // Since 31 is odd, the bytes run through all 256 values before repeating, so lost or swapped
    // pieces would change the digest.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    auto file = testing::write_file(home.root() / "big.bin", data);
    Hasher hasher(DigestAlgorithm::sha256);
    hasher.update(data.substr(0, 1000));
    hasher.update(data.substr(1000));
    std::string streamed = hasher.hex_digest();
    EXPECT_EQ(streamed, digest_hex(DigestAlgorithm::sha256, data));
    EXPECT_EQ(streamed, file_digest_hex(DigestAlgorithm::sha256, file));
    // A caller's buffer of any size, reused across files, reads the same bytes.
    std::vector<char> small(4093);
    // The file has 3145745 bytes, so a 4093-byte buffer is filled 768 times and leaves a tail of
    // 2321; stale bytes behind that tail must not be hashed.
    for (int round = 0; round < 2; ++round) {
        Hasher reused(DigestAlgorithm::sha256);
        hash_file_into(reused, file, small);
        EXPECT_EQ(reused.hex_digest(), streamed);
    }
}

// Letter case is ignored, and an unknown or empty name is an empty optional rather than a default
// algorithm.
TEST(Digest, AlgorithmNames) {
    EXPECT_EQ(parse_digest_algorithm("SHA1"), DigestAlgorithm::sha1);
    EXPECT_EQ(parse_digest_algorithm("sha512"), DigestAlgorithm::sha512);
    EXPECT_FALSE(parse_digest_algorithm("crc32").has_value());
    EXPECT_FALSE(parse_digest_algorithm("").has_value());
}

}  // namespace
}  // namespace zv
