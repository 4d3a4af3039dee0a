/*
 * Checks which files on disk match an expected size and digest, asked one at a time and in batches
 * over a few workers. The batch calls take a list or a function that describes the file at an
 * index, and may be given an order to work in; the answers come back by index whatever the order.
 * Most tests therefore compute the expected answers first and then put the same files through
 * several of these calls, which must agree.
 */
#include "net/file_check.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "tests/support/temp_home.h"

namespace zv::net {
namespace {

namespace fs = std::filesystem;
using zv::testing::read_text;
using zv::testing::write_file;

std::string sha1_of(const std::string& text) { return digest_hex(DigestAlgorithm::sha1, text); }

std::string from_hex(const std::string& hex) {
    std::string raw;
    // Takes two digits at a time: "4a6f" becomes the bytes 0x4a and 0x6f. A single digit left at
    // the end is dropped, and a pair that starts with no hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return raw;
}

TEST(CheckFiles, AnswersWhichFilesMatchTheirSizeAndDigest) {
    zv::testing::TempHome home;
    const fs::path dir = home.root() / "files";
    const std::string body = "file body";
    const fs::path good = write_file(dir / "good", body);
    write_file(dir / "other", "other body");
    fs::create_directories(dir / "folder");
    fs::create_symlink(good, dir / "link");
    // Opening a FIFO to read normally blocks until a writer comes, so a check that opens it
    // carelessly would hang here rather than fail.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string upper = sha1_of(body);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const auto sha1 = DigestAlgorithm::sha1;
    const auto size = static_cast<std::int64_t>(body.size());
    struct Case {
        const char* name;
        ExpectedFile file;
        bool matches;
    };
    // The body has 9 bytes. /dev/zero can supply 9 zero bytes with the very digest expected, so it
    // must be refused for not being a regular file. The last case expects 8 bytes and the digest
    // of "file bod": reading just 8 bytes would accept it, so the ninth has to be noticed.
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
        // Known sizes are read without a stat: what is not a file must still fail.
        {"a folder, size and digest given", {dir / "folder", size, sha1, sha1_of(body)}, false},
        {"a FIFO, size and digest given", {dir / "fifo", size, sha1, sha1_of(body)}, false},
        {"a device that fills every read",
         {"/dev/zero", size, sha1, sha1_of(std::string(size, '\0'))},
         false},
        {"a file longer than expected, its start the expected bytes",
         {good, size - 1, sha1, sha1_of(body.substr(0, body.size() - 1))},
         false},
    };
    std::vector<ExpectedFile> files;
    for (const Case& c : cases) {
        EXPECT_EQ(file_matches(c.file), c.matches) << c.name;
        // The same cases are kept for the batch calls, which must agree with the single check.
        files.push_back(c.file);
    }
    const std::vector<char> answers = check_files(files, 3);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers[i] != 0, cases[i].matches) << cases[i].name;
    // Checked in another order, each folder opened once: the same answers, by index.
    std::vector<std::uint32_t> backwards;
    // The test comes before the decrement, so the unsigned index runs from the last case down to 0
    // and stops without wrapping.
    for (std::size_t i = cases.size(); i-- > 0;) backwards.push_back(static_cast<std::uint32_t>(i));
    EXPECT_EQ(check_files_in_order(
                  files.size(), [&](std::size_t i) { return files[i]; }, backwards, 2),
              answers);
}

// Files checked folder by folder: folders whose names share a beginning, a missing folder and a
// folder reached through a link each answer for their own files.
TEST(CheckFiles, InAGivenOrderEachFileGetsItsOwnFoldersAnswer) {
    zv::testing::TempHome home;
    const fs::path root = home.root() / "objects";
    const std::vector<std::string> folders = {"ab", "abc", "a", "missing", "linked", "ab/c"};
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "linked");
    std::vector<ExpectedFile> files;
    std::vector<bool> present;
    for (std::size_t i = 0; i < 60; ++i) {
        const std::string& folder = folders[i % folders.size()];
        const std::string body = "body " + std::to_string(i);
        // Folder and name repeat together every 12 files, so the 60 entries share 12 paths, five
        // entries to each. Entries 0, 12, 24, 36 and 48 all mean ab/f0: 0 is not written, 12
        // creates the file, and the other three expect bytes it does not hold.
        const fs::path path = root / folder / ("f" + std::to_string(i % 4));
        const bool written = folder != "missing" && i % 5 != 0;
        // Only the first file of each name is written; later ones expect other bytes.
        if (written && !fs::exists(path)) write_file(path, body);
        files.push_back({path, std::nullopt, DigestAlgorithm::sha1, sha1_of(body)});
        // Can be settled at once, because a file already there is not written again later in the
        // loop.
        present.push_back(written && read_text(path) == body);
    }
    std::vector<std::uint32_t> by_folder(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) by_folder[i] = static_cast<std::uint32_t>(i);
    // Brings the files of one folder next to each other; being stable, the sort keeps them in
    // index order within it.
    std::stable_sort(by_folder.begin(), by_folder.end(), [&](std::uint32_t a, std::uint32_t b) {
        return files[a].path.parent_path() < files[b].path.parent_path();
    });
    const std::vector<char> answers = check_files_in_order(
        files.size(), [&](std::size_t i) { return files[i]; }, by_folder, 3);
    ASSERT_EQ(answers.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(answers[i] != 0, present[i]) << files[i].path;
    // The plain call gets the files with their folders mixed, and must still agree.
    EXPECT_EQ(answers, check_files(files, 3));

    // Described into a reused record, the digest as raw bytes: the same answers. Paths of
    // different lengths follow each other, so a record left over from the last file would show.
    const std::vector<char> described = check_files_in_order(
        files.size(),
        [&](std::size_t i, FileToCheck& file) {
            // The record still holds the last file's values, so every field is set, even a size
            // that is absent.
            file.path = files[i].path.native();
            file.size = files[i].size;
            file.algorithm = files[i].algorithm;
            const std::string raw = from_hex(files[i].digest);
            std::copy(raw.begin(), raw.end(), file.digest.begin());
            // Says how many bytes of the digest count: 20 here, from the 40 hex digits of a SHA-1.
            file.digest_size = raw.size();
        },
        by_folder, 3);
    EXPECT_EQ(described, answers);
}

TEST(CheckFiles, ManyFilesOnFewWorkersEachGetTheirOwnAnswer) {
    zv::testing::TempHome home;
    constexpr std::size_t COUNT = 1000;
    // Bodies of different lengths, so a buffer shared or left over between files would show.
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < COUNT; ++i) {
        // Lengths run from 1 up to at most 70000 and jump about: file 0 has 1 byte, file 1 has
        // 7920 and file 9 has 1272.
        bodies.push_back(std::string(1 + (i * 7919) % 70000, static_cast<char>('a' + i % 26)));
        // Files 3, 10, 17 and so on get one byte more than their digest covers. No size is given
        // below, so the digest alone must reveal it.
        write_file(home.root() / std::to_string(i), i % 7 == 3 ? bodies[i] + "!" : bodies[i]);
    }
    std::vector<int> asked(COUNT, 0);
    const std::vector<char> answers = check_files(
        COUNT,
        [&](std::size_t i) {
            // Each index counts in its own element; the check below wants exactly one description
            // per file.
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

// The paths do not exist, which alone would just answer no. The exception for entry 42 must come
// out of the call instead of passing for a file that does not match.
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
