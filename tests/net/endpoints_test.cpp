/*
 * Checks how a JSON file overrides the built-in service addresses. Each test writes a small file
 * into the fixture's temporary directory, passes it to apply_endpoints_file with an Endpoints
 * object, and compares the fields with the file or with a fresh Endpoints{}, which holds the
 * defaults. Refused files are checked for the start of their message as well as for leaving the
 * object as it was.
 */
#include "net/endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_home.h"

namespace zv::net {
namespace {

namespace fs = std::filesystem;

// The fixture gives every test a directory of its own and removes it afterwards. Its helper writes
// to one fixed name, so a test that loops over several texts replaces the file each time and must
// apply one before writing the next.
class EndpointsFileTest : public ::testing::Test {
protected:
    ~EndpointsFileTest() override { fs::remove_all(dir); }
    fs::path file(const std::string& text) {
        return testing::write_file(dir / "endpoints.json", text);
    }
    fs::path dir = testing::make_temp_dir("zv-endpoints");
};

TEST_F(EndpointsFileTest, NamedFieldsAreReplacedAndTheRestKeepTheirDefaults) {
    Endpoints endpoints;
    apply_endpoints_file(endpoints, file(R"({
        "release_api": "https://127.0.0.1:4443", "release_owner": "me", "release_repo": "app",
        "probe_host": "127.0.0.1", "probe_port": 8081, "ca_file": "/tmp/ca.pem",
        "avatar_bases": ["http://127.0.0.1:1", "http://127.0.0.1:2", "http://127.0.0.1:3"]})"));
    EXPECT_EQ(endpoints.release_api, "https://127.0.0.1:4443");
    EXPECT_EQ(endpoints.release_owner, "me");
    EXPECT_EQ(endpoints.release_repo, "app");
    EXPECT_EQ(endpoints.probe_host, "127.0.0.1");
    EXPECT_EQ(endpoints.probe_port, 8081);
    EXPECT_EQ(endpoints.ca_file, fs::path("/tmp/ca.pem"));
    EXPECT_EQ(endpoints.avatar_bases[2], "http://127.0.0.1:3");
    // A field the file does not name is compared with a fresh object, so this holds when the
    // default address changes.
    EXPECT_EQ(endpoints.modrinth_api, Endpoints{}.modrinth_api);
    // The overrides went into one object; newly made ones still start from the defaults.
    EXPECT_EQ(Endpoints{}.release_api, "https://api.github.com");
}

TEST_F(EndpointsFileTest, UnknownNamesAndMalformedValuesChangeNothing) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The first case puts a good release_api before the misspelt name, so applying fields while
    // reading would be noticed. 70000 is above 65535, the highest port, and "80" is text where a
    // number is due. A bad field is named in the message, while a file that is no JSON object is
    // blamed as a whole.
    const Case cases[] = {
        {R"({"release_api": "https://x", "relase_repo": "typo"})",
         "Unknown endpoint 'relase_repo' in "},
        {R"({"modrinth_api": 5})", "Endpoint 'modrinth_api' in "},
        {R"({"probe_port": 70000})", "Endpoint 'probe_port' in "},
        {R"({"probe_port": "80"})", "Endpoint 'probe_port' in "},
        {R"({"avatar_paths": ["/a"]})", "Endpoint 'avatar_paths' in "},
        {R"(["release_api"])", "The endpoints file "},
        {"{broken", "The endpoints file "},
    };
    for (const auto& c : cases) {
        Endpoints endpoints;
        const fs::path path = file(c.text);
        EXPECT_THROW(apply_endpoints_file(endpoints, path), InvalidArgument);
        // Applied a second time to the same object, once for the type of the error and once for
        // its text; the check below covers both attempts.
        EXPECT_THAT(testing::error_of([&] { apply_endpoints_file(endpoints, path); }),
                    ::testing::StartsWith(c.error));
        EXPECT_EQ(endpoints.release_api, Endpoints{}.release_api);
    }
    Endpoints endpoints;
    // A missing file is an error with its own message, not a silent fall back to the defaults.
    EXPECT_THAT(testing::error_of([&] { apply_endpoints_file(endpoints, dir / "missing.json"); }),
                ::testing::StartsWith("Cannot read the endpoints file "));
}

// The CurseForge key and its hosts come from the file as every address does; a bad value is
// refused without the value in the message.
TEST_F(EndpointsFileTest, TheCurseForgeKeyAndItsHostsAreFieldsLikeTheAddresses) {
    Endpoints endpoints;
    EXPECT_EQ(endpoints.curseforge_core_api, "https://api.curseforge.com");
    EXPECT_EQ(endpoints.curseforge_api_key, built_curseforge_api_key());
    EXPECT_EQ(endpoints.curseforge_file_hosts,
              (std::vector<std::string>{"edge.forgecdn.net", "mediafilez.forgecdn.net"}));
    apply_endpoints_file(endpoints, file(R"({"curseforge_api_key": "k-1",
        "curseforge_core_api": "https://127.0.0.1:9443/core",
        "curseforge_file_hosts": ["127.0.0.1"]})"));
    // The lists and strings are replaced, not added to: the two default hosts are gone and one
    // remains.
    EXPECT_EQ(endpoints.curseforge_api_key, "k-1");
    EXPECT_EQ(endpoints.curseforge_core_api, "https://127.0.0.1:9443/core");
    EXPECT_EQ(endpoints.curseforge_file_hosts, std::vector<std::string>{"127.0.0.1"});
    for (const char* text :
         {R"({"curseforge_file_hosts": "127.0.0.1"})", R"({"curseforge_file_hosts": [""]})",
          R"({"curseforge_api_key": 12345678})"}) {
        // A fresh object per text, so that no case can hide what an earlier one changed.
        Endpoints untouched;
        const fs::path path = file(text);
        const std::string error = testing::error_of([&] { apply_endpoints_file(untouched, path); });
        // The shared beginning fits both fields under test, the hosts and the key.
        EXPECT_THAT(error, ::testing::StartsWith("Endpoint 'curseforge_")) << text;
        // The digits are the refused key from the last text; a message quoting the value would put
        // a key into logs.
        EXPECT_EQ(error.find("12345678"), std::string::npos) << error;
        EXPECT_EQ(untouched.curseforge_file_hosts, Endpoints{}.curseforge_file_hosts);
    }
}

}  // namespace
}  // namespace zv::net
