#pragma once

// HttpClient: the one HTTP layer over libcurl. Thread-safe; share it through a shared_ptr.
//
//   zv::net::ClientOptions options;
//   options.user_agent = "launcher/2.0";
//   options.ca_file = endpoints.ca_file;            // tests: the test CA of a TLS fake
//   auto client = std::make_shared<zv::net::HttpClient>(options);
//
//   nlohmann::json manifest = client->get_json(endpoints.version_manifest);   // 2xx or throws
//   zv::net::Response reply = client->post_form(url, {{"client_id", id}, {"scope", scope}});
//   if (!reply.ok()) ...;                            // send/get/post_* answer any status
//   nlohmann::json body = reply.json();
//
//   zv::net::FileDownload file;
//   file.url = url;
//   file.destination = path;
//   file.expected_size = 1234;
//   file.digest_algorithm = zv::DigestAlgorithm::sha1;
//   file.expected_digest = "0a1b...";
//   client->download_file(file);                     // hashed while streaming, then moved in
//   (verified_download.h: the same engine with a resumable partial file)
//   auto items = zv::net::download_batch(*client, files, batch_options);  // download_batch.h
//
//   client->stream(request, on_head, on_chunk);      // raw body pieces, e.g. a Range resume
//
// Failures: NetworkError (transport, time-out, TLS, redirects, and a non-2xx status where one
// is required, as HttpStatusError) and VerificationError, both in http_error.h. Only http and
// https are fetched: any other address, given or redirected to, raises UnsupportedSchemeError
// before a byte is read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/digest.h"
#include "net/http_error.h"

namespace zv::net {

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// The value of the last header named `name` (compared without regard to case), or nothing.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

using FormFields = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded text of the fields, in their order.
std::string form_encode(const FormFields& fields);
// Percent-encodes every byte but the unreserved ones (RFC 3986).
std::string url_escape(std::string_view text);

// Headers that carry a credential: sent only to an address whose host is one of `hosts`
// (compared without regard to case), and only over https or to a loopback address. Each hop of
// a redirect is judged by its own address, so a redirect to any other host goes on without
// them.
struct HostBoundHeaders {
    Headers headers;
    std::vector<std::string> hosts;
};

// The host of an absolute address, lower-cased, without credentials, port or the brackets of
// an IPv6 literal; empty when it has none.
std::string host_of(std::string_view url);
// True when `bound`'s headers may go to `url`.
bool may_receive(const HostBoundHeaders& bound, std::string_view url);

struct Timeouts {
    std::chrono::milliseconds connect{30000};
    // Longest stall while waiting for bytes of the reply; counted in whole seconds, at least 1.
    std::chrono::milliseconds read{30000};
    // Bound on the whole exchange; zero means none.
    std::chrono::milliseconds total{0};
};

struct ClientOptions {
    // Sent as "User-Agent" unless a request names its own; empty sends none.
    std::string user_agent;
    // Sent with every request; a request's header of the same name replaces one of these.
    Headers default_headers;
    Timeouts timeouts;
    // PEM trust anchors used in place of the system store. Verification is never turned off.
    std::optional<std::filesystem::path> ca_file;
    // Redirects followed at most; https is never followed to http.
    int max_redirects = 10;
    // Idle connections each pooled handle keeps open for reuse.
    std::size_t max_connections = 8;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // Sent as the request body when not empty (or always, for POST, PUT and PATCH).
    std::string body;
    // Sent beside `headers` to the hops whose host may receive them.
    HostBoundHeaders host_bound;
    // This service's time-outs in place of the client's.
    std::optional<Timeouts> timeouts;
    bool follow_redirects = true;
    // Largest body piece handed to stream()'s handler (1 KiB to 10 MiB); nothing: 256 KiB.
    std::optional<std::size_t> read_size;
    // Most body bytes send() holds: a longer answer stops the transfer as it arrives, with a
    // NetworkError of kind invalid_reply. Nothing: no bound.
    std::optional<std::size_t> max_body;
};

// A request to `url` (g++ warns about designated initializers that leave members out).
inline Request make_request(std::string url, std::string method = "GET") {
    Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    return request;
}

struct ResponseHead {
    long status = 0;
    // The final address, after redirects.
    std::string url;
    // The final reply's headers, in order.
    Headers headers;

    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers, name);
    }
    bool ok() const noexcept { return status >= 200 && status < 300; }
};

struct Response : ResponseHead {
    std::string body;

    // Raises HttpStatusError unless the status is 2xx.
    const Response& raise_for_status() const;
    // The body parsed as JSON; raises NetworkError (kind transport) when it is not JSON.
    nlohmann::json json() const;
};

// The final 2xx reply's head, before any body byte; may throw to stop the transfer.
using HeadHandler = std::function<void(const ResponseHead&)>;
// Each piece of the body as it arrives; may throw to stop the transfer (the exception is
// rethrown from stream()).
using ChunkHandler = std::function<void(std::string_view)>;

// One file to fetch and put in place only when it matches every expectation given
// (verified_download.h does the transfer).
struct FileDownload {
    std::string url;
    std::filesystem::path destination;
    std::optional<std::int64_t> expected_size;
    // With expected_digest (lower-case hex; empty: not checked).
    std::optional<DigestAlgorithm> digest_algorithm;
    std::string expected_digest;
    // Laid over "Accept-Encoding: identity", which keeps sizes and ranges exact.
    Headers headers;
    // A credential for the hosts it names (see HostBoundHeaders).
    HostBoundHeaders host_bound;
    // Ceiling when no expected size is given; nothing means none.
    std::optional<std::int64_t> max_size;
    // "GET", or another method sending `body` (a POST is never resumed).
    std::string method = "GET";
    std::string body;
    // In place of the client's time-outs and read size.
    std::optional<Timeouts> timeouts;
    std::optional<std::size_t> read_size;
    // After each written piece: the bytes held (a resumed partial's included) and the total the
    // reply announced (its Content-Range total, else its Content-Length plus the bytes resumed,
    // else the expected size; 0 when unknown). Runs on the downloading thread.
    std::function<void(std::int64_t held, std::int64_t total)> progress;
};

struct DownloadResult {
    std::int64_t size = 0;
    // Hex digest with the task's algorithm (empty when it named none).
    std::string digest;
};

// Thread-safe. Keeps a pool of curl handles so that each concurrent caller reuses warm
// connections, and shares DNS and TLS sessions between them.
class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const ClientOptions& options() const noexcept { return _options; }

    // Buffered exchange; any status is answered. Raises NetworkError for transport failures.
    Response send(const Request& request) const;
    Response get(const std::string& url, const Headers& headers = {}) const;
    Response post_json(const std::string& url, const nlohmann::json& body,
                       const Headers& headers = {}) const;
    Response post_form(const std::string& url, const FormFields& fields,
                       const Headers& headers = {}) const;
    // GET whose reply must be 2xx JSON.
    nlohmann::json get_json(const std::string& url, const Headers& headers = {}) const;

    // Streamed exchange. The final reply must be 2xx, else HttpStatusError is raised and no
    // handler sees its body. on_head runs once before the first body piece (also for an empty
    // body). The body is passed on as it arrives, never decoded: send "Accept-Encoding" as
    // wanted. Answers the head of the reply.
    ResponseHead stream(const Request& request, const HeadHandler& on_head,
                        const ChunkHandler& on_chunk) const;

    // Streams into a temporary file beside the destination while hashing, checks the size
    // limit as bytes arrive, then the size and digest, and renames the file into place. On any
    // failure the destination is untouched and the temporary file is gone. The one download
    // engine (VerifiedDownload, verified_download.h) without a partial state.
    DownloadResult download_file(const FileDownload& file) const;

private:
    struct Pool;
    // Made at the first exchange, which also loads the HTTP library: a client is built before
    // the window's first paint, its first request comes after.
    Pool& pool() const;
    ClientOptions _options;
    mutable std::once_flag _pool_once;
    mutable std::unique_ptr<Pool> _pool;
};

struct Endpoints;

// The program's one client, made by the composition root and shared by every service: trust
// anchors from `endpoints.ca_file`, idle connections for the parallel game-file workers, no
// default User-Agent (each service names its own).
std::shared_ptr<HttpClient> make_client(const Endpoints& endpoints);

// The HTTP library, loaded at the first client rather than with the program.
inline constexpr char CURL_LIBRARY_FILE[] = "libcurl.so.4";
// Loads and binds it now (once per process); raises "Cannot load the HTTP library ..." when it
// is missing or incomplete.
void load_http_library();

}  // namespace zv::net
