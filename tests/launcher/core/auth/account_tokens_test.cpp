/*
 * Runs the account token code against AuthWorld, a local server that plays the Microsoft, Xbox and
 * Minecraft endpoints on a clock the tests control. A typical test stores an account record,
 * scripts the replies that should differ from the normal ones, calls Auth, then compares the
 * returned record, the stored one and the requests the server saw. Scripted replies are used up
 * one per request and the hit counts run on through a test, so later expectations in a test depend
 * on how many requests came before. The last test needs no server and checks only how token claims
 * are read.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/auth/auth_errors.h"
#include "launcher/core/auth/auth_http_client.h"
#include "launcher/core/auth/auth_text.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "net/http_client.h"
#include "tests/launcher/core/auth/fake_auth_services.h"
#include "tests/support/error_of.h"
#include "tests/support/log_capture.h"

namespace zv {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::AuthWorld;
using testing::FakeAuthServices;
using testing::Scripted;

// Expiry expectations such as NOW + 86400 hold only while the fake clock's epoch has this same
// value.
constexpr std::int64_t NOW = 1800000000;

// Builds a record as an earlier sign-in would have left it. The default tokens end in "-old",
// which the fake server never issues, so finding "game-old" after a call proves that the account
// was not refreshed.
OJson stored_account(const std::string& name, std::int64_t expires_at,
                     const std::string& access = "game-old",
                     const std::string& refresh = "M.R3-old") {
    return OJson{{"id", "cdb5aee80f904fdda63ba16d38cd6b3b"},
                 {"name", name},
                 {"access_token", access},
                 {"refresh_token", refresh},
                 {"xuid", "2535428504476914"},
                 {"expires_at", expires_at},
                 {"auth_client_id", "test-client-id"}};
}

// The world builds everything except Auth, so the constructor makes it here. A test that changes
// endpoints or the HTTP client has to call make_auth() again.
struct AccountTokensTest : ::testing::Test {
    AccountTokensTest() { world.make_auth(); }
    Auth& auth() { return *world.app->auth; }
    Profiles& profiles() { return *world.app->profiles; }
    FakeAuthServices& services() { return *world.services; }
    // Storing under a key that is already taken has to replace the record, since tests call this
    // again to reset an account. The ASSERT leaves only this helper on failure; the test that
    // called it goes on.
    void store(const std::string& key, const OJson& record) {
        ASSERT_TRUE(profiles().create_profile(key, record).status);
    }

    AuthWorld world;
};

// Follows one sign-in through Xbox user token, XSTS token, Minecraft login and profile read,
// checking that each request carries what the previous reply gave.
TEST_F(AccountTokensTest, BuildSendsEveryStepInTheServicesShapesAndAnswersTheLoginRecord) {
    OJson record = auth().profile_builder().build(
        "test-client-id", Json{{"access_token", "EwA-ms"}, {"refresh_token", "M.R3-ms"}});

    // The at(0) throws when the step was never requested, so a skipped step fails the test instead
    // of comparing an empty value.
    Json xbox = services().bodies("/user/authenticate").at(0);
    EXPECT_EQ(xbox["Properties"]["RpsTicket"], "d=EwA-ms");
    EXPECT_EQ(xbox["Properties"]["SiteName"], "user.auth.xboxlive.com");
    EXPECT_EQ(xbox["Properties"]["AuthMethod"], "RPS");
    EXPECT_EQ(xbox["RelyingParty"], "http://auth.xboxlive.com");
    Json xsts = services().bodies("/xsts/authorize").at(0);
    EXPECT_EQ(xsts["Properties"]["UserTokens"], Json::array({"xbl-user-token"}));
    EXPECT_EQ(xsts["Properties"]["SandboxId"], "RETAIL");
    EXPECT_EQ(xsts["RelyingParty"], "rp://api.minecraftservices.com/")
        << "the relying party stays the real one when the host is a test server";
    // The identity token joins two parts of the Xbox replies: the user hash "uhs-2535" and the
    // token "xsts-token", with a semicolon between them.
    EXPECT_EQ(services().bodies("/authentication/login_with_xbox").at(0)["identityToken"],
              "XBL3.0 x=uhs-2535;xsts-token");
    std::string game = record["access_token"];
    // The profile read is a GET without a body, so the fake files its Authorization header as a
    // small JSON object under the same path.
    EXPECT_EQ(services().bodies("/minecraft/profile").at(0)["authorization"], "Bearer " + game);

    EXPECT_EQ(record["id"], "cdb5aee80f904fdda63ba16d38cd6b3b");
    EXPECT_EQ(record["name"], "lukethehacker23");
    EXPECT_EQ(record["refresh_token"], "M.R3-ms");
    EXPECT_EQ(record["xuid"], "2535428504476914");
    // The lifetime in the reply is a duration counted from the fake clock, while the token's own
    // exp claim is an absolute time. With both present, the result has to be 1800000000 + 86400 =
    // 1800086400.
    EXPECT_EQ(record["expires_at"], NOW + 86400) << "expires_in wins over the claim";
    EXPECT_EQ(record["auth_client_id"], "test-client-id");

    // Without expires_in the exp claim is the remaining source, and it is taken as it stands, with
    // nothing added to NOW.
    services().set_login_expires_in(std::nullopt);
    services().set_game_token_exp(1812345678);
    OJson from_claim =
        auth().profile_builder().build("test-client-id", Json{{"access_token", "EwA-ms"}});
    EXPECT_EQ(from_claim["expires_at"], 1812345678);
    // The input had no refresh token. The key is still present in the record, holding null.
    EXPECT_TRUE(from_claim["refresh_token"].is_null());
}

TEST_F(AccountTokensTest, MinecraftLoginRetriesServerErrorsThenRaisesUnavailable) {
    // Three replies match the three attempts. With only two queued, the third attempt would get
    // the fake's normal answer and the build would succeed.
    for (int i = 0; i < 3; ++i) services().script_login({503, R"({"error":"busy"})"});
    try {
        auth().profile_builder().build("test-client-id", Json{{"access_token", "EwA-ms"}});
        FAIL() << "no error";
    } catch (const MinecraftServicesUnavailable& e) {
        EXPECT_EQ(e.status_code(), 503);
        EXPECT_EQ(e.context(), "minecraft authenticate");
        EXPECT_EQ(std::string(e.what()),
                  R"(minecraft authenticate failed: HTTP 503 {"error":"busy"})");
    }
    EXPECT_EQ(services().hits("/authentication/login_with_xbox"), 3);
    // The pause grows by one 600 ms step per failed attempt, and none follows the last one: three
    // sends, two pauses. The fake clock records them without waiting.
    EXPECT_EQ(world.clock.sleeps(), (std::vector<std::chrono::milliseconds>{600ms, 1200ms}));

    services().script_login({401, R"({"error":"UnauthorizedOperationException"})"});
    try {
        auth().profile_builder().build("test-client-id", Json{{"access_token", "EwA-ms"}});
        // The outage type has its own handler ahead of the general one, so a 401 reported as an
        // outage fails here with a clear message.
        FAIL() << "no error";
    } catch (const MinecraftServicesUnavailable&) {
        FAIL() << "a 401 is not an outage";
    } catch (const AuthServiceError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "minecraft authenticate failed: HTTP 401 "
                  R"({"error":"UnauthorizedOperationException"})");
    }
    // The count includes the three sends from the first half, so four means the 401 was sent once.
    EXPECT_EQ(services().hits("/authentication/login_with_xbox"), 4) << "a 401 is never retried";
    EXPECT_EQ(world.clock.sleeps().size(), 2u);
}

TEST_F(AccountTokensTest, ProfileReadFailuresNameTheirCause) {
    struct Case {
        Scripted profile;
        std::string message;
        // How many times the reply must be queued to cover every attempt. A 502 is retried, so it
        // needs three; too few would let a retry succeed, and too many would leak into the next
        // case.
        int sends = 1;
    };
    // Expected texts quote the reply after parsing, not as sent: keys come out in alphabetical
    // order and spaces between elements are dropped. A body that is not JSON is wrapped under
    // "raw".
    std::vector<Case> cases = {
        // The current capture of an account without the game.
        {{404, R"({"path":"/minecraft/profile","error":"NOT_FOUND","errorMessage":"Not Found"})"},
         "Account does not own Minecraft"},
        {{401, R"({"path":"/minecraft/profile","errorType":"UnauthorizedOperationException",)"
               R"("error":"UnauthorizedOperationException","errorMessage":"Unauthorized"})"},
         "minecraft profile failed: HTTP 401 "
         R"({"error":"UnauthorizedOperationException","errorMessage":"Unauthorized",)"
         R"("errorType":"UnauthorizedOperationException","path":"/minecraft/profile"})"},
        {{502, "<html>Bad gateway</html>"},
         R"(minecraft profile failed: HTTP 502 {"raw":"<html>Bad gateway</html>"})",
         3},
        {{200, R"(["not", "an", "object"])"},
         R"(minecraft profile returned unexpected payload: ["not","an","object"])"},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.sends; ++i) services().script_profile(c.profile);
        EXPECT_EQ(testing::error_of([&] {
                      auth().profile_builder().build("id", Json{{"access_token", "EwA"}});
                  }),
                  c.message);
    }
}

TEST_F(AccountTokensTest, RepliesNestedPastAnyNeedAreTakenAsText) {
    // 40 KB of brackets 20,000 deep: kept as raw text, never built as a tree that the masking
    // and the message would walk.
    const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
    services().script_profile({401, deep});
    // The reply comes back whole in the message, which shows that the body was neither cut nor
    // parsed.
    EXPECT_EQ(testing::error_of([&] {
                  auth().profile_builder().build("id", Json{{"access_token", "EwA"}});
              }),
              "minecraft profile failed: HTTP 401 {\"raw\":\"" + deep + "\"}");
    // This reply does contain an access_token, but it counts as missing because the whole body
    // stays text once the nesting is too deep.
    services().script_login({200, R"({"access_token": "game", "x": )" + deep + "}"});
    EXPECT_TRUE(testing::error_of([&] {
                    auth().profile_builder().build("id", Json{{"access_token", "EwA"}});
                }).starts_with("Minecraft auth response missing access_token: {\"raw\":"));
}

TEST_F(AccountTokensTest, QuotedRepliesHaveTheirTokensMasked) {
    // An empty access_token counts as missing, which makes the builder quote the reply in its
    // error. The other tokens sit beside it and one level down, so masking has to reach nested
    // objects as well.
    services().script_login({200, R"({"access_token":"","refresh_token":"RT-SECRET",)"
                                  R"("nested":{"id_token":"ID-SECRET"},"token_type":"Bearer"})"});
    std::string message = testing::error_of([&] {
        auth().profile_builder().build("id", Json{{"access_token", "EwA"}});
    });
    // Even the empty token is masked, while token_type keeps its value because it is not a
    // credential.
    EXPECT_EQ(message,
              "Minecraft auth response missing access_token: "
              R"({"access_token":"***","nested":{"id_token":"***"},)"
              R"("refresh_token":"***","token_type":"Bearer"})");
    EXPECT_EQ(message.find("SECRET"), std::string::npos);
}

TEST_F(AccountTokensTest, TransportAnswersByStatusAndRetriesOnlyServerErrorsAndFailures) {
    std::string url = services().base_url() + "/consumers/oauth2/v2.0/token";
    // A pending device code poll arrives as HTTP 400. The caller needs its status and error code
    // as an answer, so it must be neither thrown nor retried.
    services().script_token({400, R"({"error":"authorization_pending"})"});
    AuthReply pending =
        auth().http().post_form_json_with_status(url, {}, "microsoft device code poll");
    EXPECT_EQ(pending.status, 400);
    EXPECT_EQ(pending.payload["error"], "authorization_pending");
    EXPECT_EQ(services().hits("/consumers/oauth2/v2.0/token"), 1);

    // Two failures leave the third attempt to the fake's normal 200 reply. Hits go from 1 to 4.
    for (int i = 0; i < 2; ++i) services().script_token({502, "gateway"});
    AuthReply retried =
        auth().http().post_form_json_with_status(url, {}, "microsoft device code poll");
    EXPECT_EQ(retried.status, 200);
    EXPECT_EQ(services().hits("/consumers/oauth2/v2.0/token"), 4) << "a 502 is sent again, twice";

    // This client has its own options and a sleep that does nothing, so its retries cost no time
    // and leave the world's clock alone.
    AuthHttpClient nowhere(
        std::make_shared<net::HttpClient>(),
        AuthHttpOptions{
            .timeout = 2000ms, .attempts = 3, .backoff_step = 600ms, .sleep = [](auto) {}});
    // Starting and stopping a server yields a port that was free a moment ago and now has no
    // listener, so connecting to it fails.
    testing::TestHttpServer closed;
    closed.start();
    int port = closed.port();
    closed.stop();
    std::string message = testing::error_of([&] {
        nowhere.get_json("http://127.0.0.1:" + std::to_string(port) + "/x", {}, "xsts authorize");
    });
    // The rest of the message comes from the transport, so only the prefix is compared.
    EXPECT_TRUE(message.starts_with("xsts authorize request error: ")) << message;
}

TEST_F(AccountTokensTest, FreshnessHasAFiveMinuteLeeway) {
    struct Case {
        Json expires_at;
        bool fresh;
    };
    // Fresh means strictly more than 300 seconds left: 301 passes, 300 does not. A whole number in
    // a string is accepted, but "1800000900.5" is not, although it lies 900 seconds ahead. Null
    // and words count as expired.
    std::vector<Case> cases = {{NOW + 301, true},       {NOW + 300, false},
                               {NOW + 299, false},      {std::to_string(NOW + 900), true},
                               {"1800000900.5", false}, {nullptr, false},
                               {"soon", false}};
    for (const auto& c : cases) {
        OJson profile = {{"expires_at", c.expires_at}};
        EXPECT_EQ(MinecraftProfileBuilder::is_token_fresh(profile, NOW), c.fresh)
            << c.expires_at.dump();
    }
    // A record with no expiry at all is due as well.
    EXPECT_FALSE(MinecraftProfileBuilder::is_token_fresh(OJson::object(), NOW));
}

TEST_F(AccountTokensTest, ADueAccountIsRefreshedAndStoredAFreshOneIsLeftAlone) {
    // One second beyond the leeway: the stored token has to come back with no token request made.
    store("lukethehacker23", stored_account("lukethehacker23", NOW + 301));
    auto fresh = auth().get_default_profile_data();
    ASSERT_TRUE(fresh);
    EXPECT_EQ((*fresh)["access_token"], "game-old");
    EXPECT_EQ(services().hits("/consumers/oauth2/v2.0/token"), 0);

    // Replaces the record with one a second inside the leeway, so the same call now has to refresh
    // it.
    store("lukethehacker23", stored_account("lukethehacker23", NOW + 299));
    auto refreshed = auth().get_default_profile_data();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(services().token_grants(), std::vector<std::string>{"refresh_token"});
    auto form = services().last_token_form();
    EXPECT_EQ(form["refresh_token"], "M.R3-old");
    EXPECT_EQ(form["client_id"], "test-client-id");
    EXPECT_EQ(form["scope"], "XboxLive.signin offline_access");
    EXPECT_NE((*refreshed)["access_token"], "game-old");
    // The fake numbers its refresh tokens by token request, so "M.R3-1" is the one issued by the
    // first request.
    EXPECT_EQ((*refreshed)["refresh_token"], "M.R3-1");
    EXPECT_EQ((*refreshed)["expires_at"], NOW + 86400);
    // The caller and the store must hold the same record. If the new refresh token were only
    // returned, the next start would still use the old one.
    EXPECT_EQ(profiles().get_profile("lukethehacker23"), *refreshed);
    EXPECT_FALSE(refreshed->contains("reauth_required"));
}

TEST_F(AccountTokensTest, ARefreshReplyWithoutARefreshTokenKeepsTheOldOne) {
    store("lukethehacker23", stored_account("lukethehacker23", NOW - 10));
    // The reply leaves out refresh_token. Dropping the stored one here would force a new sign-in
    // at the next expiry.
    services().script_token({200, R"({"access_token":"EwA-new","expires_in":3599})"});
    auto refreshed = auth().get_profile_data("lukethehacker23");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ((*refreshed)["refresh_token"], "M.R3-old");
    EXPECT_EQ(services().bodies("/user/authenticate").at(0)["Properties"]["RpsTicket"],
              "d=EwA-new");
}

TEST_F(AccountTokensTest, TwoThreadsEnsuringOneDueAccountMakeOneTokenRequest) {
    store("lukethehacker23", stored_account("lukethehacker23", NOW - 10));
    // Both threads get this same outdated copy. The one that waits can avoid a second request only
    // by reading the store again once it holds the lock.
    OJson due = profiles().get_profile("lukethehacker23");
    std::atomic<int> inside{0};
    services().on_token_request = [&](const std::string&) {
        ++inside;
        // Hold the first request until the second thread waits on the refresh lock.
        std::this_thread::sleep_for(50ms);
    };
    OJson first, second;
    std::thread a([&] { first = auth().ensure_profile_authorized(due, "lukethehacker23"); });
    std::thread b([&] { second = auth().ensure_profile_authorized(due, "lukethehacker23"); });
    a.join();
    b.join();
    EXPECT_EQ(services().hits("/consumers/oauth2/v2.0/token"), 1);
    EXPECT_EQ(first, second) << "the thread that waited answers what the first one stored";
    EXPECT_EQ(first["refresh_token"], "M.R3-1");
}

TEST_F(AccountTokensTest, ARenamedPlayersRefreshLandsOnTheStoredProfile) {
    store("OldName", stored_account("OldName", NOW - 10));
    // The service now answers with a new name for the same player id, while the profile is still
    // stored under "OldName".
    services().set_player("cdb5aee80f904fdda63ba16d38cd6b3b", "NewName");
    auto refreshed = auth().get_default_profile_data();
    ASSERT_TRUE(refreshed);
    EXPECT_EQ((*refreshed)["name"], "NewName");
    OJson all = profiles().get_all_profiles();
    // Saving under the name from the reply would leave two entries: a stale "OldName" and a new
    // "NewName".
    ASSERT_EQ(all.size(), 1u) << all.dump();
    EXPECT_EQ(all["OldName"]["access_token"], (*refreshed)["access_token"]);
    EXPECT_NE(all["OldName"]["access_token"], "game-old");

    // refresh_all_online_profiles goes by store key as well.
    profiles().edit_profile("OldName", OJson{{"expires_at", NOW - 5}});
    auth().refresh_all_online_profiles();
    EXPECT_EQ(profiles().get_all_profiles().size(), 1u);
    // "M.R3-2" shows that the second refresh ran and was stored under the old key too.
    EXPECT_EQ(profiles().get_profile("OldName")["refresh_token"], "M.R3-2");
}

TEST_F(AccountTokensTest, OnlyTheTokenEndpointRejectingTheRefreshTokenMarksTheAccount) {
    testing::LogCapture log;
    store("lukethehacker23", stored_account("lukethehacker23", NOW - 10));
    // The token endpoint itself answers invalid_grant, the one failure here that means the refresh
    // token is no longer usable.
    services().script_token(
        {400,
         R"({"error":"invalid_grant","error_description":"AADSTS70000: The grant is invalid."})"});
    auto marked = auth().get_default_profile_data();
    ASSERT_TRUE(marked);
    // The account is still returned, now carrying the mark, so callers have to check for it
    // instead of expecting an empty result.
    EXPECT_EQ((*marked)["reauth_required"], true);
    EXPECT_EQ((*marked)["reauth_reason"], "refresh_token_invalid");
    EXPECT_TRUE(Auth::profile_requires_reauth(*marked));
    EXPECT_EQ(profiles().get_profile("lukethehacker23")["reauth_reason"], "refresh_token_invalid");
    EXPECT_NE(log.text().find("Error refreshing access token: microsoft token refresh failed: "
                              "HTTP 400"),
              std::string::npos);
    // Marked accounts make no further network calls.
    auth().get_default_profile_data();
    // Still the one request from the first call.
    EXPECT_EQ(services().hits("/consumers/oauth2/v2.0/token"), 1);

    // A later step failing with a message that names "expired" never marks.
    store("lukethehacker23", stored_account("lukethehacker23", NOW - 10));
    // The token request succeeds this time and the XSTS step fails. The word "expired" in its
    // message must not be taken for a verdict on the refresh token.
    services().script_xsts({401,
                            R"({"Identity":"0","XErr":2148916238,"Message":"token expired",)"
                            R"("Redirect":"https://start.ui.xboxlive.com/AddChildToFamily"})"});
    auto kept = auth().get_default_profile_data();
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["access_token"], "game-old");
    EXPECT_FALSE(kept->contains("reauth_required"));
}

TEST_F(AccountTokensTest, ATlsFailureLeavesTheAccountUnmarked) {
    // The token endpoint behind a certificate that has expired: curl says so in its message.
    auto expired = testing::make_test_certificates(world.home.root() / "expired", true);
    testing::TestHttpServer stale(expired);
    stale.start();
    // Endpoints first, then the client, then Auth, so each is built from the new settings. The CA
    // file comes from the same set as the certificate, which leaves the expiry as the reason to
    // refuse the connection.
    world.app->endpoints.microsoft_login = stale.url();
    world.app->endpoints.ca_file = expired.ca_file;
    world.app->http = net::make_client(world.app->endpoints);
    world.make_auth();
    testing::LogCapture log;
    store("lukethehacker23", stored_account("lukethehacker23", NOW - 10));
    auto kept = auth().get_default_profile_data();
    ASSERT_TRUE(kept);
    // Proves that the failure was the intended one and that its text held the word, so the
    // unmarked account below is a real result.
    EXPECT_NE(log.text().find("expired"), std::string::npos) << log.text();
    EXPECT_EQ((*kept)["access_token"], "game-old");
    EXPECT_FALSE(kept->contains("reauth_required"));
    EXPECT_FALSE(profiles().get_profile("lukethehacker23").contains("reauth_required"));
}

TEST_F(AccountTokensTest, AccountsThatNeedASignInAreMarkedWithoutNetworkCalls) {
    struct Case {
        OJson profile;
        std::string reason;
    };
    // One record has an encrypted refresh token that cannot be decrypted, the other an empty one.
    // Neither leaves anything to send, so each is marked with its own reason.
    std::vector<Case> cases = {
        {stored_account("A", NOW - 10, "game-old", "enc::gAAAAB-undecryptable"),
         "token_decryption_failed"},
        {stored_account("A", NOW - 10, "game-old", ""), "refresh_token_missing"},
    };
    for (const auto& c : cases) {
        OJson marked = auth().refresh_access_token(c.profile, false, "");
        EXPECT_EQ(marked["reauth_reason"], c.reason);
        EXPECT_EQ(marked["reauth_required"], true);
    }
    // An offline account holds the word "offline" in place of tokens. It must come back unchanged
    // and unmarked, even though it has no expiry.
    OJson offline = {{"name", "Steve"}, {"access_token", "offline"}, {"refresh_token", "offline"}};
    EXPECT_EQ(auth().ensure_profile_authorized(offline), offline);
    EXPECT_FALSE(Auth::profile_requires_reauth(offline));
    EXPECT_EQ(services().hits("/consumers/oauth2/v2.0/token"), 0);
}

TEST_F(AccountTokensTest, ARefreshThatCannotBeSavedKeepsThePreviousProfile) {
    store("lukethehacker23", stored_account("lukethehacker23", NOW - 10));
    // Read before the file is replaced below, as the store cannot be read from disk afterwards.
    OJson before = profiles().get_profile("lukethehacker23");
    // A folder where the file should be: the atomic replace fails.
    std::filesystem::remove(world.data_dir() / "profiles.json");
    // The file has to be removed first, because a folder cannot be created over it. The inner "x"
    // keeps the folder from being empty.
    std::filesystem::create_directories(world.data_dir() / "profiles.json" / "x");
    OJson answer = auth().ensure_profile_authorized(before, "lukethehacker23");
    // The network steps succeed here, but a record that was not saved must not be handed out as if
    // it were.
    EXPECT_EQ(answer, before);
}

TEST_F(AccountTokensTest, LegacySignInSettingsAreDeleted) {
    auto config = std::make_shared<Config>(nullptr, std::nullopt, world.home.root() / "cfg");
    config->set("microsoft_client_id", "someone-elses-app");
    config->set("auth_prompt_mode", "");
    config->set("lang", "en_US");
    // The settings are swapped in after Auth was built, so the call below has to look up the
    // current ones.
    world.app->config = config;
    auth().enforce_auth_config();
    EXPECT_FALSE(config->contains("microsoft_client_id"));
    EXPECT_TRUE(config->contains("lang"));
    // The client id comes from the options given to Auth, not from the deleted setting.
    EXPECT_EQ(auth().client_id(), "test-client-id");
}

TEST(AuthTextTest, JwtClaimsReadOrAnswerEmpty) {
    EXPECT_EQ(decode_jwt_payload(FakeAuthServices::game_token(42))["exp"], 42);
    // Covers an empty text, a text without a second segment, and middle segments that yield no
    // claims. Each has to give an empty object instead of throwing.
    for (const char* bad : {"", "only-one-segment", "a.!!!.c", "a.bm90IGpzb24.c"})
        EXPECT_TRUE(decode_jwt_payload(bad).empty()) << bad;
    // Claims nested past any need are no claims.
    std::string deep =
        "{\"exp\": 1, \"x\": " + std::string(20'000, '[') + std::string(20'000, ']') + "}";
    EXPECT_TRUE(decode_jwt_payload("a." + base64url_encode(deep) + ".c").empty());
}

}  // namespace
}  // namespace zv
