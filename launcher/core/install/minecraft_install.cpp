/*
 * Runs a game-version install with repeated attempts and turns its failures into decisions and
 * text. The retry loop hands each caught error to is_retryable_install_error, which judges by type
 * and then by known phrases, and logs it through format_install_error. The Java start test
 * searches that same formatted text, so what the formatter includes also affects the
 * classification. Captured program output passes through decode_error_output, which makes it valid
 * UTF-8 before shortening it. The functions share no mutable state.
 */
#include "launcher/core/install/minecraft_install.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/file_util.h"
#include "base/text.h"
#include "gamelib/install.h"
#include "launcher/platform/logger.h"
#include "net/http_error.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Matched as substrings of lowercased text, so new phrases must be lower case. Short ones match
// inside longer words too: "ssl" also finds "sslerror".
constexpr const char* TRANSIENT_PHRASES[] = {"chunkedencodingerror",
                                             "incompleteread",
                                             "connection aborted",
                                             "connection broken",
                                             "connection reset",
                                             "eof occurred in violation of protocol",
                                             "max retries exceeded",
                                             "read timed out",
                                             "remote end closed",
                                             "ssl",
                                             "temporarily unavailable",
                                             "timed out",
                                             "unexpected_eof_while_reading"};

// Lower case for the same reason, including the hex digits. These catch failures that are only
// described in words or program output, with no matching exit status.
constexpr const char* JAVA_FAILURE_PHRASES[] = {"0xc000007b",
                                                "0xc0000135",
                                                "0xc0000139",
                                                "0xc0000142",
                                                "dll not found",
                                                "java.dll",
                                                "jli.dll",
                                                "missing dll",
                                                "msvcp140",
                                                "status_dll_not_found",
                                                "unable to start correctly",
                                                "vcruntime",
                                                "was not found"};

// Compares case-sensitively, so callers lowercase the text first.
bool contains_any(const std::string& text, const auto& phrases) {
    return std::any_of(std::begin(phrases), std::end(phrases),
                       [&](const char* phrase) { return text.find(phrase) != std::string::npos; });
}

// Missing game files may well be supplied by another attempt, so they count as transient. The path
// is lowercased and given forward slashes first: "C:\Game\Libraries\a.txt" becomes
// "c:/game/libraries/a.txt" and matches by folder although its suffix does not.
bool is_transient_missing_file(const FileNotFoundError& error, const std::string& description) {
    std::string path = ascii_lower(error.path().string());
    std::replace(path.begin(), path.end(), '\\', '/');
    for (const char* suffix : {".jar", ".json", ".dll", ".lib"}) {
        if (path.ends_with(suffix)) return true;
    }
    if (path.find("/libraries/") != std::string::npos ||
        path.find("/versions/") != std::string::npos)
        return true;
    return ascii_lower(description).find("no such file or directory") != std::string::npos;
}

// Length in bytes of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xC1 give 0, being continuation bytes or overlong forms. Leads above 0xF4 land
    // in the three-byte case and are turned away on the next line.
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // Checking the end first keeps the reads below inside the text; a sequence cut off at the end
    // is invalid.
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = byte(at + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogates
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
    return length;
}

}  // namespace

VersionInstaller library_version_installer(gamelib::GameSession session) {
    // Copies of a std::function copy its captures, so the session is held by shared pointer and
    // the copies use the same one.
    auto shared = std::make_shared<const gamelib::GameSession>(std::move(session));
    return [shared](const std::string& version, const fs::path& dir,
                    const gamelib::CallbackSet& callbacks) {
        gamelib::install_minecraft_version(version, dir, callbacks, *shared);
    };
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void install_minecraft_version_with_retries(const std::string& version, const fs::path& dir,
                                            const gamelib::CallbackSet& callbacks,
                                            const VersionInstaller& installer, int attempts,
                                            double retry_delay, const RetrySleep& sleep) {
    int max_attempts = std::max(attempts, 1);
    // Stands outside the retry loop, so a folder that cannot be created fails at once.
    ensure_directory(dir);
    // Has no end condition: the loop leaves by the return on success or by the throw in the
    // handler. The default 4 attempts allow at most 3 pauses, 2.25 seconds in all.
    for (int attempt = 1;; ++attempt) {
        try {
            installer(version, dir, callbacks);
            return;
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            // The bare throw passes on the original exception object. The classifier rethrows and
            // catches internally, but that is finished when it returns, so the current exception
            // is again the installer's.
            if (attempt >= max_attempts || !is_retryable_install_error(error)) throw;
            Logger::warning(fmt::format("Minecraft {} install attempt {}/{} failed; retrying. {}",
                                        version, attempt, max_attempts,
                                        format_install_error(error)));
            if (retry_delay > 0 && sleep) sleep(retry_delay);
        }
    }
}

// A failed external program is always worth another attempt, and a missing file is settled by its
// path and description alone. Other types, and network kinds not listed, go on to the phrase test.
// A null error is not retryable.
bool is_retryable_install_error(std::exception_ptr error) {
    if (!error) return false;
    std::string description = exception_text(error);
    try {
        std::rethrow_exception(error);
    } catch (const ExternalProgramError&) {
        return true;
    } catch (const FileNotFoundError& e) {
        return is_transient_missing_file(e, description);
    } catch (const net::NetworkError& e) {
        using Kind = net::NetworkError::Kind;
        switch (e.kind()) {
            case Kind::transport:
            case Kind::broken_off:
            case Kind::timeout:
            case Kind::tls:
            case Kind::status:
                return true;
            default:
                break;
        }
    } catch (...) {
    }
    return contains_any(ascii_lower(description), TRANSIENT_PHRASES);
}

bool is_java_runtime_process_failure(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ExternalProgramError& e) {
        if (e.exit_status() != 0) {
            // Windows status codes have the top bit set and can arrive as negative numbers:
            // -1073741515 becomes 0xC0000135 here.
            auto code = static_cast<std::uint32_t>(e.exit_status());
            for (std::uint32_t known : JAVA_RUNTIME_FAILURE_CODES) {
                if (code == known) return true;
            }
        }
    } catch (...) {
    }
    // Reached by other error types too, and by programs with an unlisted status. The text includes
    // the command and the last part of the output, so phrases there count.
    return contains_any(ascii_lower(format_install_error(error)), JAVA_FAILURE_PHRASES);
}

std::string format_install_error(std::exception_ptr error) {
    return format_install_error(error, {});
}

// `error` must not be null, because std::rethrow_exception requires an exception. Types other than
// ExternalProgramError add nothing to the description.
std::string format_install_error(std::exception_ptr error, const InstallErrorWords& describe) {
    // The error's own words: callers show this text to the player.
    std::optional<std::string> words = describe ? describe(error) : std::nullopt;
    std::string text = words ? *words : exception_message(error);
    try {
        std::rethrow_exception(error);
    } catch (const ExternalProgramError& e) {
        if (!e.command().empty()) {
            std::string command;
            // Joined with plain spaces and no quoting, so the result is for reading, not for
            // running again.
            for (const auto& arg : e.command()) command += (command.empty() ? "" : " ") + arg;
            text += " command=" + command;
        }
        if (std::string out = decode_error_output(e.output()); !out.empty())
            text += " stdout=" + out;
    } catch (...) {
    }
    return text;
}

// Decodes the whole input before trimming and cutting, so the cut falls between characters and
// never inside one.
std::string decode_error_output(std::string_view bytes, std::size_t max_chars) {
    std::string decoded;
    decoded.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = utf8_sequence(bytes, at);
        if (length == 0) {
            // Replaces a single byte and resumes at the next, so valid text after a bad byte
            // survives: 61 FF 62 gives "a", U+FFFD, "b".
            decoded += "\xEF\xBF\xBD";
            ++at;
        } else {
            decoded.append(bytes.substr(at, length));
            at += length;
        }
    }
    std::string trimmed = trim_blanks(decoded);
    // Count characters of the trimmed text by its lead bytes.
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx; the bytes that do not are one per character, as
    // the text is valid by now.
    for (unsigned char c : trimmed) count += (c & 0xC0) != 0x80;
    if (count <= max_chars) return trimmed;
    // With 1205 characters and a limit of 1200, skip is 5 and the loop stops at the sixth lead
    // byte. The dots come on top of the limit. A limit of 0 runs to the end and leaves just the
    // dots.
    std::size_t skip = count - max_chars;
    std::size_t at = 0;
    for (std::size_t seen = 0; at < trimmed.size(); ++at) {
        if ((static_cast<unsigned char>(trimmed[at]) & 0xC0) != 0x80) {
            if (seen == skip) break;
            ++seen;
        }
    }
    return "..." + trimmed.substr(at);
}

}  // namespace zv
