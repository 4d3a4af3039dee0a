#include "launcher/domain/version.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "launcher/domain/version_runtime.h"

namespace zv {
namespace {

using Json = nlohmann::ordered_json;

TEST(Version, DefaultsFromTheKeyAlone) {
    auto v = Version::create("My Build", Json::object());
    EXPECT_EQ(v->version_id(), "my_build");
    EXPECT_EQ(v->id(), "my_build");
    EXPECT_EQ(v->name(), "my_build");
    EXPECT_EQ(v->client(), std::nullopt);
    EXPECT_EQ(v->version(), std::nullopt);
    EXPECT_FALSE(v->force_update());
    EXPECT_FALSE(v->is_remote());
    EXPECT_EQ(v->description(), "");
    EXPECT_EQ(v->options(), Json({{"gpuMode", "dgpu"}}));
    EXPECT_TRUE(v->jvm_args().empty());
    EXPECT_EQ(v->executable_path(), std::nullopt);
    EXPECT_EQ(v->to_string(), "my_build ()");
}

TEST(Version, ReadsStoredMembersAndWritesThirteenInOrder) {
    Json data = Json::parse(R"({
        "name": "Мій світ", "version": "1.20.1", "loader": "fabric-loader-0.15.0-1.20.1",
        "client": "", "path": "games/my", "force_update": true, "extra": 1,
        "options": {"gpuMode": "igpu", "jvmArguments": ["-Xss2m", 5], "executablePath": "/j",
                    "custom": {"x": [1, 2]}},
        "description": 42, "is_remote": 0, "image": null})");
    auto v = Version::create("My", data);
    EXPECT_EQ(v->client(), "fabric-loader-0.15.0-1.20.1");  // empty client takes the loader
    EXPECT_EQ(v->jvm_args(), std::vector<std::string>{"-Xss2m"});
    EXPECT_EQ(v->executable_path(), "/j");
    EXPECT_EQ(v->description(), "42");
    EXPECT_EQ(v->to_string(), "Мій світ (1.20.1)");
    Json out = v->to_dict();
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "loader", "client", "path",
                                              "loader_version", "force_update", "options", "image",
                                              "is_remote", "remote_pack_id", "description"}));
    EXPECT_EQ(out["options"], data["options"]);
    EXPECT_EQ(out["is_remote"], false);
    EXPECT_EQ(out["image"], nullptr);
}

TEST(Version, ClientFamilyAndHomePin) {
    struct Case {
        const char* client;
        bool didezuvivo;
    };
    for (Case c : {Case{"DidezUvivo", true}, Case{"didezuvivo", true}, Case{"fabric", false}}) {
        auto v = Version::create("x", Json{{"client", c.client}});
        EXPECT_EQ(v->is_didezuvivo(), c.didezuvivo) << c.client;
    }
    auto v = Version::create("x", Json{{"options", {{"homePinned", 1}}}});
    EXPECT_TRUE(v->is_home_pinned());
    EXPECT_EQ(v->options()["gpuMode"], "dgpu");
}

TEST(Version, UnboundRecordsRaiseStateErrors) {
    auto v = Version::create("Solo");
    auto message = [](auto&& call) {
        try {
            call();
        } catch (const StateError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { v->save(); }), "Version 'solo' is not bound to a Versions store.");
    EXPECT_EQ(message([&] { v->mark_home_pinned(); }),
              "Version 'solo' is not bound to a Versions store.");
    EXPECT_FALSE(v->is_home_pinned());
    const std::string no_runtime = "Version 'solo' is not bound to an application runtime.";
    EXPECT_EQ(message([&] { v->install(); }), no_runtime);
    EXPECT_EQ(message([&] { v->sync_update(); }), no_runtime);
    EXPECT_EQ(message([&] { v->start(); }), no_runtime);
}

struct RecordingRuntime : VersionRuntime {
    std::vector<std::string> calls;
    void install(const std::shared_ptr<Version>& v) override {
        calls.push_back("install " + v->version_id());
    }
    void sync_update(const std::shared_ptr<Version>& v, bool force, InstanceLease lease) override {
        calls.push_back(fmt::format("sync {} {} {}", v->version_id(), force, lease != nullptr));
    }
    ActionResult start(const std::shared_ptr<Version>& v, bool allow_duplicate,
                       const std::optional<std::string>& profile) override {
        calls.push_back(
            fmt::format("start {} {} {}", v->version_id(), allow_duplicate, profile.value_or("-")));
        return {false, "no account", "missing_profile"};
    }
};

TEST(Version, ForwardsToTheBoundRuntime) {
    auto runtime = std::make_shared<RecordingRuntime>();
    auto v = Version::create("b");
    v->bind_runtime(runtime);
    v->install();
    v->sync_update(true);
    auto response = v->start(true, std::string("Steve"));
    EXPECT_EQ(response, (ActionResult{false, "no account", "missing_profile"}));
    EXPECT_EQ(runtime->calls,
              (std::vector<std::string>{"install b", "sync b true false", "start b true Steve"}));
}

TEST(Version, ReadersNeverSeeTornValuesWhileAWorkerWrites) {
    auto v = Version::create("shared");
    const std::string a(4096, 'a');
    const std::string b(4096, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            v->set_path(i % 2 ? a : b);
            v->set_option("jvmArguments", Json::array({i % 2 ? a : b}));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        auto path = v->path().value_or(a);
        ASSERT_TRUE(path == a || path == b);
        auto args = v->jvm_args();
        ASSERT_TRUE(args.empty() || args[0] == a || args[0] == b);
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace zv
