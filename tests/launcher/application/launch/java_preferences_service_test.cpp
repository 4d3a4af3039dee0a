/*
 * Checks how a user's list of Java executables is cleaned, extended, filled from a scan, shortened
 * and labelled. The calls that change a list take its stored JSON and return a new JavaList, so
 * the tests turn lists into JSON with stored() before passing them on. JdkTrees supplies real
 * files and a symbolic link, because adding and importing look at the disk; cleaning, removing and
 * labelling are tested with paths that need not exist.
 */
#include "launcher/application/launch/java_preferences_service.h"

#include <optional>

#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::TempHome;
using testing::write_file;
using JavaList = JavaPreferencesService::JavaList;

// Fake JDK trees: what the checks look at is the executable's name and that it is a file.
struct JdkTrees {
    // Members are initialised in the order they are declared, and later ones use earlier ones:
    // home comes first, then jdk21, java21 and link. Reordering them would read a path before it
    // is set.
    TempHome home;
    fs::path jdk21 = home.root() / "jvm" / "jdk-21";
    fs::path java21 = write_file(jdk21 / "bin" / "java", "#!/bin/sh\n");
    // Upper-case folder and file names check that both "bin" and the executable's name are
    // recognised in another letter case.
    fs::path zulu = write_file(home.root() / "jvm" / "Zulu" / "BIN" / "JAVAW.EXE", "MZ");
    fs::path script = write_file(jdk21 / "bin" / "java.sh", "#!/bin/sh\n");
    // Lies in the fake home folder, so that a path starting with ~ can resolve to it.
    fs::path in_home = write_file(home.home() / "jdk-17" / "bin" / "java", "#!/bin/sh\n");
    fs::path link = [this] {
        fs::create_directories(home.root() / "links");
        fs::create_symlink(java21, home.root() / "links" / "java");
        return home.root() / "links" / "java";
    }();
};

ordered_json stored(const JavaList& list) { return JavaPreferencesService::to_json(list); }

TEST(JavaPreferencesService, CleaningKeepsTheFirstUsableItemOfEachMapAndPath) {
    // Two entries survive. The map with B and C gives only B, trimmed. "Upper" repeats B's path in
    // another letter case, and the rest fail for a blank name, a blank path or a value that is no
    // string.
    auto raw = ordered_json::parse(R"([
        {"": "/a/bin/java"},
        {"Blank path": "   "},
        "plain text",
        42,
        {"  B  ": " /b/bin/java ", "C": "/c/bin/java"},
        {"Upper": "/B/BIN/JAVA"},
        {"Number": 17},
        {"D": "/d/bin/java"}
    ])");
    EXPECT_EQ(JavaPreferencesService::normalize_entries(raw),
              (JavaList{{"B", "/b/bin/java"}, {"D", "/d/bin/java"}}));
    // Settings that hold something other than an array count as an empty list instead of raising
    // an error.
    for (const char* shape : {R"({"A": "/a/bin/java"})", R"("text")", "null", "3"}) {
        EXPECT_TRUE(JavaPreferencesService::normalize_entries(ordered_json::parse(shape)).empty())
            << shape;
    }
}

TEST(JavaPreferencesService, AddingValidatesResolvesAndLabels) {
    JdkTrees trees;
    struct Case {
        std::string name;
        std::string path;
        std::optional<JavaEntry> added;  // nothing: refused
    };
    // Quotes and outer blanks are stripped from the path, and a blank name is replaced by the
    // label taken from it. The link is stored as its target, so one Java cannot be listed under
    // two paths. A folder, a wrong file name and an empty path are refused.
    const std::vector<Case> cases = {
        {"", "\"" + trees.java21.string() + "\"", JavaEntry{"jdk-21", trees.java21.string()}},
        {"  ", "  " + trees.java21.string() + "  ", JavaEntry{"jdk-21", trees.java21.string()}},
        {" My Java ", trees.java21.string(), JavaEntry{"My Java", trees.java21.string()}},
        {"", trees.zulu.string(), JavaEntry{"Zulu", trees.zulu.string()}},
        {"", "~/jdk-17/bin/java", JavaEntry{"jdk-17", trees.in_home.string()}},
        {"Linked", trees.link.string(), JavaEntry{"Linked", trees.java21.string()}},
        {"", (trees.jdk21 / "bin").string(), std::nullopt},
        {"", trees.script.string(), std::nullopt},
        {"", (trees.jdk21 / "bin" / "javac").string(), std::nullopt},
        {"", "", std::nullopt},
        {"", "\"\"", std::nullopt},
    };
    // This path does not exist on disk and still has to be kept: adding checks the new path, not
    // the ones already listed.
    const JavaList before = {{"Other", "/other/bin/java"}};
    for (const auto& c : cases) {
        if (!c.added) {
            EXPECT_THROW(JavaPreferencesService::add_custom_java(stored(before), c.name, c.path),
                         InvalidJavaExecutable)
                << c.path;
            continue;
        }
        EXPECT_EQ(JavaPreferencesService::add_custom_java(stored(before), c.name, c.path),
                  (JavaList{before[0], *c.added}))
            << c.path;
    }
    // The loop above has already shown that this path throws; here it is the message text that
    // counts.
    try {
        JavaPreferencesService::add_custom_java(stored(before), "", trees.script.string());
    } catch (const InvalidJavaExecutable& error) {
        EXPECT_STREQ(error.what(), "invalid_java_executable");
    }

    // A path already listed, in another letter case, is replaced and moves to the end.
    JavaList listed = {{"Old", trees.java21.string()}, {"Other", "/other/bin/java"}};
    // Index 0 is the leading slash, so index 1 is the first letter that can change case.
    listed[0].path[1] = static_cast<char>(std::toupper(listed[0].path[1]));
    EXPECT_EQ(JavaPreferencesService::add_custom_java(stored(listed), "New", trees.java21.string()),
              (JavaList{{"Other", "/other/bin/java"}, {"New", trees.java21.string()}}));
}

TEST(JavaPreferencesService, ImportAddsOnlyNewValidExecutablesAndCountsThem) {
    JdkTrees trees;
    const JavaList user = {{"Mine", trees.java21.string()}};
    // One of five is added. The link leads to the Java already listed, the script has the wrong
    // name, the third file does not exist, and "Again" repeats the path of "Zulu 8", whose label
    // wins by coming first.
    auto discovered = stored({{"Via link", trees.link.string()},
                              {"Script", trees.script.string()},
                              {"Gone", (trees.home.root() / "gone" / "bin" / "java").string()},
                              {"Zulu 8", trees.zulu.string()},
                              {"Again", trees.zulu.string()}});
    auto [list, added] = JavaPreferencesService::import_discovered_java(stored(user), discovered);
    EXPECT_EQ(added, 1u);
    EXPECT_EQ(list, (JavaList{user[0], {"Zulu 8", trees.zulu.string()}}));

    // Importing a known Java again adds nothing and leaves the list as it was.
    auto [same, none] = JavaPreferencesService::import_discovered_java(
        stored(list), stored({{"Linked again", trees.link.string()}}));
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(same, list);
}

TEST(JavaPreferencesService, RawRuntimeLabelsAndRemoval) {
    // A label is raw when it is the bare runtime name; the same kind of name in brackets after a
    // readable text is not. One raw label is enough for the whole list.
    const std::vector<std::pair<JavaList, bool>> raw_cases = {
        {{{"java-runtime-gamma", "/r/bin/java"}}, true},
        {{{"Launcher Java 21 (java-runtime-delta)", "/r/bin/java"}}, false},
        {{{"Debian 17", "/a/bin/java"}, {"java-runtime-alpha", "/b/bin/java"}}, true},
        {{}, false},
    };
    for (const auto& [list, raw] : raw_cases) {
        EXPECT_EQ(JavaPreferencesService::has_raw_launcher_runtime_labels(list), raw);
        // The same question can be asked of the stored JSON, and both forms must agree.
        EXPECT_EQ(JavaPreferencesService::has_raw_launcher_runtime_labels(stored(list)), raw);
    }

    const JavaList list = {{"A", "/opt/JDK/bin/java"}, {"B", "/opt/other/bin/java"}};
    // The path is matched trimmed and without regard to letter case; a path that is not listed
    // leaves the list unchanged.
    EXPECT_EQ(JavaPreferencesService::remove_custom_java(stored(list), " /opt/jdk/BIN/java "),
              (JavaList{list[1]}));
    EXPECT_EQ(JavaPreferencesService::remove_custom_java(stored(list), "/opt/nothing/java"), list);
}

TEST(JavaPreferencesService, LabelFromPath) {
    // The label is the folder above bin, so /opt/Temurin/Bin/javaw.exe gives Temurin. Without a
    // bin folder it is the file's own folder, as with portable. When no such folder exists, as in
    // /bin/java, the file name is used.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/lib/jvm/jdk-21/bin/java", "jdk-21"},
        {"/opt/Temurin/Bin/javaw.exe", "Temurin"},
        {"/opt/portable/java", "portable"},
        {"java", "java"},
        {"/bin/java", "java"},
    };
    for (const auto& [path, label] : cases)
        EXPECT_EQ(JavaPreferencesService::label_from_path(path), label) << path;
}

}  // namespace
}  // namespace zv
