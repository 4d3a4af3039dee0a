/*
 * Checks how a downloaded launcher update survives a restart: write_pending_update_marker stages a
 * payload and a script next to a JSON marker, and resume_pending_update_if_needed validates that
 * marker at a later start and passes an argument list to a starter callback. Most tests write a
 * valid marker through UpdaterFixture, change one thing, resume, and then look at the returned
 * bool, the marker on disk and the log text. The staged scripts never run here, because the
 * starters only record, throw, fail the test or do nothing. The last test stands apart and
 * launches a real shell through start_detached.
 */
#include "launcher/core/updater/pending_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/text.h"
#include "tests/launcher/core/updater/updater_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::write_file;

// GoogleTest builds a new object for each test, so the temporary tree, the log and the recorded
// starts do not carry over between tests. Within one test they add up, which is why some tests
// clear `started` or build a local fixture per case.
class PendingUpdateTest : public ::testing::Test {
protected:
    // Plain json sorts its keys, so a marker that goes through marker_json and save loses the
    // order it was written in. Tests that save this way also rely on resuming not caring about key
    // order.
    json marker_json(const fs::path& marker) { return json::parse(read_text(marker)); }
    void save(const fs::path& marker, const json& value) { write_file(marker, value.dump(2)); }

    // Resumes with a recording starter; answers whether it handed over.
    bool resume(std::optional<std::string> platform = std::nullopt,
                std::string_view running = "4.3.0") {
        // The default running version 4.3.0 is older than the 4.4.0 that the fixture's marker is
        // written with, so the version check stays out of the way unless a test passes another
        // value.
        return resume_pending_update_if_needed(
            fx.host, [this](const std::vector<std::string>& argv) { started.push_back(argv); },
            platform, running);
    }

    testing::UpdaterFixture fx;
    // One inner vector per handover, in call order; its size is the number of times the starter
    // was called.
    std::vector<std::vector<std::string>> started;
};

TEST_F(PendingUpdateTest, WrittenMarkerStagesBothFilesAndHandsOverWithFiveArguments) {
    const fs::path marker = fx.write_marker();
    // The marker holds resolved paths, so the expected ones must be resolved too; otherwise the
    // comparison would fail where the temporary folder itself lies behind a symlink.
    const fs::path staging = fs::canonical(fx.host.staging_dir);
    EXPECT_EQ(marker, fx.host.staging_dir / "zaruvavivediz_pending_update.json");
    // ordered_json keeps the keys as they stand in the file, so the comparison below also pins
    // their order. Plain json would return them sorted and hide a change.
    const auto value = nlohmann::ordered_json::parse(read_text(marker));
    std::vector<std::string> keys;
    for (const auto& item : value.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"schema", "platform", "updater_script", "source", "target",
                                        "source_sha256", "updater_sha256", "created_at"}));
    EXPECT_EQ(value["schema"], 2);
    EXPECT_EQ(value["source"], (staging / "zaruvavivediz_update_payload.AppImage").string());
    EXPECT_EQ(value["updater_script"], (staging / "zaruvavivediz_update.sh").string());
    // The literal has to equal the content that fx.download() puts into the downloaded file; the
    // digest is taken over the bytes, not the name.
    EXPECT_EQ(value["source_sha256"], digest_hex(DigestAlgorithm::sha256, "new launcher build"));
    // The mask drops the file type bits, leaving only permissions: read and write for the owner on
    // the marker, and a folder that nobody else can enter.
    EXPECT_EQ(testing::file_mode(marker) & 0777, 0600u);
    EXPECT_EQ(testing::file_mode(fx.host.staging_dir) & 0777, 0700u);
    // The script is itself the first argument of the handover, so its owner must be able to
    // execute it.
    EXPECT_TRUE(testing::file_mode(staging / "zaruvavivediz_update.sh") & S_IXUSR);

    ASSERT_TRUE(resume());
    // ASSERT rather than EXPECT, since started[0] below would read past the end of an empty
    // vector.
    ASSERT_EQ(started.size(), 1u);
    // The script receives these by position: its own path, the payload, the install target, the
    // launcher's process id and the marker. Swapping two of them would still start the script but
    // with wrong values.
    EXPECT_EQ(started[0], (std::vector<std::string>{
                              (staging / "zaruvavivediz_update.sh").string(),
                              (staging / "zaruvavivediz_update_payload.AppImage").string(),
                              fs::canonical(fx.host.executable).string(),
                              std::to_string(fx.host.pid), marker.string()}));
    EXPECT_TRUE(fs::exists(marker)) << "the script deletes it";
    EXPECT_NE(fx.log.text().find("Pending launcher update found, resuming updater and exiting"),
              std::string::npos);
}

// Each edit makes a valid marker invalid; the reason is logged and the marker deleted.
TEST_F(PendingUpdateTest, InvalidMarkersAreRemovedWithTheirReason) {
    // The edit gets the parsed marker and the fixture, so a case can damage either a field or a
    // file on disk that the marker refers to.
    struct Case {
        const char* name;
        std::function<void(json&, testing::UpdaterFixture&)> edit;
        // Matched as a substring of the log. Reasons ending in a colon and a space are cut before
        // the path, which differs on each run.
        std::string reason;
    };
    // The type cases matter because the JSON library would convert `true` to the number 1, and
    // schema 1 is an accepted value. The check therefore has to look at the JSON type before the
    // number.
    const std::vector<Case> cases = {
        {"boolean schema", [](json& m, auto&) { m["schema"] = true; },
         "unsupported marker schema: true"},
        {"schema 3", [](json& m, auto&) { m["schema"] = 3; }, "unsupported marker schema: 3"},
        {"text schema", [](json& m, auto&) { m["schema"] = "2"; },
         "unsupported marker schema: \"2\""},
        {"extra key", [](json& m, auto&) { m["command"] = "x"; },
         "unsupported marker fields: command"},
        {"other platform", [](json& m, auto&) { m["platform"] = "darwin"; },
         "marker platform does not match this launcher: macos"},
        {"platform not text", [](json& m, auto&) { m["platform"] = 1; },
         "platform must be a string"},
        {"blank source", [](json& m, auto&) { m["source"] = " "; },
         "source must be a non-empty string"},
        {"relative target", [](json& m, auto&) { m["target"] = "zaruvavivediz"; },
         "target must be an absolute path"},
        {"zero created_at", [](json& m, auto&) { m["created_at"] = 0; },
         "created_at must be a timestamp"},
        {"negative created_at", [](json& m, auto&) { m["created_at"] = -5.5; },
         "created_at must be a timestamp"},
        {"boolean created_at", [](json& m, auto&) { m["created_at"] = true; },
         "created_at must be a timestamp"},
        {"short digest", [](json& m, auto&) { m["source_sha256"] = "abc"; },
         "source_sha256 must be a SHA-256 digest"},
        {"payload changed",
         [](json&, testing::UpdaterFixture& f) {
             // The marker stays as written; only the staged bytes change, so the recorded digest
             // no longer fits them.
             write_file(f.host.staging_dir / "zaruvavivediz_update_payload.AppImage", "evil");
         },
         "source_sha256 does not match zaruvavivediz_update_payload.AppImage"},
        {"payload outside staging",
         [](json& m, testing::UpdaterFixture& f) {
             // This file exists and has the right name, so only its folder is wrong. Its content
             // does not fit the digest either, which shows that the location is checked before the
             // digest.
             m["source"] =
                 write_file(f.root / "elsewhere" / "zaruvavivediz_update_payload.AppImage", "x")
                     .string();
         },
         "source is outside the private update staging directory: "},
        {"script differs from the packaged one",
         [](json&, testing::UpdaterFixture& f) {
             // The staged script still fits its own recorded digest here. It is refused because it
             // is also compared with the script in the current installation, which has changed
             // since staging.
             write_file(f.packaged_script("linux"), "#!/bin/sh\necho newer packaged script\n");
         },
         "updater_script does not match the packaged updater"},
        {"foreign target",
         [](json& m, testing::UpdaterFixture& f) {
             // A real file is created so that the refusal comes from the location and not from a
             // missing target.
             m["target"] = write_file(f.root / "other" / "zaruvavivediz", "x").string();
         },
         "target is outside the current launcher installation: "},
        {"missing target", [](json&, testing::UpdaterFixture& f) { fs::remove(f.host.executable); },
         "target does not exist: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the class member on purpose: each case needs its own staging folder and its own
        // log, or a reason logged by an earlier case could satisfy a later one.
        testing::UpdaterFixture fx;
        const fs::path marker = fx.write_marker();
        json value = json::parse(read_text(marker));
        c.edit(value, fx);
        write_file(marker, value.dump(2));
        // Validation must finish before the starter is called, so any call at all fails the test.
        bool handed = resume_pending_update_if_needed(fx.host, [](const auto&) { FAIL(); });
        EXPECT_FALSE(handed);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_NE(fx.log.text().find("Removing invalid pending update marker: " + c.reason),
                  std::string::npos)
            << fx.log.text();
    }
}

TEST_F(PendingUpdateTest, AcceptsUpperCaseDigestsAndASchemaOneMarkerWithItsCommand) {
    const fs::path marker = fx.write_marker();
    json value = marker_json(marker);
    // A digest is hexadecimal text, so `AB` and `ab` mean the same bytes and the comparison must
    // ignore case.
    value["source_sha256"] = ascii_upper(value["source_sha256"].get<std::string>());
    save(marker, value);
    EXPECT_TRUE(resume());

    // Schema 1 follows looser rules than schema 2: it has a `command` key and no digests, and its
    // created_at may be 0. A schema 2 marker with that key or that time is refused in the test
    // above.
    json old = {{"schema", 1},
                {"source", value["source"]},
                {"target", value["target"]},
                {"command", {"sh", "x"}},
                {"platform", "linux"},
                {"created_at", 0},
                {"updater_script", value["updater_script"]}};
    fs::remove(marker);
    // The resume above left a record of its handover. Removing it, like the marker, makes the next
    // resume start with no past tries.
    fs::remove(fx.host.staging_dir / std::string(PENDING_UPDATE_HANDOVER_RECORD));
    const fs::path legacy = fx.host.staging_dir / "ovl_pending_update.json";
    save(legacy, old);
    started.clear();
    ASSERT_TRUE(resume());
    ASSERT_EQ(started.size(), 1u);
    // The last argument is the marker that was actually read, so the script gets the path of the
    // old-named file and not of the current one.
    EXPECT_EQ(started[0].back(), legacy.string());
}

TEST_F(PendingUpdateTest, LegacyMarkerIsUsedOnlyWithoutACurrentOneAndGoesWithEveryWrite) {
    const fs::path legacy = fx.host.staging_dir / "ovl_pending_update.json";
    fs::path marker = fx.write_marker();
    // Both files now hold the same valid content, so only the preference between the two names
    // decides which one is handed over.
    save(legacy, marker_json(marker));
    ASSERT_TRUE(resume());
    EXPECT_EQ(started.back().back(), marker.string());

    // Writing again must remove the old-named file; if it stayed, it would be picked up as soon as
    // the current marker was gone.
    marker = fx.write_marker();
    EXPECT_FALSE(fs::exists(legacy));
    save(legacy, marker_json(marker));
    clear_pending_update_marker(fx.host.staging_dir);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(legacy));
    // Clearing removes the two markers but leaves the staged payload. A payload without a marker
    // is not enough to resume, as the next line shows.
    EXPECT_TRUE(fs::exists(fx.host.staging_dir / "zaruvavivediz_update_payload.AppImage"));
    EXPECT_FALSE(resume());
}

TEST_F(PendingUpdateTest, UnreadableSymlinkedAndNonObjectMarkersAreRemoved) {
    const fs::path marker = fx.host.staging_dir / "zaruvavivediz_pending_update.json";
    struct Case {
        // Run one at a time inside the loop, because they all create the same path and each resume
        // has to remove it before the next case.
        std::function<void()> make;
        std::string line;
    };
    // The first two cannot be parsed, the second because its leading bytes are not valid UTF-8.
    // The third is valid JSON but not an object. The fourth points to readable JSON and is refused
    // for being a link, before its content counts.
    const std::vector<Case> cases = {
        {[&] { write_file(marker, "{not json"); }, "Removing unreadable pending update marker: "},
        {[&] { write_file(marker, "\xff\xfe{}"); }, "Removing unreadable pending update marker: "},
        {[&] { write_file(marker, "[1, 2]"); }, "Removing invalid pending update marker"},
        {[&] { fs::create_symlink(write_file(fx.root / "real.json", "{}"), marker); },
         "Removing symlinked pending update marker"},
    };
    // create_symlink does not create parent folders, so the staging folder has to exist first.
    fs::create_directories(fx.host.staging_dir);
    for (const auto& c : cases) {
        c.make();
        EXPECT_FALSE(resume());
        // fs::exists on the path alone would follow a link and judge its target; symlink_status
        // looks at the link itself.
        EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
        EXPECT_NE(fx.log.text().find(c.line), std::string::npos) << c.line;
    }
    EXPECT_TRUE(started.empty());
}

TEST_F(PendingUpdateTest, UnusableStagingFolderIsAWarningNotAFailedStart) {
    fs::create_directories(fx.host.staging_dir.parent_path());
    // The link leads to a real directory, so the path would be usable if it were followed. Being a
    // link is the only thing wrong with it.
    fs::create_directory_symlink(fx.root, fx.host.staging_dir);
    EXPECT_FALSE(resume());
    EXPECT_NE(fx.log.text().find("Pending update storage is unavailable; continuing startup: "
                                 "Pending update staging path is not a private directory"),
              std::string::npos);
    // The same folder makes this function throw, whereas resuming turns the problem into a warning
    // and a false result, so the launcher still starts.
    EXPECT_THROW(pending_update_marker_path(fx.host.staging_dir), Error);
}

// A marker the script could not delete hands over at most twice, and never brings back a
// build that is not newer than the running one.
TEST_F(PendingUpdateTest, LeftoverMarkerStopsHandingOverAfterTwoTriesOrOnceInstalled) {
    // The first two resumes hand over and leave the marker in place. The third finds two recorded
    // tries, logs the reason and deletes the marker without calling the starter, so `started`
    // stays at 2.
    fs::path marker = fx.write_marker();
    EXPECT_TRUE(resume());
    EXPECT_TRUE(resume());
    EXPECT_FALSE(resume());
    EXPECT_EQ(started.size(), 2u);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(fx.log.text().find(
                  "Removing invalid pending update marker: update was already handed over 2 times"),
              std::string::npos);

    marker = fx.write_marker();
    // Equal versions are enough to refuse: 4.4.0 is staged and 4.4.0 is running. The marker has no
    // version field; the fixture gives the version to write_pending_update_marker as a separate
    // argument.
    EXPECT_FALSE(resume(std::nullopt, "4.4.0"));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(
        fx.log.text().find("staged version 4.4.0 is not newer than the running launcher 4.4.0"),
        std::string::npos);
}

TEST_F(PendingUpdateTest, FailedScriptStartDeletesTheMarker) {
    const fs::path marker = fx.write_marker();
    // The exception from the starter must not leave the resume call, or a missing script would
    // keep the launcher from starting. Deleting the marker keeps the next start from repeating the
    // same failure.
    EXPECT_FALSE(resume_pending_update_if_needed(
        fx.host, [](const auto&) { throw OsError(2, "/x", "start process: no such file"); }));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(fx.log.text().find("Unable to start pending updater; continuing startup: "),
              std::string::npos);
}

// Every platform's target and staged names, checked on this machine.
TEST_F(PendingUpdateTest, EachPlatformStagesUnderItsOwnNamesAndTargets) {
    struct Case {
        std::string platform;
        std::string payload;
        std::string script;
    };
    for (const Case& c :
         {Case{"windows", "zaruvavivediz_update_payload.exe", "zaruvavivediz_update.bat"},
          Case{"macos", "zaruvavivediz_update_payload.dmg", "zaruvavivediz_update.sh"},
          Case{"linux", "zaruvavivediz_update_payload.AppImage", "zaruvavivediz_update.sh"}}) {
        SCOPED_TRACE(c.platform);
        // Shadows the member because the platform is fixed when the fixture is built: it decides
        // the host, the executable path and the packaged script.
        testing::UpdaterFixture fx(c.platform);
        const fs::path marker = fx.write_marker();
        const json value = json::parse(read_text(marker));
        EXPECT_EQ(fs::path(value["source"].get<std::string>()).filename(), c.payload);
        EXPECT_EQ(fs::path(value["updater_script"].get<std::string>()).filename(), c.script);
        EXPECT_TRUE(resume_pending_update_if_needed(
            fx.host, [](const auto&) {}, c.platform));
    }
    testing::UpdaterFixture mac("macos");
    // The target is the whole bundle, although the executable lies three levels deeper, in
    // Contents/MacOS. An update replaces the bundle and not the single binary.
    EXPECT_EQ(expected_update_target(mac.host, "macos"),
              mac.root / "Applications" / "ZaruvAvivediz.app");
    // Windows accepts a target that does not exist yet and compares without case.
    testing::UpdaterFixture win("windows");
    fs::remove(win.host.executable);
    fs::path upper = win.host.executable.parent_path() / "ZARUVAVIVEDIZ";
    // The platform name is given with a capital letter as well, so it has to be normalised before
    // it is compared.
    EXPECT_NO_THROW(write_pending_update_marker(win.host, "Windows", win.packaged_script("windows"),
                                                win.download(), upper));
}

TEST_F(PendingUpdateTest, MarkerWritingRefusesTheFirstProblem) {
    const fs::path script = fx.packaged_script("linux");
    const fs::path target = fx.host.executable;
    struct Case {
        std::string platform;
        fs::path source;
        fs::path target;
        std::string error;
    };
    // Each row expects one particular message, so the rows also show which check speaks up for
    // which input. The relative source, for example, is refused for its form and not for being
    // missing.
    const std::vector<Case> cases = {
        {"beos", fx.download(), target, "Unsupported pending update platform: beos"},
        {"linux", "relative.AppImage", target, "source must be an absolute path"},
        {"linux", fx.download(), fx.root / "elsewhere",
         "target is outside the current launcher installation: "},
        {"linux", fx.root / "missing.AppImage", target,
         "Pending update file is missing or invalid: "},
    };
    for (const auto& c : cases) {
        // Only the start is compared, because some messages go on with a path from the temporary
        // tree.
        EXPECT_THAT(testing::error_of([&] {
                        write_pending_update_marker(fx.host, c.platform, script, c.source,
                                                    c.target);
                    }),
                    ::testing::StartsWith(c.error));
    }
    // All four refusals happen before a marker is written, so a failed attempt leaves nothing for
    // the next start to resume.
    EXPECT_FALSE(fs::exists(fx.host.staging_dir / "zaruvavivediz_pending_update.json"));

    // Running as an AppImage, the AppImage is the one target.
    UpdateHost image = fx.host;
    image.appimage = write_file(fx.root / "apps" / "ZaruvAvivediz.AppImage", "old");
    EXPECT_EQ(expected_update_target(image, "linux"), image.appimage);
    // The plain executable was a valid target for the unchanged host. With appimage set it no
    // longer is, even though the file still exists.
    EXPECT_THAT(testing::error_of([&] {
                    write_pending_update_marker(image, "linux", script, fx.download(), target);
                }),
                ::testing::StartsWith("target is outside the current launcher installation"));
    EXPECT_NO_THROW(
        write_pending_update_marker(image, "linux", script, fx.download(), *image.appimage));
}

// The update script outlives the launcher: it must hold none of its files (a lock kept open
// would block the next start) and must not die with its session.
TEST(DetachedStart, TheProgramGetsItsOwnSessionAndOnlyDevNullOnItsFirstThreeDescriptors) {
    testing::TempHome home;
    const fs::path out = home.root() / "seen.txt";
    const fs::path held = home.root() / "held.lock";
    // Opened without O_CLOEXEC, so an ordinary fork and exec would pass it on; the child must not
    // list it.
    const int open_fd = ::open(held.c_str(), O_CREAT | O_RDWR, 0600);  // inheritable
    ASSERT_GE(open_fd, 0);
    // The shell sees the output path as $0. It writes through its own descriptor 9 to a temporary
    // name and renames it at the end, so the final name appears only with complete content. PATH
    // is set so that ps, readlink and mv can be found.
    start_detached({"/bin/sh", "-c",
                    "exec 9>\"$0.tmp\"; ps -o sid= -p $$ >&9; for f in /proc/$$/fd/*; do "
                    "echo \"$f $(readlink $f)\" >&9; done; echo \"env=$ZV_MARK\" >&9; "
                    "mv \"$0.tmp\" \"$0\"",
                    out.string()},
                   {{"ZV_MARK", "children"}, {"PATH", "/usr/bin:/bin"}});
    ::close(open_fd);
    // Nothing can be waited on for a detached program, so the file is polled: 500 rounds of 10,000
    // microseconds, about five seconds at most.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) ::usleep(10'000);
    ASSERT_TRUE(fs::exists(out));
    const std::string seen = read_text(out);
    EXPECT_EQ(seen.find(held.filename().string()), std::string::npos) << seen;
    EXPECT_NE(seen.find("env=children"), std::string::npos) << seen;
    std::istringstream lines(seen);
    std::string sid;
    std::getline(lines, sid);
    // The first line is the child's session id, possibly padded with spaces, which stol skips.
    // getsid(0) is the session of this test process.
    EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0))) << seen;
    for (std::string line; std::getline(lines, line);) {
        // Cuts the descriptor number out of the link path. In `/proc/123/fd/1 /dev/null` the space
        // is at 14 and the last slash before it at 12, so one character from 13 is taken: `1`. The
        // env line has neither space nor slash; the positions wrap around to the whole line, which
        // matches no descriptor.
        const std::string fd = line.substr(line.rfind('/', line.find(' ')) + 1,
                                           line.find(' ') - line.rfind('/', line.find(' ')) - 1);
        if (fd == "0" || fd == "1" || fd == "2") {
            EXPECT_NE(line.find("/dev/null"), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace zv
