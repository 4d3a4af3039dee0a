/*
 * Drives an HttpClient against servers running in the same process and checks what each request
 * carried, what the caller got back and which error a failure turned into. Most cases share a
 * fixture whose handlers echo parts of the request or store them in members, which the test reads
 * once the blocking call has returned. The cases on TLS, host-bound headers, broken-off bodies and
 * bounded answers build servers of their own, one of them from a bare socket, because they need
 * replies the shared handlers do not give. Failures are told apart by the error's kind or by a
 * more specific error type.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/text.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace zv::net {
namespace {

using testing::answer_compressed;
using testing::answer_verbatim;
using testing::offered_encodings;
using testing::TestHttpServer;

// The handlers capture this and run while a client call blocks the test thread. They therefore
// read payload and page and write the recording members directly, and a test looks at those
// members after its call is over.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/json", [](const httplib::Request& req, httplib::Response& res) {
            // Echoes what the server saw, so the checks cover the request as sent. A header that
            // did not arrive shows up as an empty string.
            nlohmann::json echo = {{"ua", req.get_header_value("User-Agent")},
                                   {"x", req.get_header_value("X-Test")},
                                   {"accept", req.get_header_value("Accept")}};
            res.set_content(echo.dump(), "application/json");
        });
        s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            // Joins the content type and the raw body with a bar, so that one comparison covers
            // both.
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        s.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
            // Noted before the answer is filled in, so the value is in place by the time the
            // client has its reply.
            last_accept_encoding = offered_encodings(req);
            // The parameter's value names the encoding: "?packed=br" asks for br. Without the
            // parameter the page goes out as written.
            if (req.has_param("packed")) answer_compressed(req, req.get_param_value("packed"));
            res.set_content(page, "application/json");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such thing", "text/plain");
        });
        s.Get("/notjson", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>", "text/html");
        });
        s.Get("/hop", [this](const httplib::Request&, httplib::Response& res) {
            // The URL is built when a request comes in, not when the handler is registered,
            // because start() runs only at the end of SetUp.
            res.set_redirect(server.url("/json"));
        });
        // Redirects to itself, so the chain has no end of its own and the client's limit has to
        // stop it.
        s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(server.url("/loop"));
        });
        s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
            // The client's source port identifies its connection: two requests that report the
            // same port came over the same one.
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        s.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted so that a test can show that no request got here at all.
            ++file_requests;
            last_accept_encoding = offered_encodings(req);
            res.set_content(payload, "application/octet-stream");
        });
        s.Get("/ranged", [this](const httplib::Request& req, httplib::Response& res) {
            // Answers the raw header back so the caller can see its Range went out.
            answer_verbatim(req);
            res.status = 206;
            // The range is fixed and not worked out from the request: characters 3 to 5 of the six
            // in "abcdef" are "def", which is what substr(3, 3) yields below.
            res.set_header("Content-Range", "bytes 3-5/6");
            res.set_header("ETag", "\"v1\"");
            res.set_content(payload.substr(3, 3) + "|" + req.get_header_value("Range"),
                            "application/octet-stream");
        });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [](size_t offset, httplib::DataSink& sink) {
                    // The first call sends one byte at offset 0, so the client gets a head and
                    // some body. The next call comes with offset 1 and goes on to the stall.
                    if (offset == 0) {
                        sink.write("a", 1);
                        return true;
                    }
                    // Stall until the client gives up.
                    for (int i = 0; i < 150 && sink.is_writable(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    sink.done();
                    return true;
                });
        });
        server.start();
        ClientOptions options;
        options.user_agent = "launcher/2.0";
        // A default that a single request can override; the first test checks both cases.
        options.default_headers = {{"X-Test", "default"}};
        client = std::make_shared<HttpClient>(options);
    }

    testing::TempHome home;
    TestHttpServer server;
    std::shared_ptr<HttpClient> client;
    std::string payload = std::string("abcdef");
    // A page of search hits, as a service would answer it.
    std::string page = [] {
        nlohmann::json hits = nlohmann::json::array();
        // Twenty hits with 200 equal characters each give more than 4,000 bytes of repetitive
        // text, a body on which compression has a clear effect.
        for (int n = 0; n < 20; ++n)
            hits.push_back({{"slug", "pack-" + std::to_string(n)},
                            {"title", "Pack"},
                            {"description", std::string(200, 'd')}});
        return nlohmann::json{{"hits", hits}, {"total_hits", 20}}.dump();
    }();
    // Atomic because a handler increments it on a server thread while the test thread reads it.
    std::atomic<int> file_requests{0};
    std::string last_accept_encoding;
};

TEST_F(HttpClientTest, JsonRequestsCarryDefaultsAndPerRequestHeaders) {
    nlohmann::json plain = client->get_json(server.url("/json"));
    EXPECT_EQ(plain["ua"], "launcher/2.0");
    EXPECT_EQ(plain["x"], "default");
    EXPECT_EQ(plain["accept"], "application/json");

    // The header given for this call has the same name as the client's default, and the server
    // must read the call's value, not the default.
    nlohmann::json overridden = client->get_json(server.url("/json"), {{"X-Test", "mine"}});
    EXPECT_EQ(overridden["x"], "mine");
}

// Real services compress and the client offers what it decodes; the test server answers as
// written unless the handler asks for compression.
TEST_F(HttpClientTest, CompressedAnswersAreDecodedAndTheTestServerCompressesOnlyWhenAsked) {
    struct Case {
        const char* query;
        std::optional<std::string> encoding;
    };
    // The empty query expects no Content-Encoding at all, which is nullopt and not an empty
    // string.
    for (const Case& c :
         {Case{"", std::nullopt}, Case{"?packed=br", "br"}, Case{"?packed=gzip", "gzip"}}) {
        SCOPED_TRACE(c.query);
        Response answer = client->get(server.url(std::string("/page") + c.query));
        EXPECT_EQ(answer.status, 200);
        // The header still names the encoding used on the wire although the body is already
        // decoded, so a caller must not decode the body a second time on the strength of this
        // header.
        EXPECT_EQ(answer.header("Content-Encoding"), c.encoding);
        EXPECT_EQ(answer.body, page);
        // Looks for a substring because the offer is a list that may name further encodings.
        EXPECT_NE(last_accept_encoding.find("gzip"), std::string::npos) << last_accept_encoding;
        EXPECT_NE(last_accept_encoding.find("br"), std::string::npos) << last_accept_encoding;
    }
    // get_json has to parse the decoded text; the compressed bytes would not parse.
    EXPECT_EQ(client->get_json(server.url("/page?packed=br")), nlohmann::json::parse(page));
}

TEST_F(HttpClientTest, FormAndJsonPostsAreEncoded) {
    // A space becomes %20 and not a plus sign, and "&" and "=" inside a value become %26 and %3D,
    // so they cannot be taken for separators. "ü" is escaped byte by byte from its UTF-8 form as
    // %C3%BC, and an empty value keeps its "=".
    Response form = client->post_form(server.url("/form"), {{"a b", "x&y=z"}, {"ü", ""}});
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(form.body, "application/x-www-form-urlencoded|a%20b=x%26y%3Dz&%C3%BC=");

    Response json = client->post_json(server.url("/form"), nlohmann::json{{"k", 1}});
    EXPECT_EQ(json.body, "application/json|{\"k\":1}");
}

TEST_F(HttpClientTest, ErrorStatusIsAnsweredByGetAndRaisedWhereTwoHundredIsRequired) {
    // A plain get hands back a 404 as an ordinary reply with its body; the caller decides by
    // calling raise_for_status() whether it is an error.
    Response reply = client->get(server.url("/missing"));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "no such thing");
    EXPECT_THROW(reply.raise_for_status(), HttpStatusError);

    try {
        client->get_json(server.url("/missing"));
        // FAIL() records the failure and returns from the test; it does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "no error";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.kind(), NetworkError::Kind::status);
    }
    // A caller of stream may be writing the pieces to a file, so an error page must not reach the
    // body callback. The flag shows that the status was judged before any content was passed on.
    bool saw_body = false;
    EXPECT_THROW(client->stream(make_request(server.url("/missing")), {},
                                [&](std::string_view) { saw_body = true; }),
                 HttpStatusError);
    EXPECT_FALSE(saw_body);

    try {
        // The status is 200 here, so the request itself went well; it is the text, which is not
        // JSON, that makes the reply invalid.
        client->get_json(server.url("/notjson"));
        FAIL() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::invalid_reply);
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedWithABound) {
    Response reply = client->get(server.url("/hop"));
    EXPECT_EQ(reply.status, 200);
    // The reply carries the address that finally answered, not the one that was asked for.
    EXPECT_EQ(reply.url, server.url("/json"));

    try {
        client->get(server.url("/loop"));
        FAIL() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::redirect);
    }
}

TEST_F(HttpClientTest, ConnectionsAreReused) {
    std::set<std::string> ports;
    for (int i = 0; i < 5; ++i) ports.insert(client->get(server.url("/port")).body);
    // Five replies leave a single entry in the set only if all of them reported the same source
    // port, that is, if one connection served them all.
    EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpClientTest, TransportFailuresAreNetworkErrors) {
    // Starting and then stopping a server yields an address with a real port on which this server
    // no longer listens, so the request fails before there is any reply.
    TestHttpServer closed;
    closed.start();
    std::string dead = closed.url("/x");
    closed.stop();
    try {
        client->get(dead);
        FAIL() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::transport);
    }

    Request slow = make_request(server.url("/slow"));
    // The handler stalls for up to about 3 seconds after its first byte, so a limit of 1000 ms
    // runs out while the connection is still open. That must be reported as a timeout and not as a
    // general transport failure.
    slow.timeouts = Timeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000),
                             std::chrono::milliseconds(0)};
    try {
        client->stream(slow, {}, [](std::string_view) {});
        FAIL() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::timeout);
    }
}

TEST_F(HttpClientTest, StreamPassesRangeHeadersAndTheReplyHead) {
    Request request = make_request(server.url("/ranged"));
    request.headers = {{"Range", "bytes=3-"}, {"If-Range", "\"v1\""}};
    std::string body;
    long seen_status = 0;
    // The head reaches the caller twice: through the first callback, and again as the return value
    // once the body has been passed on.
    ResponseHead head = client->stream(
        request, [&](const ResponseHead& h) { seen_status = h.status; },
        [&](std::string_view chunk) { body += chunk; });
    EXPECT_EQ(seen_status, 206);
    // The server wrote "Content-Range" and "ETag"; the spellings used here differ on purpose,
    // because header lookup must ignore case.
    EXPECT_EQ(head.header("content-range"), "bytes 3-5/6");
    EXPECT_EQ(head.header("ETAG"), "\"v1\"");
    // "def" is the fixed range, and the part after the bar is the Range header as the server
    // received it.
    EXPECT_EQ(body, "def|bytes=3-");
}

TEST_F(HttpClientTest, DownloadFilePutsOnlyVerifiedBytesInPlace) {
    // The test creates neither "dl" nor "sub", so download_file has to make the missing
    // directories itself.
    const auto dir = home.root() / "dl" / "sub";
    FileDownload file;
    file.url = server.url("/file");
    file.destination = dir / "a.bin";
    file.expected_size = 6;
    file.digest_algorithm = DigestAlgorithm::sha1;
    file.expected_digest = digest_hex(DigestAlgorithm::sha1, payload);
    // The expected digest is turned into upper case to show that the comparison ignores the case
    // of the hex digits.
    for (char& c : file.expected_digest) c = static_cast<char>(std::toupper(c));
    DownloadResult result = client->download_file(file);
    EXPECT_EQ(result.size, 6);
    EXPECT_EQ(testing::read_text(file.destination), payload);
    // A download asks for the bytes as they are. The size and the digest describe the file itself,
    // so a compressed transfer would not match them directly.
    EXPECT_EQ(last_accept_encoding, "identity");

    struct Case {
        const char* label;
        std::optional<std::int64_t> size;
        std::string digest;
        std::optional<std::int64_t> max_size;
        const char* message;
    };
    // Six bytes arrive in each case. Expecting 7 is a size mismatch, found when the body ends.
    // Expecting 5 is reported as an exceeded limit instead: with no max_size given, the expected
    // size serves as the bound, and the sixth byte breaks it. The digest case has the right size,
    // so that only the digest can fail.
    const Case cases[] = {
        {"size", 7, "", std::nullopt, "Size mismatch for b.bin: expected 7, got 6"},
        {"digest", 6, std::string(40, '0'), std::nullopt, "SHA1 mismatch for b.bin: expected 0000"},
        {"limit", std::nullopt, "", 5, "Download size limit exceeded: limit 5 bytes for b.bin"},
        {"short limit", 5, "", std::nullopt,
         "Download size limit exceeded: limit 5 bytes for b.bin"},
    };
    for (const Case& c : cases) {
        // An older file already sits at the destination, so the checks below can tell whether a
        // failed download touched it.
        testing::write_file(dir / "b.bin", "old");
        FileDownload bad = file;
        bad.destination = dir / "b.bin";
        bad.expected_size = c.size;
        bad.expected_digest = c.digest;
        bad.max_size = c.max_size;
        try {
            client->download_file(bad);
            ADD_FAILURE() << c.label << ": no error";
        } catch (const VerificationError& e) {
            // rfind with position 0 matches only at the start, so this compares a prefix; the rest
            // of the digest message is left open.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.label << ": " << e.what();
        }
        EXPECT_EQ(testing::read_text(bad.destination), "old") << c.label;
        // The exact listing also proves that no temporary or partial file stays behind after a
        // failure.
        EXPECT_EQ(testing::list_names(dir), (std::vector<std::string>{"a.bin", "b.bin"}))
            << c.label;
    }

    FileDownload missing = file;
    missing.url = server.url("/missing");
    missing.destination = dir / "c.bin";
    // An error status must not create the destination either: "c.bin" is absent from the listing
    // that follows.
    EXPECT_THROW(client->download_file(missing), HttpStatusError);
    EXPECT_EQ(testing::list_names(dir), (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST(HttpClientTls, VerifiesAgainstTheGivenCaAndNeverDowngrades) {
    testing::TempHome home;
    auto certs = testing::make_test_certificates(home.root() / "certs");
    TestHttpServer plain;
    plain.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("plain", "text/plain");
    });
    plain.start();
    TestHttpServer tls(certs);
    tls.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    // The handler holds a reference to plain, which is declared before tls and is therefore
    // destroyed after it.
    tls.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("/x"));
    });
    tls.start();

    ClientOptions trusted;
    trusted.ca_file = certs.ca_file;
    HttpClient client(trusted);
    EXPECT_EQ(client.get(tls.url("/hello")).body, "secure");
    // The same server reached by name instead of by address; the certificate has to match
    // whichever host the URL gives.
    EXPECT_EQ(client.get(tls.url("/hello", "localhost")).body, "secure");
    try {
        // The plain server is running and would answer "plain", so only the client's refusal to go
        // from https to http can make this fail. The kind is redirect, since http is a supported
        // scheme in itself.
        client.get(tls.url("/down"));
        FAIL() << "followed a redirect to http";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::redirect);
    }

    // Built without ca_file, so nothing tells this client to accept the test authority, and the
    // request has to fail as a TLS error.
    HttpClient untrusting;
    try {
        untrusting.get(tls.url("/hello"));
        FAIL() << "accepted an unknown CA";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::tls);
    }
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAddressesAreFetched) {
    // A real local file: were it read, its text would come back as the body.
    const auto secret = testing::write_file(home.root() / "secret.json", "{\"secret\": 1}");
    const std::string file_url = "file://" + secret.string();
    struct Case {
        std::string url;
        std::string scheme;
    };
    const Case cases[] = {
        {file_url, "file"},
        {"FILE://" + secret.string(), "file"},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/file", "ftp"},
        {"gopher://127.0.0.1/x", "gopher"},
        {"127.0.0.1:" + std::to_string(server.port()) + "/file", ""},
        {"//127.0.0.1/file", ""},
        {"", ""},
    };
    const auto dir = home.root() / "dl";
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        // Runs one way of fetching and checks the refusal. ADD_FAILURE lets the loop go on to the
        // other ways and addresses. redirected() must be false because the caller gave the address
        // itself, and url() must return it unchanged, even when it is empty.
        auto expect_refused = [&](const std::function<void()>& call, const char* how) {
            try {
                call();
                ADD_FAILURE() << how << " fetched " << c.url;
            } catch (const UnsupportedSchemeError& e) {
                EXPECT_EQ(e.kind(), NetworkError::Kind::scheme) << c.url;
                EXPECT_EQ(e.scheme(), c.scheme) << c.url;
                EXPECT_FALSE(e.redirected()) << c.url;
                EXPECT_EQ(e.url(), c.url);
            }
        };
        expect_refused([&] { client->get(c.url); }, "get");
        expect_refused([&] { client->get_json(c.url); }, "get_json");
        expect_refused([&] { client->stream(make_request(c.url), {}, [](std::string_view) {}); },
                       "stream");
        FileDownload file;
        file.url = c.url;
        file.destination = dir / "out.json";
        expect_refused([&] { client->download_file(file); }, "download_file");
        // Refusal has to come before any file is opened, so not even an empty destination or a
        // partial file may appear.
        EXPECT_TRUE(testing::list_names(dir).empty()) << c.url;
    }
    // The ftp address and the one without a scheme point at this server's real port and its /file
    // handler, so the counter would show it if either had been fetched over HTTP after all.
    EXPECT_EQ(file_requests.load(), 0);
    // The refusals leave the client usable for an ordinary request.
    EXPECT_EQ(client->get(server.url("/json")).status, 200);
}

TEST_F(HttpClientTest, RedirectsToOtherSchemesAreRefusedWithTheirOwnError) {
    const auto secret = testing::write_file(home.root() / "secret.txt", "local secret");
    const std::string targets[] = {"file://" + secret.string(), "ftp://127.0.0.1/x",
                                   "File:///etc/hostname"};
    // One handler serves all targets. It shares this string with the test, which changes it
    // between requests, when the previous call has already ended.
    auto location = std::make_shared<std::string>();
    server.server().Get("/away", [location](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(*location);
    });
    for (const std::string& target : targets) {
        *location = target;
        std::string body;
        try {
            client->stream(make_request(server.url("/away")), {},
                           [&](std::string_view chunk) { body += chunk; });
            ADD_FAILURE() << "followed a redirect to " << target;
        } catch (const UnsupportedSchemeError& e) {
            EXPECT_TRUE(e.redirected());
            // The scheme is reported in lower case, so "File" becomes "file", while url() below
            // keeps the target as the server wrote it.
            EXPECT_EQ(e.scheme(), ascii_lower(target.substr(0, target.find(':'))));
            EXPECT_EQ(e.url(), target);
        }
        // The refusal comes before any content is delivered, neither the target's nor the
        // redirect's own.
        EXPECT_EQ(body, "");
        EXPECT_THROW(client->get(server.url("/away")), UnsupportedSchemeError);
    }
    // A redirect that is not followed is answered as it is.
    Request held = make_request(server.url("/away"));
    // The last target is still a file address, yet the 302 comes back without an error: the scheme
    // of a Location matters only when it is about to be followed.
    held.follow_redirects = false;
    EXPECT_EQ(client->send(held).status, 302);
}

TEST(FormEncode, EscapesAllButUnreserved) {
    // Letters, digits and "-._~" pass unchanged. The space, slash and plus become %20, %2F and
    // %2B.
    EXPECT_EQ(url_escape("aZ09-._~ /+"), "aZ09-._~%20%2F%2B");
    EXPECT_EQ(form_encode({{"a", "1"}, {"b", "2 3"}}), "a=1&b=2%203");
    // Names that differ only in case count as the same header, and the last one wins: "a" with "2"
    // comes after "A" with "1". An absent header gives nullopt, which keeps it apart from an empty
    // value.
    EXPECT_EQ(find_header({{"A", "1"}, {"a", "2"}}, "A"), "2");
    EXPECT_EQ(find_header({}, "A"), std::nullopt);
}

}  // namespace
}  // namespace zv::net

namespace zv::net {
namespace {

// A server that tells what each request carried: "METHOD path host key".
struct RecordingServer {
    RecordingServer() {
        auto& s = server.server();
        auto record = [this](const httplib::Request& req) {
            // The port changes from run to run, so it is cut off after the last colon to keep the
            // expected lines constant. A request without the key leaves a line that ends in a
            // space, as in "GET /end localhost ".
            std::string host = req.get_header_value("Host");
            // Handlers may run on different server threads, so the list is changed only under the
            // lock, here and in take().
            std::lock_guard lock(mutex);
            seen.push_back(req.method + " " + req.path + " " + host.substr(0, host.rfind(':')) +
                           " " + req.get_header_value("x-api-key"));
        };
        s.Get("/same", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_redirect(server.url("/end"));
        });
        s.Get("/away", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // "localhost" leads back to the same server under another host name, which makes the
            // redirect a change of host without a second server.
            res.set_redirect(server.url("/end", "localhost"));
        });
        s.Post("/post", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_redirect(server.url("/end", "localhost"), 302);
        });
        s.Get("/loop", [=, this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_redirect(server.url("/loop"));
        });
        s.Get("/end", [=](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("end body", "text/plain");
        });
        server.start();
    }
    // Returns the recorded lines and empties the list in one locked step, so each check sees only
    // the requests made since the previous one.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
    TestHttpServer server;
    std::mutex mutex;
    std::vector<std::string> seen;
};

TEST(HostBoundHeaders, GoOnlyToTheHostsTheyNameAlongARedirectChain) {
    RecordingServer fake;
    HttpClient client;
    // Headers first, then the hosts that may get them. "localhost" is left out although it reaches
    // the same server, because the match is on the name in the URL and not on the address behind
    // it.
    HostBoundHeaders key{{{"x-api-key", "k1"}}, {"127.0.0.1"}};
    struct Case {
        std::string method;
        std::string path;
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {"GET", "/same", {"GET /same 127.0.0.1 k1", "GET /end 127.0.0.1 k1"}},
        {"GET", "/away", {"GET /away 127.0.0.1 k1", "GET /end localhost "}},
        // A 302 after a POST goes on as a GET, without the body and without the key.
        {"POST", "/post", {"POST /post 127.0.0.1 k1", "GET /end localhost "}},
    };
    for (const auto& c : cases) {
        Request request = make_request(fake.server.url(c.path), c.method);
        request.host_bound = key;
        if (c.method == "POST") request.body = "{}";
        Response reply = client.send(request);
        EXPECT_EQ(reply.status, 200) << c.path;
        EXPECT_EQ(reply.body, "end body") << c.path << " (a redirect's own body is not kept)";
        EXPECT_EQ(fake.take(), c.seen) << c.path;

        // The same through the streamed road, which the downloads take.
        if (c.method != "GET") continue;
        // The same request object is sent again, so the first send must not have changed its URL
        // or headers.
        std::string streamed;
        ResponseHead head =
            client.stream(request, {}, [&](std::string_view piece) { streamed.append(piece); });
        EXPECT_EQ(streamed, "end body") << c.path;
        // The expected final address follows from the last recorded line: if that request went to
        // localhost, the head must name /end on localhost, otherwise /end on the default host.
        EXPECT_EQ(head.url, c.seen.back().find("localhost") != std::string::npos
                                ? fake.server.url("/end", "localhost")
                                : fake.server.url("/end"));
        EXPECT_EQ(fake.take(), c.seen) << c.path;
    }

    // Another host from the start never gets it; nor does one named in the userinfo.
    Request elsewhere = make_request(fake.server.url("/end", "localhost"));
    elsewhere.host_bound = key;
    client.send(elsewhere);
    EXPECT_EQ(fake.take(), (std::vector<std::string>{"GET /end localhost "}));

    Request looping = make_request(fake.server.url("/loop"));
    looping.host_bound = key;
    try {
        client.send(looping);
        FAIL() << "an endless redirect was followed";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::redirect);
    }
    // The limit counts redirects, not requests: one first request plus ten followed redirects make
    // eleven, and the next redirect raises the error.
    EXPECT_EQ(fake.take().size(), 11u) << "the first request and ten redirects";
}

TEST(HostBoundHeaders, AHostMayReceiveThemOnlyOverHttpsUnlessItIsThisMachine) {
    HostBoundHeaders key{{{"x-api-key", "k"}}, {"api.curseforge.com", "127.0.0.1", "::1"}};
    // The host is compared as a whole and without regard to case or port, so a listed name that is
    // only a prefix of the host, or that stands in the userinfo or the query, does not count.
    // Plain http is accepted for the loopback addresses alone; "[::1]" in a URL matches the listed
    // "::1" without brackets. Text that is not an address is refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://api.curseforge.com/v1/mods/files", true},
        {"https://API.CurseForge.com:443/v1", true},
        {"http://api.curseforge.com/v1", false},
        {"https://api.curseforge.com.evil.test/v1", false},
        {"https://api.curseforge.com@evil.test/v1", false},
        {"https://evil.test/?api.curseforge.com", false},
        {"http://127.0.0.1:8080/files/1", true},
        {"http://[::1]:8080/files/1", true},
        {"not an address", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(may_receive(key, url), allowed) << url;
    // The scheme, userinfo, port, path and query are dropped and the rest is put in lower case.
    EXPECT_EQ(host_of("https://user:pw@Edge.ForgeCDN.net:8443/a?b"), "edge.forgecdn.net");
}

// The service answered, then the body stopped short: not a service out of reach.
TEST(HttpClientBrokenOff, ABodyCutShortIsABrokenOffTransfer) {
    TestHttpServer server;
    server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        // The reply announces 1000 bytes, but the provider writes ten and returns false on its
        // next call, at offset 10. That ends the transfer with 990 bytes still owed.
        res.set_content_provider(1000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;
                                     sink.write("0123456789", 10);
                                     return true;
                                 });
    });
    server.start();
    HttpClient client;
    // Buffered and streamed requests must report the same kind of error for the same cut.
    for (bool streamed : {false, true}) {
        try {
            if (streamed) {
                client.stream(make_request(server.url("/cut")), {}, [](std::string_view) {});
            } else {
                client.send(make_request(server.url("/cut")));
            }
            FAIL() << "a cut body was taken whole";
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.kind(), NetworkError::Kind::broken_off) << e.what();
            EXPECT_NE(std::string(e.what()).find("transfer closed with"), std::string::npos)
                << e.what();
        }
    }
}

// The service sent its reply's head and the start of the body, then reset the connection: a
// download that broke off, not a service out of reach.
TEST(HttpClientBrokenOff, AResetAfterTheHeadIsABrokenOffTransfer) {
    // A bare socket is used because the test has to choose the moment and the manner in which the
    // connection ends.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is still zero from the initialization above, so the system picks a free one;
    // getsockname then writes the chosen port back into address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::promise<void> body_seen;
    std::thread server([listener, seen = body_seen.get_future()]() mutable {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) return;
        std::string request;
        char buffer[4096];
        // Reads until the empty line that ends the request's head, since one recv may return only
        // part of it.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";
        // A reset can discard data the client has not read yet, and then the failure would look as
        // if no reply had come. The thread therefore waits until the client reports its first
        // piece of body. MSG_NOSIGNAL turns a write to a closed connection into an error return
        // instead of a signal that would end the process.
        if (::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0)
            seen.wait_for(std::chrono::seconds(30));  // a bound in case the client never reads
        // Closing with a zero linger sends a reset in place of the orderly end.
        const linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(connection);
    });
    const std::string url = fmt::format("http://127.0.0.1:{}/reset", ntohs(address.sin_port));
    HttpClient client;
    bool told = false;
    try {
        client.stream(make_request(url), {}, [&](std::string_view) {
            // The body may come in several pieces, and setting a promise twice throws; the
            // exchange lets only the first piece set it.
            if (!std::exchange(told, true)) body_seen.set_value();
        });
        // FAIL() would return here with the thread still joinable, and destroying such a thread
        // ends the whole program.
        ADD_FAILURE() << "a reset body was taken whole";
    } catch (const NetworkError& e) {
        EXPECT_TRUE(told) << e.what();
        EXPECT_EQ(e.kind(), NetworkError::Kind::broken_off) << e.what();
    }
    // If the request failed before any body came, the server thread may still be waiting; this
    // releases it so that join() need not sit out the 30 seconds.
    if (!told) body_seen.set_value();
    server.join();
    ::close(listener);
}

// A buffered answer is held only up to the bound its request names: a longer one stops the
// transfer while it arrives, long before the service has sent it all.
TEST(HttpClientBoundedAnswer, IsReadUpToTheRequestsBoundAndNoFurther) {
    // 256 MiB, far more than the buffers between server and client can take up.
    constexpr std::size_t HUGE_BODY = std::size_t{256} << 20;
    std::atomic<std::size_t> sent{0};
    TestHttpServer server;
    server.server().Get("/small", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'x'), "application/json");
    });
    server.server().Get("/huge", [&sent](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(HUGE_BODY, "application/json",
                                 [&sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                     static const std::string block(std::size_t{1} << 16, ' ');
                                     const std::size_t n = std::min(length, block.size());
                                     // The write fails once the client has closed the connection,
                                     // and returning false then stops the server from producing
                                     // more.
                                     if (!sink.write(block.data(), n)) return false;
                                     // Holds the total handed over so far, since offset is where
                                     // this block began.
                                     sent = offset + n;
                                     return true;
                                 });
    });
    server.start();
    HttpClient client;
    struct Case {
        const char* path;
        std::size_t bound;
        bool read;
    };
    // The bound is inclusive: 1000 bytes pass a bound of 1000 and fail one of 999. The huge body
    // is given 1 MiB.
    for (const Case& c : {Case{"/small", 1000, true}, Case{"/small", 999, false},
                          Case{"/huge", std::size_t{1} << 20, false}}) {
        Request request = make_request(server.url(c.path));
        request.max_body = c.bound;
        try {
            Response reply = client.send(request);
            EXPECT_TRUE(c.read) << c.path << " " << c.bound;
            EXPECT_EQ(reply.body.size(), 1000u);
        } catch (const NetworkError& e) {
            EXPECT_FALSE(c.read) << c.path << " " << c.bound << ": " << e.what();
            EXPECT_EQ(e.kind(), NetworkError::Kind::invalid_reply);
            EXPECT_EQ(std::string(e.what()),
                      fmt::format("The answer from {} is larger than {} bytes", server.url(c.path),
                                  c.bound));
        }
    }
    // An eighth is 32 MiB against a bound of 1 MiB. The wide margin allows for data that was
    // already in socket buffers when the client stopped reading.
    EXPECT_LT(sent.load(), HUGE_BODY / 8) << "the huge answer was read on past its bound";
}

}  // namespace
}  // namespace zv::net
