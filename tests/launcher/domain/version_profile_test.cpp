#include "launcher/domain/version_profile.h"

#include <gtest/gtest.h>

#include "launcher/domain/version.h"

namespace zv {
namespace {

using Json = nlohmann::ordered_json;

TEST(VersionProfileSnapshot, IsADeepCopyThatRestoresMoreThanOnce) {
    auto build = Version::create("pack", Json::parse(R"({
        "name": "Pack", "version": "1.20.1", "loader": "fabric-loader-0.15.0-1.20.1",
        "client": "fabric", "loader_version": "0.15.0", "remote_pack_id": "p1",
        "options": {"gpuMode": "dgpu", "jvmArguments": ["-Xmx4G"], "nested": {"a": [1]}}})"));
    const Json before = build->to_dict();
    const auto snapshot = capture_version_profile(*build);

    build->set_option("nested", Json{{"a", Json::array({2})}});
    build->set_loader("forge-47");
    build->set_remote_pack_id(std::nullopt);
    build->set_force_update(true);
    EXPECT_EQ(snapshot["options"]["nested"]["a"][0], 1);

    for (int round = 0; round < 2; ++round) {
        restore_version_profile(*build, snapshot);
        EXPECT_EQ(build->to_dict(), before) << "round " << round;
        build->set_option("jvmArguments", Json::array());  // must not reach the snapshot
    }
}

}  // namespace
}  // namespace zv
