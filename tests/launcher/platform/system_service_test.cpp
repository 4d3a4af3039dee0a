/*
 * Runs the system service in a temporary home, with shell scripts and in-memory fakes in place of
 * desktop programs, the runtime library and the microphone dialog. SystemFixture ties the home to
 * a set of launcher paths and builds services that read them. The discovery tests plant Java files
 * and compare the paths and labels found; the opener and microphone tests install scripts that log
 * their arguments, then read that log. Environment, system kind and files have to be in place
 * before the call under test.
 */
#include "launcher/platform/system_service.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/error.h"
#include "base/java_env.h"
#include "base/process.h"
#include "launcher/models/translator.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_file;

// Plants a file as a Java program, in a bin folder or directly in the home folder, and returns the
// path that discovery should list. The release file is written only when text is given, so a case
// can go without version data.
fs::path fake_java(const fs::path& home, const std::string& release = "",
                   const std::string& name = "java", bool in_bin = true) {
    fs::path exe = write_file((in_bin ? home / "bin" : home) / name, "");
    if (!release.empty()) write_file(home / "release", release);
    return exe;
}

// Gives a test one temporary home and the launcher paths inside it. Members are built in the order
// they are declared, so the home exists before the constructor body derives paths from it.
struct SystemFixture {
    TempHome home;
    LauncherPaths paths;
    SystemFixture() {
        paths.app_state_dir = paths.app_dir = home.root() / "data";
        paths.minecraft_dir = home.root() / "mc";
        paths.games_dir = paths.minecraft_dir / "games";
        // Emptied so that a Java installed on this machine doesn't turn up in the results; tests
        // that need a search path set their own.
        home.set_env("PATH", "");
    }
    SystemService service(std::shared_ptr<JavaRuntimeLister> lister = nullptr,
                          std::shared_ptr<MicrophoneAuthorization> mic = nullptr,
                          net::Endpoints endpoints = {}) {
        // The lambda keeps a pointer to this fixture, so a service must not outlive it. Each call
        // returns a copy of the paths as they stand at that moment.
        return SystemService([this] { return paths; }, endpoints, nullptr, std::move(lister),
                             std::move(mic));
    }
};

// Keys the labels by path, so a comparison doesn't depend on list order. Two entries with one path
// would melt into one here, so a test for duplicates must also compare sizes.
std::map<std::string, std::string> by_path(const std::vector<JavaEntry>& entries) {
    std::map<std::string, std::string> out;
    for (const auto& e : entries) out[e.path] = e.label;
    return out;
}

// Plays the runtime library with one name for each outcome: java-runtime-delta has a program,
// jre-legacy has none, and broken throws on lookup. One bad runtime must not spoil the rest of the
// list.
class FakeRuntimes : public JavaRuntimeLister {
public:
    // The test sets this to a program outside the searched folders, so only the library can lead
    // to it.
    fs::path delta_exe;
    bool fail_listing = false;
    std::vector<std::string> installed_runtimes(const fs::path&) override {
        if (fail_listing) throw std::runtime_error("library failed");
        return {"java-runtime-delta", "jre-legacy", "broken"};
    }
    std::optional<fs::path> runtime_executable(const std::string& name, const fs::path&) override {
        if (name == "java-runtime-delta") return delta_exe;
        if (name == "broken") throw std::runtime_error("lookup failed");
        return std::nullopt;
    }
    // Throws for java-runtime-delta, so its label has to be built from the release file and the
    // runtime's name instead.
    std::optional<std::string> runtime_display_name(const std::string& name,
                                                    const std::filesystem::path&) override {
        if (name == "jre-legacy") return "Legacy Runtime";
        throw std::runtime_error("no information");
    }
};

TEST(JavaDiscovery, SourcesLabelsAndDeduplication) {
    SystemFixture fx;
    const fs::path root = fx.home.root();
    // The last release line has no equals sign and must be skipped; the other two combine to
    // "Eclipse Adoptium Java 17.0.8".
    fs::path adoptium = fake_java(
        root / "jdk17", "JAVA_VERSION=\"17.0.8\"\nIMPLEMENTOR=\"Eclipse Adoptium\"\nnoise\n");
    fx.home.set_env("JAVA_HOME", (root / "jdk17").string());
    // The same Java through PATH is listed once, with the first source's label.
    fx.home.set_env("PATH", (root / "jdk17" / "bin").string() + "::" + (root / "nothing").string());
    fs::path gamma = fake_java(
        fx.paths.minecraft_dir / "runtime" / "java-runtime-gamma" / "linux" / "java-runtime-gamma",
        "JAVA_VERSION=\"17.0.8\"\n");
    // Sits under the launcher's data folder rather than the game's. With no release file the
    // version is left out of the label, which gives "Launcher Java (custom)".
    fs::path own = fake_java(fx.paths.app_state_dir / "runtime" / "custom", "");
    fs::path delta = fake_java(root / "elsewhere" / "delta", "JAVA_VERSION=\"21.0.3\"\n");
    // The label takes the folder directly below "runtime", however deep the program lies:
    // "jre-legacy", not "x".
    fs::path legacy =
        fake_java(fx.paths.minecraft_dir / "runtime" / "jre-legacy" / "deep" / "x", "");
    // With neither version data nor a runtime folder to name it, the label falls back to the home
    // folder's name, "mc".
    fs::path mcjava = fake_java(root / "pf" / "Java" / "mc", "", "MinecraftJava.exe");
    // The version has no quotes here and must be read all the same, giving "Java 8".
    fs::path only_version = fake_java(root / "pf" / "Zulu" / "z", "JAVA_VERSION=8\n");
    fx.home.set_env("ProgramFiles", (root / "pf").string());
    // A compiler without a java program beside it must not be listed.
    write_file(root / "pf" / "Java" / "notjava" / "bin" / "javac", "");

    auto lister = std::make_shared<FakeRuntimes>();
    lister->delta_exe = delta;
    auto entries = fx.service(lister).get_all_java();
    std::map<std::string, std::string> expected = {
        {adoptium.string(), "Eclipse Adoptium Java 17.0.8"},
        {gamma.string(), "Launcher Java 17.0.8 (java-runtime-gamma)"},
        {delta.string(), "Launcher Java 21.0.3 (java-runtime-delta)"},
        {legacy.string(), "Launcher Java (jre-legacy)"},
        {own.string(), "Launcher Java (custom)"},
        {mcjava.string(), "mc"},
        {only_version.string(), "Java 8"},
    };
    EXPECT_EQ(by_path(entries), expected);
    // The map has already folded equal paths together, so this count is what shows that each Java
    // is listed once.
    ASSERT_EQ(entries.size(), expected.size());
    // Labels are ordered without regard to case, so lower-case copies are compared. Equal
    // neighbours are allowed.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        std::string a = entries[i - 1].label, b = entries[i].label;
        std::transform(a.begin(), a.end(), a.begin(), ::tolower);
        std::transform(b.begin(), b.end(), b.begin(), ::tolower);
        EXPECT_LE(a, b);
    }

    // A failing library list leaves the other sources.
    lister->fail_listing = true;
    auto without_library = by_path(fx.service(lister).get_all_java());
    // Only the library knew this program, so it goes missing with the failed list, while gamma is
    // still found by searching the game folder.
    EXPECT_FALSE(without_library.contains(delta.string()));
    EXPECT_TRUE(without_library.contains(gamma.string()));
}

TEST(JavaDiscovery, RuntimeNameWithoutIdIsTheLabel) {
    SystemFixture fx;
    fs::path exe = fake_java(fx.home.root() / "x" / "home", "JAVA_VERSION=\"11\"\n");
    // A given name wins even though the release file offers version 11; the next check, with an
    // empty name, falls back to that version.
    EXPECT_EQ(java_label(exe, "Named Runtime", fx.paths), "Named Runtime");
    EXPECT_EQ(java_label(exe, "", fx.paths), "Java 11");
    // Here the program isn't in a bin folder, so the folder that holds it counts as the home and
    // gives the label.
    fs::path bare = fake_java(fx.home.root() / "y" / "jre", "", "java", false);
    EXPECT_EQ(java_label(bare, "", fx.paths), "jre");
}

TEST(SystemTexts, TheLauncherRuntimesAndTheOpenerSpeakTheChosenLanguage) {
    // The tables are read before the test home replaces the program's location.
    Translator::instance("en_US");
    Translator::instance("uk_UA");
    SystemFixture fx;
    fs::path gamma = fake_java(
        fx.paths.minecraft_dir / "runtime" / "java-runtime-gamma" / "linux" / "java-runtime-gamma",
        "JAVA_VERSION=\"17.0.8\"\n");
    fs::path legacy = fake_java(fx.paths.minecraft_dir / "runtime" / "jre-legacy" / "x", "");
    const std::string missing = (fx.paths.minecraft_dir / "games" / "missing").string();
    struct Case {
        std::string lang;
        std::string gamma;
        std::string legacy;
        std::string missing;
    };
    // Only the words change with the language. The version, the runtime's name in brackets and the
    // path must come through untouched.
    for (const Case& c :
         {Case{"en_US", "Launcher Java 17.0.8 (java-runtime-gamma)", "Launcher Java (jre-legacy)",
               "The folder '" + missing +
                   "' does not exist or the version has not been started yet"},
          Case{"uk_UA", "Java лаунчера 17.0.8 (java-runtime-gamma)", "Java лаунчера (jre-legacy)",
               "Каталог '" + missing + "' не існує або версія ще не була запущена"}}) {
        auto service = fx.service();
        // The language is copied into the callback, so the service doesn't depend on the loop's
        // case staying alive.
        service.set_translate([lang = c.lang](std::string_view key, const Placeholders& values) {
            return Translator::instance(lang)->get(key, values);
        });
        const auto labels = by_path(service.get_all_java());
        EXPECT_EQ(labels.at(gamma.string()), c.gamma);
        EXPECT_EQ(labels.at(legacy.string()), c.legacy);
        EXPECT_EQ(service.open_mc_dir({"games/missing"}), c.missing);
    }
}

TEST(JavaDiscovery, CommonRootIsBoundedInFoldersAndDepth) {
    SystemFixture fx;
    const fs::path root = fx.home.root() / "pf" / "BellSoft";
    // Padding to four digits makes name order match number order, so d0005 falls within the limit
    // of 2000 folders and d2050 beyond it.
    for (int i = 0; i < 2100; ++i) fs::create_directories(root / fmt::format("d{:04}", i));
    fs::path early = write_file(root / "d0005" / "java", "");
    write_file(root / "d2050" / "java", "");  // past the 2000th folder
    fs::path depth5 =
        write_file(fx.home.root() / "pf" / "Java" / "a" / "b" / "c" / "d" / "e" / "java", "");
    // Counting "a" as the first level, "e" is the fifth and is still searched; "f" is the sixth
    // and isn't.
    write_file(fx.home.root() / "pf" / "Java" / "a" / "b" / "c" / "d" / "e" / "f" / "java", "");
    fx.home.set_env("ProgramFiles", (fx.home.root() / "pf").string());
    auto found = by_path(fx.service().get_all_java());
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(found.contains(early.string()));
    EXPECT_TRUE(found.contains(depth5.string()));
}

TEST(JavaDiscovery, DirectoryLinkLoopsAreNotFollowed) {
    SystemFixture fx;
    const fs::path runtime = fx.paths.minecraft_dir / "runtime" / "looped";
    fs::create_directories(runtime / "a");
    // The link leads back up to the folder that holds "a", so a walk that followed it would go
    // through a/back/a/back without end.
    fs::create_directory_symlink(runtime, runtime / "a" / "back");
    fx.home.set_env("JAVA_HOME", runtime.string());
    fx.home.set_env("ProgramFiles", fx.paths.minecraft_dir.string());
    EXPECT_TRUE(fx.service().get_all_java().empty());
}

TEST(JavaDiscovery, FindsTheRealJavaOfThisMachine) {
    SystemFixture fx;
    // The search path is passed in because the fixture has emptied PATH.
    auto java = find_program("java", {{"PATH", "/usr/local/bin:/usr/bin:/bin"}});
    if (!java) GTEST_SKIP() << "no java installed";
    fx.home.set_env("PATH", java->parent_path().string());
    auto entries = fx.service().get_all_java();
    // The java on the search path is often a link into a JDK folder, and entries are listed under
    // the resolved path, so the link is resolved before the lookup.
    fs::path real = fs::canonical(*java);
    auto found = by_path(entries);
    ASSERT_TRUE(found.contains(real.string()));
    EXPECT_NE(found[real.string()].find("Java"), std::string::npos) << found[real.string()];
}

// A stand-in for the system opener that records each argument it gets.
fs::path install_fake_program(TempHome& home, const std::string& name, int exit_code = 0) {
    fs::path bin = home.root() / "fakebin";
    fs::path log = home.root() / (name + ".log");
    // "$*" joins the arguments into one line and ">>" appends it, so the log gains a line for each
    // start, even when a script of the same name is installed again.
    fs::path script = write_file(
        bin / name,
        fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\nexit {}\n", log.string(), exit_code));
    fs::permissions(script, fs::perms::owner_all);
    // The fake folder comes first and so hides a real program of the same name.
    home.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    return log;
}

// Polls up to 500 times, 10 ms apart, so for about five seconds, because a started program may
// write its line after the call has returned. Once there are enough lines it returns all of them.
// On a timeout it returns an empty list, so the caller's comparison fails instead of hanging.
std::vector<std::string> wait_for_lines(const fs::path& log, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(log)) {
            std::vector<std::string> lines;
            std::istringstream in(read_text(log));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

TEST(OpenMcDir, OpensFoldersAndFilesAndStopsAtMissingOne) {
    SystemFixture fx;
    fs::path log = install_fake_program(fx.home, "xdg-open");
    fs::create_directories(fx.paths.minecraft_dir / "games" / "b1");
    write_file(fx.paths.minecraft_dir / "games" / "b1" / "crash-reports" / "crash.txt", "boom");
    auto service = fx.service();

    // With no arguments the game folder itself is opened.
    EXPECT_EQ(service.open_mc_dir(), std::nullopt);
    EXPECT_EQ(service.open_mc_dir({"games/b1/crash-reports/crash.txt"}), std::nullopt);
    // The list ends at the missing folder, so the repeated "games/b1" after it isn't opened and
    // the log should hold that folder just once.
    auto message = service.open_mc_dir({"games/b1", "games/missing", "games/b1"});
    const std::string missing = (fx.paths.minecraft_dir / "games" / "missing").string();
    // No translate function was set on this service, and the message then comes in Ukrainian.
    EXPECT_EQ(message, "Каталог '" + missing + "' не існує або версія ще не була запущена");
    auto lines = wait_for_lines(log, 3);
    // The programs run separately and may log in another order than they were started, so both
    // lists are sorted before they are compared.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {
        fx.paths.minecraft_dir.string(), (fx.paths.minecraft_dir / "games" / "b1").string(),
        (fx.paths.minecraft_dir / "games" / "b1" / "crash-reports" / "crash.txt").string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(OpenMcDir, RefusesExecutables) {
    SystemFixture fx;
    fs::path log = install_fake_program(fx.home, "xdg-open");
    fs::path script = write_file(fx.paths.minecraft_dir / "run", "#!/bin/sh\n");
    fs::permissions(script, fs::perms::owner_all);
    // "run" has no extension to judge by and must be refused for the file itself; the others are
    // empty files refused by name. "Tool.EXE" shows that upper case makes no difference.
    for (const std::string name : {"run", "installer.jar", "Tool.EXE", "app.desktop", "x.sh"}) {
        // "run" already exists with its content and execute permission, so it isn't written again.
        if (name != "run") write_file(fx.paths.minecraft_dir / name, "");
        auto message = fx.service().open_mc_dir({name});
        ASSERT_TRUE(message) << name;
        EXPECT_NE(message->find(name), std::string::npos);
    }
    write_file(fx.paths.minecraft_dir / "shot.png", "");
    EXPECT_EQ(fx.service().open_mc_dir({"shot.png"}), std::nullopt);
    auto lines = wait_for_lines(log, 1);
    // Only the picture may appear; a line from one of the refused files would break the match.
    EXPECT_EQ(lines, (std::vector<std::string>{(fx.paths.minecraft_dir / "shot.png").string()}));
}

// A file manager that is there but fails (xdg-open exits 3 where nothing can open a folder) is
// a failure the caller hears of, not a folder taken for opened.
TEST(OpenMcDir, AFileManagerThatFailsIsRaised) {
    SystemFixture fx;
    fs::path log = install_fake_program(fx.home, "xdg-open", 3);
    fs::create_directories(fx.paths.minecraft_dir / "games" / "b1");
    try {
        fx.service().open_mc_dir({"games/b1"});
        // Reached only when nothing was thrown; without it a silent success would pass the test.
        ADD_FAILURE() << "no error";
    } catch (const ExternalProgramError& e) {
        EXPECT_EQ(e.exit_status(), 3);
        EXPECT_EQ(std::string(e.what()), "xdg-open exited with status 3");
    }
    // No polling is needed here: the error carries the exit status, so the script has already
    // ended and its line is written.
    EXPECT_EQ(read_text(log), (fx.paths.minecraft_dir / "games" / "b1").string() + "\n");
}

// Windows Explorer exits with status 1 even when it showed the folder, so its status tells
// nothing there; the same status from another system's file manager is still a failure.
TEST(OpenMcDir, OnlyExplorersFailingStatusIsNoFailure) {
    const struct {
        OsKind os;
        const char* program;
        bool raised;
    } cases[] = {{OsKind::windows, "explorer", false}, {OsKind::macos, "open", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        SystemFixture fx;
        // The system kind decides which program is started, so it is set before the call, and the
        // fake is installed under the name that system uses.
        fx.home.set_os(c.os);
        fs::path log = install_fake_program(fx.home, c.program, 1);
        fs::create_directories(fx.paths.minecraft_dir / "games" / "b1");
        // Records whether the call threw, so one loop can check the case that must return normally
        // and the case that must raise.
        bool raised = false;
        try {
            EXPECT_EQ(fx.service().open_mc_dir({"games/b1"}), std::nullopt);
        } catch (const ExternalProgramError& e) {
            raised = true;
            EXPECT_EQ(e.exit_status(), 1);
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(read_text(log), (fx.paths.minecraft_dir / "games" / "b1").string() + "\n");
    }
}

// The opener's verdict: its exit status while it ends within the time; one still running then
// has started what shows the file and counts, its later failure only logged.
TEST(SystemOpener, AFailedExitRaisesAndOneStillRunningCounts) {
    TempHome home;
    testing::LogCapture log;
    const fs::path gate = home.root() / "gate";
    // With "wait" the script sleeps until the gate file exists and then exits with 4; with another
    // argument it exits at once with that number. sleep is called by its full path, so the script
    // doesn't depend on PATH.
    fs::path script =
        write_file(home.root() / "bin" / "opener",
                   fmt::format("#!/bin/sh\n[ \"$1\" = wait ] || exit \"$1\"\n"
                               "while [ ! -e '{}' ]; do /bin/sleep 0.01; done\nexit 4\n",
                               gate.string()));
    fs::permissions(script, fs::perms::owner_all);
    auto opener = [&](const std::string& arg) {
        ProcessCommand command;
        command.argv = {script.string(), arg};
        command.env = child_process_env();
        command.output = OutputMode::discard;
        return command;
    };
    EXPECT_NO_THROW(run_system_opener(opener("0")));
    EXPECT_THROW(run_system_opener(opener("3")), ExternalProgramError);
    // The status forgiven for Explorer is still a failure for this program.
    EXPECT_THROW(run_system_opener(opener("1")), ExternalProgramError);
    // Waited for long enough that the ending opener is seen; it never ends before the gate.
    EXPECT_NO_THROW(run_system_opener(opener("wait"), std::chrono::milliseconds(50)));
    // The gate opens only after the call has returned, so the failure is sure to come late,
    // however slow the machine is.
    write_file(gate, "");
    const std::string late = script.string() + " exited with status 4";
    // Nothing signals that the message has been logged, so the text is polled, for about ten
    // seconds at most.
    for (int i = 0; i < 1000 && log.text().find(late) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(log.text().find(late), std::string::npos) << log.text();
}

TEST(CheckConnection, ClosedAndOpenLoopbackPorts) {
    SystemFixture fx;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, so the kernel picks a free one. getsockname then writes it into the
    // same structure, in network byte order, which is why it goes through ntohs below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    net::Endpoints endpoints;
    endpoints.probe_host = "127.0.0.1";
    endpoints.probe_port = ntohs(address.sin_port);

    // Bound but not listening: refused.
    EXPECT_FALSE(fx.service(nullptr, nullptr, endpoints).check_connection());
    ASSERT_EQ(::listen(listener, 4), 0);
    // No accept is needed: once the socket listens, the kernel completes the connection and keeps
    // it in the queue.
    EXPECT_TRUE(fx.service(nullptr, nullptr, endpoints).check_connection());
    ::close(listener);
    // The test replaced the port in its own copy, so the default is checked on a fresh object.
    EXPECT_EQ(net::Endpoints{}.probe_port, 80);
}

// Lets a test choose each reply of the macOS microphone permission interface. The fields are read
// when the service calls in, so they have to be set before the request.
class FakeMicrophone : public MicrophoneAuthorization {
public:
    bool is_available = true;
    Status current = Status::not_determined;
    std::optional<bool> answer;  // nothing: never answers
    bool request_fails = false;
    bool available() override { return is_available; }
    Status status() override { return current; }
    // False means that the request could not be made. True promises only that it was: the answer
    // comes through the callback, or not at all when none is set, which leaves the caller to its
    // timeout.
    bool request(std::function<void(bool)> on_answer) override {
        if (request_fails) return false;
        // The thread holds copies of the callback and the answer and touches nothing in this
        // object, so it can be detached and may outlive the fake.
        if (answer) std::thread([on_answer, a = *answer] { on_answer(a); }).detach();
        return true;
    }
};

TEST(Microphone, OffMacosEverythingIsUnavailableAndNothingStarts) {
    SystemFixture fx;
    fs::path log = install_fake_program(fx.home, "open");
    install_fake_program(fx.home, "tccutil");
    // The fake reports itself available, so the refusals below must come from the check of the
    // system kind.
    auto service = fx.service(nullptr, std::make_shared<FakeMicrophone>());
    EXPECT_FALSE(service.is_macos());
    EXPECT_EQ(service.request_macos_microphone_access(), "unavailable");
    EXPECT_FALSE(service.open_macos_microphone_settings());
    EXPECT_FALSE(service.reset_macos_microphone_access());
    EXPECT_FALSE(fs::exists(log));
}

TEST(Microphone, MacosRequestTable) {
    using Status = MicrophoneAuthorization::Status;
    struct Case {
        bool available;
        Status status;
        std::optional<bool> answer;
        bool request_fails;
        std::string expected;
        bool opens_settings;
    };
    // Every outcome but "authorized" is expected to open the settings page. The rows with a
    // settled status have no answer set, so the status alone must decide them; asking would leave
    // them waiting. The last three rows get as far as the request: granted, refused, and failed to
    // start.
    const std::vector<Case> cases = {
        {false, Status::not_determined, std::nullopt, false, "unavailable", true},
        {true, Status::authorized, std::nullopt, false, "authorized", false},
        {true, Status::denied, std::nullopt, false, "denied", true},
        {true, Status::restricted, std::nullopt, false, "restricted", true},
        {true, Status::not_determined, true, false, "authorized", false},
        {true, Status::not_determined, false, false, "denied", true},
        {true, Status::not_determined, std::nullopt, true, "unavailable", true},
    };
    for (const auto& c : cases) {
        SystemFixture fx;
        fx.home.set_os(OsKind::macos);
        fs::path log = install_fake_program(fx.home, "open");
        auto mic = std::make_shared<FakeMicrophone>();
        mic->is_available = c.available;
        mic->current = c.status;
        mic->answer = c.answer;
        mic->request_fails = c.request_fails;
        EXPECT_EQ(fx.service(nullptr, mic).request_macos_microphone_access(), c.expected);
        if (c.opens_settings) {
            auto lines = wait_for_lines(log, 1);
            // Asserted rather than expected, because the next line reads the first element and a
            // timeout leaves the list empty.
            ASSERT_EQ(lines.size(), 1u) << c.expected;
            EXPECT_NE(lines[0].find("Privacy_Microphone"), std::string::npos);
        }
    }
}

TEST(Microphone, MacosRequestWithoutAnswerTimesOut) {
    SystemFixture fx;
    fx.home.set_os(OsKind::macos);
    auto mic = std::make_shared<FakeMicrophone>();
    // The fake accepts the request but never answers, and a wait of zero seconds makes the timeout
    // come at once.
    EXPECT_EQ(
        fx.service(nullptr, mic).request_macos_microphone_access(std::chrono::duration<double>(0)),
        "timeout");
}

TEST(Microphone, MacosResetUsesTheBundleIdentifier) {
    SystemFixture fx;
    fx.home.set_os(OsKind::macos);
    // The upper-case ending checks that a bundle is recognized without regard to case.
    const fs::path bundle = fx.home.root() / "Apps" / "ZaruvAvivediz.APP";
    // Another key and string stand before the identifier, so a reader that took the first string
    // would reset "Z" instead of org.example.zv.
    write_file(bundle / "Contents" / "Info.plist",
               "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleName</key><string>Z</string>"
               "<key>CFBundleIdentifier</key><string>org.example.zv</string></dict></plist>");
    // The program lies in Contents/MacOS inside the bundle, so the bundle and its Info.plist are
    // found from the program's path.
    fx.home.set_executable(bundle / "Contents" / "MacOS" / "zaruvavivediz");
    fs::path log = install_fake_program(fx.home, "tccutil");
    EXPECT_TRUE(fx.service().reset_macos_microphone_access());
    EXPECT_EQ(read_text(log), "reset Microphone org.example.zv\n");

    // Now the program lies outside a bundle, so there is no Info.plist to read and the launcher's
    // built-in identifier is expected.
    fx.home.set_executable(fx.home.root() / "bin" / "zaruvavivediz");
    // Replaces the script with one that exits with 1, which must turn the result to false. The log
    // file stays the same, so it ends with the lines of both calls.
    install_fake_program(fx.home, "tccutil", 1);
    EXPECT_FALSE(fx.service().reset_macos_microphone_access());
    EXPECT_EQ(read_text(log),
              "reset Microphone org.example.zv\nreset Microphone com.zaruvavivediz.launcher\n");
}

}  // namespace
}  // namespace zv
