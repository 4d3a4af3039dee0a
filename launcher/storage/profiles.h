#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "launcher/domain/action_result.h"
#include "launcher/models/translator.h"
#include "launcher/platform/security_service.h"

namespace zv {

class Fernet;

// The player accounts over "profiles.json", access and refresh tokens encrypted at rest as
// "enc::" + a Fernet token under the key in "profile-token.key" beside the file. Used from the
// UI thread, the sign-in and token-refresh workers and launch workers: one lock serialises
// every read-modify-write-save, and the records in memory are swapped only after a
// successful write. Callers only ever receive decrypted copies.
class Profiles {
public:
    using Json = nlohmann::ordered_json;

    static constexpr std::string_view FILENAME = "profiles.json";
    static constexpr std::array<std::string_view, 2> ENCRYPT_KEYS = {"access_token",
                                                                     "refresh_token"};
    static constexpr std::string_view ENCRYPTED_PREFIX = "enc::";
    static constexpr std::string_view ENCRYPTION_UNAVAILABLE_REASON =
        "credential_encryption_unavailable";
    static constexpr std::string_view DECRYPTION_FAILED_REASON = "token_decryption_failed";
    static constexpr std::string_view OFFLINE_TOKEN = "offline";
    // The answer's reason when a create was refused because it would replace an account.
    static constexpr std::string_view REPLACES_ACCOUNT_REASON = "profile_replaces_account";

    // Loads and migrates the file in `storage_dir`; `trans` words the answers. An
    // operating-system error while reading it raises; a missing or broken key only leaves
    // encryption unavailable.
    Profiles(Translate trans, std::filesystem::path storage_dir,
             SecurityService security = SecurityService());
    ~Profiles();
    Profiles(const Profiles&) = delete;
    Profiles& operator=(const Profiles&) = delete;

    const std::filesystem::path& path() const noexcept { return _path; }
    // Why tokens cannot be protected, when they cannot.
    const std::optional<std::string>& encryption_error() const noexcept {
        return _encryption_error;
    }

    // A stored profile of the same key is replaced. With `may_replace_account` false a key
    // that holds a Microsoft account is left as it is and the answer carries
    // REPLACES_ACCOUNT_REASON, so the caller can ask before its tokens are lost; the test and
    // the write happen under one lock.
    ActionResult create_profile(const std::string& profile_key, const Json& auth_data,
                                bool may_replace_account = true);
    ActionResult edit_profile(const std::string& profile_key, const Json& new_data);
    // A decrypted copy, or an empty map for a key that is not stored.
    Json get_profile(const std::string& profile_key) const;
    // The first record (file order) whose "default" is true, decrypted.
    std::optional<Json> get_default_profile() const;
    std::optional<std::pair<std::string, Json>> get_default_profile_with_key() const;
    // Key to decrypted copy, in file order.
    Json get_all_profiles() const;
    bool delete_profile(const std::string& profile_key);
    // Reads the file again, dropping the copy in memory.
    void reload();
    // When the file could not be used as a whole when it was read: keeps its copy aside now
    // (the first save then keeps none) and answers where the original is, the copy or, when
    // none could be made, the file itself (left as it is). Nothing for a usable file.
    std::optional<std::filesystem::path> keep_unusable_file();
    bool set_default_profile(const std::string& profile_key);

    // MD5 of "OfflinePlayer:" + name as a lower-case 8-4-4-4-12 UUID text, no version bits.
    static std::string generate_offline_player_uuid(std::string_view name);

private:
    struct Protected;

    void load();
    void migrate();
    Protected protect(const Json& record) const;
    Json read_record(const Json& record) const;
    // Writes the map and swaps it in; false (logged) when the write failed. Lock held.
    bool save_locked(Json records);
    Json records_copy() const;

    Translate _trans;
    std::filesystem::path _path;
    std::shared_ptr<const Fernet> _primary;
    std::optional<std::string> _encryption_error;
    std::vector<std::shared_ptr<const Fernet>> _fallbacks;

    mutable std::mutex _mutex;
    std::unique_ptr<Json> _records;  // tokens in stored form, file order; never null
    // The file was present but not wholly usable; a copy is kept before the first save.
    bool _bad_file_pending = false;
    // The file read last was unusable as a whole; where its original is kept, once known.
    bool _unusable_at_load = false;
    std::optional<std::filesystem::path> _unusable_kept;
};

}  // namespace zv
