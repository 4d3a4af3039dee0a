/*
 * Serves scripted answers to tests over HTTP or HTTPS on a loopback port, and makes the
 * certificates for the second case. A test CA signs the server certificate, and the PEM files
 * written for it are what the TLS constructor loads. Both constructors install a pre-routing
 * handler that moves the client's Accept-Encoding to a private header, from which a route's
 * handler may bring an encoding back to have its answer compressed. start() binds before it spawns
 * the listening thread, and the port that url() prints is -1 until then.
 */
#include "tests/support/http_server.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zv::testing {

namespace fs = std::filesystem;

namespace {

// The caller owns the key and must release it with EVP_PKEY_free.
EVP_PKEY* make_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("key generation failed");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives "hash" the subject's public key and "keyid:always" the issuer's key
    // identifier, so the certificate must have its key set before its extensions are added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("certificate extension failed");
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
                bool ca, bool expired = false) {
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Offsets are seconds from now. A valid certificate runs from one hour ago to 30 days ahead,
    // an expired one from 48 to 24 hours ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), expired ? -3600L * 48 : -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), expired ? -3600L * 24 : 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    // With no issuer the certificate names itself; the CA is made this way, with its own key as
    // `issuer_key`, and so is self-signed.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuer_cert = issuer ? issuer : cert;
    if (ca) {
        add_ext(cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert, issuer_cert, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, issuer_cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(cert, issuer_cert, NID_ext_key_usage, "serverAuth");
        add_ext(cert, issuer_cert, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
    return cert;
}

void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    if (cert) PEM_write_X509(f, cert);
    // Without a cipher the key is written unencrypted, so loading it needs no passphrase.
    if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// Where the client's Accept-Encoding waits while cpp-httplib must not see it.
constexpr char OFFERED_ENCODINGS[] = "X-Test-Offered-Accept-Encoding";

httplib::Headers& headers_of(const httplib::Request& req) {
    return const_cast<httplib::Request&>(req).headers;
}

httplib::Server::HandlerResponse set_offer_aside(const httplib::Request& req, httplib::Response&) {
    httplib::Headers& headers = headers_of(req);
    if (headers.count("Accept-Encoding") > 0) {
        // Copied out before the erase, which destroys the stored value.
        const std::string offer = req.get_header_value("Accept-Encoding");
        headers.erase("Accept-Encoding");
        headers.emplace(OFFERED_ENCODINGS, offer);
    }
    // Unhandled lets the request go on to its route.
    return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

TestCertificates make_test_certificates(const fs::path& dir, bool server_expired) {
    fs::create_directories(dir);
    EVP_PKEY* ca_key = make_key();
    X509* ca = make_cert(ca_key, "ZaruvAvivediz Test CA", nullptr, ca_key, 1, true);
    EVP_PKEY* key = make_key();
    X509* cert = make_cert(key, "127.0.0.1", ca, ca_key, 2, false, server_expired);
    TestCertificates out{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    write_pem(out.ca_file, ca, nullptr);
    write_pem(out.cert_file, cert, nullptr);
    write_pem(out.key_file, nullptr, key);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    return out;
}

void answer_verbatim(const httplib::Request& req) {
    // The request object is not const where the server keeps it.
    const_cast<httplib::Request&>(req).ranges.clear();
}

std::string offered_encodings(const httplib::Request& req) {
    return req.get_header_value(OFFERED_ENCODINGS);
}

void answer_compressed(const httplib::Request& req, const std::string& encoding) {
    // For an offer of "gzip, br", asking for "br" leaves "br" alone; asking for "zstd", which is
    // not in it, keeps the whole offer.
    std::string offer = offered_encodings(req);
    // cpp-httplib picks by the same plain search.
    if (!encoding.empty() && offer.find(encoding) != std::string::npos) offer = encoding;
    httplib::Headers& headers = headers_of(req);
    // Headers are a multimap, so without the erase a second call would add another entry beside
    // the first.
    headers.erase("Accept-Encoding");
    if (!offer.empty()) headers.emplace("Accept-Encoding", offer);
}

TestHttpServer::TestHttpServer() : _server(std::make_unique<httplib::Server>()) {
    _server->set_pre_routing_handler(set_offer_aside);
}

TestHttpServer::TestHttpServer(const TestCertificates& certificates)
    : _server(std::make_unique<httplib::SSLServer>(certificates.cert_file.c_str(),
                                                   certificates.key_file.c_str())),
      _tls(true) {
    if (!_server->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
    _server->set_pre_routing_handler(set_offer_aside);
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::start() {
    // Accepted sockets inherit this from the listening one; with Nagle on, every small answer
    // waits for the client's delayed ACK (about 40 ms), and benchmarks would time that.
    _server->set_tcp_nodelay(true);
    // Binding on this thread makes the port known, and a failure throwable, before the listening
    // thread exists.
    _port = _server->bind_to_any_port("127.0.0.1");
    if (_port <= 0) throw std::runtime_error("cannot bind a loopback port");
    _thread = std::thread([this] { _server->listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // listen_after_bind() blocks its own thread, so readiness is polled here, for at most about
    // ten seconds.
    while (!_server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TestHttpServer::stop() {
    // False before start() and after a join, so a test may call stop() and leave the destructor to
    // call it again.
    if (_thread.joinable()) {
        _server->stop();
        _thread.join();
    }
}

std::string TestHttpServer::url(const std::string& path, const std::string& host) const {
    return std::string(_tls ? "https://" : "http://") + host + ":" + std::to_string(_port) + path;
}

}  // namespace zv::testing
