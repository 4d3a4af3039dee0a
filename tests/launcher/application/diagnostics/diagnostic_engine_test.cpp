/*
 * Runs the diagnostic engine with detectors that give prepared findings, then checks how log files
 * are read for it. The engine tests choose id, confidence, priority and evidence, call analyze()
 * and look at what becomes primary, ranked or suppressed. The ReadArtifact tests write files into
 * a temporary home and check the size limit, freshness and decoding. One of them carries a cut log
 * through analyze_launch_failure, to show that the cut changes the message of the finding.
 */
#include "launcher/application/diagnostics/diagnostic_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/error.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A detector that answers fixed findings, or raises.
class FixedDetector final : public Detector {
public:
    FixedDetector(std::string id, std::vector<Finding> findings, bool raises = false)
        : _id(std::move(id)), _findings(std::move(findings)), _raises(raises) {}
    const std::string& id() const override { return _id; }
    std::vector<Finding> detect(const DiagnosticCase&) const override {
        // Stands for log content: the engine may log the exception's type, but this text must not
        // reach its log.
        if (_raises) throw std::runtime_error("secret log text");
        return _findings;
    }

private:
    std::string _id;
    std::vector<Finding> _findings;
    bool _raises;
};

// Confidence, priority and the number of evidence lines set the rank; the text of those lines is
// filler. The duplicates test uses kind to tell two findings of one id apart.
Finding finding(std::string id, Confidence confidence, int priority, int evidence = 0,
                std::vector<std::string> suppresses = {}, std::string kind = "k") {
    Finding f;
    f.id = std::move(id);
    f.kind = std::move(kind);
    f.confidence = confidence;
    f.priority = priority;
    for (int i = 0; i < evidence; ++i) f.evidence.push_back("line " + std::to_string(i));
    f.suppresses = std::move(suppresses);
    return f;
}

std::shared_ptr<const Detector> fixed(std::string id, std::vector<Finding> findings,
                                      bool raises = false) {
    return std::make_shared<FixedDetector>(std::move(id), std::move(findings), raises);
}

std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.id);
    return out;
}

TEST(DiagnosticEngine, RefusesTwoDetectorsWithOneId) {
    try {
        // The two equal ids are not neighbours, so comparing each id only with the one before it
        // would miss them.
        DiagnosticEngine engine({fixed("a", {}), fixed("b", {}), fixed("a", {})});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Duplicate diagnostic detector id: a");
    }
}

TEST(DiagnosticEngine, AFailingDetectorIsLoggedByTypeAndLeavesTheOthersIntact) {
    testing::LogCapture log;
    DiagnosticEngine engine(
        {fixed("boom", {}, true), fixed("good", {finding("x.one", Confidence::HIGH, 5)})});
    DiagnosticResult result = engine.analyze({});
    EXPECT_EQ(result.primary.id, "x.one");
    EXPECT_NE(log.text().find("Diagnostic detector boom failed (std::runtime_error)"),
              std::string::npos);
    EXPECT_EQ(log.text().find("secret log text"), std::string::npos);

    // When the only detector fails there is no finding left, and launch.unknown fills in as both
    // the primary and the sole entry of findings.
    DiagnosticEngine alone({fixed("boom", {}, true)});
    DiagnosticResult unknown = alone.analyze({});
    EXPECT_EQ(unknown.primary, unknown_finding());
    EXPECT_EQ(ids(unknown.findings), std::vector<std::string>{"launch.unknown"});
    EXPECT_EQ(unknown.engine_version, 1);
}

TEST(DiagnosticEngine, DuplicatesKeepTheBetterFindingAtTheFirstPosition) {
    Finding first = finding("dup", Confidence::HIGH, 10, 1, {}, "first");
    Finding same_rank = finding("dup", Confidence::HIGH, 10, 1, {}, "second");
    Finding better = finding("dup2", Confidence::EXACT, 1, 0, {}, "better");
    Finding worse = finding("dup2", Confidence::MEDIUM, 50, 3, {}, "worse");
    // The findings arrive as first, worse, same_rank, better. better replaces worse although its
    // priority (1 against 50) and evidence (0 against 3) are lower, because confidence is compared
    // first.
    DiagnosticEngine engine({fixed("a", {first, worse}), fixed("b", {same_rank, better})});
    DiagnosticResult result = engine.analyze({});
    ASSERT_EQ(result.findings.size(), 2u);
    EXPECT_EQ(result.findings[0].kind, "better");  // EXACT ranks first
    EXPECT_EQ(result.findings[1].kind, "first");   // equal rank: the first found stays
}

TEST(DiagnosticEngine, RanksByConfidenceThenPriorityThenEvidenceAndKeepsTiesInOrder) {
    // low has the highest priority and the most evidence yet comes last through its confidence.
    // Among the HIGH ones priority 11 beats 10, then two evidence lines beat one; tie1 and tie2
    // are equal in all three.
    DiagnosticEngine engine({fixed("a", {finding("low", Confidence::LOW, 999, 9),
                                         finding("tie1", Confidence::HIGH, 10, 1),
                                         finding("more_evidence", Confidence::HIGH, 10, 2),
                                         finding("tie2", Confidence::HIGH, 10, 1),
                                         finding("priority", Confidence::HIGH, 11, 0)}),
                             fixed("b", {finding("exact", Confidence::EXACT, 0)})});
    DiagnosticResult result = engine.analyze({});
    EXPECT_EQ(ids(result.findings), (std::vector<std::string>{"exact", "priority", "more_evidence",
                                                              "tie1", "tie2", "low"}));
    EXPECT_EQ(result.primary.id, "exact");
}

TEST(DiagnosticEngine, SuppressionHidesFindingsAndMutualSuppressionLeavesTheUnknownFinding) {
    DiagnosticEngine hides(
        {fixed("a", {finding("generic", Confidence::EXACT, 200),
                     finding("specific", Confidence::HIGH, 1, 0, {"generic"})})});
    DiagnosticResult result = hides.analyze({});
    EXPECT_EQ(ids(result.findings), std::vector<std::string>{"specific"});
    EXPECT_EQ(ids(result.suppressed), std::vector<std::string>{"generic"});

    // A suppressed finding still suppresses, so both go, whatever their rank. The suppressed list
    // is ranked too: two (EXACT) stands before one (HIGH).
    DiagnosticEngine mutual({fixed("a", {finding("one", Confidence::HIGH, 1, 0, {"two"}),
                                         finding("two", Confidence::EXACT, 1, 0, {"one"})})});
    DiagnosticResult both = mutual.analyze({});
    EXPECT_EQ(both.primary.id, "launch.unknown");
    EXPECT_EQ(ids(both.findings), std::vector<std::string>{"launch.unknown"});
    EXPECT_EQ(ids(both.suppressed), (std::vector<std::string>{"two", "one"}));
}

class ReadArtifact : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = _home.root() / name;
        // Binary mode keeps the byte count exact, which the limit tests need. The stream is a
        // temporary, so the file is flushed and closed at the end of this statement, before the
        // path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The epoch of the file clock depends on the implementation, so the time is converted to the
    // system clock before it is compared with a launch start in seconds.
    static double seconds_of(const fs::path& path) {
        return std::chrono::duration<double>(
                   std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch())
            .count();
    }
    testing::TempHome _home;
};

TEST_F(ReadArtifact, AFileAtTheLimitIsReadWholeAndOneByteMoreIsFramed) {
    std::string exact(MAX_ARTIFACT_BYTES, 'a');
    DiagnosticArtifact whole = read_artifact(write("exact.log", exact));
    EXPECT_TRUE(whole.fresh);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.text.size(), MAX_ARTIFACT_BYTES);

    // Head, marker and tail each recognisable.
    std::string big =
        std::string(1398100, 'h') + std::string(MAX_ARTIFACT_BYTES + 1 - 1398100, 't');
    // The room beside the 51-byte marker is shared one third to the head and two thirds to the
    // tail: 4194304 - 51 = 4194253 gives 1398084 and 2796169 bytes. Of the input, 16 h and 36 t
    // are dropped.
    DiagnosticArtifact framed = read_artifact(write("big.log", big));
    ASSERT_EQ(framed.text.size(), MAX_ARTIFACT_BYTES);
    EXPECT_TRUE(framed.truncated);
    EXPECT_TRUE(framed.text.substr(0, 1398084) == std::string(1398084, 'h'));
    EXPECT_EQ(framed.text.substr(1398084, 51), ARTIFACT_TRUNCATION_MARKER);
    EXPECT_TRUE(framed.text.substr(1398084 + 51) == std::string(2796169, 't'));

    // A limit of 60 leaves nine bytes beside the marker, three for the head and six for the tail.
    // A limit of 51, as below, leaves none and is refused.
    DiagnosticArtifact small = read_artifact(
        write("small.log", "0123456789ABCDEFGHIJ" + std::string(60, 'x')), std::nullopt, 60);
    EXPECT_EQ(small.text, "012" + std::string(ARTIFACT_TRUNCATION_MARKER) + std::string(6, 'x'));
    EXPECT_THROW(read_artifact(write("tiny.log", "x"), std::nullopt, 51), InvalidArgument);
}

TEST_F(ReadArtifact, FreshnessMissingFilesAndDirectories) {
    fs::path log = write("latest.log", "text");
    double written = seconds_of(log);
    struct Case {
        double started_offset;  // launch start relative to the file's time
        bool fresh;
    };
    // A file may be slightly older than the launch: 1.5 seconds still counts as fresh, 2.5 does
    // not. One written after the start is fresh. A stale artifact carries no text.
    for (Case c : {Case{1.5, true}, Case{2.5, false}, Case{-100.0, true}}) {
        SCOPED_TRACE(c.started_offset);
        DiagnosticArtifact artifact = read_artifact(log, written + c.started_offset);
        EXPECT_EQ(artifact.fresh, c.fresh);
        EXPECT_EQ(artifact.text, c.fresh ? "text" : "");
    }
    fs::create_directories(_home.root() / "folder");
    // Neither path makes read_artifact throw; both give an empty artifact that is not fresh.
    for (const fs::path& path : {_home.root() / "missing.log", _home.root() / "folder"}) {
        DiagnosticArtifact artifact = read_artifact(path);
        EXPECT_FALSE(artifact.fresh);
        EXPECT_EQ(artifact.text, "");
    }
}

// A log cut in the middle hides the missing mods its middle named: the count of the rest is
// told as the least there are; the same log read whole tells it exactly.
TEST_F(ReadArtifact, ACutLogCountsFurtherMissingModsAsALeastNumber) {
    // A hundred lines of one length: a limit of sixty of them and the marker keeps the first
    // twenty whole and the last forty, and cuts the forty between.
    auto line = [](int i) {
        return "Mod a" + std::to_string(i) + " requires b" + std::to_string(i) +
               ", which is missing!\n";
    };
    std::string log;
    for (int i = 100; i < 200; ++i) log += line(i);
    fs::path path = write("latest.log", log);
    const std::size_t cut = 60 * line(100).size() + ARTIFACT_TRUNCATION_MARKER.size();

    struct Case {
        std::size_t max_bytes;
        const char* key;
        const char* count;
    };
    // Eight missing mods get findings and the rest are counted: 60 - 8 = 52 from the cut log, 100
    // - 8 = 92 from the whole one.
    for (Case c :
         {Case{cut, "launch_diagnostic_missing_mod_dependency_more_at_least", "52"},
          Case{MAX_ARTIFACT_BYTES, "launch_diagnostic_missing_mod_dependency_more", "92"}}) {
        SCOPED_TRACE(c.max_bytes);
        DiagnosticResult result = analyze_launch_failure(
            DiagnosticCase{{read_artifact(path, std::nullopt, c.max_bytes)}});
        EXPECT_EQ(result.primary.id, "mods.missing_dependency.b100");
        EXPECT_EQ(result.primary.message_key, c.key);
        EXPECT_EQ(result.primary.params.at("count"), c.count);
    }
}

TEST_F(ReadArtifact, UndecodableBytesBecomeReplacementCharacters) {
    // The byte 0xFF never occurs in UTF-8, so it turns into U+FFFD, encoded as EF BF BD. The blank
    // after each escape is needed: the e of "end" would otherwise be read as another hex digit.
    DiagnosticArtifact artifact = read_artifact(write("bad.log", "ok \xff end"));
    EXPECT_EQ(artifact.text, "ok \xEF\xBF\xBD end");
}

}  // namespace
}  // namespace zv
