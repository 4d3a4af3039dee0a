/*
 * Checks a test's output against text stored under the compiled-in fixtures folder. A name becomes
 * a path there, and the file is either rewritten with the new output or read and compared whole.
 */
#include "tests/support/golden.h"

#include <cstdlib>

#include "tests/support/temp_home.h"

namespace zv::testing {

namespace fs = std::filesystem;

fs::path fixture_path(const std::string& relative) {
    return fs::path(ZV_TEST_FIXTURES_DIR) / relative;
}

::testing::AssertionResult matches_golden(const std::string& name, const std::string& actual) {
    fs::path file = fixture_path("golden/" + name);
    const char* update = std::getenv("ZV_UPDATE_GOLDEN");
    // Exactly "1" rewrites; "0", "true" or an empty value still compares.
    if (update != nullptr && std::string(update) == "1") {
        write_file(file, actual);
        return ::testing::AssertionSuccess();
    }
    // With an error code, a failed lookup counts as missing and does not throw.
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return ::testing::AssertionFailure()
               << "golden file " << file << " is missing (run with ZV_UPDATE_GOLDEN=1)";
    }
    std::string expected = read_text(file);
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "differs from " << file << "\n--- expected\n"
                                         << expected << "\n--- actual\n"
                                         << actual;
}

}  // namespace zv::testing
