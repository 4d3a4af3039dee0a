/*
 * Turns a service's answer about an installer into a URL with optional size and digest, and checks
 * the downloaded file against it. parse_installer_artifact accepts a plain URL text or an object
 * and throws on malformed metadata instead of ignoring it. verify_installer_artifact runs after
 * the download; when the metadata gave no digest, it gets one through download_installer_checksum
 * from a checksum file beside the installer. Digests from either source pass through
 * validated_digest, so the final comparison works on lower-case hex of the right length.
 */
#include "launcher/core/loaders/installer_artifact.h"

#include <cctype>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "gamelib/zip_archive.h"
#include "launcher/core/loaders/loader_install_errors.h"
#include "net/file_check.h"
#include "net/http_client.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The order is the preference, longest digest first, both when reading metadata and when asking
// for checksum files.
constexpr const char* HASH_ALGORITHMS[] = {"sha512", "sha256", "sha1"};
constexpr const char* USER_AGENT = "ZaruvAvivediz";

// Texts come without JSON quotes and null as an empty text; other values are dumped, so the number
// 1024 gives "1024".
std::string value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

// Numbers and booleans are never empty, so 0 is treated as a given value and goes on to
// validation.
bool is_empty_value(const json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get<std::string>().empty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

// Answers the digest trimmed and in lower case, or throws.
std::string validated_digest(const std::string& value, const std::string& algorithm) {
    auto parsed = parse_digest_algorithm(algorithm);
    // Both tests matter: parsed must hold a value for the length check below, and only the three
    // listed names are accepted, so "sha-256" is refused.
    if (!parsed || (algorithm != "sha512" && algorithm != "sha256" && algorithm != "sha1"))
        throw Error("Unsupported installer artifact hash algorithm: " + algorithm);
    std::string digest = ascii_lower(trim_blanks(value));
    // The length is tied to the algorithm: a SHA-1 digest has 40 hex digits and a SHA-256 digest
    // 64, so one given under the other's name fails here.
    bool ok = digest.size() == digest_hex_length(*parsed);
    for (char c : digest) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) throw Error(fmt::format("Installer artifact {} metadata is invalid", algorithm));
    return digest;
}

// The scheme is compared in any case, and a text shorter than eight characters simply fails the
// comparison.
bool has_https_host(const std::string& url) {
    return ascii_lower(url.substr(0, 8)) == "https://" && !net::host_of(url).empty();
}

// The first key that is present decides, even with null: {"size": null, "file_size": 5} means no
// known size.
std::optional<std::int64_t> parsed_size(const json& map) {
    const json* value = nullptr;
    for (const char* key : {"size", "file_size", "filesize"}) {
        if (auto found = map.find(key); found != map.end()) {
            value = &*found;
            break;
        }
    }
    if (!value || value->is_null()) return std::nullopt;
    // Going through text lets 1024 and "1024" both pass, while 1024.5 fails the digit test below.
    std::string text = trim_blanks(value_text(*value));
    bool whole = !text.empty();
    // A leading sign is skipped in the digit test, so "+5" gives 5 and "-5" gets as far as the
    // positive check. A lone "-" is not skipped and fails as no digit.
    std::size_t start = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    for (std::size_t i = start; i < text.size(); ++i)
        whole = whole && std::isdigit(static_cast<unsigned char>(text[i]));
    if (!whole || start == text.size() || text.size() > 19)
        throw Error("Installer artifact size metadata is invalid");
    std::int64_t size = std::stoll(text);
    if (size <= 0) throw Error("Installer artifact size metadata must be positive");
    return size;
}

}  // namespace

// Looks for the digest in two steps: first under an algorithm's own name, then under a general
// hash key with a separate algorithm field. Without either, the digest stays unset for
// verify_installer_artifact to fetch.
InstallerArtifact parse_installer_artifact(const json& answer) {
    InstallerArtifact artifact;
    if (answer.is_string()) {
        artifact.url = trim_blanks(answer.get<std::string>());
    } else if (answer.is_object()) {
        for (const char* key : {"url", "download_url", "installer_url"}) {
            // Unlike the size, an empty value is passed over here: an empty "url" still lets
            // "download_url" decide.
            if (auto found = answer.find(key); found != answer.end() && !is_empty_value(*found)) {
                artifact.url = trim_blanks(value_text(*found));
                break;
            }
        }
    } else {
        throw Error("Installer artifact metadata is invalid");
    }
    // Stands before the return for plain texts, so both forms of answer are held to it.
    if (!has_https_host(artifact.url))
        throw Error("Installer artifact must use an absolute HTTPS URL");
    if (!answer.is_object()) return artifact;

    artifact.expected_size = parsed_size(answer);
    const json* hashes = nullptr;
    if (auto found = answer.find("hashes"); found != answer.end() && found->is_object())
        hashes = &*found;
    // The algorithm outranks the place: a top-level sha512 is taken before a sha256 inside
    // "hashes". For the same algorithm, "hashes" is asked first.
    for (const char* algorithm : HASH_ALGORITHMS) {
        const json* value = nullptr;
        if (hashes) {
            if (auto found = hashes->find(algorithm);
                found != hashes->end() && !is_empty_value(*found))
                value = &*found;
        }
        if (!value) {
            if (auto found = answer.find(algorithm);
                found != answer.end() && !is_empty_value(*found))
                value = &*found;
        }
        if (value) {
            // The first digest found is final. If it is malformed, the call throws and does not
            // fall back to the next algorithm.
            artifact.expected_hash = validated_digest(value_text(*value), algorithm);
            artifact.hash_algorithm = algorithm;
            return artifact;
        }
    }
    const json* hash = nullptr;
    for (const char* key : {"hash", "expected_hash"}) {
        if (auto found = answer.find(key); found != answer.end()) {
            hash = &*found;
            break;
        }
    }
    // A null under "hash" ends the search even if "expected_hash" holds a value, and the artifact
    // is returned without a digest.
    if (!hash || hash->is_null()) return artifact;
    std::string algorithm;
    for (const char* key : {"hash_algorithm", "algorithm"}) {
        if (auto found = answer.find(key); found != answer.end() && !is_empty_value(*found)) {
            algorithm = ascii_lower(trim_blanks(value_text(*found)));
            // A value of blanks only does not count, so the second key still gets its turn.
            if (!algorithm.empty()) break;
        }
    }
    if (algorithm.empty()) throw Error("Installer artifact hash metadata is missing its algorithm");
    artifact.expected_hash = validated_digest(value_text(*hash), algorithm);
    artifact.hash_algorithm = algorithm;
    return artifact;
}

// Asks for the installer's URL with ".sha512", ".sha256" and ".sha1" added in turn and answers the
// first valid digest with its algorithm.
std::pair<std::string, std::string> download_installer_checksum(
    const std::string& url, const gamelib::GameSession& session) {
    std::vector<std::string> notes;
    for (const char* algorithm : HASH_ALGORITHMS) {
        try {
            net::Request request = net::make_request(url + "." + algorithm);
            request.headers.push_back({"User-Agent", USER_AGENT});
            net::Timeouts timeouts;
            // The total is limited as well, so the three attempts together are bounded to about a
            // minute.
            timeouts.connect = timeouts.read = timeouts.total = std::chrono::seconds(20);
            request.timeouts = timeouts;
            net::Response reply = session.client->send(request);
            reply.raise_for_status();
            std::string body = trim_blanks(reply.body);
            if (body.empty()) throw Error("empty checksum file");
            // Checksum files often carry a file name after the digest, so only the text up to the
            // first blank or line end is used.
            std::string token = body.substr(0, body.find_first_of(" \t\r\n"));
            return {validated_digest(token, algorithm), algorithm};
        } catch (const std::exception&) {
            // A failed request, an empty body and a malformed digest are treated alike: the reason
            // is noted and the next algorithm tried. The notes reach the user only if all three
            // fail.
            notes.push_back(std::string(algorithm) + ": " +
                            exception_message(std::current_exception()));
        }
    }
    std::string joined;
    for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
    throw LoaderInstallError("installer_checksum_sidecar_missing", {{"notes", joined}},
                             "Installer artifact has no trusted checksum sidecar: " + joined);
}

// Checks run from cheap to costly: presence and size, then the digest, then opening the archive.
// The first failure throws.
void verify_installer_artifact(const fs::path& path, const InstallerArtifact& artifact,
                               const gamelib::GameSession& session) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) throw Error("Downloaded installer artifact is unavailable");
    if (size == 0) throw Error("Downloaded installer artifact is empty");
    auto actual = static_cast<std::int64_t>(size);
    if (artifact.expected_size && *artifact.expected_size != actual)
        throw LoaderInstallError(
            "installer_size_mismatch",
            {{"expected", std::to_string(*artifact.expected_size)},
             {"actual", std::to_string(actual)}},
            fmt::format("Installer artifact size mismatch: expected {}, got {}",
                        *artifact.expected_size, actual));
    std::string expected;
    std::string algorithm;
    // Both fields are needed, because a digest without its algorithm cannot be compared.
    if (artifact.expected_hash && artifact.hash_algorithm) {
        expected = *artifact.expected_hash;
        algorithm = *artifact.hash_algorithm;
    } else {
        std::tie(expected, algorithm) = download_installer_checksum(artifact.url, session);
    }
    // Installers are read in 1 MiB blocks.
    thread_local std::vector<char> buffer(HASH_READ_BLOCK);
    // The measured size is passed as the expected one; a difference from the metadata has already
    // been reported above with its own error.
    net::ExpectedFile check{path, actual, parse_digest_algorithm(algorithm), expected};
    if (!net::file_matches(check, buffer))
        throw LoaderInstallError("installer_checksum_mismatch", {{"algorithm", algorithm}},
                                 fmt::format("Installer artifact {} checksum mismatch", algorithm));
    // A JAR is a ZIP archive, so opening it is the test. The object is dropped at once, and any
    // failure to open gives the same error.
    try {
        gamelib::ZipArchive archive(path, "installer");
    } catch (const std::exception&) {
        throw LoaderInstallError("installer_not_a_jar", {},
                                 "Downloaded installer artifact is not a valid JAR file");
    }
}

}  // namespace zv
