#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace zv::testing {

// A test CA and a server certificate for 127.0.0.1 and localhost it signed, made at test time;
// with `server_expired` the server certificate's validity ended a day ago.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        bool server_expired = false);

// cpp-httplib slices every body to the request's Range by itself; after this call a scripted
// answer goes out exactly as written.
void answer_verbatim(const httplib::Request& req);

// cpp-httplib compresses a text or JSON answer whenever the request offers an encoding, at
// brotli's highest quality (some 15 ms for a 7 KiB page), and the client offers every encoding
// it decodes. The test server sets the request's Accept-Encoding aside before routing, so an
// answer goes out as written unless its handler calls answer_compressed().
//
// The Accept-Encoding the client sent ("" when none).
std::string offered_encodings(const httplib::Request& req);
// This answer is compressed as a real service's would be, with `encoding` ("br", "gzip") when
// the client offered it, else with cpp-httplib's pick from the whole offer.
void answer_compressed(const httplib::Request& req, const std::string& encoding = "");

// A cpp-httplib server on 127.0.0.1 with an ephemeral port, running on its own thread until
// destroyed. Routes are added through server() before start(); its pre-routing handler is the
// one that sets Accept-Encoding aside.
class TestHttpServer {
public:
    // Plain HTTP.
    TestHttpServer();
    // HTTPS with the given certificates.
    explicit TestHttpServer(const TestCertificates& certificates);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    httplib::Server& server() { return *_server; }
    // Binds, starts the thread and waits until requests are served.
    void start();
    void stop();
    int port() const { return _port; }
    // "http://127.0.0.1:<port>" or "https://…" (with `host` in place of 127.0.0.1 when given).
    std::string url(const std::string& path = "", const std::string& host = "127.0.0.1") const;

private:
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = -1;
    bool _tls = false;
};

}  // namespace zv::testing
