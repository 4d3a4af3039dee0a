/*
 * Checks a test HTTP server end to end over loopback. One case fetches a page in plain HTTP and in
 * TLS, and expects a client with a different CA file to be refused. The other has the server's
 * handler inspect this process's own descriptors while a request is open, so the reply itself
 * reports how the accepted socket is set up. Handlers are registered before start(), and the port
 * is read after it.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

// "accepted/with Nagle off" over this process's sockets accepted on `port`.
std::string accepted_sockets_without_nagle(int port) {
    int accepted = 0, without_nagle = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Entry names in this directory are descriptor numbers. Descriptors that are not sockets,
        // such as the one reading the directory, fail getsockname and are skipped.
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t length = sizeof local;
        // The client's end of the connection lives in this process too, but its local port is
        // another one, so it is not counted.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        // getsockname overwrote length with the size it returned, so it is set again before the
        // next call.
        length = sizeof peer;
        // The listening socket has no peer.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        ++accepted;
        int on = 0;
        socklen_t size = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on) ++without_nagle;
    }
    return std::to_string(accepted) + "/" + std::to_string(without_nagle);
}

TEST(TestHttpServer, ServesPlainAndVerifiedTls) {
    testing::TempHome home;
    testing::TestHttpServer plain;
    plain.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hi", "text/plain");
    });
    plain.start();
    httplib::Client client("127.0.0.1", plain.port());
    auto reply = client.Get("/hello");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hi");

    auto certs = testing::make_test_certificates(home.root() / "tls");
    testing::TestHttpServer tls(certs);
    tls.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    tls.start();
    EXPECT_EQ(tls.url("/hello").substr(0, 8), "https://");
    httplib::SSLClient trusted("127.0.0.1", tls.port());
    trusted.set_ca_cert_path(certs.ca_file.c_str());
    trusted.enable_server_certificate_verification(true);
    auto secure = trusted.Get("/hello");
    ASSERT_TRUE(secure) << httplib::to_string(secure.error());
    EXPECT_EQ(secure->body, "secure");

    // Without the test CA the certificate is refused.
    httplib::SSLClient untrusted("127.0.0.1", tls.port());
    // This file holds the server's certificate instead of the CA's, and the request must then
    // yield no result.
    untrusted.set_ca_cert_path(certs.cert_file.c_str());
    untrusted.enable_server_certificate_verification(true);
    EXPECT_FALSE(untrusted.Get("/hello"));
}

// With Nagle on, the body written after the headers waits for the client's delayed ACK, and
// every answer comes about 40 ms late.
TEST(TestHttpServer, AcceptedConnectionsSendWithoutNagle) {
    testing::TempHome home;
    auto certs = testing::make_test_certificates(home.root() / "tls");
    testing::TestHttpServer plain;
    testing::TestHttpServer tls(certs);
    for (testing::TestHttpServer* server : {&plain, &tls}) {
        // The pointer is captured by value because the loop variable changes. port() is called
        // when a request arrives, after start().
        server->server().Get("/sockets", [server](const httplib::Request&, httplib::Response& res) {
            res.set_content(accepted_sockets_without_nagle(server->port()), "text/plain");
        });
        server->start();
    }
    httplib::Client plain_client("127.0.0.1", plain.port());
    auto reply = plain_client.Get("/sockets");
    ASSERT_TRUE(reply);
    // One accepted socket, and that one has TCP_NODELAY set; "1/0" would mean Nagle is still on.
    EXPECT_EQ(reply->body, "1/1");
    httplib::SSLClient tls_client("127.0.0.1", tls.port());
    tls_client.set_ca_cert_path(certs.ca_file.c_str());
    tls_client.enable_server_certificate_verification(true);
    auto secure = tls_client.Get("/sockets");
    ASSERT_TRUE(secure) << httplib::to_string(secure.error());
    EXPECT_EQ(secure->body, "1/1");
}

}  // namespace
}  // namespace zv
