/*
 * Catches the browser redirect that ends a sign-in and hands its authorisation code to the waiting
 * caller. The constructor splits the redirect URI, start loads the server module and listens, and
 * the server's handler runs answer, which stores the first redirect with the expected state and
 * wakes wait_for_code. The result and the end flag share one mutex, the server has another; start
 * takes the first while holding the second, so the reverse order could deadlock. Ending is final:
 * a later start or wait raises AuthFlowCancelled.
 */
#include "launcher/core/auth/oauth_loopback_receiver.h"

#include <dlfcn.h>

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "base/error.h"
#include "base/shared_library.h"
#include "base/text.h"
#include "launcher/core/auth/auth_errors.h"
#include "launcher/core/auth/oauth_loopback_server.h"
#include "launcher/platform/program_module.h"

namespace zv {

namespace {

// Each character is replaced in a single pass, so the & of a new entity is not escaped again. The
// page needs this because error_description comes from the request.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The server binds only the loopback interface, whatever name the redirect URI gives it.
std::string bind_address(const std::string& host) {
    std::string lower = ascii_lower(host);
    if (lower.empty() || lower == "localhost") return "127.0.0.1";
    if (lower == "[::1]" || lower == "::1") return "::1";
    if (lower.starts_with("127.")) return lower;
    throw Error(fmt::format("the redirect host {} is not a loopback address", host));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A form-encoded value: "+" is a blank, "%XX" a byte; a "%" without two hex digits stays.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // For "%41" the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A. The index then
            // moves to the second digit, and the loop's own step goes past it.
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The first value of the query's parameter `name`; empty when it is absent.
std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        // The split at & and = comes before decoding, so an encoded %26 or %3D stays part of its
        // value.
        std::size_t end = query.find('&');
        std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        std::size_t equals = pair.find('=');
        if (form_decode(pair.substr(0, equals)) != name) continue;
        // A parameter without = counts as found with an empty value, and a later one of the same
        // name is not looked at.
        return equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    }
    return {};
}

#ifdef ZV_SIGNIN_MODULE_BUILD_PATH
constexpr const char* SIGNIN_MODULE_BUILD_PATH = ZV_SIGNIN_MODULE_BUILD_PATH;
#else
constexpr const char* SIGNIN_MODULE_BUILD_PATH = nullptr;
#endif

// The module's server maker, loaded at the first sign-in and kept for the process.
LoopbackServerEntry signin_server_entry() {
    static std::mutex mutex;
    static std::filesystem::path loaded_path;
    static LoopbackServerEntry loaded = nullptr;
    const std::filesystem::path module =
        program_module_path(SIGNIN_MODULE_FILE, SIGNIN_MODULE_BUILD_PATH);
    // Held through the load, so of two sign-ins starting at once the second waits and finds the
    // entry cached.
    std::lock_guard lock(mutex);
    if (loaded && loaded_path == module) return loaded;
    void* handle = open_shared_library(module, "sign-in module");
    auto entry = reinterpret_cast<LoopbackServerEntry>(::dlsym(handle, SIGNIN_ENTRY_NAME));
    if (!entry)
        throw Error(fmt::format("The sign-in module {} has no entry {}", module.string(),
                                SIGNIN_ENTRY_NAME));
    // Remembered once the entry is found, so a failed load is tried again at the next call. The
    // library handle is left open because the entry points into it.
    loaded_path = module;
    loaded = entry;
    return entry;
}

}  // namespace

// After the scheme, localhost:8400/done?x=1 gives host localhost, port 8400 and path /done. A port
// that is not wholly digits leaves the default of 80.
OAuthLoopbackReceiver::OAuthLoopbackReceiver(const std::string& redirect_uri,
                                             std::string expected_state, std::string success_title,
                                             std::string success_message, std::string error_title)
    : _expected_state(std::move(expected_state)),
      _success_title(std::move(success_title)),
      _success_message(std::move(success_message)),
      _error_title(std::move(error_title)) {
    std::string_view rest = redirect_uri;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest = rest.substr(scheme + 3);
    std::size_t path_start = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_start);
    std::string_view path =
        path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    // The last colon starts a port unless a ] follows it: in [::1] it belongs to the address, in
    // [::1]:8400 it does not.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        std::string_view digits = authority.substr(colon + 1);
        int port = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
            _port = port;
        authority = authority.substr(0, colon);
    }
    _host = authority.empty() ? "127.0.0.1" : std::string(authority);
    _path = path.empty() ? "/" : std::string(path);
}

// The handler calls back into this object, so the server must stop before the members go.
OAuthLoopbackReceiver::~OAuthLoopbackReceiver() { close(); }

std::string OAuthLoopbackReceiver::page(bool success, const std::string& message) const {
    std::string title = html_escape(success ? _success_title : _error_title);
    return fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
        "<body style=\"font-family:Segoe UI,Arial,sans-serif;background:#07150f;color:#e7fff6;"
        "display:grid;place-items:center;min-height:100vh;margin:0\">"
        "<main style=\"max-width:560px;padding:32px;text-align:center\"><h1>{0}</h1>"
        "<p>{1}</p></main></body></html>",
        title, html_escape(message));
}

LoopbackReply OAuthLoopbackReceiver::answer(const std::string& path, const std::string& query) {
    // Browsers may also ask for other paths, such as an icon; those get 404 and leave the wait
    // alone.
    if (path != _path) return {404, ""};
    Result result;
    result.code = query_value(query, "code");
    result.state = query_value(query, "state");
    result.error = query_value(query, "error");
    result.error_description = query_value(query, "error_description");
    // Not this sign-in's redirect: answered, ignored, and the wait goes on.
    if (result.state != _expected_state) return {400, page(false, "")};
    // A redirect with the right state but neither code nor error gets the error page, yet is
    // stored as the result; wait_for_code then raises for the missing code.
    bool success = !result.code.empty() && result.error.empty();
    LoopbackReply reply{success ? 200 : 400,
                        page(success, success ? _success_message : result.error_description)};
    {
        std::lock_guard lock(_mutex);
        // The first result stands: a reloaded page gets its reply but cannot change what the
        // waiter reads.
        if (_received) return reply;
        _result = std::move(result);
        _received = true;
    }
    _signal.notify_all();
    return reply;
}

void OAuthLoopbackReceiver::start() {
    std::lock_guard serving(_server_mutex);
    if (_server) return;
    {
        // end sets the flag before it takes _server_mutex. Either the flag is seen here, or end's
        // close waits for this start and then stops the new server.
        std::lock_guard lock(_mutex);
        if (_ended) throw AuthFlowCancelled("Microsoft sign-in was ended");
    }
    std::string address = bind_address(_host);
    LoopbackServerEntry make_server = signin_server_entry();
    LoopbackHandler handler = [this](const std::string& path, const std::string& query) {
        return answer(path, query);
    };
    std::unique_ptr<LoopbackServer> server(make_server(&handler));
    if (!server) throw Error("the sign-in module could not make its server");
    if (!server->start(address, _port))
        throw Error(fmt::format("cannot listen on {}:{}", address, _port));
    // Kept after a successful start; when listening fails, the local pointer frees the server and
    // start can be called again.
    _server = std::move(server);
}

std::string OAuthLoopbackReceiver::wait_for_code(std::chrono::milliseconds timeout) {
    Result result;
    {
        std::unique_lock lock(_mutex);
        // The condition is tested before sleeping, so a redirect that came before this call is not
        // lost, and stray wake-ups do not end the wait.
        if (!_signal.wait_for(lock, timeout, [this] { return _received || _ended; }))
            throw AuthFlowTimeout("Microsoft authorization timed out");
        // Tested before the result is read: ending wins even over a code that has already arrived.
        if (_ended) throw AuthFlowCancelled("Microsoft sign-in was ended");
        result = _result;
    }
    std::string error = trim_blanks(result.error);
    if (error == "access_denied" || error == "authorization_declined")
        throw AuthFlowDenied("Microsoft authorization was denied");
    if (!error.empty()) {
        std::string description =
            result.error_description.empty() ? error : result.error_description;
        throw AuthFlowError("Microsoft authorization failed: " + description,
                            "microsoft_auth_redirect_failed");
    }
    std::string code = trim_blanks(result.code);
    if (code.empty())
        throw AuthFlowError(
            "Microsoft authorization callback did not include an authorization code",
            "microsoft_auth_redirect_failed");
    return code;
}

void OAuthLoopbackReceiver::close() {
    std::lock_guard serving(_server_mutex);
    if (!_server) return;
    // A result already stored outlives the server, so wait_for_code can still return its code
    // after close.
    _server->stop();
    _server.reset();
}

void OAuthLoopbackReceiver::end() {
    {
        std::lock_guard lock(_mutex);
        // The flag comes first, so a woken waiter finds it set; the signal comes before close, so
        // the waiter need not wait for the server to stop.
        _ended = true;
    }
    _signal.notify_all();
    close();
}

}  // namespace zv
