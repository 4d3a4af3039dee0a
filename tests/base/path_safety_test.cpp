#include "base/path_safety.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(DirectoryNames, Table) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"fabric-loader-0.16.5-1.21.1", true},
        {"Моя збірка", true},
        {"", false},
        {" lead", false},
        {"trail ", false},
        {"dot.", false},
        {"a/b", false},
        {"a\\b", false},
        {"what?", false},
        {"x:y", false},
        {"tab\there", false},
        {"CON", false},
        {"com1.txt", false},
        {"lpt9", false},
        {"COM0", true},
        {"console", true},
        {"..", false},
        {std::string(180, 'a'), true},
        {std::string(181, 'a'), false},
        {std::string(179, 'a') + "ї", true},  // counted in characters, not bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_directory_name(c.name), c.ok) << "'" << c.name << "'";
    }
}

}  // namespace
}  // namespace zv
