// g++ 12 destroys a lambda or a braced aggregate made inside a co_await operand twice (seen as
// a captured shared_ptr released twice: heap corruption). The callable is named first instead;
// this test keeps the pattern out of the tree.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zv {
namespace {

namespace fs = std::filesystem;

// Paths relative to the source root. `tests` includes this file too; its own samples don't trip
// the scan because they stand in string literals, which code_only blanks.
constexpr const char* SCANNED_ROOTS[] = {"base",     "net",   "gamelib", "launcher",
                                         "main.cpp", "tests", "bench"};

// The text with comments and the insides of string and character literals blanked out
// (newlines kept, so line numbers stay right).
std::string code_only(const std::string& text) {
    // Blanking overwrites characters in a copy and never removes them, so an offset in the result
    // is the same offset in the text.
    std::string out = text;
    auto blank = [&](std::size_t from, std::size_t to) {
        // The check against out.size() matters because an escape at the very end of the text can
        // carry the caller's end position one past it.
        for (std::size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '/') {
            const std::size_t end = text.find('\n', i);
            blank(i, end == std::string::npos ? text.size() : end);
            i = end == std::string::npos ? text.size() : end;
        } else if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == 'R' && next == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                                text[i - 1] == '_'))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            // A raw string ends only at its own delimiter: for `R"x(a)x"` the closing text is
            // `)x"`. Backslashes and plain quotes inside it mean nothing, which is why it can't go
            // through the ordinary literal branch below.
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
            blank(i + 1, stop);
            i = stop;
        } else if (c == '"' ||
                   (c == '\'' &&
                    !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
            // A quote after a digit is a digit separator (60'000), not a character literal.
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            // The quotes themselves stay and only the inside is blanked. The scan for the end
            // steps over a backslash together with the character after it, so `\"` does not close
            // the literal, and it gives up at a newline so that a stray quote spoils one line at
            // most.
            blank(i + 1, j);
            i = j + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// The cast is needed because std::isalnum is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One line per co_await whose operand makes a lambda or a braced temporary.
std::vector<std::string> awaited_temporaries(const std::string& file, const std::string& text) {
    // All matching runs on the blanked text, so a co_await or a bracket in a comment or literal
    // has no effect.
    const std::string code = code_only(text);
    std::vector<std::string> out;
    const std::string keyword = "co_await";
    for (std::size_t at = code.find(keyword); at != std::string::npos;
         at = code.find(keyword, at + keyword.size())) {
        const std::size_t after = at + keyword.size();
        // Only the whole word counts: `co_awaiting` contains the keyword but goes on with a word
        // character, so it is skipped.
        if ((at > 0 && is_word_char(code[at - 1])) ||
            (after < code.size() && is_word_char(code[after])))
            continue;
        // Counts the brackets opened since the operand began; zero means the scan is at the
        // operand's own level.
        int depth = 0;
        char last = '(';  // the operand's start reads like the inside of a call
        bool flagged = false;
        for (std::size_t j = after; j < code.size() && !flagged; ++j) {
            const char c = code[j];
            if (std::isspace(static_cast<unsigned char>(c))) continue;
            // At the operand's own level a semicolon or comma ends it. Inside brackets a comma
            // merely separates arguments, so in `take(items, {})` the scan goes on and finds the
            // brace.
            if (depth == 0 && (c == ';' || c == ',')) break;
            if (c == '{') flagged = true;
            // A `[` after a word, `)` or `]` is a subscript, as in `delays[index]` or
            // `table()[0]`. After anything else, such as the `(` in `run_blocking([p]`, it opens a
            // lambda.
            if (c == '[' && !is_word_char(last) && last != ')' && last != ']') flagged = true;
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') {
                // A closing bracket the operand never opened belongs to the code around it. In `if
                // (co_await check()) { run([p] {}); }` the second `)` takes the depth to -1, and
                // the lambda in the body is not reached.
                if (--depth < 0) break;
            }
            // Spaces never get here, so `table() [0]` is read like `table()[0]`.
            last = c;
        }
        if (flagged) {
            const auto line = std::count(code.begin(), code.begin() + at, '\n') + 1;
            out.push_back(
                file + ":" + std::to_string(line) +
                ": a lambda or braced temporary inside a co_await operand; name it first");
        }
    }
    return out;
}

TEST(AwaitedTemporaries, FindsLambdasAndBracedTemporariesInTheOperand) {
    struct Case {
        const char* code;
        bool flagged;
    };
    const Case cases[] = {
        {"co_await run_blocking([p] { use(p); });", true},
        {"x = co_await run_blocking(\n    [&]() -> int { return 1; });", true},
        {"co_await run_blocking(flag ? std::function<void()>([s] {}) : f);", true},
        {"co_await run_blocking(Functor{shared});", true},
        {"co_await make_awaiter(Args{a, b});", true},
        {"co_await Resumable{keep};", true},
        {"co_await take(items, {});", true},
        {"co_await run_blocking(std::move(work));", false},
        {"co_await run_blocking(work);", false},
        {"co_await sleep_for(delays[index]);", false},
        {"co_await sleep_for(table()[0]);", false},
        {"if (co_await check()) { run([p] {}); }", false},  // the lambda is after the operand
        {"co_await next_turn(), call([p] {});", false},
        {"co_await sleep_for(60'000);", false},
        {"// co_await run_blocking([p] {});", false},
        {"/* co_await run_blocking([p] {}); */", false},
        {"log(\"co_await run_blocking([p] {})\");", false},
        {"log(R\"(co_await run_blocking([p] {}))\");", false},
        {"co_awaiting([p] {});", false},
    };
    // The scan stops at the first hit in an operand, so a sample with one co_await yields one line
    // at most, however many temporaries it makes.
    for (const auto& c : cases) {
        EXPECT_EQ(awaited_temporaries("f.cpp", c.code).size(), c.flagged ? 1u : 0u) << c.code;
    }
    EXPECT_EQ(
        awaited_temporaries("f.cpp", "a();\n\nco_await run_blocking([] {});"),
        (std::vector<std::string>{
            "f.cpp:3: a lambda or braced temporary inside a co_await operand; name it first"}));
}

TEST(AwaitedTemporaries, NoneInTheTree) {
    const fs::path root = ZV_SOURCE_DIR;
    // With a wrong root every folder below would be skipped and nothing would be found, so the
    // test stops here instead of passing on an empty scan.
    ASSERT_TRUE(fs::is_regular_file(root / "main.cpp")) << "the tree was not found at " << root;
    std::vector<fs::path> files;
    for (const char* top : SCANNED_ROOTS) {
        const fs::path start = root / top;
        if (fs::is_regular_file(start)) {
            files.push_back(start);
            continue;
        }
        // A root that is absent is passed over without failing; the check that `files` is not
        // empty still catches a scan that found nothing at all.
        if (!fs::is_directory(start)) continue;
        for (const auto& item : fs::recursive_directory_iterator(start)) {
            const std::string ext = item.path().extension().string();
            if (item.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
                files.push_back(item.path());
            }
        }
    }
    // Directory iteration has no fixed order; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::string report;
    for (const auto& file : files) {
        std::ifstream in(file);
        ASSERT_TRUE(in) << file;
        std::stringstream text;
        text << in.rdbuf();
        for (const auto& problem :
             awaited_temporaries(file.lexically_relative(root).generic_string(), text.str()))
            report += problem + "\n";
    }
    EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
}  // namespace zv
