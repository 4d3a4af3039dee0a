/*
 * Draws random bytes from OpenSSL and shapes them into text or hexadecimal. Both text forms build
 * on secure_random_bytes, which throws when the source fails, so weaker data is never returned.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include "base/digest.h"
#include "base/error.h"

namespace zv {

std::string secure_random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw Error("Secure random source failed");
    }
    return out;
}

std::string secure_random_text(std::size_t length, std::string_view alphabet) {
    std::string out;
    out.reserve(length);
    const std::size_t n = alphabet.size();
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - (256 % n);
    while (out.size() < length) {
        // The 8 spare bytes make up for rejected ones, usually saving another round.
        std::string chunk = secure_random_bytes(length - out.size() + 8);
        for (unsigned char c : chunk) {
            // The alphabet must hold 1 to 256 characters. With 36, limit is 252: bytes 252 to 255
            // are dropped and each character keeps exactly 7 byte values.
            if (c >= limit) continue;
            out.push_back(alphabet[c % n]);
            if (out.size() == length) break;
        }
    }
    return out;
}

std::string secure_random_hex(std::size_t bytes) { return to_hex(secure_random_bytes(bytes)); }

}  // namespace zv
