#include "launcher/core/util/util_bindings.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "gamelib/java_runtime.h"
#include "tests/support/temp_home.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(UtilBindings, JavaDiscoverySeesTheLibrarysRuntimes) {
    testing::TempHome t;
    fs::path root = t.root() / "minecraft";
    fs::path folder = root / "runtime" / "java-runtime-delta" / gamelib::runtime_platform_key();
    testing::write_file(folder / "java-runtime-delta" / "bin" / "java", "#!/bin/sh\n");
    testing::write_file(folder / ".version", "21.0.7\n");
    fs::create_directories(root / "runtime" / "jre-legacy");  // nothing for this platform

    GamelibJavaRuntimeLister lister;
    EXPECT_EQ(lister.installed_runtimes(root), std::vector<std::string>{"java-runtime-delta"});
    EXPECT_EQ(lister.runtime_executable("java-runtime-delta", root),
              folder / "java-runtime-delta" / "bin" / "java");
    EXPECT_EQ(lister.runtime_display_name("java-runtime-delta", root), "21.0.7");
    EXPECT_FALSE(lister.runtime_executable("jre-legacy", root).has_value());
    EXPECT_FALSE(lister.runtime_display_name("jre-legacy", root).has_value());
}

TEST(UtilBindings, ProfileKeysComeFromTheirFolder) {
    testing::TempHome t;
    SecurityServiceSecrets secrets(std::make_shared<const SecurityService>());
    std::string key = secrets.get_user_secret(t.root() / "data");
    EXPECT_EQ(secrets.get_user_secret(t.root() / "data"), key);  // made once, then read
    EXPECT_TRUE(fs::exists(t.root() / "data" / "profile-token.key"));
    EXPECT_THROW(secrets.get_user_secret(std::nullopt), InvalidArgument);
}

}  // namespace
}  // namespace zv
