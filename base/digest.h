#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv {

enum class DigestAlgorithm { sha1, sha256, sha512, md5 };

// "sha1", "sha256", "sha512", "md5" (any case) → the algorithm; anything else → nothing.
std::optional<DigestAlgorithm> parse_digest_algorithm(std::string_view name);
std::string_view digest_name(DigestAlgorithm algorithm);
// Length of the lower-case hexadecimal text of a digest.
std::size_t digest_hex_length(DigestAlgorithm algorithm);
// True when `text` is a lower-case hexadecimal digest of the algorithm's length.
bool is_hex_digest(std::string_view text, DigestAlgorithm algorithm);

// Streaming digest over OpenSSL EVP. Not copyable; one per thread at a time.
class Hasher {
public:
    explicit Hasher(DigestAlgorithm algorithm);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // Lower-case hexadecimal digest; the hasher can be reused after it.
    std::string hex_digest();
    // Raw digest bytes; the hasher can be reused after it.
    std::string raw_digest();
    DigestAlgorithm algorithm() const noexcept { return _algorithm; }

private:
    struct Impl;
    DigestAlgorithm _algorithm;
    std::unique_ptr<Impl> _impl;
};

std::string digest_hex(DigestAlgorithm algorithm, std::string_view data);
// Feeds a whole file to the hasher, read in large blocks; raises OsError when it cannot be read.
void hash_file_into(Hasher& hasher, const std::filesystem::path& path);
// The same through the caller's buffer, so a worker hashing many files reads them all through one.
void hash_file_into(Hasher& hasher, const std::filesystem::path& path, std::span<char> buffer);
// Size of the read buffer the one-argument form uses; a worker's own buffer may be any size.
inline constexpr std::size_t HASH_READ_BLOCK = std::size_t{1} << 20;
// Digest of a whole file, read in large blocks; raises OsError when it cannot be read.
std::string file_digest_hex(DigestAlgorithm algorithm, const std::filesystem::path& path);

std::string to_hex(std::string_view bytes);

}  // namespace zv
