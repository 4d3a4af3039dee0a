/*
 * Creates and opens Fernet tokens with OpenSSL. A token is the version byte, an eight-byte
 * timestamp, the IV, the ciphertext and an HMAC over all of these, encoded as URL-safe base64.
 * encrypt_at_time builds the parts in that order, and decrypt_at_time checks form, age and
 * signature before it decrypts anything. encrypt and decrypt only supply the current time and, for
 * encrypt, a random IV.
 */
#include "launcher/platform/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "base/base64.h"
#include "base/random.h"

namespace zv {

namespace {

constexpr unsigned char VERSION = 0x80;
constexpr std::size_t BLOCK = 16;
constexpr std::size_t HEADER = 1 + 8 + BLOCK;  // version, timestamp, IV
constexpr std::size_t MAC = 32;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), out,
             &length) == nullptr) {
        throw Error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<char*>(out), length);
}

// AES-128-CBC with PKCS7 padding; `ok` is false when decryption finds bad padding.
std::string aes_cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view input,
                    bool& ok) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw Error("Cipher context allocation failed");
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv),
                          encrypt ? 1 : 0) != 1) {
        throw Error("AES-128-CBC initialisation failed");
    }
    // PKCS7 adds 1 to 16 bytes, even to a full block: 16 bytes of input give 32 of output. The
    // extra block makes room for that.
    std::string out(input.size() + BLOCK, '\0');
    int written = 0;
    int final_written = 0;
    auto* dest = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), dest, &written, bytes(input), static_cast<int>(input.size())) !=
        1) {
        throw Error("AES-128-CBC failed");
    }
    // The last block comes out only here: for 5 bytes of input the update writes 0 bytes and this
    // call 16. When decrypting, this is also where the padding is checked.
    ok = EVP_CipherFinal_ex(ctx.get(), dest + written, &final_written) == 1;
    // Encryption has no padding to find wrong, so a failure here is a library error and not a
    // matter for the caller's `ok`.
    if (!ok && encrypt) throw Error("AES-128-CBC failed");
    out.resize(static_cast<std::size_t>(written + (ok ? final_written : 0)));
    return out;
}

std::uint64_t unix_time(Fernet::Clock::time_point when) {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    // A time before 1970 becomes 0; the cast alone would wrap it to a huge value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

Fernet::Fernet(std::string_view key) {
    auto raw = base64url_decode(key);
    if (!raw || raw->size() != 32) {
        throw InvalidFernetKey("Fernet key must be 32 url-safe base64-encoded bytes.");
    }
    // The first 16 bytes sign and the last 16 encrypt. Swapping the halves would make tokens
    // unreadable to other Fernet implementations.
    _signing_key = raw->substr(0, 16);
    _encryption_key = raw->substr(16);
}

std::string Fernet::generate_key() { return base64url_encode(secure_random_bytes(32)); }

bool Fernet::is_valid_key(std::string_view key) {
    auto raw = base64url_decode(key);
    return raw && raw->size() == 32;
}

std::string Fernet::encrypt(std::string_view data) const {
    // A new IV for each call makes equal texts give different tokens.
    return encrypt_at_time(data, Clock::now(), secure_random_bytes(BLOCK));
}

std::string Fernet::encrypt_at_time(std::string_view data, Clock::time_point now,
                                    std::string_view iv) const {
    // OpenSSL reads 16 bytes from the IV pointer without knowing its length, so a shorter one must
    // be stopped here.
    if (iv.size() != BLOCK) throw InvalidArgument("Fernet IV must be 16 bytes");
    bool ok = true;
    std::string ciphertext = aes_cbc(true, _encryption_key, iv, data, ok);
    std::string token;
    token.reserve(HEADER + ciphertext.size() + MAC);
    token.push_back(static_cast<char>(VERSION));
    std::uint64_t timestamp = unix_time(now);
    // Writes the timestamp with the highest byte first: 258 ends in the bytes 01 02.
    for (int shift = 56; shift >= 0; shift -= 8) {
        token.push_back(static_cast<char>((timestamp >> shift) & 0xff));
    }
    token.append(iv);
    token.append(ciphertext);
    // The HMAC is computed before it is appended, so it covers everything from the version byte to
    // the end of the ciphertext.
    token.append(hmac_sha256(_signing_key, token));
    return base64url_encode(token);
}

std::string Fernet::decrypt(std::string_view token, std::optional<std::chrono::seconds> ttl) const {
    return decrypt_at_time(token, Clock::now(), ttl);
}

std::string Fernet::decrypt_at_time(std::string_view token, Clock::time_point now,
                                    std::optional<std::chrono::seconds> ttl) const {
    auto raw = base64url_decode(token);
    if (!raw) throw InvalidToken("Fernet token is not valid base64");
    const std::string& data = *raw;
    if (data.empty() || static_cast<unsigned char>(data[0]) != VERSION) {
        throw InvalidToken("Fernet token has an unknown version");
    }
    // The smallest token has 25 + 16 + 32 = 73 bytes, as even an empty text encrypts to one block.
    // The size test comes first because the unsigned subtraction after it would wrap for shorter
    // data.
    if (data.size() < HEADER + BLOCK + MAC || (data.size() - HEADER - MAC) % BLOCK != 0) {
        throw InvalidToken("Fernet token has a wrong length");
    }
    std::uint64_t timestamp = 0;
    for (std::size_t i = 1; i <= 8; ++i) {
        timestamp = (timestamp << 8) | static_cast<unsigned char>(data[i]);
    }
    // With a time-to-live of 60, a token stamped 1000 is accepted at 1060 and refused at 1061. A
    // stamp may lie up to MAX_CLOCK_SKEW ahead of this clock. A negative time-to-live counts as 0.
    if (ttl) {
        std::uint64_t current = unix_time(now);
        auto ttl_seconds = static_cast<std::uint64_t>(ttl->count() < 0 ? 0 : ttl->count());
        if (timestamp + ttl_seconds < current) throw InvalidToken("Fernet token has expired");
        if (current + static_cast<std::uint64_t>(MAX_CLOCK_SKEW.count()) < timestamp) {
            throw InvalidToken("Fernet token is from the future");
        }
    }
    std::string_view view(data);
    std::string expected = hmac_sha256(_signing_key, view.substr(0, data.size() - MAC));
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the timing does not
    // tell how much of a signature matched.
    if (CRYPTO_memcmp(expected.data(), data.data() + data.size() - MAC, MAC) != 0) {
        throw InvalidToken("Fernet token signature does not match");
    }
    bool ok = true;
    // The IV starts at offset 9, after the version byte and the eight timestamp bytes.
    std::string plain = aes_cbc(false, _encryption_key, view.substr(9, BLOCK),
                                view.substr(HEADER, data.size() - HEADER - MAC), ok);
    if (!ok) throw InvalidToken("Fernet token padding is invalid");
    return plain;
}

}  // namespace zv
