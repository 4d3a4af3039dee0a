#include "net/file_check.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "tests/support/temp_home.h"

namespace zv::net {
namespace {

namespace fs = std::filesystem;
using zv::testing::write_file;

std::string sha1_of(const std::string& text) { return digest_hex(DigestAlgorithm::sha1, text); }

TEST(CheckFiles, AnswersWhichFilesMatchTheirSizeAndDigest) {
    zv::testing::TempHome home;
    const fs::path dir = home.root() / "files";
    const std::string body = "file body";
    const fs::path good = write_file(dir / "good", body);
    write_file(dir / "other", "other body");
    fs::create_directories(dir / "folder");
    fs::create_symlink(good, dir / "link");
    std::string upper = sha1_of(body);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const auto sha1 = DigestAlgorithm::sha1;
    const auto size = static_cast<std::int64_t>(body.size());
    struct Case {
        const char* name;
        ExpectedFile file;
        bool matches;
    };
    const std::vector<Case> cases{
        {"right size and digest", {good, size, sha1, sha1_of(body)}, true},
        {"digest given in upper case, with blanks", {good, size, sha1, " " + upper + " "}, true},
        {"no expectations: present is enough", {good, std::nullopt, std::nullopt, ""}, true},
        {"size only", {good, size, std::nullopt, ""}, true},
        {"wrong size", {good, size + 1, sha1, sha1_of(body)}, false},
        {"same size, other bytes", {dir / "other", 10, sha1, sha1_of("file bodx")}, false},
        {"other digest algorithm", {good, size, DigestAlgorithm::sha256, sha1_of(body)}, false},
        {"missing", {dir / "missing", size, sha1, sha1_of(body)}, false},
        {"a folder", {dir / "folder", std::nullopt, std::nullopt, ""}, false},
        {"a link to a matching file", {dir / "link", size, sha1, sha1_of(body)}, true},
    };
    std::vector<ExpectedFile> files;
    for (const Case& c : cases) {
        EXPECT_EQ(file_matches(c.file), c.matches) << c.name;
        files.push_back(c.file);
    }
    const std::vector<char> answers = check_files(files, 3);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i] != 0, cases[i].matches) << cases[i].name;
}

TEST(CheckFiles, ManyFilesOnFewWorkersEachGetTheirOwnAnswer) {
    zv::testing::TempHome home;
    constexpr std::size_t COUNT = 1000;
    // Bodies of different lengths, so a buffer shared or left over between files would show.
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < COUNT; ++i) {
        bodies.push_back(std::string(1 + (i * 7919) % 70000, static_cast<char>('a' + i % 26)));
        write_file(home.root() / std::to_string(i), i % 7 == 3 ? bodies[i] + "!" : bodies[i]);
    }
    std::vector<int> asked(COUNT, 0);
    const std::vector<char> answers = check_files(
        COUNT,
        [&](std::size_t i) {
            ++asked[i];
            return ExpectedFile{home.root() / std::to_string(i), std::nullopt,
                                DigestAlgorithm::sha1, sha1_of(bodies[i])};
        },
        3);
    for (std::size_t i = 0; i < COUNT; ++i) {
        EXPECT_EQ(answers[i] != 0, i % 7 != 3) << i;
        EXPECT_EQ(asked[i], 1) << i;
    }
}

TEST(CheckFiles, AFailureToDescribeAFileIsRaised) {
    EXPECT_THROW(
        check_files(
            100,
            [](std::size_t i) -> ExpectedFile {
                if (i == 42) throw std::runtime_error("bad entry");
                return {"/nonexistent/" + std::to_string(i), std::nullopt, std::nullopt, ""};
            },
            2),
        std::runtime_error);
}

}  // namespace
}  // namespace zv::net
