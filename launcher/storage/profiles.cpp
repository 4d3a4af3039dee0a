/*
 * Keeps launcher profiles in one JSON file, with their tokens encrypted on disk and decrypted for
 * callers. The constructor prepares the ciphers, loads the file, then migrates old tokens. Every
 * change follows one path: copy _records under _mutex, alter the copy, and hand it to save_locked,
 * which encrypts through protect, writes the file and then swaps the copy in. Reads go the other
 * way, through read_record, which decrypts a copy and leaves the store untouched. A token that
 * cannot be encrypted or decrypted becomes null, and its record is marked as needing a new
 * sign-in.
 */
#include "launcher/storage/profiles.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/durable_write.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/text.h"
#include "launcher/json_file.h"
#include "launcher/json_format.h"
#include "launcher/platform/fernet.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/bad_state_file.h"
#include "launcher/storage/unreadable_store.h"

namespace zv {

namespace fs = std::filesystem;
using Json = Profiles::Json;

// What protect returns: the record in the form that may be stored, and whether its tokens had to
// be given up because encryption failed. create_profile reports that flag to its caller;
// save_locked and migrate take the record alone.
struct Profiles::Protected {
    Json record;
    bool tokens_dropped = false;
};

namespace {

// The type check must come first, since get_ref throws on a value that is not a string.
bool is_offline(const Json& value) {
    return value.is_string() && value.get_ref<const std::string&>() == Profiles::OFFLINE_TOKEN;
}

// Looks at the prefix alone; whether the rest can be decrypted shows only when a cipher tries it.
bool is_encrypted(const Json& value) {
    return value.is_string() &&
           value.get_ref<const std::string&>().starts_with(Profiles::ENCRYPTED_PREFIX);
}

// A token in clear: anything but null, "offline" and the encrypted form.
bool is_clear(const Json& value) {
    return !value.is_null() && !is_offline(value) && !is_encrypted(value);
}

// A token that is not a string is encrypted as its JSON text, so the number 12 is stored as "12"
// and reads back as a string.
std::string clear_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A missing key or a value that is not a boolean counts as false, so a hand-edited "default": 1
// does not make a profile the default.
bool is_true(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Decodes each sequence to its code point and rejects what strict UTF-8 forbids. The bytes E2 82
// AC give 0x02, then 0x82, then 0x20AC, which passes. C0 80 decodes to 0, below the 0x80 a
// two-byte form must reach, so it is overlong. ED A0 80 decodes to 0xD800, a surrogate, and is
// refused too. Empty text is valid.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end of the
        // text never indexes past it.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                        (length == 4 && code < 0x10000);
        if (overlong || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

}  // namespace

// The order matters: leftovers are cleared before anything is read, and both ciphers are ready
// before migrate needs them. A failure to get a key does not stop the start: profiles still load,
// and _encryption_error records the missing primary cipher. An unreadable profiles file does stop
// it, as the exception from load passes through.
Profiles::Profiles(Translate trans, fs::path storage_dir, SecurityService security)
    : _trans(std::move(trans)),
      _path(storage_dir / FILENAME),
      _records(std::make_unique<Json>(Json::object())) {
    // A write a kill or a power loss cut short left its temporary file; the start clears it.
    remove_temporaries_beside({_path, storage_dir / std::string(SecurityService::KEY_FILENAME)});
    std::string primary_key;
    try {
        primary_key = security.get_user_secret(storage_dir);
        _primary = std::make_shared<const Fernet>(primary_key);
    } catch (const std::exception& e) {
        _primary.reset();
        // Cleared so that the comparison below does not rule out a legacy key equal to a primary
        // key that gave no cipher.
        primary_key.clear();
        _encryption_error = "Profile credential encryption is unavailable";
        Logger::error(
            fmt::format("Unable to initialise profile encryption: {}", error_kind_name(e)));
    }
    std::string legacy_key;
    try {
        legacy_key = security.get_legacy_user_secret();
    } catch (const std::exception&) {
        legacy_key.clear();
    }
    // A legacy key equal to the primary one would only repeat the same decryption, so it is added
    // only when it differs.
    if (!legacy_key.empty() && legacy_key != primary_key) {
        try {
            _fallbacks.push_back(std::make_shared<const Fernet>(legacy_key));
        } catch (const std::exception& e) {
            Logger::error(fmt::format("Error initialising legacy profile encryption key: {}",
                                      error_kind_name(e)));
        }
    }
    load();
    migrate();
}

Profiles::~Profiles() = default;

// Adds to _records without clearing it, so reload puts in an empty object first. It takes no lock
// itself: reload holds _mutex, and the constructor runs before the object can be shared. An absent
// file means no profiles, while one that exists but cannot be read throws, so that it is not
// mistaken for an empty store and saved over.
void Profiles::load() {
    _unusable_at_load = false;
    _unusable_kept.reset();
    auto result = read_ordered_json_object(_path);
    switch (result.status) {
        case JsonFileStatus::absent:
            return;
        case JsonFileStatus::unreadable:
            throw UnreadableStoreError(result.os_error, _path);
        case JsonFileStatus::not_json:
        case JsonFileStatus::not_object:
            Logger::error("Profiles file is corrupted; starting with empty profiles");
            // Tells save_locked to keep a copy of this file before it writes over it.
            _bad_file_pending = true;
            _unusable_at_load = true;
            return;
        case JsonFileStatus::ok:
            break;
    }
    for (auto it = result.value.begin(); it != result.value.end(); ++it) {
        if (!it.value().is_object()) {
            // The next save drops it, so the file as it came is kept aside first.
            _bad_file_pending = true;
            continue;
        }
        Json record = it.value();
        record.erase("auth_api");
        (*_records)[it.key()] = std::move(record);
    }
}

// Gives the path where a file that was not a JSON object can be found, or nothing when the last
// load had no such trouble; single skipped records do not count. The answer is remembered, so
// repeated calls make one copy. If the copy fails, the original path is returned and
// _bad_file_pending stays set, so the next save tries again before it overwrites the file.
std::optional<fs::path> Profiles::keep_unusable_file() {
    std::lock_guard lock(_mutex);
    if (!_unusable_at_load) return std::nullopt;
    if (_unusable_kept) return _unusable_kept;
    fs::path kept = _path;
    std::error_code ec;
    if (_bad_file_pending && fs::exists(_path, ec)) {
        if (auto copy = keep_bad_state_file(_path)) {
            kept = *copy;
            _bad_file_pending = false;
        }
    }
    _unusable_kept = kept;
    return kept;
}

void Profiles::reload() {
    std::lock_guard lock(_mutex);
    _records = std::make_unique<Json>(Json::object());
    load();
}

// Brings stored tokens up to date in two passes: clear ones are encrypted, then those the primary
// cipher cannot read are decrypted with a fallback and encrypted anew. It works on a copy and
// saves at most once, and only when something changed. Without a primary cipher, protect nulls the
// tokens of a record that holds a clear one.
void Profiles::migrate() {
    std::lock_guard lock(_mutex);
    Json copies = *_records;
    bool changed = false;
    for (auto& [key, record] : copies.items()) {
        bool clear = false;
        for (auto name : ENCRYPT_KEYS) {
            auto it = record.find(name);
            if (it != record.end() && is_clear(*it)) clear = true;
        }
        if (clear) {
            record = protect(record).record;
            changed = true;
        }
    }
    if (!_fallbacks.empty()) {
        for (auto& [key, record] : copies.items()) {
            for (auto name : ENCRYPT_KEYS) {
                auto it = record.find(name);
                if (it == record.end() || !is_encrypted(*it)) continue;
                std::string token = it->get<std::string>().substr(ENCRYPTED_PREFIX.size());
                if (_primary) {
                    try {
                        _primary->decrypt(token);
                        // The primary cipher reads it, so this token needs no change; the loop
                        // goes on to the next token name.
                        continue;
                    } catch (const std::exception&) {
                    }
                }
                for (const auto& fallback : _fallbacks) {
                    try {
                        std::string plain = fallback->decrypt(token);
                        // With no primary cipher there is nothing to encrypt with, so the token
                        // keeps its legacy form and read_record can still read it through the
                        // fallback.
                        if (!_primary) break;
                        *it = std::string(ENCRYPTED_PREFIX) + _primary->encrypt(plain);
                        changed = true;
                        break;
                    } catch (const std::exception&) {
                        // Stays as it is: it may still be read some other day.
                    }
                }
            }
        }
    }
    // A lone profile is made the default, the same rule delete_profile applies when one is left.
    if (copies.size() == 1 && !is_true(copies.begin().value(), "default")) {
        copies.begin().value()["default"] = true;
        changed = true;
    }
    if (changed) save_locked(std::move(copies));
}

// Builds the storable form of a record from a copy. Running it again on its own result is
// harmless, since encrypted, null and offline tokens are not clear; save_locked relies on this
// when it passes every record through at each save.
Profiles::Protected Profiles::protect(const Json& source) const {
    Protected out{source, false};
    Json& record = out.record;
    record.erase("auth_api");
    // A false "reauth_required" is stored as no field at all, and the reason goes with it. An edit
    // that sets it to false therefore clears both.
    if (auto it = record.find("reauth_required");
        it != record.end() && it->is_boolean() && !it->get<bool>()) {
        record.erase("reauth_required");
        record.erase("reauth_reason");
    }
    if (auto it = record.find("reauth_reason"); it != record.end() && it->is_null()) {
        record.erase("reauth_reason");
    }
    for (auto name : ENCRYPT_KEYS) {
        auto it = record.find(name);
        if (it == record.end() || !is_clear(*it)) continue;
        if (!_primary) {
            out.tokens_dropped = true;
            break;
        }
        try {
            *it = std::string(ENCRYPTED_PREFIX) + _primary->encrypt(clear_text(*it));
        } catch (const std::exception& e) {
            Logger::error(
                fmt::format("Error encrypting profile credential: {}", error_kind_name(e)));
            out.tokens_dropped = true;
            break;
        }
    }
    // One failure gives up the whole set, tokens already encrypted included, so a record never
    // keeps half of its credentials. The offline mark is no secret and stays.
    if (out.tokens_dropped) {
        for (auto name : ENCRYPT_KEYS) {
            auto it = record.find(name);
            if (it != record.end() && !is_offline(*it)) *it = nullptr;
        }
        record["reauth_required"] = true;
        record["reauth_reason"] = ENCRYPTION_UNAVAILABLE_REASON;
    }
    return out;
}

// Returns a decrypted copy for callers. A token in clear is refused here rather than passed on,
// because encrypting it is the work of migrate and protect. The reauth fields set on failure live
// in the copy, so the stored token stays and may be read later.
Json Profiles::read_record(const Json& source) const {
    Json record = source;
    record.erase("auth_api");
    bool failed = false;
    for (auto name : ENCRYPT_KEYS) {
        auto it = record.find(name);
        if (it == record.end() || it->is_null() || is_offline(*it)) continue;
        std::string kind;
        if (!is_encrypted(*it)) {
            kind = error_kind_name(CredentialDecryptionUnavailableError(
                "Plaintext profile credentials are unavailable outside migration"));
        } else {
            std::string token = it->get<std::string>().substr(ENCRYPTED_PREFIX.size());
            std::vector<const Fernet*> ciphers;
            if (_primary) ciphers.push_back(_primary.get());
            for (const auto& fallback : _fallbacks) ciphers.push_back(fallback.get());
            std::optional<std::string> plain;
            kind = error_kind_name(
                CredentialDecryptionUnavailableError("No profile encryption ciphers available"));
            // The primary cipher is tried first, then the fallbacks. Text that is not UTF-8 counts
            // as a failed try, because a JSON string holding it could not be serialised. If none
            // succeeds, the log names the last error kind.
            for (const Fernet* cipher : ciphers) {
                try {
                    std::string text = cipher->decrypt(token);
                    if (!valid_utf8(text)) {
                        throw CredentialDecryptionUnavailableError(
                            "Decrypted profile credential is not UTF-8 text");
                    }
                    plain = std::move(text);
                    break;
                } catch (const std::exception& e) {
                    kind = error_kind_name(e);
                }
            }
            if (plain) {
                *it = std::move(*plain);
                continue;
            }
        }
        Logger::error(fmt::format("Error decrypting profile token '{}': {}", name, kind));
        *it = nullptr;
        failed = true;
    }
    if (failed) {
        record["reauth_required"] = true;
        record["reauth_reason"] = DECRYPTION_FAILED_REASON;
    }
    return record;
}

// The caller must hold _mutex. Returns false with _records unchanged when the bad file cannot be
// kept aside or the write fails, so memory does not get ahead of the disk.
bool Profiles::save_locked(Json records) {
    DurableWrite kept;  // the tokens' encryption included
    for (auto& [key, record] : records.items()) record = protect(record).record;
    if (_bad_file_pending) {
        std::error_code ec;
        if (fs::exists(_path, ec)) {
            auto copy = keep_bad_state_file(_path);
            if (!copy) {
                Logger::error(
                    fmt::format("Unable to save profiles file '{}': the unreadable file "
                                "could not be kept aside",
                                _path.string()));
                // Without a copy, writing would destroy the one file that still holds the old
                // data, so nothing is saved and the pending flag stays for the next attempt.
                return false;
            }
            if (_unusable_at_load) _unusable_kept = std::move(copy);
        }
        _bad_file_pending = false;
    }
    try {
        atomic_write_json(_path, records, json_formats::profiles);
    } catch (const std::exception& e) {
        Logger::error(
            fmt::format("Unable to save profiles file '{}': {}", _path.string(), e.what()));
        return false;
    }
    *_records = std::move(records);
    return true;
}

// Lets the readers decrypt after the lock is released, on a snapshot that later saves do not
// touch.
Json Profiles::records_copy() const {
    std::lock_guard lock(_mutex);
    return *_records;
}

namespace {

// A Microsoft account: any "access_token" but the offline mark, none included.
bool is_account_record(const Profiles::Json& record) {
    auto token = record.find("access_token");
    return token == record.end() || !token->is_string() ||
           token->get<std::string>() != Profiles::OFFLINE_TOKEN;
}

}  // namespace

// Adds or replaces a profile and makes it the default. The account check and the save share one
// lock, so no other thread can store an account between them. When the tokens could not be
// encrypted, the profile is still saved without them, but the result is a failure asking for a new
// sign-in.
ActionResult Profiles::create_profile(const std::string& profile_key, const Json& auth_data,
                                      bool may_replace_account) {
    if (trim_blanks(profile_key).empty()) {
        Logger::error("Profile name is empty");
        return {false, _trans("profile_name_empty", {}), std::nullopt};
    }
    Json data = auth_data.is_object() ? auth_data : Json::object();
    if (!data.contains("id")) {
        auto name = data.find("name");
        data["id"] = generate_offline_player_uuid(
            name != data.end() && name->is_string() ? name->get<std::string>() : std::string());
    }
    bool dropped = false;
    bool saved = false;
    {
        std::lock_guard lock(_mutex);
        if (!may_replace_account) {
            auto stored = _records->find(profile_key);
            if (stored != _records->end() && is_account_record(*stored)) {
                return {false,
                        _trans("profile_replace_account_confirm", {{"profile", profile_key}}),
                        std::string(REPLACES_ACCOUNT_REASON)};
            }
        }
        Json records = *_records;
        for (auto& [key, record] : records.items()) record["default"] = false;
        data["default"] = true;
        // Called here although save_locked protects again, because save_locked does not report
        // dropped tokens.
        Protected result = protect(data);
        dropped = result.tokens_dropped;
        records[profile_key] = std::move(result.record);
        saved = save_locked(std::move(records));
    }
    if (!saved) return {false, _trans("profile_save_failed", {}), std::nullopt};
    if (dropped) return {false, _trans("profile_reauth_required", {}), std::nullopt};
    return {true, _trans("profile_created", {}), std::nullopt};
}

// Merges the given fields over the stored record; fields not named keep their values, and a null
// is written as null rather than removing the field. Merging comes after the stored tokens are put
// back, so the edit wins.
ActionResult Profiles::edit_profile(const std::string& profile_key, const Json& new_data) {
    bool saved = false;
    {
        std::lock_guard lock(_mutex);
        auto stored = _records->find(profile_key);
        if (stored == _records->end()) {
            return {false, _trans("profile_not_found", {{"profile_key", profile_key}}),
                    std::nullopt};
        }
        if (!new_data.is_object() || new_data.empty()) {
            return {false, _trans("no_update_data", {}), std::nullopt};
        }
        Json record = read_record(*stored);
        // Tokens the edit does not set keep their stored form: one that cannot be read now is
        // not lost, and one that cannot be protected again is not dropped.
        for (auto name : ENCRYPT_KEYS) {
            if (new_data.contains(name)) continue;
            auto old = stored->find(name);
            if (old != stored->end() && !old->is_null()) record[std::string(name)] = *old;
        }
        for (auto it = new_data.begin(); it != new_data.end(); ++it) record[it.key()] = it.value();
        Json records = *_records;
        records[profile_key] = protect(record).record;
        saved = save_locked(std::move(records));
    }
    if (!saved) return {false, _trans("profile_save_failed", {}), std::nullopt};
    return {true, _trans("profile_updated", {{"profile_key", profile_key}}), std::nullopt};
}

Json Profiles::get_profile(const std::string& profile_key) const {
    Json records = records_copy();
    auto it = records.find(profile_key);
    if (it == records.end()) return Json::object();
    return read_record(*it);
}

// Takes the first record flagged as default and decrypts that one alone. Gives nothing when no
// record carries the flag.
std::optional<std::pair<std::string, Json>> Profiles::get_default_profile_with_key() const {
    Json records = records_copy();
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (is_true(it.value(), "default"))
            return std::make_pair(it.key(), read_record(it.value()));
    }
    return std::nullopt;
}

std::optional<Json> Profiles::get_default_profile() const {
    auto found = get_default_profile_with_key();
    if (!found) return std::nullopt;
    return std::move(found->second);
}

Json Profiles::get_all_profiles() const {
    Json records = records_copy();
    Json out = Json::object();
    for (auto it = records.begin(); it != records.end(); ++it) {
        out[it.key()] = read_record(it.value());
    }
    return out;
}

// When one profile is left it becomes the default; with more left, the flags stay as they were. An
// unknown key and a failed save both return false.
bool Profiles::delete_profile(const std::string& profile_key) {
    std::lock_guard lock(_mutex);
    if (!_records->contains(profile_key)) return false;
    Json records = *_records;
    records.erase(profile_key);
    if (records.size() == 1) records.begin().value()["default"] = true;
    return save_locked(std::move(records));
}

// Rewrites the flag on every record, so exactly one is true afterwards. The key is checked first,
// as an unknown one would otherwise clear them all.
bool Profiles::set_default_profile(const std::string& profile_key) {
    std::lock_guard lock(_mutex);
    if (!_records->contains(profile_key)) return false;
    Json records = *_records;
    for (auto it = records.begin(); it != records.end(); ++it) {
        it.value()["default"] = it.key() == profile_key;
    }
    return save_locked(std::move(records));
}

// The same name always gives the same id, so an offline player keeps it between runs. The 32 hex
// digits of the digest are cut into groups of 8, 4, 4, 4 and 12.
std::string Profiles::generate_offline_player_uuid(std::string_view name) {
    std::string hex = digest_hex(DigestAlgorithm::md5, "OfflinePlayer:" + std::string(name));
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20));
}

}  // namespace zv
