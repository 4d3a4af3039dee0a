/*
 * Supplies the key text that protects stored tokens, in a current and a legacy form. The current
 * key lives in a file: get_user_secret reads it without a lock, and when it finds no valid key it
 * locks the folder and repeats a cycle of read, move aside, publish and read back. A new key is
 * written to a temporary file first and given its final name without replacing anything, so
 * whatever stands under that name decides for all launchers. The legacy key touches no key file;
 * it is computed from a network hardware address.
 */
#include "launcher/platform/security_service.h"
#include "base/text.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file_util.h"
#include "base/time_text.h"
#include "launcher/platform/fernet.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Both failing ends of get_user_secret use this text; it names neither the path nor the cause.
constexpr const char* PROVISION_FAILED = "Unable to provision the profile encryption key";

// The key file's trimmed content; nothing when the file is absent. Other errors raise.
std::optional<std::string> read_key_text(const fs::path& path) {
    try {
        // A file that exists yields a string even when it is blank, so the caller can tell a file
        // to move aside from a free place.
        return trim_blanks(read_file(path));
    } catch (const FileNotFoundError&) {
        return std::nullopt;
    }
}

// Serialises key provisioning between threads and launcher processes sharing the folder.
// Best effort: where the folder cannot be locked, publishing without replacing still keeps
// a single key.
class DirectoryLock {
public:
    explicit DirectoryLock(const fs::path& dir) {
        // An flock lock belongs to the open file description, so opening the folder anew for every
        // lock makes threads of one process exclude each other too.
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        _fd.reset(fd);
        while (::flock(fd, LOCK_EX) != 0) {
            // A signal may interrupt the wait, which is then resumed. Other errors drop the
            // descriptor, so an empty _fd means that no lock is held.
            if (errno != EINTR) {
                _fd.reset();
                return;
            }
        }
    }
    ~DirectoryLock() {
        // The destructor body runs before the members are destroyed, so the descriptor is still
        // open here.
        if (_fd) ::flock(_fd.get(), LOCK_UN);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    UniqueFd _fd;
};

// Puts `from` at `to` only when nothing is there; false when `to` exists.
bool link_no_replace(const fs::path& from, const fs::path& to) {
    // After a successful link both names exist, whereas the rename below takes `from` away.
    // Callers have to cope with either outcome.
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    // Saved because renameat2 overwrites errno; when both ways fail, the link's error is the one
    // reported.
    int link_error = errno;
    // File systems without hard links: an exclusive rename does the same.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) return false;
    OsError::raise(link_error, to, "link");
}

void move_key_aside(const fs::path& key_path) {
    // The stamp is taken once, so later tries differ only in their suffix: "….bad-<stamp>", then
    // "….bad-<stamp>-1", up to "-99".
    const std::string base =
        key_path.string() + ".bad-" + utc_file_stamp(std::chrono::system_clock::now());
    for (int n = 0; n < 100; ++n) {
        fs::path aside = n == 0 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
        if (link_no_replace(key_path, aside)) {
            // ENOENT is expected when the file was moved by rename, which leaves no old name to
            // remove.
            if (::unlink(key_path.c_str()) != 0 && errno != ENOENT) {
                OsError::raise_errno(key_path, "unlink");
            }
            Logger::warning(fmt::format("Invalid profile key file moved aside as '{}'",
                                        aside.filename().string()));
            return;
        }
    }
    OsError::raise(EEXIST, key_path, "move aside");
}

void publish_new_key(const fs::path& key_path) {
    const std::string key = Fernet::generate_key();
    // It sits beside the key because neither a hard link nor a rename can cross file systems.
    TempFile temp = create_temp_beside(key_path);
    bool placed = false;
    try {
        write_all(temp.fd.get(), key, temp.path);
        ::fchmod(temp.fd.get(), S_IRUSR | S_IWUSR);  // a failure here is not fatal
        // The content must reach the disk before the final name appears, or a crash could leave a
        // key file without its key.
        fsync_fd(temp.fd.get(), temp.path);
        temp.close();
        // False is no error: another key took the place first, and the caller reads that one back.
        placed = link_no_replace(temp.path, key_path);
    } catch (...) {
        temp.fd.reset();
        remove_quietly(temp.path);
        throw;
    }
    // After a link this is a spare second name of the key; after a lost race it is a key nobody
    // uses.
    remove_quietly(temp.path);
    // Syncing the folder makes the new name itself survive a crash.
    if (placed) fsync_dir(key_path.parent_path());
}

}  // namespace

std::string error_kind_name(const std::exception& error) {
    // std::exception is polymorphic, so typeid gives the class actually thrown, not the type of
    // the reference.
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    auto colon = name.rfind("::");
    // For "zv::OsError" the last "::" is at 2, so the name is taken from 4: "OsError".
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::optional<std::uint64_t> read_network_hardware_address(const fs::path& net_class_dir) {
    std::error_code ec;
    std::vector<std::string> names;
    // A listing error ends the loop but keeps the names gathered so far; a missing folder leaves
    // the list empty.
    for (fs::directory_iterator it(net_class_dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified. Sorting makes the choice repeatable, which matters because
    // the legacy key is derived from it.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name == "lo") continue;
        const fs::path dir = net_class_dir / name;
        try {
            // An unreadable type file does not exclude the interface; its address is still tried.
            if (trim_blanks(read_file(dir / "type")) == "772") continue;  // ARPHRD_LOOPBACK
        } catch (const OsError&) {
        }
        std::string text;
        try {
            text = trim_blanks(read_file(dir / "address"));
        } catch (const OsError&) {
            continue;
        }
        // Six pairs of digits and five colons make 17 characters; the colons stand at 2, 5, 8, 11
        // and 14, where i % 3 is 2.
        if (text.size() != 17) continue;
        std::uint64_t value = 0;
        bool ok = true;
        for (std::size_t i = 0; i < 17 && ok; ++i) {
            char c = text[i];
            if (i % 3 == 2) {
                ok = c == ':';
                continue;
            }
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            ok = digit >= 0;
            // Twelve digits of 4 bits fill 48 bits, first digit highest: "02:00:00:00:00:01"
            // becomes 0x020000000001.
            value = (value << 4) | static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
        }
        if (ok && value != 0) return value;
    }
    return std::nullopt;
}

SecurityService::SecurityService(HardwareAddressSource hardware_address)
    : _hardware_address(std::move(hardware_address)) {}

std::string SecurityService::get_user_secret(const fs::path& storage_dir) const {
    const fs::path key_path = storage_dir / KEY_FILENAME;
    try {
        // With a valid key in place the call ends here, without a lock or a write.
        if (auto text = read_key_text(key_path); text && Fernet::is_valid_key(*text)) {
            return *text;
        }
        ensure_directory(storage_dir);
        DirectoryLock lock(storage_dir);
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Read again under the lock, since another launcher may have published a key after the
            // first look.
            auto text = read_key_text(key_path);
            if (text && Fernet::is_valid_key(*text)) return *text;
            if (text) move_key_aside(key_path);
            publish_new_key(key_path);
            // Whatever is in place now is the key, ours or that of a launcher that won.
            text = read_key_text(key_path);
            if (text && Fernet::is_valid_key(*text)) return *text;
        }
    } catch (const CredentialSecurityError&) {
        // Credential errors keep their own type; the handler below turns all other standard
        // exceptions into one error.
        throw;
    } catch (const std::exception&) {
        throw CredentialEncryptionUnavailableError(PROVISION_FAILED);
    }
    // Reached when three rounds have passed and none left a valid key to read back.
    throw CredentialEncryptionUnavailableError(PROVISION_FAILED);
}

std::string SecurityService::get_legacy_user_secret() const {
    // A given source replaces the system lookup entirely; when it has no answer, the interfaces
    // are not tried.
    auto address = _hardware_address ? _hardware_address() : read_network_hardware_address();
    if (!address) {
        throw CredentialSecurityError("No network hardware address for the legacy profile key");
    }
    return legacy_key_for_address(*address);
}

std::string SecurityService::legacy_key_for_address(std::uint64_t hardware_address) {
    // The hash covers this text, not the number's bytes, so upper case and zero padding are part
    // of the key: address 1 is hashed as "000000000001". Changing the format would make older
    // profile files unreadable.
    std::string text = fmt::format("{:012X}", hardware_address & 0xFFFFFFFFFFFFULL);
    Hasher hasher(DigestAlgorithm::sha256);
    hasher.update(text);
    return base64url_encode(hasher.raw_digest());
}

}  // namespace zv
