/*
 * Words file failures for the player. An errno value is sorted into three cases, a folder in the
 * file's place, denied access and anything else, and each case picks its translation keys. The
 * path, user name and system error text go along as placeholders. The start-up text builds on the
 * same reason and remedy.
 */
#include "launcher/storage/unreadable_store.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Uses the effective user, the one file permissions are checked against, and falls back to the
// numeric id when there is no account entry.
std::string user_name() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) {
        return entry->pw_name;
    }
    return std::to_string(::geteuid());
}

Placeholders placeholders(int code, const fs::path& file) {
    return {{"path", file.string()}, {"user", user_name()}, {"error", std::strerror(code)}};
}

}  // namespace

UnreadableStoreError::UnreadableStoreError(int code, fs::path path)
    : OsError(code, path,
              fmt::format("read: [Errno {}] {}: '{}'", code, std::strerror(code), path.string())) {}

UnreadableStoreWords unreadable_store_words(const Translate& trans, int code,
                                            const fs::path& file) {
    const Placeholders at = placeholders(code, file);
    if (code == EISDIR) {
        return {trans("store_reason_folder", at), trans("store_remedy_folder", at)};
    }
    if (code == EACCES || code == EPERM) {
        return {trans("store_reason_denied", at), trans("store_remedy_denied", at)};
    }
    return {trans("store_reason_other", at), trans("store_remedy_other", at)};
}

// Differs from the read wording only for denied access, which has its own key, and gives no
// remedy.
std::string refused_write_reason(const Translate& trans, int code, const fs::path& file) {
    const Placeholders at = placeholders(code, file);
    if (code == EISDIR) return trans("store_reason_folder", at);
    if (code == EACCES || code == EPERM) return trans("store_reason_write_denied", at);
    return trans("store_reason_other", at);
}

std::string refused_settings_save_reason(const Config& config, const Translate& trans,
                                         const std::exception& error) {
    // A load failure outranks the error passed in, since it is the reason the save was refused;
    // the write's errno counts only without one, and other exceptions show their own text.
    if (auto code = config.unreadable_error()) {
        return unreadable_store_words(trans, *code, config.path()).reason;
    }
    if (auto os = dynamic_cast<const OsError*>(&error)) {
        return refused_write_reason(trans, os->code(), config.path());
    }
    return error.what();
}

std::string unreadable_store_startup_text(const Translate& trans,
                                          const UnreadableStoreError& error) {
    const fs::path& file = error.path();
    const auto words = unreadable_store_words(trans, error.code(), file);
    // The file name alone chooses the message: any name but that of the profiles file gets the
    // builds text.
    const bool accounts = file.filename() == Profiles::FILENAME;
    return trans(
        accounts ? "startup_store_unreadable_profiles" : "startup_store_unreadable_versions",
        {{"path", file.string()}, {"reason", words.reason}, {"remedy", words.remedy}});
}

}  // namespace zv
