#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace zv::net {

// A transfer that did not deliver a good reply: transport failure, time-out, TLS failure,
// broken stream, a refused or endless redirect, a final status outside 2xx where one was
// required, a body that is not what the call needs (not JSON), or an address whose scheme is
// not http or https.
class NetworkError : public Error {
public:
    // `broken_off`: the service answered, then the connection ended before the whole body came.
    enum class Kind {
        transport,
        timeout,
        tls,
        redirect,
        status,
        invalid_reply,
        scheme,
        broken_off
    };

    NetworkError(Kind kind, std::string url, const std::string& what)
        : Error(what), _kind(kind), _url(std::move(url)) {}

    Kind kind() const noexcept { return _kind; }
    const std::string& url() const noexcept { return _url; }

private:
    Kind _kind;
    std::string _url;
};

// The final reply (after redirects) had a status outside 2xx. Keeps the start of its body.
class HttpStatusError : public NetworkError {
public:
    HttpStatusError(long status, std::string url, std::string body_excerpt);

    long status() const noexcept { return _status; }
    const std::string& body_excerpt() const noexcept { return _body; }

private:
    long _status;
    std::string _body;
};

// An address, given or reached by a redirect, that is not http or https ("file:", "ftp:", none
// at all): refused before anything is read or written.
class UnsupportedSchemeError : public NetworkError {
public:
    UnsupportedSchemeError(std::string url, std::string scheme, bool redirected);

    // Lower-cased; empty when the address has none.
    const std::string& scheme() const noexcept { return _scheme; }
    // True when a redirect pointed there.
    bool redirected() const noexcept { return _redirected; }

private:
    std::string _scheme;
    bool _redirected;
};

// A downloaded file had another size or digest than expected; nothing was put in place.
class VerificationError : public Error {
public:
    using Error::Error;
};

}  // namespace zv::net
