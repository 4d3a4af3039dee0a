#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_game_files.h"

namespace zv::gamelib::testing {

// A served file: its address and what the version files say of it.
struct Served {
    std::string url;
    std::string sha1;
    std::int64_t size = 0;
    nlohmann::json record() const { return {{"url", url}, {"sha1", sha1}, {"size", size}}; }
};

Served serve(zv::testing::FakeGameFiles& files, const std::string& path, const std::string& body);

// The jars of the fake game, compiled once per test program: a client jar whose main class
// fake.Main checks its classpath, natives and arguments and writes <gameDir>/logs/fake-game.log,
// the library jar it needs, and a natives archive holding libfake.so.
struct GameJars {
    std::string client;
    std::string greeter;
    std::string natives;
};
const GameJars& game_jars();

// Serves the fake version "1.0-fake" (manifest, version file, jar, libraries, natives, logging
// configuration, a virtual asset index with its objects, and the runtime "java-runtime-test"
// whose bin/java starts the real JVM). Answers the version file as served.
nlohmann::json serve_fake_version(zv::testing::FakeGameFiles& files);

// A zip archive holding `members` (name, content) in order, as bytes.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members);

// Compiles Java sources (path under src/, text) and answers the bytes of a jar of the classes
// `classes` (paths under classes/, "fake/Main.class"), with `main_class` in its manifest when
// given.
std::string compile_jar(const std::vector<std::pair<std::string, std::string>>& sources,
                        const std::vector<std::string>& classes,
                        const std::string& main_class = {});

// The fake game's log (<gameDir>/logs/fake-game.log) as its key=value lines.
std::map<std::string, std::string> read_game_log(const std::filesystem::path& path);

// Runs an installed version's command as `username` on the real JVM, with the game directory
// <mc>/builds/<username>; answers the fake game's log. Throws when the game fails.
std::map<std::string, std::string> play_installed(const std::filesystem::path& mc,
                                                  const std::string& version_id,
                                                  const std::string& username);

// The real JVM's executable.
std::filesystem::path real_java();

}  // namespace zv::gamelib::testing
