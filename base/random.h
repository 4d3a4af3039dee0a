#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// Bytes from the operating system's secure random source.
std::string secure_random_bytes(std::size_t count);
// `length` characters drawn uniformly from `alphabet` with the secure source.
std::string secure_random_text(std::size_t length,
                               std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789");
// Lower-case hexadecimal text of `bytes` random bytes.
std::string secure_random_hex(std::size_t bytes);

}  // namespace zv
