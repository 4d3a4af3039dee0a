// The user's own state files, broken in every way we know of, survive any store opening them
// and saving over them: byte for byte, either where they were or in a copy kept beside them.

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_text.h"
#include "launcher/game_folders.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/storage/versions.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::list_names;
using testing::read_text;
using testing::write_file;

enum class Store { config, profiles, versions };
constexpr Store STORES[] = {Store::config, Store::profiles, Store::versions};

const char* file_name(Store store) {
    switch (store) {
        case Store::config:
            return "config.json";
        case Store::profiles:
            return "profiles.json";
        case Store::versions:
            return "versions.json";
    }
    return "";
}

const char* store_name(Store store) {
    switch (store) {
        case Store::config:
            return "Config";
        case Store::profiles:
            return "Profiles";
        case Store::versions:
            return "Versions";
    }
    return "";
}

// One member of the store's file, written as the program writes it; `inner` goes where a
// record keeps values it does not know.
std::string member(Store store, const std::string& key, const std::string& inner) {
    switch (store) {
        case Store::config:
            return "\"" + key + "\": " + inner;
        case Store::profiles:
            return "\"" + key + "\": {\"id\": \"0123\", \"name\": \"" + key +
                   "\", \"access_token\": \"offline\", \"refresh_token\": \"offline\", "
                   "\"default\": true, \"extra\": " +
                   inner + "}";
        case Store::versions:
            return "\"" + key + "\": {\"id\": \"" + key + "\", \"name\": \"" + key +
                   "\", \"version\": \"1.20.1\", \"options\": {\"gpuMode\": \"dgpu\", "
                   "\"extra\": " +
                   inner + "}}";
    }
    return "";
}

std::string valid_file(Store store) { return "{" + member(store, "steve", "\"кіт\"") + "}"; }

// A whole, usable file of about `bytes` bytes.
std::string large_valid_file(Store store, std::size_t bytes) {
    return "{" + member(store, "steve", "\"" + std::string(bytes, 'x') + "\"") + "}";
}

// Unusable text of about `bytes` bytes: cut off in the middle.
std::string large_broken_file(Store store, std::size_t bytes) {
    std::string text = large_valid_file(store, bytes);
    return text.substr(0, text.size() - 3);
}

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + "1" +
           std::string(static_cast<std::size_t>(levels), ']');
}

// How many levels inside a record's unknown value bring a file to the limit exactly: the
// file's own object and the record's levels above it count too.
int levels_to_limit(Store store) {
    switch (store) {
        case Store::config:
            return MAX_JSON_DEPTH - 1;
        case Store::profiles:
            return MAX_JSON_DEPTH - 2;
        case Store::versions:
            return MAX_JSON_DEPTH - 3;
    }
    return 0;
}

// Opens the store over `dir` and changes one thing, as the program would; a save the store
// reports as failed is part of the case, not an error of the test.
void open_and_change(Store store, const fs::path& dir) {
    switch (store) {
        case Store::config: {
            Config config = Config::in_dir(dir);
            config.set("compact_sidebar", "no");
            break;
        }
        case Store::profiles: {
            Translate trans = [](std::string_view key, const Placeholders&) {
                return std::string(key);
            };
            Profiles profiles(trans, dir,
                              SecurityService([] { return std::optional<std::uint64_t>(); }));
            profiles.create_profile("alex", nlohmann::ordered_json{{"name", "alex"},
                                                                   {"access_token", "offline"},
                                                                   {"refresh_token", "offline"}});
            break;
        }
        case Store::versions: {
            Versions versions(dir, GameDirectory::resolve(dir / "mc"));
            try {
                versions.add(Version::create("new_build"));
            } catch (const OsError&) {
                // The store raises a failed write to its caller.
            }
            break;
        }
    }
}

// Empty when the original bytes are still in the file or in one of its kept copies, and no
// temporary file is left behind; else what went wrong.
std::string check_survival(Store store, const fs::path& dir, const std::string& original) {
    const std::string name = file_name(store);
    std::error_code ec;
    bool kept = fs::is_regular_file(dir / name, ec) && read_text(dir / name) == original;
    for (const auto& entry : list_names(dir)) {
        if (entry.ends_with(".tmp")) return "a temporary file was left: " + entry;
        if (entry.starts_with(name + ".bad-") && read_text(dir / entry) == original) kept = true;
    }
    return kept ? "" : "the user's bytes are gone";
}

struct BrokenStateFiles : ::testing::Test {
    void SetUp() override { Logger::reset_for_tests(); }
    void TearDown() override { Logger::reset_for_tests(); }
    testing::TempHome home;

    fs::path fresh_dir(const std::string& label) {
        fs::path dir = home.root() / label;
        fs::remove_all(dir);
        fs::create_directories(dir);
        return dir;
    }
};

TEST_F(BrokenStateFiles, EveryStoreKeepsTheUsersBytesOfABrokenFile) {
    struct Case {
        const char* label;
        // The file's content for a store; nothing where the case does not apply to it.
        std::function<std::optional<std::string>(Store)> content;
    };
    const std::vector<Case> cases = {
        {"empty", [](Store) { return std::string(); }},
        {"truncated",
         [](Store s) {
             std::string text = valid_file(s);
             return text.substr(0, text.size() / 2);
         }},
        {"not JSON", [](Store) { return std::string("settings = yes\n\x01"); }},
        {"two values", [](Store s) { return valid_file(s) + " {}"; }},
        {"invalid UTF-8", [](Store s) { return "{" + member(s, "steve", "\"\xff\xfe\"") + "}"; }},
        {"a list", [](Store) { return std::string("[1, 2]"); }},
        {"a number", [](Store) { return std::string("42"); }},
        {"a text", [](Store) { return std::string("\"config\""); }},
        {"null", [](Store) { return std::string("null"); }},
        {"513 levels",
         [](Store s) { return "{" + member(s, "steve", nested(levels_to_limit(s) + 1)) + "}"; }},
        {"10,000 levels", [](Store s) { return "{" + member(s, "steve", nested(10'000)) + "}"; }},
        {"200,000 levels", [](Store s) { return "{" + member(s, "steve", nested(200'000)) + "}"; }},
        {"a profile record that is no object",
         [](Store s) -> std::optional<std::string> {
             if (s != Store::profiles) return std::nullopt;
             return "{" + member(s, "steve", "1") + ", \"alex2\": [1]}";
         }},
    };
    for (Store store : STORES) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(store_name(store)) + ", " + c.label);
            const auto content = c.content(store);
            if (!content) continue;
            fs::path dir = fresh_dir("data");
            const std::string& original = *content;
            write_file(dir / file_name(store), original);
            open_and_change(store, dir);
            EXPECT_EQ(check_survival(store, dir, original), "");
            // The store is usable afterwards: the change made it to a whole new file.
            EXPECT_NO_THROW(nlohmann::json::parse(read_text(dir / file_name(store))));
        }
    }
}

// Deep nesting within bounds is a usable file: taken and written back whole.
TEST_F(BrokenStateFiles, NestingWithinTheLimitIsKept) {
    for (Store store : STORES) {
        SCOPED_TRACE(store_name(store));
        fs::path dir = fresh_dir("data");
        write_file(dir / file_name(store),
                   "{" + member(store, "steve", nested(levels_to_limit(store))) + "}");
        open_and_change(store, dir);
        for (const auto& name : list_names(dir)) EXPECT_FALSE(name.find(".bad-") != name.npos);
        auto doc = nlohmann::json::parse(read_text(dir / file_name(store)));
        EXPECT_TRUE(doc.contains("steve"));
    }
}

// A build entry that is no object is left in the file as it was, by value: the builds file is
// re-read and only the saved build's entry replaced.
TEST_F(BrokenStateFiles, ABuildEntryThatIsNoObjectStaysInTheFile) {
    fs::path dir = fresh_dir("data");
    write_file(dir / "versions.json",
               "{" + member(Store::versions, "steve", "1") + ", \"odd\": [\"kept\", 2]}");
    open_and_change(Store::versions, dir);
    auto doc = nlohmann::json::parse(read_text(dir / "versions.json"));
    EXPECT_EQ(doc["odd"], nlohmann::json::parse(R"(["kept", 2])"));
    EXPECT_TRUE(doc.contains("new_build"));
}

// Under a file-size limit every write larger than the limit fails, as on a full disk: a whole
// file is never replaced by a failed save, and a broken one is never replaced before a copy of
// it was kept. Runs in a child, since the limit lasts for the process.
TEST_F(BrokenStateFiles, AFailingWriteLeavesTheUsersFileAsItWas) {
    auto run_under_a_size_limit = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        int failures = 0;
        for (Store store : STORES) {
            for (bool broken : {false, true}) {
                fs::path dir = fresh_dir(std::string("limit-") + file_name(store) +
                                         (broken ? "-broken" : "-whole"));
                const std::string original =
                    broken ? large_broken_file(store, 4096) : large_valid_file(store, 4096);
                write_file(dir / file_name(store), original);
                // Only the soft limit moves, so it can be lifted again.
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                const rlim_t before = limit.rlim_cur;
                limit.rlim_cur = 1024;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                open_and_change(store, dir);
                limit.rlim_cur = before;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                std::string problem = check_survival(store, dir, original);
                if (problem.empty() && read_text(dir / file_name(store)) != original) {
                    problem = "the file was replaced";
                }
                if (!problem.empty()) {
                    std::fprintf(stderr, "%s (%s): %s\n", store_name(store),
                                 broken ? "broken" : "whole", problem.c_str());
                    ++failures;
                }
            }
        }
        std::fflush(stderr);
        std::_Exit(failures);
    };
    EXPECT_EXIT(run_under_a_size_limit(), ::testing::ExitedWithCode(0), "");
}

// The same on a real full file system: a 1 MiB tmpfs with 16 KiB left. The mount lives in a
// mount namespace of a child of its own, so it goes away with the child, and needs the right
// to mount; where that is refused the case is skipped.
constexpr int CANNOT_MOUNT = 77;
constexpr std::size_t LEFT_FREE = 16 * 1024;

bool fill_leaving(const fs::path& dir, std::size_t left) {
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) return false;
    std::size_t free_bytes = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
    if (free_bytes < left) return false;
    std::string filler(free_bytes - left, 'f');
    int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size());
    ::close(fd);
    return ok;
}

int run_on_a_full_tmpfs(const fs::path& mount_point) {
    if (::unshare(CLONE_NEWNS) != 0) return CANNOT_MOUNT;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return CANNOT_MOUNT;
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) return CANNOT_MOUNT;
    int failures = 0;
    for (Store store : STORES) {
        // Larger than what is free (the copy or the new file cannot be written), and smaller
        // (the copy fits, then the small new file).
        for (auto [broken, bytes] :
             {std::pair{false, 20'000u}, std::pair{true, 20'000u}, std::pair{true, 6'000u}}) {
            const fs::path dir = mount_point / "data";
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(mount_point, ec)) {
                fs::remove_all(entry.path(), ec);
            }
            fs::create_directories(dir);
            const std::string original =
                broken ? large_broken_file(store, bytes) : large_valid_file(store, bytes);
            write_file(dir / file_name(store), original);
            if (!fill_leaving(mount_point, LEFT_FREE)) {
                std::fprintf(stderr, "could not fill the tmpfs\n");
                return 100;
            }
            open_and_change(store, dir);
            std::string problem = check_survival(store, dir, original);
            if (!problem.empty()) {
                std::fprintf(stderr, "%s (%s, %u bytes): %s\n", store_name(store),
                             broken ? "broken" : "whole", bytes, problem.c_str());
                ++failures;
            }
        }
    }
    return failures;
}

TEST_F(BrokenStateFiles, AFullFileSystemLeavesTheUsersFileAsItWas) {
    const fs::path mount_point = home.root() / "small-fs";
    fs::create_directories(mount_point);
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = run_on_a_full_tmpfs(mount_point);
        std::fflush(nullptr);
        std::_Exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == CANNOT_MOUNT) {
        GTEST_SKIP() << "this system refuses to mount a tmpfs (it needs CAP_SYS_ADMIN in a "
                        "mount namespace of its own); the file-size limit case still runs";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's lines above";
}

}  // namespace
}  // namespace zv
