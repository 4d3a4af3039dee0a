#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zv {

// Credential protection is unavailable.
class CredentialSecurityError : public StateError {
public:
    using StateError::StateError;
};
// Tokens cannot be protected.
class CredentialEncryptionUnavailableError : public CredentialSecurityError {
public:
    using CredentialSecurityError::CredentialSecurityError;
};
// A stored token cannot be read safely.
class CredentialDecryptionUnavailableError : public CredentialSecurityError {
public:
    using CredentialSecurityError::CredentialSecurityError;
};

// The class name of an error without its namespace ("InvalidToken"): credential errors are
// logged by kind only, never with their text.
std::string error_kind_name(const std::exception& error);

// The 48-bit hardware address of the machine's first non-loopback network interface, taken
// in name order from the folder that lists them ("/sys/class/net" on Linux: each entry's
// "address" file, "aa:bb:cc:dd:ee:ff"). Interfaces of loopback type, without a 6-byte address
// or with an all-zero one are skipped. Nothing when none qualifies.
std::optional<std::uint64_t> read_network_hardware_address(
    const std::filesystem::path& net_class_dir = "/sys/class/net");

// The keys that protect stored account tokens. Keeps no state beyond the hardware-address
// source; safe to use from any thread.
class SecurityService {
public:
    using HardwareAddressSource = std::function<std::optional<std::uint64_t>()>;

    static constexpr std::string_view KEY_FILENAME = "profile-token.key";

    // An empty source reads the system's interfaces (read_network_hardware_address).
    explicit SecurityService(HardwareAddressSource hardware_address = {});

    // The profile-token key of that launcher-data directory, made when the key file is absent
    // or holds no valid key (a file with other content is first moved aside as
    // "profile-token.key.bad-<stamp>"). A new key is published only where no key file exists
    // at that moment, so launchers starting together end with one key. Raises
    // CredentialEncryptionUnavailableError on an operating-system error.
    std::string get_user_secret(const std::filesystem::path& storage_dir) const;

    // The key older profile files were written with, built from the hardware address. Only
    // ever used to decrypt them. Raises CredentialSecurityError when there is no address.
    std::string get_legacy_user_secret() const;
    static std::string legacy_key_for_address(std::uint64_t hardware_address);

private:
    HardwareAddressSource _hardware_address;
};

}  // namespace zv
