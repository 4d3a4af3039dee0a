/*
 * Drives whole sign-ins, by browser redirect and by device code, against fake services on the
 * loopback address, and checks what the player, the log and the profile store end up with. Auth
 * runs for real while the test plays the outside parts: a launch hook acts as the browser, a sleep
 * hook acts during the pause between polls, and queued answers decide what the services say. Those
 * hooks run while the sign-in call is still in progress, so hooks and queues must be set before it
 * starts. The loopback receiver and the builder of the code page's link are also tested on their
 * own.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/digest.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/device_code_ui.h"
#include "launcher/core/auth/oauth_loopback_receiver.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "tests/launcher/core/auth/fake_auth_services.h"
#include "tests/support/error_of.h"
#include "tests/support/log_capture.h"

namespace zv {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::AuthWorld;
using testing::RecordingDeviceCodeDisplay;
using testing::Scripted;

// The fake server hands out a queued answer once. With this one the poll goes on at the same
// pause, whereas SLOW_DOWN below adds two seconds to it, although both arrive as HTTP 400.
const Scripted PENDING{400,
                       R"({"error":"authorization_pending","error_description":)"
                       R"("AADSTS70016: OAuth 2.0 device flow error. Authorization is pending.",)"
                       R"("error_codes":[70016]})"};
const Scripted SLOW_DOWN{400, R"({"error":"slow_down"})"};
// The code's dialog after a browser sign-in that could not start, the code page opened.
const std::string FALLBACK_HINT =
    "The browser sign-in could not start. Sign in with a code instead. Enter the code below on "
    "the Microsoft page that opened in your browser.";

// Starts a server only to learn a port number. It has to be stopped before returning, because the
// receiver under test must bind the same number itself.
int free_port() {
    testing::TestHttpServer probe;
    probe.start();
    int port = probe.port();
    probe.stop();
    return port;
}

// Whether the loopback port can be bound now, as a sign-in's receiver binds it.
bool port_free(int port) {
    // A socket that cannot be created counts as "not free", so a true result means that a bind
    // really succeeded.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return false;
    // On Linux this lets the bind succeed over connections still in TIME_WAIT, while a socket that
    // listens on the port still makes it fail. Without it, a browser connection just closed could
    // make a released port look taken.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept before the close. The probe must give the port up at once, or it would
    // itself block the next receiver or the next probe.
    const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return bound;
}

// Percent-escapes are decoded here. The map keeps one value per key and sorts the keys, so a check
// on order or repeats needs query_keys instead. A URL without '?' is parsed from its start, since
// npos + 1 wraps to 0.
std::map<std::string, std::string> query_of(const std::string& url) {
    httplib::Params params;
    httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
    return {params.begin(), params.end()};
}

// Keeps the keys in the order of the URL, repeats included. For "a=1&b=2" the first pair ends at 3
// and gives "a"; the next search starts at 4, finds no '&', takes the end as 7 and gives "b";
// start then becomes 8 and the loop ends.
std::vector<std::string> query_keys(const std::string& url) {
    std::vector<std::string> keys;
    std::string query = url.substr(url.find('?') + 1);
    for (std::size_t start = 0; start < query.size();) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        keys.push_back(pair.substr(0, pair.find('=')));
        start = end + 1;
    }
    return keys;
}

// Gives each test its own world, with a page display shared between the application and the test,
// so the test can read afterwards what the sign-in asked the page to do.
struct SignInTest : ::testing::Test {
    SignInTest() {
        // No system opener: links go to the page, where the test plays the browser.
        auto empty = world.home.root() / "empty-bin";
        // PATH points at a real but empty directory, so that a test can later put its own xdg-open
        // there and have it found.
        std::filesystem::create_directories(empty);
        world.home.set_env("PATH", empty.string());
        world.app->device_code_display = display;
    }
    // Call this after the test has changed the application or its display, and build a new one for
    // another redirect. With no redirect given, the world's own settings stay in force.
    Auth& auth(const std::string& redirect = "", AuthOptions base = {}) {
        return world.make_auth(redirect, std::move(base));
    }
    std::string redirect_on(int port) {
        return "http://127.0.0.1:" + std::to_string(port) + "/callback";
    }

    AuthWorld world;
    std::shared_ptr<RecordingDeviceCodeDisplay> display =
        std::make_shared<RecordingDeviceCodeDisplay>();
};

// The full browser path: authorize link, redirect to the loopback port, exchange of the code, and
// storage. The hook collects the replies and the checks come after authenticate returns, so a
// failed check does not cut the flow short.
TEST_F(SignInTest, TheBrowserFlowStoresAnAccountWhoseTokensAreEncrypted) {
    int port = free_port();
    std::string redirect = redirect_on(port);
    Auth& signer = auth(redirect);
    std::string authorize;
    std::vector<std::pair<int, std::string>> browser;
    // Runs while authenticate is under way, with the receiver already listening, so the requests
    // can be made from inside the hook. The order matters: the two stray requests come first to
    // show that the receiver still accepts the real redirect after them.
    display->on_launch = [&](const std::string& url) {
        authorize = url;
        auto q = query_of(url);
        httplib::Client client("127.0.0.1", port);
        // Another page forging a denial, and the browser's icon request, end nothing.
        auto forged = client.Get("/callback?error=access_denied&state=forged");
        browser.emplace_back(forged->status, forged->body);
        auto icon = client.Get("/favicon.ico");
        browser.emplace_back(icon->status, "");
        // The state is taken from the link just opened, as only the matching one is accepted. The
        // code is wrapped in escaped spaces, and the token form below must carry it without them.
        auto real = client.Get("/callback?code=%20M.C507-code%20&state=" + q["state"]);
        browser.emplace_back(real->status, real->body);
    };

    auto record = signer.authenticate();
    ASSERT_TRUE(record) << ::testing::PrintToString(world.notices());
    EXPECT_EQ(signer.last_auth_status(), "ok");

    ASSERT_TRUE(
        authorize.starts_with(world.services->base_url() + "/consumers/oauth2/v2.0/authorize?"));
    // The comparison includes the order of the parameters, so adding or moving one in the
    // authorize link means changing this list too.
    EXPECT_EQ(query_keys(authorize),
              (std::vector<std::string>{"client_id", "response_type", "redirect_uri",
                                        "response_mode", "scope", "prompt", "state",
                                        "code_challenge", "code_challenge_method"}));
    auto q = query_of(authorize);
    EXPECT_EQ(q["client_id"], "test-client-id");
    EXPECT_EQ(q["redirect_uri"], redirect);
    EXPECT_EQ(q["scope"], "XboxLive.signin offline_access");
    EXPECT_EQ(q["prompt"], "select_account");
    EXPECT_EQ(q["response_mode"], "query");
    EXPECT_EQ(q["code_challenge_method"], "S256");
    // 43 characters is the length of 32 bytes in base64url without padding: 256 bits at 6 bits
    // each, rounded up. The challenge has the same length because it encodes a SHA-256 digest.
    EXPECT_EQ(q["state"].size(), 43u);
    EXPECT_EQ(q["code_challenge"].size(), 43u);

    ASSERT_EQ(browser.size(), 3u);
    EXPECT_EQ(browser[0].first, 400);
    // The paragraph is empty: the page answering a forged denial gives no reason at all.
    EXPECT_NE(browser[0].second.find("<p></p>"), std::string::npos) << browser[0].second;
    EXPECT_EQ(browser[1].first, 404);
    EXPECT_EQ(browser[2].first, 200);
    EXPECT_NE(browser[2].second.find("<h1>Signed in</h1>"), std::string::npos);

    auto form = world.services->last_token_form();
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["code"], "M.C507-code");
    EXPECT_EQ(form["redirect_uri"], redirect);
    EXPECT_EQ(form["code_verifier"].size(), 86u);
    // Repeats the server's side of PKCE: the SHA-256 of the verifier sent with the code must equal
    // the challenge sent earlier in the link. A verifier made anew for the exchange would fail
    // here.
    Hasher sha(DigestAlgorithm::sha256);
    sha.update(form["code_verifier"]);
    EXPECT_EQ(base64url_encode(sha.raw_digest(), false), q["code_challenge"]);

    // The raw file is read first to show that neither token stands in it as plain text;
    // get_profile then has to give both back readable, which shows that the encryption can be
    // undone.
    std::string file = testing::read_text(world.data_dir() / "profiles.json");
    std::string game = (*record)["access_token"];
    EXPECT_EQ(file.find(game), std::string::npos);
    EXPECT_EQ(file.find("M.R3-1"), std::string::npos);
    EXPECT_NE(file.find("\"enc::"), std::string::npos);
    auto stored = world.app->profiles->get_profile("lukethehacker23");
    EXPECT_EQ(stored["access_token"], game);
    EXPECT_EQ(stored["refresh_token"], "M.R3-1");
    EXPECT_EQ(stored["default"], true);
    EXPECT_EQ(world.notices(), std::vector<std::string>{
                                   "alert:Opening the Microsoft sign-in page in your browser..."});
}

// Ending a sign-in whose browser has the page (a restart, the launcher's end) frees the
// receiver's port by the time end_sign_in returns: the flow is still inside the browser's
// opening then, so nothing of its own can have closed the receiver yet.
TEST_F(SignInTest, EndingASignInFreesItsPortBeforeEndSignInReturns) {
    const int port = free_port();
    Auth& signer = auth(redirect_on(port));
    bool listening = false;
    bool freed = false;
    display->on_launch = [&](const std::string&) {
        // Without this first probe a receiver that never listened would also pass, since its port
        // would be free at the end anyway.
        listening = !port_free(port);
        // Called from inside the flow that it ends. An end_sign_in that waited for that flow to
        // finish would never return here.
        signer.end_sign_in();
        freed = port_free(port);
    };
    EXPECT_FALSE(signer.authenticate());
    EXPECT_TRUE(listening) << "port " << port << " was not the receiver's";
    EXPECT_TRUE(freed) << "the ended sign-in still holds port " << port;
    EXPECT_EQ(signer.last_auth_status(), "cancelled");
}

// Covers a wrong state with an error, a wrong state with a code, and no state at all. None may end
// the wait, neither as a denial nor as a success.
TEST_F(SignInTest, ARedirectWithAWrongStateIsAnsweredAndIgnoredUntilTheWaitEnds) {
    int port = free_port();
    AuthOptions quick;
    // The ignored redirects leave the wait running to its end, so it is kept short.
    quick.auth_code_timeout = 300ms;
    Auth& signer = auth(redirect_on(port), quick);
    std::vector<int> statuses;
    display->on_launch = [&](const std::string&) {
        httplib::Client client("127.0.0.1", port);
        for (const char* path : {"/callback?error=access_denied&state=x",
                                 "/callback?code=stolen&state=x", "/callback?code=c"}) {
            statuses.push_back(client.Get(path)->status);
        }
    };
    EXPECT_FALSE(signer.authenticate());
    EXPECT_EQ(statuses, (std::vector<int>{400, 400, 400}));
    EXPECT_EQ(signer.last_auth_status(), "timeout");
    EXPECT_EQ(world.notices().back(), "warning:Microsoft sign-in timed out. Please try again.");
    // No token request was made, so the code that came with the wrong state was never exchanged.
    EXPECT_EQ(world.services->hits("/consumers/oauth2/v2.0/token"), 0);
}

// Uses the receiver without Auth, with "S" as the state it expects. Here the state matches, so an
// error in the redirect does end the wait.
TEST_F(SignInTest, TheReceiverReportsDenialsAndFailuresOfItsOwnSignIn) {
    struct Case {
        std::string query;
        int status;
        std::string error;
    };
    // The second case carries escaped markup. It must come back decoded in the error text, yet
    // must not appear as a tag in the page sent to the browser; the third shows the error's name
    // standing in when there is no description.
    std::vector<Case> cases = {
        {"error=access_denied&state=S", 400, "Microsoft authorization was denied"},
        {"error=server_error&error_description=%3Cb%3Eoops%3C%2Fb%3E&state=S", 400,
         "Microsoft authorization failed: <b>oops</b>"},
        {"error=temporarily_unavailable&state=S", 400,
         "Microsoft authorization failed: temporarily_unavailable"},
        {"state=S", 400, "Microsoft authorization callback did not include an authorization code"},
    };
    for (const auto& c : cases) {
        int port = free_port();
        OAuthLoopbackReceiver receiver(redirect_on(port), "S", "OK", "Done", "Failed");
        receiver.start();
        httplib::Client client("127.0.0.1", port);
        auto reply = client.Get("/callback?" + c.query);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(reply->body.find("<b>"), std::string::npos) << "escaped";
        // The redirect was answered before anyone waited, so the receiver has to hold on to the
        // outcome until wait_for_code asks for it.
        EXPECT_EQ(testing::error_of([&] { receiver.wait_for_code(5s); }), c.error);
        receiver.close();
        // The second call must do no harm, so that an owner may close the receiver on more than
        // one path.
        receiver.close();
    }
}

TEST_F(SignInTest, AMissingSignInModuleNamesItselfAndFallsBackToTheDeviceCode) {
    testing::LogCapture log;
    // A packaged program looks for the module beside itself only, and none is there.
    world.home.set_packaged(true);
    const auto module = world.home.platform()->exe_path.parent_path() / "zaruvavivediz-signin.so";
    // Constructing the receiver works even without the module; the failure comes from start. Only
    // the beginning of the message is compared, as the text after the colon is the loader's own.
    OAuthLoopbackReceiver receiver(redirect_on(free_port()), "S", "OK", "Done", "Failed");
    EXPECT_THAT(testing::error_of([&] { receiver.start(); }),
                ::testing::StartsWith("Cannot load the sign-in module " + module.string() + ": "));

    Auth& signer = auth(redirect_on(free_port()));
    auto record = signer.authenticate();
    ASSERT_TRUE(record) << ::testing::PrintToString(world.notices());
    EXPECT_EQ(display->shown().at(0)->content.browser_hint, FALLBACK_HINT);
    EXPECT_EQ(world.notices(), std::vector<std::string>{}) << "none under the dialog";
    EXPECT_NE(log.text().find("Cannot load the sign-in module " + module.string()),
              std::string::npos);
    EXPECT_EQ(display->launched(),
              std::vector<std::string>{"https://www.microsoft.com/link?otc=ABCD-EFGH"})
        << "only the code page opens, no sign-in the server would never hear of";
}

TEST_F(SignInTest, ATakenPortFallsBackToTheDeviceCodeWhoseSlowDownsLengthenThePause) {
    // Keeps its port bound for the whole test, so the sign-in's receiver cannot listen there.
    testing::TestHttpServer squatter;
    squatter.start();
    AuthOptions bounded;
    bounded.auth_code_timeout = 5s;  // should the port be shared after all
    Auth& signer = auth(redirect_on(squatter.port()), bounded);
    // Three answers that do not finish the sign-in; the fourth token request finds the queue empty
    // and gets the default success.
    world.services->script_token(PENDING);
    world.services->script_token(SLOW_DOWN);
    world.services->script_token(SLOW_DOWN);

    auto record = signer.authenticate();
    ASSERT_TRUE(record) << ::testing::PrintToString(world.notices());
    EXPECT_EQ(world.notices(), std::vector<std::string>{}) << "none under the dialog";
    // The first poll comes before any pause. Pending is followed by 5 s, the first slow_down
    // raises that to 7 s and the second to 9 s, and the fourth poll succeeds: three sleeps for
    // four requests. The time is the hand-moved clock's, so the test does not really wait.
    EXPECT_EQ(world.clock.sleeps(), (std::vector<std::chrono::milliseconds>{5s, 7s, 9s}));
    EXPECT_EQ(world.services->token_grants(),
              std::vector<std::string>(4, "urn:ietf:params:oauth:grant-type:device_code"));
    EXPECT_EQ(world.services->last_token_form()["device_code"], "GMMhmHCXhWEzkobqIHGG_dev");

    auto shown = display->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->content.user_code, "ABCD-EFGH");
    EXPECT_EQ(shown[0]->content.verify_url, "https://www.microsoft.com/link?otc=ABCD-EFGH");
    EXPECT_EQ(shown[0]->content.title, "Sign in with Microsoft");
    EXPECT_EQ(shown[0]->content.browser_hint, FALLBACK_HINT);
    EXPECT_TRUE(shown[0]->closed);
    EXPECT_EQ(display->launched(),
              std::vector<std::string>{"https://www.microsoft.com/link?otc=ABCD-EFGH"});
    EXPECT_EQ(world.app->profiles->get_profile("lukethehacker23")["access_token"],
              (*record)["access_token"]);
    EXPECT_EQ(signer.last_auth_status(), "ok");
}

// More pending answers are queued than are needed, so a flow that missed the cancel would go on
// polling and show up in the request count instead of signing in at once.
TEST_F(SignInTest, CancellingTheDialogEndsTheFlowWithTheDialogClosed) {
    Auth& signer = auth();
    for (int i = 0; i < 5; ++i) world.services->script_token(PENDING);
    // Cancels during the first pause, after one poll. The flow must notice this when the sleep
    // ends and send no second token request, hence the count of 1 below.
    world.clock.on_sleep = [&](auto) { display->shown().at(0)->content.on_cancel(); };
    EXPECT_FALSE(signer.authenticate_with_device_code());
    EXPECT_EQ(signer.last_auth_status(), "cancelled");
    EXPECT_EQ(world.notices(), std::vector<std::string>{"alert:Microsoft sign-in was cancelled."});
    EXPECT_TRUE(display->shown().at(0)->closed);
    EXPECT_EQ(world.services->hits("/consumers/oauth2/v2.0/token"), 1);
    EXPECT_TRUE(world.app->profiles->get_all_profiles().empty());
}

// xdg-open is there but nothing can open a web page (it exits 3): the browser sign-in gives
// way to the code at once, without the page's opener (which would start the same program and
// not hear its answer) and without an "opening in your browser" notice; the dialog asks for
// the link to be opened by hand, which says all: no notice goes under it, and after the
// player's cancel only that cancel is told.
TEST_F(SignInTest, AFailingOpenerLeadsToTheCodeAtOnceAndACancelStacksNoSecondWarning) {
    const auto trace = world.home.root() / "opened.txt";
    // Appends each link it is given as a line of its own, then fails. It runs with nothing else on
    // PATH because the shell is named by its full path and printf is built into it.
    const auto script = testing::write_file(
        world.home.root() / "empty-bin" / "xdg-open",
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + trace.string() + "'\nexit 3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    AuthOptions bounded;
    bounded.auth_code_timeout = 10s;  // a flow that waits for the browser ends, and fails here
    Auth& signer = auth(redirect_on(free_port()), bounded);
    for (int i = 0; i < 5; ++i) world.services->script_token(PENDING);
    world.clock.on_sleep = [&](auto) { display->shown().at(0)->content.on_cancel(); };

    EXPECT_FALSE(signer.authenticate());
    EXPECT_EQ(signer.last_auth_status(), "cancelled");
    EXPECT_EQ(world.notices(), std::vector<std::string>{"alert:Microsoft sign-in was cancelled."});
    const std::string opened = testing::read_text(trace);
    EXPECT_NE(opened.find("/consumers/oauth2/v2.0/authorize?"), std::string::npos) << opened;
    // The newline in front means that the code page was opened after another link, so the browser
    // sign-in was tried first.
    EXPECT_NE(opened.find("\nhttps://www.microsoft.com/link?otc=ABCD-EFGH\n"), std::string::npos)
        << opened;
    EXPECT_TRUE(display->launched().empty());
    auto shown = display->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->content.browser_hint,
              "The page could not be opened in a browser. Open the link below by hand, on this "
              "or another device, and enter the code there.");
    EXPECT_TRUE(shown[0]->closed);
}

// Holds the first sign-in inside its pause while the second is tried from the test's own thread.
// Between starting the worker and joining it only EXPECT is used: an ASSERT returning early would
// destroy a thread not yet joined, which ends the program.
TEST_F(SignInTest, ASecondSignInAnswersBusyAtOnceAndLeavesTheFirstRunning) {
    Auth& signer = auth();
    world.services->script_token(PENDING);
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false, release = false;
    // Waiting on the condition gives up the mutex, so the test's thread can see `waiting` and
    // later set `release`. Both sides share one condition variable, and each checks its own flag,
    // so being woken by the other's notice does no harm.
    world.clock.on_sleep = [&](auto) {
        std::unique_lock lock(mutex);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    std::optional<Auth::Json> first;
    std::thread worker([&] { first = signer.authenticate_with_device_code(); });
    {
        std::unique_lock lock(mutex);
        // From here on the first sign-in is known to be in progress; without this wait the second
        // could start first and not be refused.
        changed.wait(lock, [&] { return waiting; });
    }
    auto notices_before = world.notices();
    EXPECT_FALSE(signer.authenticate());
    EXPECT_EQ(signer.last_auth_status(), "busy");
    EXPECT_EQ(world.notices(), notices_before) << "busy shows no notice";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Only after the join may `first` be read, since the worker writes it without the mutex. The
    // status is "ok" again because the first sign-in finished after the busy answer.
    worker.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(signer.last_auth_status(), "ok");
}

// Each row gives the answers of the device-code endpoint, those to the polls, and the notice and
// status expected. An empty list leaves that endpoint to its default answer.
TEST_F(SignInTest, DeviceCodeFailuresReachTheUserAsNotices) {
    struct Case {
        std::vector<Scripted> device;
        std::vector<Scripted> polls;
        std::string notice;
        std::string status;
    };
    std::vector<Case> cases = {
        {{{200, R"({"user_code":"","device_code":"SECRET-DEVICE","interval":5})"}},
         {},
         "warning:Microsoft sign-in failed: {address} sent an answer that could not be read",
         "error"},
        {{},
         {{400, R"({"error":"authorization_declined"})"}},
         "warning:Microsoft sign-in was declined.",
         "denied"},
        {{},
         {{400, R"({"error":"expired_token"})"}},
         "warning:Microsoft sign-in failed: Device code expired before confirmation",
         "error"},
        {{},
         {{400, R"({"error":"invalid_client","error_description":"AADSTS7000218"})"}},
         "warning:Microsoft sign-in failed: {address} refused the sign-in",
         "error"},
        // A short lifetime still polls for 30 s: six polls five seconds apart.
        {{{200, R"({"user_code":"ABCD","device_code":"d","expires_in":10,"interval":0})"}},
         std::vector<Scripted>(6, PENDING),
         "warning:Microsoft sign-in failed: Device code authorization timed out",
         "error"},
        {{},
         {},
         "warning:The Minecraft services are unavailable right now. Please try again later.",
         "minecraft_services_unavailable"},
    };
    // Each case gets a world of its own, so unused answers and earlier notices do not reach the
    // next. The loop picks out two rows by position, the last one and number 4, so adding or
    // moving rows means adjusting those tests.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        AuthWorld other;
        other.home.set_env("PATH", "");
        other.app->device_code_display = display;
        Auth& signer = other.make_auth();
        for (const auto& d : cases[i].device) other.services->script_device_code(d);
        for (const auto& p : cases[i].polls) other.services->script_token(p);
        if (i + 1 == cases.size()) {
            // The queue gives way to a successful default once used up, so there are three
            // refusals to cover repeated attempts as well.
            for (int k = 0; k < 3; ++k) other.services->script_login({503, "{}"});
        }
        EXPECT_FALSE(signer.authenticate_with_device_code());
        // The service is named by its address; what it answered is for the log.
        std::string notice = cases[i].notice;
        // The fake server's address is known only at run time, so the row holds a mark for it. The
        // 9 is the length of "{address}".
        if (auto at = notice.find("{address}"); at != std::string::npos)
            notice.replace(at, 9, other.services->base_url());
        EXPECT_EQ(other.notices().back(), notice);
        EXPECT_EQ(signer.last_auth_status(), cases[i].status);
        // The lifetime of 10 s would end the polling after the polls at 0 and 5 s. Held to 30 s,
        // it allows those at 0, 5, 10, 15, 20 and 25. A seventh would meet an empty queue and sign
        // in by default.
        if (i == 4) {
            EXPECT_EQ(other.services->hits("/consumers/oauth2/v2.0/token"), 6);
        }
    }
}

// A failed sign-in tells the player why in the chosen language (the service refused, could not
// be reached, answered with a status), naming the service by its address; the service's own
// answer stays in the log.
TEST_F(SignInTest, AFailedSignInIsToldInTheChosenLanguageAndTheLogKeepsTheAnswer) {
    // One way of failing: `arrange` sets it up in a new world, `reason` and `values` give the text
    // the player should see, and `logged` is what must be found in the log.
    struct Case {
        const char* name;
        std::function<void(AuthWorld&)> arrange;
        std::string reason;   // key
        Placeholders values;  // besides the address
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"the token service refused",
         [](AuthWorld& w) {
             w.services->script_token(
                 {400, R"({"error":"invalid_grant","error_description":"AADSTS70000: bad"})"});
         },
         "auth_service_refused",
         {},
         R"(HTTP 400 {"error":"invalid_grant","error_description":"AADSTS70000: bad"})"},
        {"Xbox refused the account",
         [](AuthWorld& w) {
             w.services->script_xsts({401, R"({"XErr":2148916233})"});
         },
         "auth_service_refused",
         {},
         R"(xsts authorize failed: HTTP 401 {"XErr":2148916233})"},
        {"the service answered a status",
         [](AuthWorld& w) {
             for (int k = 0; k < 3; ++k) w.services->script_device_code({503, "{}"});
         },
         "network_error_status",
         {{"status", "503"}},
         "microsoft device code init failed: HTTP 503"},
        {"no connection",
         [](AuthWorld& w) { w.app->endpoints.microsoft_login = "http://127.0.0.1:9"; },
         "network_error_transport",
         {},
         "microsoft device code init request error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::testing::LogCapture log;
        AuthWorld other;
        other.home.set_env("PATH", "");
        other.app->device_code_display = display;
        other.app->config = std::make_shared<Config>(Config::at_file(other.data_dir() / "c.json"));
        other.app->config->set("lang", "uk_UA");
        // Runs before Auth is built, so a changed endpoint is in place whenever Auth comes to read
        // it.
        c.arrange(other);
        Auth& signer = other.make_auth();
        EXPECT_FALSE(signer.authenticate_with_device_code());
        Placeholders values = c.values;
        // Comparing with a std::string compares the text; two plain character pointers would be
        // compared by address.
        values["address"] = c.name == std::string("no connection") ? "http://127.0.0.1:9"
                                                                   : other.services->base_url();
        const std::string reason = other.app->trans(c.reason, values);
        // The expected notice is made with the same translator as the real one. Were a bare key to
        // come back, both sides could agree without any real text, so that is ruled out first.
        EXPECT_NE(reason, c.reason);
        EXPECT_EQ(other.notices().back(),
                  "warning:" + other.app->trans("microsoft_auth_failed", {}) + ": " + reason);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

TEST_F(SignInTest, WithoutADialogTheCodeAndPageAreGivenInANotice) {
    // With no page to show the dialog, the notice is the player's one source for the link and the
    // code, so it must hold both.
    world.app->device_code_display.reset();
    Auth& signer = auth();
    world.services->script_device_code(
        {200, R"({"user_code":"WXYZ-1234","device_code":"d","verification_uri":)"
              R"("https://login.microsoft.com/device"})"});
    EXPECT_TRUE(signer.authenticate_with_device_code());
    EXPECT_EQ(world.notices().front(),
              "warning:To sign in, open https://login.microsoft.com/device and enter the code "
              "WXYZ-1234.");
    // Without a browser either, the browser sign-in gives way to the code, and the one notice
    // says so too.
    EXPECT_TRUE(auth(redirect_on(free_port())).authenticate());
    EXPECT_EQ(world.notices().back(),
              "warning:The browser sign-in could not start. Sign in with a code instead. To sign "
              "in, open https://www.microsoft.com/link and enter the code ABCD-EFGH.");
    // Each of the two sign-ins added exactly one notice, which is why front and back above are the
    // first and the second.
    EXPECT_EQ(world.notices().size(), 2u);
}

// The page is recognised by host and path, whatever the letter case and despite a dot after the
// host or a slash after the path. A host that merely ends in the same letters does not count.
TEST(DeviceCodeLinkTest, TheCodeIsAddedOnlyToTheDeviceLoginPage) {
    struct Case {
        Json reply;
        std::string page;
        std::string code;
        std::string link;
    };
    // The code joins with '?' or, after an existing query, with '&': "link?lang=uk&x=" becomes
    // "link?lang=uk&x=&otc=AB12". A link that already has an otc keeps it, an empty code adds
    // nothing, and a complete link in the reply wins over the page.
    std::vector<Case> cases = {
        {{}, "https://www.microsoft.com/link", "AB12", "https://www.microsoft.com/link?otc=AB12"},
        {{},
         "https://WWW.Microsoft.COM./LINK/",
         "AB12",
         "https://WWW.Microsoft.COM./LINK/?otc=AB12"},
        {{},
         "https://microsoft.com/link?lang=uk&x=",
         "AB12",
         "https://microsoft.com/link?lang=uk&x=&otc=AB12"},
        {{},
         "https://www.microsoft.com/link?otc=OLD",
         "AB12",
         "https://www.microsoft.com/link?otc=OLD"},
        {{}, "https://microsoft.com/devicelogin", "AB12", "https://microsoft.com/devicelogin"},
        {{}, "https://evilmicrosoft.com/link", "AB12", "https://evilmicrosoft.com/link"},
        {{}, "https://www.microsoft.com/link", "", "https://www.microsoft.com/link"},
        {{{"verification_uri_complete", "https://www.microsoft.com/link?otc=FULL"}},
         "https://www.microsoft.com/link?otc=OLD",
         "AB12",
         "https://www.microsoft.com/link?otc=FULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_device_code_open_url(c.reply, c.page, c.code), c.link) << c.page;
    }
}

}  // namespace
}  // namespace zv
