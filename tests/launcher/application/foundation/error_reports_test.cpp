/*
 * Checks how a launcher failure becomes a report: log text is gathered from attachments and the
 * launcher's own log, cut to size, masked, put into one JSON document and posted. Each fixture
 * test builds its service from sources that point into a temporary home, so the files a case needs
 * must be on disk before it asks for the text or the document. The document tests need no server;
 * the sending tests post to a local TLS server that stores each request and answers with a
 * scripted status and body. Much of the input is sized to the byte, because the cases turn on
 * where a cut falls.
 */
#include "launcher/application/foundation/error_reports.h"

#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/json_format.h"
#include "launcher/storage/config.h"
#include "net/http_client.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Counts occurrences of `needle` in `text`.
std::size_t count_of(const std::string& text, const std::string& needle) {
    // The search resumes one character after each hit, so overlapping matches count too: "aa" in
    // "aaa" gives 2.
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Members are initialised in the order written. `app_log` and `config` take their paths from
// `home`, so both have to stay below it. gtest builds a new fixture for each test, so files and
// settings do not carry over.
struct ReportFixture : ::testing::Test {
    // The log capture installs a home of its own; the test's home is installed after it.
    testing::LogCapture log;
    testing::TempHome home;
    // Just a path at first. The file does not exist until a test writes it, which is how a case
    // starts without any readable log.
    fs::path app_log = home.root() / "data" / "app.log";
    std::shared_ptr<Config> config =
        std::make_shared<Config>(Config::at_file(home.root() / "data" / "config.json"));
    // Shared with the service, so an operation begun here by a test shows up in the metadata of
    // the next document.
    std::shared_ptr<FeedbackService> feedback = std::make_shared<FeedbackService>();

    // The defaults suit tests that build documents and send nothing: no HTTP client, and an
    // endpoint nobody is expected to answer. ReportSending passes both arguments.
    ReportServiceSources sources(const std::string& endpoint = "https://127.0.0.1:1/none",
                                 std::shared_ptr<net::HttpClient> http = nullptr) {
        ReportServiceSources s;
        s.config = config;
        s.feedback = feedback;
        s.http = std::move(http);
        s.endpoint = endpoint;
        s.screen = [] { return std::string("VersionSettingsPage"); };
        s.runtime = "GCC 12; Qt 6.4";
        // Captures a copy of the path, so this callable does not refer back to the fixture.
        s.log_file = [path = app_log] { return path; };
        return s;
    }
    // Builds a new service on each call from the same config and feedback objects, so a setting
    // changed between two calls counts for the second document.
    LauncherReportService service() { return LauncherReportService(sources()); }
    // The folder that reports must show as <USER_HOME>. Test files are written under
    // `home.root()`, which is asked for separately.
    std::string home_text() const { return home.home().string(); }
};

using ReportLog = ReportFixture;

TEST_F(ReportLog, AssemblyOfAttachmentsAndTheLaunchersLog) {
    // The local's name is already in scope in its own initialiser, so `this->` is needed to reach
    // the fixture's method.
    auto service = this->service();
    // Nothing readable: the message, else the title.
    ReportRequest bare;
    bare.title = "Crash";
    bare.message = "It broke";
    EXPECT_EQ(service.build_document(bare)["log"], "It broke");
    bare.message.clear();
    EXPECT_EQ(service.build_document(bare)["log"], "Crash");

    // The blank line and the spaces are there for the trimming: the expected section holds just
    // "boom". The second file is blank throughout and must give no section, not even a header.
    fs::path crash = testing::write_file(home.root() / "game" / "crash.txt", "\n  boom  \n");
    fs::path empty = testing::write_file(home.root() / "game" / "empty.txt", " \n ");
    testing::write_file(app_log, "launcher line\n");
    // Gives the same crash.txt a second path. Comparing the paths as text would miss the
    // duplicate; the file has to be recognised behind the link.
    fs::create_directories(home.root() / "link");
    fs::create_directory_symlink(home.root() / "game", home.root() / "link" / "game");
    struct Case {
        const char* name;
        std::vector<fs::path> attachments;
        std::string expected;
    };
    // Expected layout: attachments in the order given, each under a header with its file name, a
    // blank line between sections, and the launcher's log last. A launcher log that is itself
    // attached keeps its place as a diagnostic file and is not appended again. Missing files and
    // folders are passed over.
    const Case cases[] = {
        {"only the launcher log", {}, "--- launcher app.log ---\nlauncher line"},
        {"an attachment listed twice, once through a link",
         {crash, home.root() / "link" / "game" / "crash.txt", home.root() / "missing.txt", empty},
         "--- diagnostic file: crash.txt ---\nboom\n\n--- launcher app.log ---\nlauncher line"},
        {"the launcher log among the attachments",
         {app_log, crash},
         "--- diagnostic file: app.log ---\nlauncher line\n\n"
         "--- diagnostic file: crash.txt ---\nboom"},
        {"a folder in the way", {home.root() / "game"}, "--- launcher app.log ---\nlauncher line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service.collect_log_text(c.attachments), c.expected);
    }
}

TEST_F(ReportLog, TailsAreBoundedAndDecodedAsUtf8) {
    // 300 KiB is 307200 bytes, so the last 262144 start at offset 45056, where the "B" goes. The
    // file has no line end, so there is no later line to start from and the tail keeps its full
    // size.
    std::string big(300 * 1024, 'a');
    big.replace(big.size() - 262144, 1, "B");  // the first byte kept
    big.back() = 'Z';
    fs::path file = testing::write_file(home.root() / "big.log", big);
    std::string tail = LauncherReportService::file_tail(file);
    EXPECT_EQ(tail.size(), 262144u);
    EXPECT_EQ(tail.front(), 'B');
    EXPECT_EQ(tail.back(), 'Z');

    // Two separate faults in the encoding: 0xFF can never occur in UTF-8, and 0xC3 opens a
    // two-byte character but a space follows. Each becomes one U+FFFD, and the space survives.
    fs::path bad = testing::write_file(home.root() / "bad.log", "ok \xff\xc3 end");
    EXPECT_EQ(LauncherReportService::file_tail(bad), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(ReportLog, ALineCutAtTheTailsStartIsDropped) {
    // The kept tail begins inside the token: what is left of its line would be masked no more.
    std::string kept = "TOKEN123 --version 1.21\nnext line\n";
    // Fills `kept` to exactly 262144 bytes, the 5 being the length of "\nlast". The tail therefore
    // starts right after "SECRET", at "TOKEN123".
    kept += std::string(262144 - kept.size() - 5, 'x') + "\nlast";
    fs::path file =
        testing::write_file(home.root() / "token.log", "head\njava --accessToken SECRET" + kept);
    std::string tail = LauncherReportService::file_tail(file);
    EXPECT_EQ(tail.find("TOKEN123"), std::string::npos);
    EXPECT_TRUE(tail.starts_with("next line\n")) << tail.substr(0, 40);
    EXPECT_TRUE(tail.ends_with("\nlast"));
    // A cut on a line's start keeps that line.
    fs::path clean = testing::write_file(home.root() / "clean.log",
                                         std::string(1000, 'a') + "\n" + std::string(262144, 'b'));
    // Whether the first line is whole shows in the byte before the tail, here the "\n" at offset
    // 1000. Dropping up to the next line end without looking at it would lose a complete line.
    EXPECT_EQ(LauncherReportService::file_tail(clean), std::string(262144, 'b'));
}

// Wherever the tail's cut falls in a launch command line, and whatever ends its lines (or none
// does), no part of the access token reaches the report; what follows the token is kept.
TEST_F(ReportLog, NoCredentialIntroducedBeforeTheCutIsSent) {
    const std::string command = "java -Xmx2G --accessToken Tk7Qz9XwLm4 --version 1.21";
    struct Cut {
        const char* name;
        std::size_t at;  // offset in the command line of the tail's first byte
    };
    // The switch starts at offset 12 and its value at 26, so the four cuts put the tail's first
    // byte at 17, 25, 26 and 30 of the command.
    const std::size_t intro = command.find("--accessToken");
    const std::size_t value = command.find("Tk7Q");
    const Cut cuts[] = {
        {"inside the switch", intro + 5},
        {"in the blank before the value", value - 1},
        {"at the value", value},
        {"inside the value", value + 4},
    };
    // A bare carriage return has to count as a line end like the other two. In the last case
    // nothing ends the line, so dropping the cut line whole would drop the entire log.
    const struct {
        const char* name;
        std::string end;
    } ends[] = {{"LF", "\n"}, {"CR", "\r"}, {"CRLF", "\r\n"}, {"none", ""}};
    auto service = this->service();
    for (const auto& end : ends) {
        // Without line ends the log is one line of words.
        const std::string gap = end.end.empty() ? " " : end.end;
        for (const auto& cut : cuts) {
            SCOPED_TRACE(std::string(end.name) + ", " + cut.name);
            std::string head = "[main/INFO]: starting" + gap + "[main/INFO]: ";
            std::string log = head + command + gap;
            // Stops when fewer than 64 bytes are missing. One more filler line has at most 22
            // bytes and the closing text 17, so the resize below pads and does not cut off "done".
            while (log.size() < head.size() + cut.at + 262144 - 64) {
                log += "[main/INFO]: loading" + gap;
            }
            log += "[main/INFO]: done";
            // The final size sets the cut: size minus 262144 is `head.size() + cut.at`, the chosen
            // byte of the command.
            log.resize(head.size() + cut.at + 262144, 'z');
            fs::path file = testing::write_file(home.root() / "cut.log", log);
            ReportRequest request;
            request.attachments = {file};
            std::string sent = service.build_document(request)["log"];
            // "Lm4" ends the token and lies behind all four cuts, so finding it means that some
            // piece of the value got through.
            EXPECT_EQ(sent.find("Lm4"), std::string::npos) << sent.substr(0, 120);
            // Guards against passing by sending nothing: the end of the log must still be there.
            EXPECT_NE(sent.find("[main/INFO]: done"), std::string::npos);
            // With a single line, the text after the token has to stay although it belongs to the
            // line that was cut.
            if (end.end.empty()) {
                EXPECT_NE(sent.find("--version 1.21 [main/INFO]: loading"), std::string::npos);
            }
        }
    }
    // A value on the line after its switch: the tail begins at that line.
    const std::string next = "Tk7Qz9XwLm4 --version 1.21\n";
    const std::string last = "\n[main/INFO]: done";
    // `next`, the filler and `last` add up to 262144 bytes, so the tail begins exactly at the
    // token. That line is whole, and keeping whole lines would send it; the switch that marks it
    // as a secret lies just before the cut.
    fs::path file = testing::write_file(
        home.root() / "next.log", "[main/INFO]: java --accessToken\n" + next +
                                      std::string(262144 - next.size() - last.size(), 'y') + last);
    ReportRequest request;
    request.attachments = {file};
    std::string sent = service.build_document(request)["log"];
    EXPECT_EQ(sent.find("Lm4"), std::string::npos) << sent.substr(0, 120);
    EXPECT_TRUE(sent.ends_with("[main/INFO]: done"));

    // A cut line without a credential goes as well, up to a carriage return alone: its rest
    // may be a piece of anything, here the end of the home folder, which no mask knows then.
    std::string log =
        "[main/INFO]: starting\r[main/INFO]: mods in " + home_text() + "/.minecraft/mods\r";
    // Two bytes before the end of the home path, so the tail opens with the folder name's last two
    // characters.
    const std::size_t cut = log.find(home_text()) + home_text().size() - 2;
    while (log.size() < cut + 262144 - 64) log += "[main/INFO]: loading\r";
    log += "[main/INFO]: done";
    log.resize(cut + 262144, 'z');
    request.attachments = {testing::write_file(home.root() / "cr.log", log)};
    sent = service.build_document(request)["log"];
    EXPECT_EQ(sent.find("/.minecraft/mods"), std::string::npos) << sent.substr(0, 120);
    // The first line sent directly follows the section header, so the drop stopped at the first
    // carriage return and took one line.
    EXPECT_NE(sent.find("cr.log ---\n[main/INFO]: loading\r"), std::string::npos)
        << sent.substr(0, 120);
}

TEST(ReportLogCap, KeepsTheEndFromACharacterBoundary) {
    const std::size_t limit = LauncherReportService::INLINE_LOG_LIMIT_BYTES;
    const std::string marker(LauncherReportService::TRUNCATION_MARKER);
    // The marker counts towards the limit, so its length decides how much of the log is kept:
    // `limit` minus 36 bytes.
    EXPECT_EQ(marker.size(), 36u);

    std::string small(limit, 'x');
    EXPECT_EQ(LauncherReportService::cap_log_text(small), small) << "exactly the limit stays";

    std::string two_mib(2 * 1024 * 1024, 'y');
    std::string capped = LauncherReportService::cap_log_text(two_mib + "END");
    // The total is the limit itself, marker included, and the newest text at the end is what
    // survives.
    EXPECT_EQ(capped.size(), limit);
    EXPECT_EQ(capped.substr(0, marker.size()), marker);
    EXPECT_EQ(capped.substr(capped.size() - 3), "END");

    // A 4-byte character across the cut, with 1, 2 or 3 of its bytes inside the kept tail.
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::size_t keep = limit - marker.size();
    // The cut falls at offset 5004 - `inside`, that is 5003, 5002 or 5001, while the emoji fills
    // offsets 5000 to 5003. The kept part thus starts on a continuation byte each time.
    for (std::size_t inside = 1; inside <= 3; ++inside) {
        SCOPED_TRACE(inside);
        std::string tail(keep - inside, 't');
        std::string text = std::string(5000, 'h') + emoji + tail;
        ASSERT_EQ(text.size() - keep, 5000 + 4 - inside);
        std::string out = LauncherReportService::cap_log_text(text);
        // Not equal to the limit: dropping the rest of the character leaves the result `inside`
        // bytes shorter.
        EXPECT_LE(out.size(), limit);
        EXPECT_EQ(out, marker + tail) << "the cut character is dropped, not half kept";
    }
}

using ReportDocument = ReportFixture;

TEST_F(ReportDocument, KeysMetadataAndRedaction) {
    // The handle has to stay alive until the document is built. Dropping the last one ends the
    // operation, and `feedback` would no longer be busy.
    auto operation =
        feedback->begin_operation("Installing to " + home_text() + "/games", "install");
    testing::write_file(app_log, "token at " + home_text() + ": Authorization: Bearer sk-1\n");
    auto caller = std::make_shared<json>(json{
        {"screen", "ModsManagerPage"},
        {"path", home_text() + "/mods"},
        {"dropped", nullptr},
        {"list", json::array({nullptr, 1, "access_token=abc"})},
        {"nested", {{"gone", nullptr}, {"kept", true}}},
        {"contact", "caller@example.org"},
    });
    ReportRequest request;
    // Empty texts count as not given. The document then says "error" for type and severity, and
    // "Launcher report" as title.
    request.report_type = "";
    request.severity = "";
    request.title = "";
    request.message = "Failed in " + home_text() + " with --accessToken xyz";
    request.metadata = caller;

    auto document = service().build_document(request);
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    // The document is an ordered_json, so this compares the order of the keys as well as their
    // presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "severity", "platform", "launcher_version",
                                              "os", "title", "message", "log", "metadata"}))
        << "no contact while the setting is unset";
    EXPECT_EQ(document["type"], "error");
    EXPECT_EQ(document["severity"], "error");
    EXPECT_EQ(document["platform"], "linux");
    EXPECT_FALSE(document["launcher_version"].get<std::string>().empty());
    EXPECT_EQ(document["title"], "Launcher report");
    // Masking replaces the value and leaves the switch before it, so the reader can still see
    // which argument was passed.
    EXPECT_EQ(document["message"], "Failed in <USER_HOME> with --accessToken <redacted>");
    EXPECT_EQ(document["log"],
              "--- launcher app.log ---\ntoken at <USER_HOME>: Authorization: Bearer <redacted>");

    const ordered_json& metadata = document["metadata"];
    // The service's own entries come first. A caller's key that matches one changes its value but
    // not its place, which is why "screen" still leads.
    std::vector<std::string> meta_keys;
    for (const auto& [key, value] : metadata.items()) meta_keys.push_back(key);
    // The caller's map comes with sorted keys.
    EXPECT_EQ(meta_keys, (std::vector<std::string>{"screen", "runtime", "packaged", "feedback",
                                                   "contact", "list", "nested", "path"}));
    EXPECT_EQ(metadata["screen"], "ModsManagerPage") << "the caller's entry replaces the default";
    EXPECT_EQ(metadata["runtime"], "GCC 12; Qt 6.4");
    EXPECT_EQ(metadata["packaged"], false);
    EXPECT_EQ(metadata["feedback"]["busy"], true);
    EXPECT_EQ(metadata["feedback"]["active_operations"][0]["title"],
              "Installing to <USER_HOME>/games");
    EXPECT_EQ(metadata["path"], "<USER_HOME>/mods");
    // Nulls are removed from objects, at the nested level too, but a null in a list stays, so the
    // other elements keep their positions.
    EXPECT_EQ(metadata["list"], ordered_json::array({nullptr, 1, "access_token=<redacted>"}));
    EXPECT_EQ(metadata["nested"], (ordered_json{{"kept", true}}));
    EXPECT_EQ(metadata["contact"], "caller@example.org");

    // A set contact goes into both places, unredacted, over the caller's.
    config->set("report_contact", "  @anna  ");
    home.set_packaged(true);
    document = service().build_document(request);
    // The blanks around the setting are trimmed before it is used.
    EXPECT_EQ(document["contact"], "@anna");
    EXPECT_EQ(document["metadata"]["contact"], "@anna");
    EXPECT_EQ(document["metadata"]["packaged"], true);

    // A setting of blanks alone counts as unset, so the key is missing rather than empty.
    config->set("report_contact", "   ");
    EXPECT_FALSE(service().build_document(request).contains("contact"));
}

TEST_F(ReportDocument, WithoutScreenOrFeedbackTheirEntriesAreLeftOut) {
    auto s = sources();
    // An empty screen name must leave the key out, not send an empty text.
    s.screen = [] { return std::string(); };
    s.feedback = nullptr;
    auto metadata = LauncherReportService(s).build_document({})["metadata"];
    EXPECT_FALSE(metadata.contains("screen"));
    EXPECT_FALSE(metadata.contains("feedback"));
    EXPECT_TRUE(metadata.contains("runtime"));
}

// A home whose name is no UTF-8 (a Latin-1 user name) takes other spellings on its way into a
// report: the log is made valid UTF-8 first (U+FFFD for the byte), texts shown in the window
// hold U+FFFD, JSON escapes it and the launcher's messages write "\xE9". The user name is
// masked in every one of them.
TEST_F(ReportDocument, AHomeWhoseNameIsNoUtf8IsMaskedInEverySpelling) {
    // The hex escape ends at "r" because that is no hex digit; a letter from a to f there would be
    // read as part of the number.
    const fs::path latin1 = home.root() / "zvus\xE9r";
    fs::create_directories(latin1);
    // Has to precede the documents below, so that this folder is the one to be masked.
    home.set_home(latin1);
    const std::string raw = latin1.string();
    const std::string shown = (home.root() / "zvus\xEF\xBF\xBDr").string();
    const std::string escaped = home.root().string() + "/zvus\\xE9r";
    const std::string json_escaped = home.root().string() + "/zvus\\ufffdr";
    auto operation = feedback->begin_operation("Installing to " + shown + "/games", "install");
    testing::write_file(app_log, "game_dir=" + raw + "/games/a\nrefused: " + escaped +
                                     "/games\nrecord {\"path\": \"" + json_escaped + "\"}\n");
    ReportRequest request;
    request.title = "Could not start in " + shown;
    request.message = "The name of the folder " + shown + "/mc is not UTF-8 text.";
    request.metadata = std::make_shared<json>(json{{"path", raw + "/mods"}, {"shown", shown}});

    const std::string body =
        dump_json(service().build_document(request), json_formats::error_report);
    // Looks for the plain ASCII part of the name, which would remain in any spelling the mask
    // missed, however the odd byte was written.
    EXPECT_EQ(body.find("zvus"), std::string::npos) << body;
    // The log's three lines, the operation, the title, the message and the two metadata texts.
    EXPECT_GE(count_of(body, "<USER_HOME>"), 8u) << body;
}

// The maker's service over TLS on 127.0.0.1, answering with a scripted status and body.
struct ReportSending : ReportFixture {
    // The handler records each request under the mutex. Tests read the vectors after the reply has
    // arrived, and change `status` and `reply` between requests.
    ReportSending() {
        server.server().Post(std::string(LauncherReportService::ENDPOINT_PATH),
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 std::lock_guard lock(mutex);
                                 bodies.push_back(req.body);
                                 content_types.push_back(req.get_header_value("Content-Type"));
                                 res.status = status;
                                 res.set_content(reply, "application/json");
                             });
        server.start();
        net::ClientOptions options;
        // The server's certificate comes from this test's own CA, so the client has to be told to
        // accept it.
        options.ca_file = certificates.ca_file;
        http = std::make_shared<net::HttpClient>(options);
    }
    LauncherReportService sender() {
        return LauncherReportService(
            sources(server.url(std::string(LauncherReportService::ENDPOINT_PATH)), http));
    }

    // Must be declared before `server`, which is initialised from it. The base class has already
    // created `home` by then.
    testing::TestCertificates certificates = testing::make_test_certificates(home.root() / "certs");
    testing::TestHttpServer server{certificates};
    std::shared_ptr<net::HttpClient> http;
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<std::string> content_types;
    int status = 200;
    std::string reply = R"({"ok": true, "report_id": "R-17"})";
};

TEST_F(ReportSending, PostsOneJsonDocumentAndAnswersTheReply) {
    ReportRequest request;
    request.title = "Ошибка";
    request.message = "see " + home_text();
    json answer = sender().submit_report(request);
    EXPECT_EQ(answer["report_id"], "R-17");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(content_types[0], "application/json");
    EXPECT_EQ(bodies[0].find("Ошибка"), std::string::npos) << "non-ASCII goes escaped";
    // Parsing the body back proves that the escapes still stand for the original title.
    json posted = json::parse(bodies[0]);
    EXPECT_EQ(posted["title"], "Ошибка");
    EXPECT_EQ(posted["message"], "see <USER_HOME>");
    EXPECT_EQ(count_of(log.text(), "Launcher report submitted: R-17"), 1u);
}

TEST_F(ReportSending, RepliesThatAreNoSuccess) {
    struct Case {
        int status;
        std::string reply;
        std::string error;  // empty: success
        bool logs_error;
    };
    // "ok" is judged by truth, not by type: 1 succeeds, while false, an empty text and a missing
    // key do not. "*" accepts any message. A readable reply that is no success throws without an
    // error in the log; a failed status or an unreadable body does both.
    const Case cases[] = {
        {200, R"({"ok": true})", "", false},
        {200, R"({"ok": 1, "report_id": 5})", "", false},
        {200, R"({"ok": false})", R"(Unexpected report API response: {"ok":false})", false},
        {200, R"({"ok": ""})", R"(Unexpected report API response: {"ok":""})", false},
        {200, R"({"report_id": "x"})", R"(Unexpected report API response: {"report_id":"x"})",
         false},
        {200, "[]", "Unexpected report API response: []", false},
        {200, "<html>busy</html>", "*", true},
        {500, R"({"ok": true})", "*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply + " " + std::to_string(c.status));
        status = c.status;
        reply = c.reply;
        // The captured log keeps growing over the cases, so each one looks only at what was added
        // after this point.
        std::string before = log.text();
        try {
            sender().submit_report({});
            EXPECT_TRUE(c.error.empty()) << "answered as a success";
        } catch (const LauncherReportError& e) {
            EXPECT_FALSE(c.error.empty()) << e.what();
            if (c.error != "*") {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        std::string added = log.text().substr(before.size());
        EXPECT_EQ(count_of(added, "Failed to submit launcher report: "), c.logs_error ? 1u : 0u)
            << added;
    }
    // These two lines come from the first two cases: a success without an id is logged as
    // "unknown", and a numeric id as its digits.
    EXPECT_NE(log.text().find("Launcher report submitted: unknown"), std::string::npos);
    EXPECT_NE(log.text().find("Launcher report submitted: 5"), std::string::npos);
}

TEST_F(ReportSending, AsyncAnswersOnItsOwnWorkerThread) {
    auto service = std::make_shared<LauncherReportService>(sender());
    std::promise<std::pair<std::string, std::thread::id>> done;
    service->submit_report_async(
        {},
        [&done](const json& reply) {
            // The thread id is taken inside the callback, as that is the thread in question. A
            // promise takes one value, so a second callback for the same request would throw here.
            done.set_value({reply["report_id"].get<std::string>(), std::this_thread::get_id()});
        },
        [&done](std::exception_ptr) {
            // Answers on failure too; otherwise a failed request would leave the test waiting for
            // ever.
            done.set_value({"error", std::this_thread::get_id()});
        });
    auto [id, thread] = done.get_future().get();
    EXPECT_EQ(id, "R-17");
    EXPECT_NE(thread, std::this_thread::get_id());

    status = 500;
    std::promise<std::exception_ptr> failed;
    // An unexpected success delivers a null pointer, which fails the assertion below instead of
    // blocking.
    service->submit_report_async(
        {}, [&failed](const json&) { failed.set_value(nullptr); },
        [&failed](std::exception_ptr error) { failed.set_value(error); });
    auto error = failed.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), LauncherReportError);
}

}  // namespace
}  // namespace zv
