#pragma once

#include <filesystem>
#include <string>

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

// The real JVM's executable.
std::filesystem::path real_java();

}  // namespace zv::gamelib::testing
