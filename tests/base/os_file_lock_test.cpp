/*
 * Checks a lock on a folder that is kept as an operating system lock on a file beside it. The file
 * also carries a JSON record of its holder, which a refused caller reads to name who is in the
 * way. The lock alone decides whether a caller is refused; the record only informs, so the tests
 * leave stale, damaged and foreign records in the file and check both answers. Other tests cover
 * how differing paths to one folder reach one file, and how release, move and system errors leave
 * the lock.
 */
#include "base/os_file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using zv::testing::read_text;
using zv::testing::TempHome;
using zv::testing::write_file;

// Overwrites a lock file's bytes through a descriptor of its own, as a damaged or half-written
// file would look to a contender.
void scribble(const fs::path& path, const std::string& content) {
    // Without O_CREAT the lock file must already exist. Truncating it in place keeps the same
    // inode, so the holder's lock still applies to the file the next contender opens.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

TEST(OSFileLock, LockFileNameAndPlace) {
    TempHome home;
    fs::path dir = home.root() / "games" / "build";
    fs::create_directories(dir);
    fs::path lock = lock_file_path(dir, LockNamespace::instance);
    // The name uses the first 32 of the 64 hex digits of the folder path's SHA-256; only the
    // prefix tells the namespaces apart.
    std::string digest = digest_hex(DigestAlgorithm::sha256, dir.string()).substr(0, 32);
    EXPECT_EQ(lock,
              home.root() / "games" / ".zaruvavivediz-locks" / ("instance-" + digest + ".lock"));
    EXPECT_EQ(lock_file_path(dir, LockNamespace::shared).filename(), "shared-" + digest + ".lock");
    EXPECT_FALSE(fs::exists(lock.parent_path()));  // computing the name creates nothing
}

TEST(OSFileLock, AliasesOfOneDirectoryShareOneLockFile) {
    TempHome home;
    fs::path dir = home.home() / "games" / "build";
    fs::create_directories(dir);
    fs::create_directory_symlink(dir, home.root() / "link");
    fs::path expected = lock_file_path(dir, LockNamespace::instance);
    // The folder "x" is never created, so "x/.." has to be resolved even where no such folder
    // exists.
    for (const fs::path& alias :
         {fs::path(dir.string() + "/"), home.root() / "link", fs::path("~/games/build"),
          fs::path("~/games/./build/"), home.home() / "games" / "x" / ".." / "build"}) {
        EXPECT_EQ(lock_file_path(alias, LockNamespace::instance), expected) << alias;
    }
    // A directory that does not exist yet keeps its place, and its later creation changes
    // nothing.
    fs::path missing = home.home() / "games" / "new";
    // Had the name changed once the folder was created, a holder from before and a caller from
    // after would lock different files.
    fs::path before = lock_file_path(missing.string() + "/", LockNamespace::instance);
    fs::create_directories(missing);
    EXPECT_EQ(lock_file_path(missing, LockNamespace::instance), before);

    // Taken through the link, the lock still reports the real folder, and a caller coming by the
    // "~" path meets it.
    auto held = OSFileLock::try_acquire(home.root() / "link", LockNamespace::instance, "launch");
    EXPECT_EQ(held.path(), expected);
    EXPECT_EQ(held.resource_path(), dir);
    EXPECT_THROW(OSFileLock::try_acquire("~/games/build/", LockNamespace::instance, "other"),
                 OSFileLockBusy);
    // The namespaces are separate locks.
    EXPECT_NO_THROW(OSFileLock::try_acquire(dir, LockNamespace::shared, "minecraft_install"));
}

TEST(OSFileLock, SecondAcquisitionInOneProcessIsBusyWithTheHolder) {
    TempHome home;
    fs::path dir = home.root() / "build";
    auto first = OSFileLock::try_acquire(dir, LockNamespace::instance, "launch", "tok-1");
    try {
        // The same process is refused like a stranger, so the lock also keeps apart two operations
        // inside one launcher.
        OSFileLock::try_acquire(dir, LockNamespace::instance, "world_backup");
        FAIL() << "expected busy";
    } catch (const OSFileLockBusy& busy) {
        EXPECT_EQ(busy.path(), first.path());
        ASSERT_TRUE(busy.owner().has_value());
        EXPECT_EQ(busy.owner()->kind, "launch");
        EXPECT_EQ(busy.owner()->token, "tok-1");
        EXPECT_EQ(busy.owner()->pid, ::getpid());
        EXPECT_EQ(std::string(busy.what()),
                  "OS file lock is already held: " + first.path().string());
    }
}

TEST(OSFileLock, RecordBytesAndFile) {
    TempHome home;
    fs::path dir = home.root() / "збірка";
    auto lock = OSFileLock::try_acquire(dir, LockNamespace::instance, "launch");
    std::string bytes = read_text(lock.path());
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.front(), '\n');
    EXPECT_EQ(bytes.back(), '\n');
    // The record is one line of JSON between two newlines; dropping the first and last byte leaves
    // the JSON itself.
    std::string json_text = bytes.substr(1, bytes.size() - 2);
    EXPECT_EQ(json_text.find('\n'), std::string::npos);
    EXPECT_EQ(json_text.find(' '), std::string::npos);
    for (unsigned char c : json_text) EXPECT_LT(c, 0x80);  // non-ASCII escaped
    // The folder name starts with the letter U+0437, which must appear as an escape because the
    // record is pure ASCII.
    EXPECT_NE(json_text.find("\\u0437"), std::string::npos);
    std::vector<std::string> keys;
    for (const char* key :
         {"acquired_at", "hostname", "kind", "pid", "resource", "schema", "token"}) {
        keys.push_back(key);
        EXPECT_NE(json_text.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    }
    // The list is alphabetical, and comparing each key's position with the one before it shows
    // that the record is written in that order.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LT(json_text.find("\"" + keys[i - 1] + "\":"),
                  json_text.find("\"" + keys[i] + "\":"));
    }
    auto payload = nlohmann::json::parse(json_text);
    EXPECT_EQ(payload["schema"], 1);
    EXPECT_EQ(payload["pid"], ::getpid());
    EXPECT_EQ(payload["resource"], dir.string());
    EXPECT_EQ(payload["kind"], "launch");
    // No token was passed, so one was generated: 32 lowercase hex digits.
    std::string token = payload["token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string acquired = payload["acquired_at"];
    EXPECT_TRUE(acquired.ends_with("+00:00")) << acquired;
    // Reading the record back must give the holder's own view of itself, since a refused caller
    // learns the owner from these bytes.
    EXPECT_EQ(lock.owner(), FileLockOwner::from_payload(payload));

    EXPECT_EQ(testing::file_mode(lock.path()), 0600u);
}

TEST(OSFileLock, ReleaseKeepsTheFileAndTheNextHolderRewritesItInPlace) {
    TempHome home;
    fs::path dir = home.root() / "build";
    // The first kind is deliberately longer than the next one. If the second record were written
    // over it without cutting the file, the old tail would remain and the parse below would throw.
    auto first = OSFileLock::try_acquire(dir, LockNamespace::instance, "a-much-longer-kind-name");
    fs::path path = first.path();
    std::string before = read_text(path);
    struct stat info_before {};
    // The inode is compared because a replaced file would break the exclusion: one process could
    // hold a lock on the old file while another locks the new one, and both would believe they
    // hold the folder.
    ASSERT_EQ(::stat(path.c_str(), &info_before), 0);
    first.release();
    first.release();  // again: nothing
    EXPECT_FALSE(first.held());
    EXPECT_EQ(read_text(path), before);

    auto second = OSFileLock::try_acquire(dir, LockNamespace::instance, "b");
    std::string after = read_text(path);
    EXPECT_NE(after, before);
    EXPECT_EQ(nlohmann::json::parse(after.substr(1))["kind"], "b");  // cut after the new record
    struct stat info_after {};
    ASSERT_EQ(::stat(path.c_str(), &info_after), 0);
    EXPECT_EQ(info_after.st_ino, info_before.st_ino);  // the locked file itself, not a new one
}

TEST(OSFileLock, LeftoverRecordOfACrashedHolderDoesNotBlock) {
    TempHome home;
    fs::path dir = home.root() / "build";
    fs::path path = lock_file_path(dir, LockNamespace::instance);
    write_file(path,
               "\n{\"acquired_at\":\"x\",\"hostname\":\"h\",\"kind\":\"launch\",\"pid\":999999,"
               "\"resource\":\"r\",\"schema\":1,\"token\":\"t\"}\n");
    // The record names a holder, but no process has the file locked, so the caller gets the lock
    // and puts its own record in place of the old one.
    auto lock = OSFileLock::try_acquire(dir, LockNamespace::instance, "mine");
    EXPECT_EQ(lock.owner().kind, "mine");
}

TEST(OSFileLock, UnreadableRecordsGiveNoOwner) {
    TempHome home;
    fs::path dir = home.root() / "build";
    auto held = OSFileLock::try_acquire(dir, LockNamespace::instance, "launch");
    // In turn: empty, a lone newline, text that is not JSON, a boolean pid, a missing token, and
    // bytes that are not UTF-8. The caller is refused each time because the lock is still held,
    // only without an owner to name.
    for (const std::string& content :
         {std::string(""), std::string("\n"), std::string("\nnot json\n"),
          std::string("\n{\"acquired_at\":\"a\",\"hostname\":\"h\",\"kind\":\"k\",\"pid\":true,"
                      "\"resource\":\"r\",\"token\":\"t\"}\n"),
          std::string("\n{\"acquired_at\":\"a\",\"hostname\":\"h\",\"kind\":\"k\",\"pid\":1,"
                      "\"resource\":\"r\"}\n"),
          std::string("\n\xff\xfe\n")}) {
        scribble(held.path(), content);
        try {
            OSFileLock::try_acquire(dir, LockNamespace::instance, "other");
            FAIL() << "expected busy";
        } catch (const OSFileLockBusy& busy) {
            EXPECT_FALSE(busy.owner().has_value()) << content;
        }
    }
}

// A fresh holder rewrites the record only after its flock succeeded: meanwhile a refused
// caller reads the previous holder's record, which must not be named when that process is gone.
TEST(OSFileLock, ARecordOfAGoneProcessOfThisMachineNamesNoHolder) {
    TempHome home;
    fs::path dir = home.root() / "build";
    auto held = OSFileLock::try_acquire(dir, LockNamespace::instance, "launch");
    // The child ends at once and runs none of the test's destructors, which would act on the lock
    // it inherited. waitpid then collects it; until that happens, an ended child still counts as
    // an existing process and its pid would not look gone.
    pid_t gone = ::fork();
    if (gone == 0) std::_Exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string host = held.owner().hostname;
    auto record = [&](pid_t pid, const std::string& hostname) {
        // Doubled braces are fmt's way to write a single one in the output.
        return fmt::format(
            "\n{{\"acquired_at\":\"a\",\"hostname\":\"{}\",\"kind\":\"old\",\"pid\":{},"
            "\"resource\":\"r\",\"schema\":1,\"token\":\"t\"}}\n",
            hostname, pid);
    };
    struct Case {
        std::string content;
        bool named;
    };
    // A dead pid on this host names nobody, and the test's own live pid is named. The same dead
    // pid under another host name is named too, since a process of another machine cannot be
    // looked up here.
    for (const Case& c : {Case{record(gone, host), false}, Case{record(::getpid(), host), true},
                          Case{record(gone, host + "-elsewhere"), true}}) {
        scribble(held.path(), c.content);
        try {
            OSFileLock::try_acquire(dir, LockNamespace::instance, "other");
            FAIL() << "expected busy";
        } catch (const OSFileLockBusy& busy) {
            EXPECT_EQ(busy.owner().has_value(), c.named) << c.content;
            if (!c.named) {
                // With no owner to name, the holder's kind falls back to this general value.
                EXPECT_EQ(busy.holder_kind(), "external_operation");
            }
        }
    }
}

TEST(OSFileLock, OwnerFromPayloadTable) {
    // The payload has no schema and one extra key, and is still accepted: only the six keys tried
    // below are required.
    nlohmann::json good = {{"acquired_at", "a"}, {"hostname", "h"}, {"kind", "k"}, {"pid", 7},
                           {"resource", "r"},    {"token", "t"},    {"extra", 1}};
    auto owner = FileLockOwner::from_payload(good);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->pid, 7);
    EXPECT_EQ(owner->resource, "r");
    EXPECT_FALSE(FileLockOwner::from_payload(nlohmann::json::array()).has_value());
    for (const char* key : {"acquired_at", "hostname", "kind", "pid", "resource", "token"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_FALSE(FileLockOwner::from_payload(missing).has_value()) << key;
        nlohmann::json wrong = good;
        // Each key gets the other type: the pid becomes text and the text fields become a number.
        wrong[key] = std::string(key) == "pid" ? nlohmann::json("7") : nlohmann::json(7);
        EXPECT_FALSE(FileLockOwner::from_payload(wrong).has_value()) << key;
    }
    nlohmann::json boolean_pid = good;
    // The JSON library would convert true to 1 and 7.5 to 7 when asked for an integer, so the
    // pid's type has to be checked before it is read.
    boolean_pid["pid"] = true;
    EXPECT_FALSE(FileLockOwner::from_payload(boolean_pid).has_value());
    nlohmann::json float_pid = good;
    float_pid["pid"] = 7.5;
    EXPECT_FALSE(FileLockOwner::from_payload(float_pid).has_value());
}

TEST(OSFileLock, OperatingSystemErrorsPassThroughAndHoldNothing) {
    TempHome home;
    fs::path dir = home.root() / "games" / "build";
    // A plain file stands where the lock folder belongs, so the folder cannot be made. That must
    // surface as an OsError, because a busy answer would tell the caller to wait for a holder that
    // does not exist.
    write_file(home.root() / "games" / ".zaruvavivediz-locks", "a plain file in the way");
    try {
        OSFileLock::try_acquire(dir, LockNamespace::instance, "launch");
        FAIL() << "expected an OS error";
    } catch (const OSFileLockBusy&) {
        FAIL() << "not contention";
    } catch (const OsError&) {
    }
    // Once the obstacle is gone the same call succeeds, which shows that the failed attempt left
    // no lock behind.
    fs::remove(home.root() / "games" / ".zaruvavivediz-locks");
    EXPECT_NO_THROW(OSFileLock::try_acquire(dir, LockNamespace::instance, "launch"));
}

TEST(OSFileLock, MovedLockStaysHeldOnce) {
    TempHome home;
    fs::path dir = home.root() / "build";
    OSFileLock outer;
    {
        auto inner = OSFileLock::try_acquire(dir, LockNamespace::shared, "k");
        // The moved-from lock is destroyed at the end of this block and must not release what
        // outer now holds.
        outer = std::move(inner);
    }
    EXPECT_TRUE(outer.held());
    EXPECT_THROW(OSFileLock::try_acquire(dir, LockNamespace::shared, "k"), OSFileLockBusy);
    // Assigning an empty lock releases the one held before, so the folder is free for the next
    // call.
    outer = OSFileLock();
    EXPECT_NO_THROW(OSFileLock::try_acquire(dir, LockNamespace::shared, "k"));
}

}  // namespace
}  // namespace zv
