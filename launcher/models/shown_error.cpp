/*
 * Turns an exception into one sentence for the player. The entry point rethrows the stored
 * exception to learn its type, picks a translated reason for the kinds it knows, and falls back to
 * the exception's own message for the rest. A failed download is explained through the cause
 * nested in it, so the lookup and the download text call each other until a known cause or the end
 * of the chain is reached. The texts go through one helper, which uses the translating function if
 * there is one and fills the English words otherwise.
 */
#include "launcher/models/shown_error.h"

#include <cerrno>
#include <optional>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_download_error.h"
#include "base/text.h"
#include "gamelib/errors.h"
#include "launcher/models/explained_error.h"
#include "launcher/models/java_runtime_unavailable.h"
#include "net/http_error.h"

namespace zv {

// The search for the end of the host starts behind the "://", or the scheme's own slashes would
// end it. With "://" at index 5 the host starts at index 8. Without a scheme it starts at 0, and
// without a path, query or fragment the whole rest is kept.
std::string shown_address(const std::string& url) {
    const auto scheme_end = url.find("://");
    const std::size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t host_end = url.find_first_of("/?#", host_start);
    std::string address = url.substr(0, host_end);
    // Credentials before an "@" are never shown.
    if (const auto at = address.find('@', host_start); at != std::string::npos)
        address.erase(host_start, at + 1 - host_start);
    return address;
}

namespace {

std::string shown_network_error(const Translate& trans, const net::NetworkError& error) {
    using Kind = net::NetworkError::Kind;
    const Placeholders address{{"address", shown_address(error.url())}};
    // Tested before the kind, because the status number is read from the derived type.
    if (const auto* status = dynamic_cast<const net::HttpStatusError*>(&error)) {
        Placeholders with_status = address;
        with_status["status"] = std::to_string(status->status());
        return translated_or(trans, "network_error_status", with_status,
                             "{address} answered with status {status}");
    }
    switch (error.kind()) {
        case Kind::timeout:
            return translated_or(trans, "network_error_timeout", address,
                                 "{address} did not answer in time");
        case Kind::tls:
            return translated_or(trans, "network_error_tls", address,
                                 "A secure connection to {address} could not be made");
        case Kind::redirect:
            return translated_or(trans, "network_error_redirect", address,
                                 "{address} redirected the request too often or elsewhere");
        case Kind::invalid_reply:
            return translated_or(trans, "network_error_invalid_reply", address,
                                 "{address} sent an answer that could not be read");
        case Kind::scheme:
            return translated_or(trans, "network_error_scheme", address,
                                 "{address} is not a web address the launcher may use");
        case Kind::broken_off:
            return translated_or(trans, "network_error_broken_off", address,
                                 "The connection to {address} broke off during the download");
        // A status kind arriving without the derived type has no number to show, so it shares the
        // general "could not be reached" text.
        case Kind::status:
        case Kind::transport:
            break;
    }
    return translated_or(trans, "network_error_transport", address,
                         "{address} could not be reached");
}

}  // namespace

std::string translated_or(const Translate& trans, std::string_view key,
                          const Placeholders& placeholders, std::string_view fallback) {
    // The fallback serves only when there is no function at all; whatever the function returns is
    // passed on unchecked, even for a key it does not know.
    if (trans) return trans(key, placeholders);
    return Translator::fill(fallback, placeholders);
}

std::string shown_os_error(const Translate& trans, const OsError& error,
                           const std::filesystem::path& path) {
    // The path goes in exactly as the caller gives it, so an empty path leaves a gap in the
    // sentence. Callers that know a better name should pass that.
    const Placeholders named{{"path", path.string()}};
    switch (error.code()) {
        case EACCES:
        case EPERM:
            return translated_or(trans, "os_error_access_denied", named,
                                 "Access to {path} is denied");
        case EROFS:
            return translated_or(trans, "os_error_read_only", named,
                                 "{path} is on a read-only disk");
        case ENOSPC:
        // A used-up quota is told like a full disk, although the disk itself may still have room.
        case EDQUOT:
            return translated_or(trans, "os_error_no_space", named,
                                 "There is no free space left for {path}");
        case ENOENT:
            return translated_or(trans, "os_error_not_found", named, "{path} does not exist");
        default:
            return translated_or(trans, "os_error_other", named, "{path} cannot be written");
    }
}

std::string not_utf8_folder_text(const Translate& trans, std::string_view path) {
    // The path is decoded with replacement first, so the finished sentence is valid text even
    // though the folder's name is not.
    return translated_or(trans, "storage_issue_not_utf8", {{"path", decode_utf8_replacing(path)}},
                         "The name of the folder {path} is not UTF-8 text. The game cannot open "
                         "files in such a folder, and the launcher cannot store its path as it "
                         "is. Choose a folder whose whole path is UTF-8, for example one outside "
                         "this home folder.");
}

namespace {

// Declared ahead because this function and the next one call each other.
std::optional<std::string> known_reason(const Translate& trans, const std::exception_ptr& error);

// Which file of a download list failed and why, from the cause nested in it: "intact" only
// where the bytes that came were not the ones listed. A cause of no known kind is for the log.
std::string shown_file_download_error(const Translate& trans, const FileDownloadError& error) {
    const std::string& file = error.file();
    // The cast finds a cause only if the error was thrown with one nested. Otherwise `cause` stays
    // null, nothing is rethrown below, and the text without a reason is used.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    const std::exception_ptr cause = nested ? nested->nested_ptr() : nullptr;
    std::optional<std::string> reason;
    try {
        if (cause) std::rethrow_exception(cause);
    } catch (const net::HttpStatusError& e) {
        // Both statuses mean the file is not there, so the sentence names the file and the host
        // together. Other statuses become the reason inside the general download sentence.
        if (e.status() == 404 || e.status() == 410)
            return translated_or(trans, "file_download_not_found",
                                 {{"file", file}, {"address", shown_address(e.url())}},
                                 "The file {file} was not found at {address}");
        reason = shown_network_error(trans, e);
    } catch (const net::VerificationError&) {
        return translated_or(trans, "file_download_failed", {{"file", file}},
                             "The file {file} could not be downloaded intact");
    } catch (const OsError& e) {
        // A system error without a path borrows the name of the listed file, so the reason still
        // names something.
        reason =
            shown_os_error(trans, e, e.path().empty() ? std::filesystem::path(file) : e.path());
    } catch (...) {
        // The remaining kinds, other network errors and deeper nesting included, go through the
        // general lookup, which may again find nothing.
        reason = known_reason(trans, cause);
    }
    if (!reason)
        return translated_or(trans, "file_download_failed_unknown", {{"file", file}},
                             "The file {file} could not be downloaded");
    return translated_or(trans, "file_download_failed_reason",
                         {{"file", file}, {"reason", *reason}},
                         "The file {file} could not be downloaded. {reason}");
}

// The translated reason for a network or operating-system error, looked for through nesting;
// nothing for any other error.
std::optional<std::string> known_reason(const Translate& trans, const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // which each caller checks first. The handlers are tried in order, so an error of a known type
    // is explained as itself, and its nested cause is not searched here.
    try {
        std::rethrow_exception(error);
    } catch (const ExplainedError& e) {
        return e.explanation();
    } catch (const net::NetworkError& e) {
        return shown_network_error(trans, e);
    } catch (const OsError& e) {
        return shown_os_error(trans, e, e.path());
    } catch (const FileDownloadError& e) {
        return shown_file_download_error(trans, e);
    } catch (const gamelib::RuntimeIndexUnreadable& e) {
        return translated_or(trans, "java_runtime_index_unreadable",
                             {{"address", shown_address(e.url())}},
                             "{address} answered with something that is not a Java runtime index");
    } catch (const gamelib::VersionNotFound& e) {
        return translated_or(trans, "game_version_not_found", {{"version", e.version_id()}},
                             "Version {version} is not in the list of versions that can be "
                             "installed");
    } catch (const NotUtf8Error& e) {
        return not_utf8_folder_text(trans, e.text());
    } catch (const JavaRuntimeUnavailable& e) {
        // With no Java named, the shorter sentence is used, as the longer one would have a hole in
        // it.
        if (!e.java().empty())
            return translated_or(trans, "java_runtime_unavailable_java",
                                 {{"version", e.minecraft_version()}, {"java", e.java()}},
                                 "Unable to install {java}, which Minecraft {version} needs");
        return translated_or(trans, "java_runtime_unavailable",
                             {{"version", e.minecraft_version()}},
                             "Unable to install required Java runtime for Minecraft {version}");
    } catch (const std::nested_exception& nested) {
        // Reached only by wrappers of no type handled above. Each call goes one level deeper, and
        // a wrapper without a cause ends the search with nothing.
        if (nested.nested_ptr()) return known_reason(trans, nested.nested_ptr());
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

std::string shown_error(const Translate& trans, std::exception_ptr error) {
    // A null pointer must not reach the lookup, because rethrowing it is undefined behaviour.
    if (!error) return exception_message(error);
    if (auto reason = known_reason(trans, error)) return *reason;
    return exception_message(error);
}

}  // namespace zv
