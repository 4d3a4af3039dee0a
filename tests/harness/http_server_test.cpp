#include "tests/support/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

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
    untrusted.set_ca_cert_path(certs.cert_file.c_str());
    untrusted.enable_server_certificate_verification(true);
    EXPECT_FALSE(untrusted.Get("/hello"));
}

}  // namespace
}  // namespace zv
