// Checks every quoted include of the product tree against the floor table in tests/floors.txt.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv {
namespace {

namespace fs = std::filesystem;

// The folders and files the table covers; everything else (tests, benchmarks) sits above it.
constexpr const char* PRODUCT_ROOTS[] = {"base", "net", "gamelib", "launcher", "main.cpp"};

// One pattern of the table with the index of its floor in FloorTable::names. A floor with several
// patterns has one entry for each.
struct FloorEntry {
    std::string pattern;
    std::size_t floor;
};

// The position in `names` is the height of a floor, so comparing two indexes tells which one is
// above the other. Faults go to `problems` and parsing continues; a caller must look there before
// relying on the entries.
struct FloorTable {
    std::vector<std::string> names;  // lowest first
    std::vector<FloorEntry> entries;
    std::vector<std::string> problems;
};

// Each line that still holds words once its comment is cut off names a floor, followed by its
// patterns. The order of the lines is the order of the floors, so moving a line changes which
// includes are allowed.
FloorTable parse_table(std::istream& in) {
    FloorTable table;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name;
        // Blank and comment lines add no floor but still count in `number`, so the reported line
        // matches the file.
        if (!(words >> name)) continue;
        if (std::find(table.names.begin(), table.names.end(), name) != table.names.end()) {
            table.problems.push_back("line " + std::to_string(number) + ": floor '" + name +
                                     "' is named twice");
        }
        // A repeated name is added as well, as a floor of its own; the recorded problem is what
        // makes the table unusable.
        table.names.push_back(name);
        std::string pattern;
        bool any = false;
        while (words >> pattern) {
            table.entries.push_back({pattern, table.names.size() - 1});
            any = true;
        }
        if (!any) {
            table.problems.push_back("line " + std::to_string(number) + ": floor '" + name +
                                     "' holds nothing");
        }
    }
    return table;
}

// "*" matches any run of characters other than "/".
bool glob_match(std::string_view pattern, std::string_view text) {
    // Each call uses up the front of both strings, and an empty pattern matches only empty text,
    // so a pattern has to cover the whole path.
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        // Tries every length for the star, from nothing up to the whole rest, hence `<=`.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (glob_match(pattern.substr(1), text.substr(i))) return true;
            if (i < text.size() && text[i] == '/') break;
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() &&
           glob_match(pattern.substr(1), text.substr(1));
}

bool entry_holds(const std::string& pattern, const std::string& path) {
    // A pattern ending in a slash holds everything below that folder at any depth. The slash is
    // part of the comparison, so `base/` does not hold `baseline/x.h`.
    if (pattern.ends_with('/')) return path.starts_with(pattern);
    return glob_match(pattern, path);
}

struct FloorOf {
    std::optional<std::size_t> floor;
    std::string problem;  // set when no floor, or two floors, claim the file
};

// The most specific matching entry wins, wherever it stands in the table. Two equally specific
// entries on different floors give no floor at all, so the order of lines can't silently settle
// the matter.
FloorOf floor_of(const FloorTable& table, const std::string& path) {
    const FloorEntry* best = nullptr;
    std::size_t best_weight = 0;
    bool tie = false;
    for (const auto& entry : table.entries) {
        if (!entry_holds(entry.pattern, path)) continue;
        std::size_t weight = std::min(entry.pattern.find('*'), entry.pattern.size());
        if (best == nullptr || weight > best_weight) {
            best = &entry;
            best_weight = weight;
            // A heavier entry settles any tie between lighter ones. Equal weight on the same floor
            // is no tie, since both give the same answer.
            tie = false;
        } else if (weight == best_weight && entry.floor != best->floor) {
            tie = true;
        }
    }
    if (best == nullptr) return {std::nullopt, path + " is on no floor of the table"};
    if (tie) return {std::nullopt, path + " is claimed by two floors equally"};
    return {best->floor, {}};
}

struct Include {
    int line;
    std::string target;
};

std::vector<Include> quoted_includes(std::istream& in) {
    // The anchor at the start of the line keeps out includes behind `//`, and the required quote
    // keeps out those in angle brackets. Spaces around the `#` are accepted. Being static, the
    // expression is built only once.
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<Include> out;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (std::regex_search(line, match, include_line)) out.push_back({number, match[1]});
    }
    return out;
}

// One line per include that climbs, or per file or include target without a floor.
std::vector<std::string> check_file(const FloorTable& table, const std::string& file,
                                    std::istream& text) {
    std::vector<std::string> out;
    FloorOf own = floor_of(table, file);
    if (!own.floor) {
        // Without a floor of its own the file has nothing to compare its includes with, so this is
        // its single line and the text is not read.
        out.push_back(own.problem);
        return out;
    }
    for (const auto& include : quoted_includes(text)) {
        const std::string where = file + ":" + std::to_string(include.line) + ": ";
        // The target is read as a path from the source root, not from the including file's folder.
        // Normalizing folds dot parts first: `base/../net/x.h` is looked up as `net/x.h`.
        FloorOf target = floor_of(table, fs::path(include.target).lexically_normal().string());
        if (!target.floor) {
            out.push_back(where + "includes \"" + include.target + "\", but " + target.problem);
        } else if (*target.floor > *own.floor) {
            out.push_back(where + "includes \"" + include.target + "\" on floor '" +
                          table.names[*target.floor] + "' from floor '" + table.names[*own.floor] +
                          "' below it");
        }
    }
    return out;
}

bool is_source(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp";
}

FloorTable table_from(const std::string& text) {
    std::istringstream in(text);
    return parse_table(in);
}

std::vector<std::string> check_text(const FloorTable& table, const std::string& file,
                                    const std::string& text) {
    std::istringstream in(text);
    return check_file(table, file, in);
}

// A small table shaped like the real one, so the rules are tested apart from today's tree.
const char* const SAMPLE_TABLE = R"(
# comment
low      base/
support  launcher/*        # root files of launcher
middle   launcher/storage/
context  launcher/app_context.*
window   launcher/ui/ launcher/app_*.*
top      main.cpp
)";

TEST(FloorRules, WhichFloorHoldsAFile) {
    // The six floors get the indexes 0 to 5 in the order of their lines, and the expected values
    // below are those indexes.
    const FloorTable table = table_from(SAMPLE_TABLE);
    ASSERT_TRUE(table.problems.empty());
    ASSERT_EQ(table.names.size(), 6u);
    struct Case {
        const char* path;
        std::optional<std::size_t> floor;
    };
    const Case cases[] = {
        {"base/error.h", 0},
        {"base/deep/inner.h", 0},
        {"launcher/product.h", 1},
        {"launcher/new_support.cpp", 1},
        {"launcher/storage/config.h", 2},
        {"launcher/app_context.h", 3},  // the longer entry beats both "launcher/*" and app_*.*
        {"launcher/app_window.cpp", 4},
        {"launcher/ui/core/task.h", 4},
        {"main.cpp", 5},
        {"launcher/newfolder/x.h", std::nullopt},  // a new folder needs a line in the table
        {"tests/support/temp_home.h", std::nullopt},
        {"baseline/x.h", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(floor_of(table, c.path).floor, c.floor) << c.path;
}

TEST(FloorRules, OnlyIncludesThatClimbAreReported) {
    const FloorTable table = table_from(SAMPLE_TABLE);
    const std::string text =
        "#include \"launcher/storage/config.h\"\n"  // same floor
        "#include <vector>\n"
        "  #  include \"base/error.h\"\n"  // lower floor
        "#include \"launcher/app_context.h\"\n"
        "// #include \"launcher/ui/x.h\" is not an include\n"
        "#include \"launcher/elsewhere/y.h\"\n"
        "#include \"tests/support/z.h\"\n";
    EXPECT_EQ(check_text(table, "launcher/storage/versions.cpp", text),
              (std::vector<std::string>{
                  "launcher/storage/versions.cpp:4: includes \"launcher/app_context.h\" on floor "
                  "'context' from floor 'middle' below it",
                  "launcher/storage/versions.cpp:6: includes \"launcher/elsewhere/y.h\", but "
                  "launcher/elsewhere/y.h is on no floor of the table",
                  "launcher/storage/versions.cpp:7: includes \"tests/support/z.h\", but "
                  "tests/support/z.h is on no floor of the table",
              }));
    // From the top floor the include of app_context.h goes down and is allowed, which leaves the
    // two targets that no entry holds.
    EXPECT_EQ(check_text(table, "main.cpp", text).size(), 2u);  // the two without a floor
    EXPECT_EQ(check_text(table, "launcher/odd/file.cpp", ""),
              (std::vector<std::string>{"launcher/odd/file.cpp is on no floor of the table"}));
}

TEST(FloorRules, BrokenTablesAreRefused) {
    EXPECT_EQ(table_from("a base/\na net/\n").problems.size(), 1u);
    EXPECT_EQ(table_from("a base/\nempty\n").problems.size(), 1u);
    // Both patterns have their star at position 10 and so weigh the same. `launcher/xy.h` matches
    // both and gets no floor, while `launcher/xy.cpp` matches only the first.
    const FloorTable tie = table_from("a launcher/x*\nb launcher/x*.h\n");
    EXPECT_FALSE(floor_of(tie, "launcher/xy.h").floor);
    EXPECT_EQ(floor_of(tie, "launcher/xy.cpp").floor, 0u);
}

TEST(Floors, NoIncludeOfTheProductTreeClimbsAFloor) {
    const fs::path root = ZV_SOURCE_DIR;
    ASSERT_TRUE(fs::is_regular_file(root / "main.cpp")) << "the tree was not found at " << root;
    std::ifstream table_file(root / "tests" / "floors.txt");
    ASSERT_TRUE(table_file) << "tests/floors.txt is missing";
    const FloorTable table = parse_table(table_file);
    // A faulty table stops the test here, because floors looked up in it would give misleading
    // reports for the files.
    ASSERT_TRUE(table.problems.empty()) << ::testing::PrintToString(table.problems);

    std::vector<fs::path> files;
    for (const char* top : PRODUCT_ROOTS) {
        const fs::path start = root / top;
        if (fs::is_regular_file(start)) {
            files.push_back(start);
            continue;
        }
        // A folder in PRODUCT_ROOTS that does not exist makes the iterator throw, which fails the
        // test instead of leaving that folder unchecked.
        for (const auto& item : fs::recursive_directory_iterator(start)) {
            if (item.is_regular_file() && is_source(item.path())) files.push_back(item.path());
        }
    }
    std::sort(files.begin(), files.end());

    std::vector<std::string> problems;
    for (const auto& file : files) {
        std::ifstream text(file);
        ASSERT_TRUE(text) << file;
        // The table writes paths from the root with forward slashes, so each file is brought to
        // that form before the lookup.
        const auto found = check_file(table, file.lexically_relative(root).generic_string(), text);
        // Findings are gathered over all files, so one run shows every include that has to change.
        problems.insert(problems.end(), found.begin(), found.end());
    }
    std::string report;
    for (const auto& problem : problems) report += problem + "\n";
    EXPECT_TRUE(problems.empty()) << report;
}

}  // namespace
}  // namespace zv
