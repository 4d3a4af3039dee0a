#include "launcher/domain/build_directory.h"

#include <nlohmann/json.hpp>

#include "base/path_util.h"
#include "launcher/domain/version.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::TempHome;

std::shared_ptr<Version> build_at(const std::optional<std::string>& path) {
    Json data = Json::object();
    if (path) data["path"] = *path;
    return Version::create("b", data);
}

TEST(BuildDirectory, TakenFromTheRecordOnlyStrictlyInsideTheGameDirectory) {
    TempHome t;
    const fs::path mc = t.root() / "mc";
    fs::create_directories(mc / "games");
    fs::create_directories(t.root() / "outside");
    fs::create_symlink(t.root() / "outside", mc / "games" / "link-out");
    fs::create_directories(mc / "games" / "real");
    fs::create_symlink(mc / "games" / "real", mc / "games" / "link-in");
    const GameDirectory game = GameDirectory::resolve(mc);
    struct Case {
        std::optional<std::string> text;
        std::optional<fs::path> expected;
    };
    std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"  ", std::nullopt},
        {".", std::nullopt},
        {mc.string(), std::nullopt},
        {"../outside", std::nullopt},
        {"games/link-out", std::nullopt},
        {"games/./", std::nullopt},
        {"games/mine", mc / "games" / "mine"},
        {"games/mine/", mc / "games" / "mine"},
        {"games/link-in", mc / "games" / "real"},
        {(mc / "games" / "abs").string(), mc / "games" / "abs"},
    };
    for (auto shared : SHARED_GAME_FOLDERS) cases.push_back({std::string(shared), std::nullopt});
    for (const auto& c : cases) {
        auto dir = build_directory(*build_at(c.text), game);
        ASSERT_EQ(dir.has_value(), c.expected.has_value()) << c.text.value_or("<none>");
        if (!dir) continue;
        EXPECT_EQ(dir->path(), *c.expected) << *c.text;
        EXPECT_EQ(dir->identity_key(), path_identity(*c.expected)) << *c.text;
    }
}

}  // namespace
}  // namespace zv
