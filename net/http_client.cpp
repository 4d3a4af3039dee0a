/*
 * Runs HTTP exchanges through a libcurl that is loaded at first use, with easy handles kept in a
 * pool between calls. send and stream lease a handle, fill a Transfer and go through perform to
 * perform_once, which configures the handle anew and lets curl feed the Transfer through
 * header_callback and write_callback. An exception raised in write_callback is parked in the
 * Transfer and rethrown after curl has returned. Redirects are left to curl unless the request
 * carries host-bound headers; perform then walks the chain itself. The library must be loaded and
 * initialised before a Pool is built, an order that HttpClient::pool keeps.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_text.h"
#include "base/shared_library.h"
#include "base/text.h"
#include "net/endpoints.h"

namespace zv::net {

namespace fs = std::filesystem;

namespace {

// Limit on how much of an error reply's body goes into HttpStatusError, for streamed and buffered
// replies alike.
constexpr std::size_t ERROR_EXCERPT_BYTES = 4096;
// Receive buffer for streamed bodies when the request names no read_size: 256 KiB, so a large
// download reaches the chunk handler in fewer, bigger pieces.
constexpr long STREAM_BUFFER_BYTES = 262144;

// libcurl is bound when first needed, not linked: it brings some thirty libraries of its own
// (TLS, Kerberos, LDAP, SSH) that a window start or an update's hand-over never uses.
struct CurlLibrary {
    // The variadic entries get no type check on their last argument, so callers must pass exactly
    // the type the option wants: 1L rather than 1, and curl_off_t for a _LARGE option. A function
    // added here also needs its line in bind_curl, or its pointer stays null.
    CURLcode (*global_init)(long);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
};

// Fn is deduced from the slot, and the cast from dlsym's void* is unchecked, so the name given
// must belong to a function of the slot's signature.
template <typename Fn>
void bind_symbol(void* handle, const char* name, Fn& slot) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        throw Error(
            fmt::format("Cannot load the HTTP library {}: no symbol {}", CURL_LIBRARY_FILE, name));
    }
    slot = reinterpret_cast<Fn>(symbol);
}

CurlLibrary bind_curl() {
    // Kept loaded for the life of the process. Functions bind at their first call, as they do
    // for a linked library: binding all of them now would cost a start-up millisecond or more.
    void* handle =
        open_shared_library(CURL_LIBRARY_FILE, "HTTP library", SymbolBinding::at_first_call);
    CurlLibrary lib{};
    bind_symbol(handle, "curl_global_init", lib.global_init);
    bind_symbol(handle, "curl_slist_append", lib.slist_append);
    bind_symbol(handle, "curl_slist_free_all", lib.slist_free_all);
    bind_symbol(handle, "curl_share_init", lib.share_init);
    bind_symbol(handle, "curl_share_setopt", lib.share_setopt);
    bind_symbol(handle, "curl_share_cleanup", lib.share_cleanup);
    bind_symbol(handle, "curl_easy_init", lib.easy_init);
    bind_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup);
    bind_symbol(handle, "curl_easy_reset", lib.easy_reset);
    bind_symbol(handle, "curl_easy_setopt", lib.easy_setopt);
    bind_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo);
    bind_symbol(handle, "curl_easy_perform", lib.easy_perform);
    bind_symbol(handle, "curl_easy_strerror", lib.easy_strerror);
    return lib;
}

// A failed load is tried again at the next use (the static stays unset when bind_curl throws).
const CurlLibrary& curl() {
    static const CurlLibrary lib = bind_curl();
    return lib;
}

// The flag is shared by the whole process, so curl_global_init runs once however many clients
// exist. The library is fetched before the flag is touched, so a failed load leaves the
// initialisation still to be done.
void global_init() {
    const CurlLibrary& lib = curl();
    static std::once_flag once;
    std::call_once(once, [&lib] { lib.global_init(CURL_GLOBAL_DEFAULT); });
}

// Sizes are compared first, so std::equal cannot run past the end of b. The casts matter because
// std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool is_https(std::string_view url) { return ascii_lower(url.substr(0, 8)) == "https://"; }

// The lower-cased scheme of an absolute address (RFC 3986), or nothing.
std::optional<std::string> scheme_of(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
    for (char ch : url.substr(0, colon)) {
        auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return ascii_lower(url.substr(0, colon));
}

// An address without a scheme is not fetchable either, so relative addresses are refused before
// curl could guess a protocol for them.
bool fetchable(const std::optional<std::string>& scheme) {
    return scheme && (*scheme == "http" || *scheme == "https");
}

// Only http and https are fetched, whoever gave the address: service data may name
// "file:" or "ftp:" addresses, and curl would read those from the local disk or elsewhere.
void refuse_foreign_scheme(const std::string& url, bool redirected) {
    auto scheme = scheme_of(url);
    if (!fetchable(scheme)) throw UnsupportedSchemeError(url, scheme.value_or(""), redirected);
}

// Owns a curl header list. curl does not copy the list it is given, so the SList must outlive the
// transfer that uses it.
struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl().slist_free_all(list); }
    void add(const std::string& line) {
        // curl_slist_append copies the text, and on failure it returns null and leaves the old
        // list as it was. The member is replaced only after the check, so the destructor still
        // frees the earlier entries.
        curl_slist* next = curl().slist_append(list, line.c_str());
        if (next == nullptr) throw std::bad_alloc();
        list = next;
    }
};

// `base` with `over` laid over it by name.
Headers overlay(const Headers& base, const Headers& request) {
    // Names are compared without case, so a base "Accept" gives way to a request's "accept".
    // Repeated names within the request are all kept, and base headers that stay come first.
    Headers out;
    for (const Header& h : base) {
        bool replaced = std::any_of(request.begin(), request.end(),
                                    [&](const Header& r) { return iequals(r.name, h.name); });
        if (!replaced) out.push_back(h);
    }
    out.insert(out.end(), request.begin(), request.end());
    return out;
}

// State of one exchange, handed to both curl callbacks as their user pointer. body, on_head and
// on_chunk point at objects of the calling send or stream, which stay alive until perform returns.
struct Transfer {
    enum class Mode { buffered, streamed };
    Mode mode = Mode::buffered;
    CURL* handle = nullptr;
    ResponseHead head;
    std::string* body = nullptr;
    // Applies to buffered bodies; without a value there is no limit.
    std::optional<std::size_t> max_body;
    const HeadHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;
    bool head_delivered = false;
    // Set when a streamed reply's status is not ok. It lets perform_once tell a body cut short on
    // purpose from a real write failure.
    bool refused_status = false;
    // Redirects are followed here, not by curl: a redirect's own body is never delivered.
    bool following = false;
    std::string excerpt;
    // An exception must not unwind through curl's C frames, so write_callback stores it here and
    // makes curl stop.
    std::exception_ptr error;

    // curl owns the text it returns, which goes when the handle is reset, so it is copied. If curl
    // has none, the former url stays.
    void fill_url() {
        char* effective = nullptr;
        if (curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr)
            head.url = effective;
    }

    // True only while perform follows redirects itself. A 302 without a Location counts as a final
    // reply, since there is nowhere to go.
    bool is_redirect() const {
        const long st = head.status;
        return following && (st == 301 || st == 302 || st == 303 || st == 307 || st == 308) &&
               head.header("Location").has_value();
    }

    // Answers false when the body must not reach the handlers.
    bool deliver_head() {
        // Called for each streamed chunk and once more by stream at the end, so later calls only
        // repeat the verdict. The flag is set before the handler runs, so a handler that throws is
        // not called a second time.
        if (head_delivered) return !refused_status;
        head_delivered = true;
        fill_url();
        if (!head.ok()) {
            refused_status = true;
            return false;
        }
        if (on_head != nullptr && *on_head) (*on_head)(head);
        return true;
    }
};

// curl calls this once per header line, with the line end included and no terminating zero. It
// returns the full count on every path, because any other number makes curl abort the transfer.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A new reply (after a redirect or an interim 1xx) starts: forget the last one's.
        t->head.headers.clear();
        // The status is the three characters after the first space: "HTTP/1.1 206 Partial Content"
        // gives 206. A line without a space leaves an empty text, which atol reads as 0.
        std::string_view rest = line.substr(
            line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        t->head.status = std::atol(std::string(rest.substr(0, 3)).c_str());
        return size * count;
    }
    std::string_view stripped = line;
    while (!stripped.empty() && (stripped.back() == '\r' || stripped.back() == '\n'))
        stripped.remove_suffix(1);
    if (stripped.empty()) return size * count;
    // A line starting with a blank continues the header before it: "X: a" followed by " b" is
    // stored as "a b".
    if ((stripped.front() == ' ' || stripped.front() == '\t') && !t->head.headers.empty()) {
        t->head.headers.back().value += " " + trim_blanks(stripped);
        return size * count;
    }
    auto colon = stripped.find(':');
    if (colon == std::string_view::npos) return size * count;
    t->head.headers.push_back(
        Header{trim_blanks(stripped.substr(0, colon)), trim_blanks(stripped.substr(colon + 1))});
    return size * count;
}

// Returning n tells curl to go on; returning 0 for a non-empty chunk makes it end the transfer
// with a write error, which perform_once explains from the Transfer.
size_t write_callback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The redirect's body is taken and dropped rather than refused, so the reply ends normally and
    // its connection can serve the next hop.
    if (t->is_redirect()) return n;
    if (t->mode == Transfer::Mode::buffered) {
        try {
            // Checked before appending, so the body never grows past the limit. With a limit of 10
            // and 8 bytes held, a chunk of 2 fits and one of 3 raises the error. curl has already
            // decoded the content here, so decoded bytes are what counts.
            if (t->max_body && t->body->size() + n > *t->max_body) {
                t->fill_url();
                throw NetworkError(NetworkError::Kind::invalid_reply, t->head.url,
                                   fmt::format("The answer from {} is larger than {} bytes",
                                               t->head.url, *t->max_body));
            }
            t->body->append(data, n);
        } catch (...) {
            t->error = std::current_exception();
            return 0;
        }
        return n;
    }
    try {
        if (!t->deliver_head()) {
            // Keep the start of an error body for the message, then stop reading.
            size_t room = ERROR_EXCERPT_BYTES - std::min(ERROR_EXCERPT_BYTES, t->excerpt.size());
            // With 4000 bytes kept and 500 arriving, room is 96: those are added, the excerpt
            // reaches 4096 and the 0 returned ends the transfer.
            t->excerpt.append(data, std::min(room, n));
            return t->excerpt.size() >= ERROR_EXCERPT_BYTES ? 0 : n;
        }
        // curl may call with no data for an empty body; the chunk handler is spared such calls.
        if (n > 0 && t->on_chunk != nullptr && *t->on_chunk)
            (*t->on_chunk)(std::string_view(data, n));
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return n;
}

// Sorts curl's codes into the kinds callers act on. The answer is a first guess: perform_once
// revises it for a receive error after a reply began and for an unsupported protocol.
NetworkError::Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return NetworkError::Kind::timeout;
        case CURLE_PARTIAL_FILE:
            return NetworkError::Kind::broken_off;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return NetworkError::Kind::redirect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return NetworkError::Kind::tls;
        default:
            return NetworkError::Kind::transport;
    }
}

// Expects a host as host_of returns it, lower-case and without brackets, which is why the IPv6
// address is compared as plain "::1".
bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

std::string host_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user part, so an '@' inside that part does not shift the host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // Bracketed addresses are handled before the port is looked for, since they contain colons
    // themselves: "[::1]:80" gives "::1".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        return ascii_lower(authority.substr(1, close - 1));
    }
    return ascii_lower(authority.substr(0, authority.find(':')));
}

// Decides whether the host-bound headers may go to this address. Hosts must be equal as a whole,
// so a bound "example.com" does not cover "api.example.com"; the port plays no part. Loopback
// hosts are exempt from the https rule, but must still be listed.
bool may_receive(const HostBoundHeaders& bound, std::string_view url) {
    const std::string host = host_of(url);
    if (host.empty()) return false;
    // A credential never crosses the network in clear.
    if (scheme_of(url) != "https" && !is_loopback_host(host)) return false;
    return std::any_of(bound.hosts.begin(), bound.hosts.end(),
                       [&](const std::string& allowed) { return iequals(allowed, host); });
}

// Searches from the end, so the last of several headers with one name wins.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (iequals(it->name, name)) return it->value;
    return std::nullopt;
}

// Meant for one component, not a whole address, since '/' and ':' are escaped too. Bytes are
// escaped singly: "a b" gives "a%20b", and the two UTF-8 bytes of "é" give "%C3%A9".
std::string url_escape(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Without the unsigned type, a byte above 127 could be negative, and so would be the HEX
        // index c >> 4.
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

// Fields ("a", "1 2") and ("b", "") give "a=1%202&b=". The '=' is written even for an empty name
// and value, so the text is no longer empty after the first field and the '&' test holds.
std::string form_encode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += url_escape(name);
        out.push_back('=');
        out += url_escape(value);
    }
    return out;
}

// url is copied into the base instead of moved, because the same call also formats it and the
// order in which arguments are evaluated is not fixed.
HttpStatusError::HttpStatusError(long status, std::string url, std::string body_excerpt)
    : NetworkError(Kind::status, url, fmt::format("HTTP status {} for {}", status, url)),
      _status(status),
      _body(std::move(body_excerpt)) {}

// An empty scheme selects the first wording. The base is built before the members, so scheme is
// still whole when the message is formatted and is moved only afterwards.
UnsupportedSchemeError::UnsupportedSchemeError(std::string url, std::string scheme, bool redirected)
    : NetworkError(Kind::scheme, url,
                   scheme.empty()
                       ? fmt::format("Refused {}address without an http or https scheme: {}",
                                     redirected ? "redirect to an " : "", url)
                       : fmt::format("Refused {}'{}' address (only http and https are fetched): {}",
                                     redirected ? "redirect to a " : "", scheme, url)),
      _scheme(std::move(scheme)),
      _redirected(redirected) {}

// Returns the response itself so that calls can be chained, as get_json does. The reference is
// good only as long as that Response lives.
const Response& Response::raise_for_status() const {
    if (!ok()) throw HttpStatusError(status, url, body.substr(0, ERROR_EXCERPT_BYTES));
    return *this;
}

// A parse failure becomes a NetworkError carrying the address, so callers handle a garbled reply
// like other failed exchanges.
nlohmann::json Response::json() const {
    try {
        // Depth-checked: a reply nested deep enough to exhaust the stack is no reply.
        return parse_json_text(body);
    } catch (const JsonTextError& e) {
        throw NetworkError(NetworkError::Kind::invalid_reply, url,
                           fmt::format("Invalid JSON from {}: {}", url, e.what()));
    }
}

// Handles not in use, plus the share through which they all reuse looked-up names and TLS
// sessions. Open connections are not shared; they stay with their handle.
struct HttpClient::Pool {
    CURLSH* share = nullptr;
    // One mutex per kind of shared data, indexed by curl's own enum, so a name lookup does not
    // wait for TLS session work.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex mutex;
    // Guarded by mutex. Leased handles are not listed, and the destructor frees just what is here,
    // so calls must have ended before the client is destroyed.
    std::vector<CURL*> idle;

    Pool() {
        share = curl().share_init();
        if (share == nullptr) throw std::bad_alloc();
        // Handles on several threads use the share at once, so curl needs these locks. USERDATA
        // holds this object's address, so a Pool must not move once built.
        curl().share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl().share_setopt(share, CURLSHOPT_USERDATA, this);
        curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Pool() {
        // Handles go first: curl will not free a share that a handle still uses.
        for (CURL* h : idle) curl().easy_cleanup(h);
        curl().share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    // Takes the handle returned last, whose connections are the likeliest to be still open. A new
    // one is created outside the lock, so that other threads are not held up; their number is
    // bounded only by how many calls run at once.
    CURL* acquire() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        CURL* h = curl().easy_init();
        if (h == nullptr) throw std::bad_alloc();
        return h;
    }
    // Runs from Lease's destructor, where an exception would end the process. If the list cannot
    // grow, the handle is freed and its connections are lost, nothing more.
    void release(CURL* h) {
        std::lock_guard lock(mutex);
        try {
            idle.push_back(h);
        } catch (...) {
            curl().easy_cleanup(h);
        }
    }

    // A pooled handle, returned when the call ends; its live connections stay with it.
    class Lease {
    public:
        explicit Lease(Pool& pool) : _pool(pool), _handle(pool.acquire()) {}
        ~Lease() { _pool.release(_handle); }
        // A copy would return the same handle twice, and two threads could then be given it.
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CURL* get() const { return _handle; }

    private:
        Pool& _pool;
        CURL* _handle;
    };
};

HttpClient::HttpClient(ClientOptions options) : _options(std::move(options)) {}

// Constructing a client loads nothing; the first exchange does it here. call_once lets several
// threads make their first call together and still build one Pool.
HttpClient::Pool& HttpClient::pool() const {
    // A failed load leaves the flag unset, so the next exchange tries again.
    std::call_once(_pool_once, [this] {
        global_init();
        _pool = std::make_unique<Pool>();
    });
    return *_pool;
}

// Defined where Pool is a complete type, which deleting it through _pool requires.
HttpClient::~HttpClient() = default;

namespace {

// Does a single exchange and leaves the reply in t. Failures are thrown from the most specific
// cause to the least: a parked exception, a refused status, then curl's own code.
void perform_once(const ClientOptions& options, CURLSH* share, CURL* h, const Request& request,
                  Transfer& t, bool decode_body) {
    refuse_foreign_scheme(request.url, false);
    // A reset drops the options of the last call but keeps live connections. Every option, the
    // share included, therefore has to be set again below.
    curl().easy_reset(h);
    char errors[CURL_ERROR_SIZE] = {0};
    const Timeouts& timeouts = request.timeouts ? *request.timeouts : options.timeouts;
    // curl takes this time in whole seconds, so it is rounded up: 1500 ms becomes 2. A timeout of
    // 0 becomes 1, since 0 would switch the check off.
    const long read_seconds =
        std::max<long>(1, static_cast<long>((timeouts.read.count() + 999) / 1000));

    curl().easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    // Keeps curl from using signals for its timeouts, which is not workable with several threads.
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_SHARE, share);
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, a redirect may not drop to plain http.
    curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                       is_https(request.url) ? "https" : "http,https");
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl().easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    // Together these act as the read timeout: the transfer ends when it stays below one byte a
    // second for read_seconds. A slow download that keeps moving is not cut off by them.
    curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, read_seconds);
    curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl().easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
    curl().easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(options.max_connections));
    curl().easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_callback);
    curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_callback);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (t.mode == Transfer::Mode::streamed) {
        const long size =
            request.read_size
                ? static_cast<long>(std::clamp<std::size_t>(*request.read_size, 1024, 10485760))
                : STREAM_BUFFER_BYTES;
        // A read_size outside 1024 to 10485760 is brought to the nearer end: 100 becomes 1024.
        curl().easy_setopt(h, CURLOPT_BUFFERSIZE, size);
    }

    // Bound headers join the request's own before the overlay, so they too replace defaults of the
    // same name. The check uses this hop's address, which perform changes from hop to hop.
    Headers own = request.headers;
    if (!request.host_bound.headers.empty() && may_receive(request.host_bound, request.url))
        own.insert(own.end(), request.host_bound.headers.begin(), request.host_bound.headers.end());
    Headers headers = overlay(options.default_headers, own);
    SList list;
    // curl reads "Name:" as an order to drop the header; "Name;" is its way to send one with an
    // empty value.
    for (const Header& header : headers)
        list.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    if (!options.user_agent.empty() && !find_header(headers, "User-Agent"))
        curl().easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    // The empty text offers every encoding curl was built with and has it decode the body. A
    // caller who sets Accept-Encoding gets the body undecoded, and stream turns this off to
    // receive the bytes as sent.
    if (decode_body && !find_header(headers, "Accept-Encoding"))
        curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

    const std::string method = ascii_lower(request.method);
    // A POST, PUT or PATCH without content still sets the post fields, so it goes out with a
    // length of zero.
    const bool sends_body =
        !request.body.empty() || method == "post" || method == "put" || method == "patch";
    if (sends_body) {
        // With no value this removes the Expect header curl may add to larger uploads, which would
        // make it wait for an interim reply first.
        list.add("Expect:");
        curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size()));
        // curl keeps this pointer without copying, so request.body must stay unchanged during the
        // transfer. The explicit size lets it contain zero bytes.
        curl().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // HEAD needs NOBODY, or curl would wait for a body that never comes. The post fields already
    // imply POST, so other methods are named outright, a GET with a body among them.
    if (method == "head") {
        curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method != "get" || sends_body) {
        if (method != "post") curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // Handed over after the last add, because adding to an empty list changes its first node.
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, list.list);

    t.handle = h;
    CURLcode code = curl().easy_perform(h);
    // The handle goes back to the pool; leave no pointers into this frame in it.
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

    // Must come before the code is looked at: a stop made by write_callback also shows up as a
    // curl write error, which would hide the real cause.
    if (t.error) std::rethrow_exception(t.error);
    long status = 0;
    if (curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
        t.head.status = status;
    // Buffered replies do not pass through deliver_head, so their final address is filled in here.
    t.fill_url();
    if (t.refused_status) throw HttpStatusError(t.head.status, t.head.url, t.excerpt);
    if (code != CURLE_OK) {
        // The error buffer has the details of this failure when curl wrote any; otherwise the
        // general text for the code is used.
        std::string detail = errors[0] != '\0' ? std::string(errors) : curl().easy_strerror(code);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        NetworkError::Kind kind = kind_of(code);
        // A reply had begun: the connection broke off in its midst.
        if (code == CURLE_RECV_ERROR && t.head.status > 0) kind = NetworkError::Kind::broken_off;
        if (code == CURLE_UNSUPPORTED_PROTOCOL) {
            // A redirect curl would not follow: name a foreign target with its own error.
            if (auto location = t.head.header("Location"); location && scheme_of(*location))
                refuse_foreign_scheme(*location, true);
        }
        // From an https address this is taken as a step down to plain http and stays a redirect
        // error. From an http address it is reported as a transport failure instead.
        if (code == CURLE_UNSUPPORTED_PROTOCOL && is_https(request.url))
            detail = "refused redirect away from https: " + detail;
        else if (code == CURLE_UNSUPPORTED_PROTOCOL)
            kind = NetworkError::Kind::transport;
        throw NetworkError(kind, request.url, detail);
    }
}

// Follows the redirects itself when the request carries host-bound headers, so that each hop
// gets them only when its own host may; curl would pass them to every host of the chain.
void perform(const ClientOptions& options, CURLSH* share, CURL* h, const Request& request,
             Transfer& t, bool decode_body) {
    if (request.host_bound.headers.empty() || !request.follow_redirects) {
        perform_once(options, share, h, request, t, decode_body);
        return;
    }
    // A copy, since address, method and body may change along the chain while the caller's request
    // stays as it was. Turning curl's own following off brings each reply back to this loop.
    Request hop = request;
    hop.follow_redirects = false;
    t.following = true;
    for (int redirects = 0;; ++redirects) {
        perform_once(options, share, h, hop, t, decode_body);
        if (!t.is_redirect()) return;
        char* target = nullptr;
        if (curl().easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr)
            return;
        // curl gives the target as an absolute address, even for a relative Location. The text
        // belongs to the handle, which the next perform_once resets, so it is copied first.
        const std::string next = target;
        // The count is of redirects already followed: with a limit of 5, five are followed and the
        // sixth raises the error.
        if (redirects >= options.max_redirects)
            throw NetworkError(
                NetworkError::Kind::redirect, request.url,
                fmt::format("Maximum ({}) redirects followed", options.max_redirects));
        refuse_foreign_scheme(next, true);
        // The message stops before the '?', so whatever the query holds stays out of it.
        if (is_https(request.url) && !is_https(next))
            throw NetworkError(
                NetworkError::Kind::redirect, request.url,
                "refused redirect away from https: " + next.substr(0, next.find('?')));
        // As browsers and curl do: 303 always, and 301 or 302 after a POST, go on as a GET.
        const long status = t.head.status;
        const std::string method = ascii_lower(hop.method);
        // A POST answered with 302 goes on as a GET without a body, while a PUT answered with 302
        // keeps both. 307 and 308 change nothing.
        if ((status == 303 && method != "head") ||
            ((status == 301 || status == 302) && method == "post")) {
            hop.method = "GET";
            hop.body.clear();
        }
        hop.url = next;
        // Everything the redirect reply left behind is cleared, so the final reply's head is
        // delivered afresh and its body starts empty.
        t.head = ResponseHead{};
        t.head_delivered = false;
        t.refused_status = false;
        t.excerpt.clear();
        if (t.body != nullptr) t.body->clear();
    }
}

}  // namespace

// Answers with any status, error statuses included; callers who want an exception use
// raise_for_status. Failed exchanges throw.
Response HttpClient::send(const Request& request) const {
    Pool& pool = this->pool();
    Pool::Lease lease(pool);
    Response response;
    Transfer t;
    t.mode = Transfer::Mode::buffered;
    // Bytes go straight into the response, so only the head has to be moved over at the end.
    t.body = &response.body;
    t.max_body = request.max_body;
    perform(_options, pool.share, lease.get(), request, t, true);
    static_cast<ResponseHead&>(response) = std::move(t.head);
    return response;
}

Response HttpClient::get(const std::string& url, const Headers& headers) const {
    Request request;
    request.url = url;
    request.headers = headers;
    return send(request);
}

Response HttpClient::post_json(const std::string& url, const nlohmann::json& body,
                               const Headers& headers) const {
    Request request;
    request.method = "POST";
    request.url = url;
    // Both headers are defaults that the caller's may replace.
    request.headers =
        overlay({{"Content-Type", "application/json"}, {"Accept", "application/json"}}, headers);
    // dump throws for text that is not valid UTF-8, before anything is sent.
    request.body = body.dump();
    return send(request);
}

Response HttpClient::post_form(const std::string& url, const FormFields& fields,
                               const Headers& headers) const {
    Request request;
    request.method = "POST";
    request.url = url;
    request.headers = overlay({{"Content-Type", "application/x-www-form-urlencoded"}}, headers);
    request.body = form_encode(fields);
    return send(request);
}

// Throws for an error status before parsing, so an HTML error page is reported by its status and
// not as bad JSON.
nlohmann::json HttpClient::get_json(const std::string& url, const Headers& headers) const {
    Headers with_accept = overlay({{"Accept", "application/json"}}, headers);
    return get(url, with_accept).raise_for_status().json();
}

// The handlers run on the calling thread from inside the transfer, and what they throw comes out
// of here. The leased handle is busy until they are done.
ResponseHead HttpClient::stream(const Request& request, const HeadHandler& on_head,
                                const ChunkHandler& on_chunk) const {
    Pool& pool = this->pool();
    Pool::Lease lease(pool);
    Transfer t;
    t.mode = Transfer::Mode::streamed;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    perform(_options, pool.share, lease.get(), request, t, false);
    // A reply without a body never reached write_callback, so its head is delivered or refused
    // here. After a body this only repeats the earlier verdict.
    if (!t.deliver_head()) throw HttpStatusError(t.head.status, t.head.url, t.excerpt);
    return std::move(t.head);
}

// Lets a caller take the loading cost, or the load error, at a moment of its choosing. The global
// initialisation still waits for the first exchange.
void load_http_library() { curl(); }

std::shared_ptr<HttpClient> make_client(const Endpoints& endpoints) {
    ClientOptions options;
    options.ca_file = endpoints.ca_file;
    // The limit applies per pooled handle, as each keeps its own connections.
    options.max_connections = 16;
    return std::make_shared<HttpClient>(std::move(options));
}

}  // namespace zv::net
