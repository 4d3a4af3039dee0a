/*
 * Computes SHA-1, SHA-256, SHA-512 and MD5 digests of memory and files through OpenSSL, and maps
 * the algorithms to names and hex lengths. A Hasher owns one OpenSSL context that is started on
 * construction, fed by update and restarted whenever a digest is taken. The file functions feed it
 * block by block, and the one-shot helpers wrap a Hasher of their own. The looked-up
 * implementations are shared by all threads and fixed after first use.
 */
#include "base/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "base/error.h"
#include "base/file_util.h"
#include "base/text.h"

namespace zv {

namespace {

const EVP_MD* legacy_evp_for(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::sha1:
            return EVP_sha1();
        case DigestAlgorithm::sha256:
            return EVP_sha256();
        case DigestAlgorithm::sha512:
            return EVP_sha512();
        case DigestAlgorithm::md5:
            return EVP_md5();
    }
    // Reached only by a value outside the enum. digest_name and digest_hex_length fall back to
    // SHA-1 as well, so the three stay consistent.
    return EVP_sha1();
}

// Each digest's implementation looked up once for the process: with the library's own
// constants every start of a digest looks it up again, under a lock all threads share.
const EVP_MD* evp_for(DigestAlgorithm algorithm) {
    // The enum's numeric value is the index, so the array size and the list below must grow
    // together with the enum. The language makes the first initialisation thread-safe.
    static const std::array<const EVP_MD*, 4> fetched = [] {
        std::array<const EVP_MD*, 4> out{};
        for (DigestAlgorithm each : {DigestAlgorithm::sha1, DigestAlgorithm::sha256,
                                     DigestAlgorithm::sha512, DigestAlgorithm::md5}) {
            const EVP_MD* found =
                EVP_MD_fetch(nullptr, EVP_MD_get0_name(legacy_evp_for(each)), nullptr);
            // A fetch gives null when no loaded provider offers the digest; the library's constant
            // then takes the slot.
            out[static_cast<std::size_t>(each)] = found ? found : legacy_evp_for(each);
        }
        return out;
    }();
    const auto slot = static_cast<std::size_t>(algorithm);
    return slot < fetched.size() ? fetched[slot] : legacy_evp_for(algorithm);
}

}  // namespace

std::optional<DigestAlgorithm> parse_digest_algorithm(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "sha1") return DigestAlgorithm::sha1;
    if (lower == "sha256") return DigestAlgorithm::sha256;
    if (lower == "sha512") return DigestAlgorithm::sha512;
    if (lower == "md5") return DigestAlgorithm::md5;
    return std::nullopt;
}

bool is_hex_digest(std::string_view text, DigestAlgorithm algorithm) {
    // The length check tells the algorithms apart: 64 characters can pass as sha256 but not as
    // sha1, which needs 40.
    if (text.size() != digest_hex_length(algorithm)) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string_view digest_name(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::sha1:
            return "sha1";
        case DigestAlgorithm::sha256:
            return "sha256";
        case DigestAlgorithm::sha512:
            return "sha512";
        case DigestAlgorithm::md5:
            return "md5";
    }
    return "sha1";
}

std::size_t digest_hex_length(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::sha1:
            return 40;
        case DigestAlgorithm::sha256:
            return 64;
        case DigestAlgorithm::sha512:
            return 128;
        case DigestAlgorithm::md5:
            return 32;
    }
    return 40;
}

// Freeing a null context does nothing, so this also cleans up when the Hasher constructor throws,
// whether or not the context was allocated.
struct Hasher::Impl {
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(DigestAlgorithm algorithm) : _algorithm(algorithm), _impl(std::make_unique<Impl>()) {
    _impl->ctx = EVP_MD_CTX_new();
    if (_impl->ctx == nullptr || EVP_DigestInit_ex(_impl->ctx, evp_for(algorithm), nullptr) != 1) {
        throw Error("Unable to initialise digest");
    }
}

// Defaulted here and not in the header because unique_ptr can destroy an Impl only where the type
// is complete. A moved-from Hasher has no Impl and must not be fed or finished until another is
// assigned to it.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const void* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(_impl->ctx, data, size);
}

// Finishing ends the context's run, so it is started again at once with the same algorithm. Two
// calls in a row therefore differ: the second gives the digest of empty input.
std::string Hasher::raw_digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(_impl->ctx, out, &length);
    EVP_DigestInit_ex(_impl->ctx, evp_for(_algorithm), nullptr);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Hasher::hex_digest() { return to_hex(raw_digest()); }

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: a negative char would shift to a negative index. The byte AF
    // becomes "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

std::string digest_hex(DigestAlgorithm algorithm, std::string_view data) {
    Hasher hasher(algorithm);
    hasher.update(data);
    return hasher.hex_digest();
}

void hash_file_into(Hasher& hasher, const std::filesystem::path& path) {
    // Left uninitialised: the bytes are always written by read() before they are hashed.
    std::unique_ptr<char[]> buffer(new char[HASH_READ_BLOCK]);
    hash_file_into(hasher, path, std::span<char>(buffer.get(), HASH_READ_BLOCK));
}

// Adds to what the hasher already holds and does not reset it, so several files can go into one
// digest. After a failed read the blocks fed so far remain in the hasher and would count towards
// its next digest.
void hash_file_into(Hasher& hasher, const std::filesystem::path& path, std::span<char> buffer) {
    // A read of zero bytes returns 0, which the loop would take for the end of the file, and any
    // file would hash as empty.
    if (buffer.empty()) throw std::invalid_argument("hash_file_into needs a non-empty buffer");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) OsError::raise_errno(path, "open");
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    while (true) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) OsError::raise_errno(path, "read");
        if (got == 0) break;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::string file_digest_hex(DigestAlgorithm algorithm, const std::filesystem::path& path) {
    Hasher hasher(algorithm);
    hash_file_into(hasher, path);
    return hasher.hex_digest();
}

}  // namespace zv
