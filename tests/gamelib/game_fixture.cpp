/*
 * Builds a small fake game and publishes it on a fake file server, so that installing and
 * launching can be tested from end to end. Java sources are compiled into jars, which are cached
 * on disk, and served together with the version file, asset index, manifest and runtime that
 * describe them. Each body is served before the document that records its digest, so the files are
 * built from the leaves up to the manifests. After an install, play_installed runs the game on the
 * real JVM and hands back the log the game wrote.
 */
#include "tests/gamelib/game_fixture.h"

#include <unistd.h>
#include <zip.h>

#include <stdexcept>

#include "base/digest.h"
#include "base/file_util.h"
#include "base/process.h"
#include "gamelib/command.h"
#include "tests/support/temp_home.h"

namespace zv::gamelib::testing {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Arguments are read as name and value pairs, so a lone flag in the middle would shift every pair
// after it. That is why "--demo" stands last among the game arguments of the served version: with
// an odd count, the loop's i + 1 bound leaves the last one out of the map, and the separate search
// through args still finds it. The log goes below --gameDir, which makes that argument necessary
// for a run.
const char* MAIN_JAVA = R"(package fake;
import java.nio.file.*;
import java.util.*;
public class Main {
    public static void main(String[] args) throws Exception {
        Map<String, String> named = new HashMap<>();
        for (int i = 0; i + 1 < args.length; i += 2) named.put(args[i], args[i + 1]);
        String natives = System.getProperty("java.library.path");
        StringBuilder log = new StringBuilder();
        log.append("main=").append(Main.class.getName()).append('\n');
        log.append("greeting=").append(Greeter.greet(named.get("--username"))).append('\n');
        log.append("natives=").append(natives).append('\n');
        log.append("native_present=").append(Files.isRegularFile(Paths.get(natives, "libfake.so"))).append('\n');
        log.append("manifest_excluded=").append(!Files.exists(Paths.get(natives, "META-INF"))).append('\n');
        log.append("brand=").append(System.getProperty("minecraft.launcher.brand")).append('\n');
        log.append("extra=").append(System.getProperty("zv.extra")).append('\n');
        log.append("loader=").append(System.getProperty("zv.loader")).append('\n');
        log.append("demo=").append(Arrays.asList(args).contains("--demo")).append('\n');
        for (String key : new String[] {"--username", "--uuid", "--accessToken", "--version",
                 "--gameDir", "--assetsDir", "--assetIndex", "--versionType", "--userType"})
            log.append(key).append('=').append(named.get(key)).append('\n');
        Path dir = Paths.get(named.get("--gameDir"), "logs");
        Files.createDirectories(dir);
        Files.write(dir.resolve("fake-game.log"), log.toString().getBytes("UTF-8"));
    }
}
)";

const char* GREETER_JAVA = R"(package fake;
public class Greeter {
    public static String greet(String name) { return "hello " + name; }
}
)";

// Holds PATH alone, and nothing at all when PATH is unset, so the tools and the search for java do
// not depend on other variables of the test's environment.
Environment tool_env() {
    Environment env;
    if (const char* path = ::getenv("PATH")) env["PATH"] = path;
    return env;
}

// Runs a build tool in `cwd` and turns a nonzero exit into an exception that carries the tool's
// output, so callers need not check a result.
void run_tool(std::vector<std::string> argv, const fs::path& cwd) {
    ProcessCommand invocation;
    invocation.argv = std::move(argv);
    invocation.env = tool_env();
    invocation.cwd = cwd;
    ProcessResult result = run_process(invocation);
    if (result.exit_code != 0)
        throw std::runtime_error(invocation.argv[0] + " failed: " + result.output);
}

GameJars build_jars() {
    const std::vector<std::pair<std::string, std::string>> sources{
        {"fake/Main.java", MAIN_JAVA}, {"fake/Greeter.java", GREETER_JAVA}};
    // Both jars are compiled from both sources, since Main does not compile without Greeter, but
    // each packs one class only. The client jar therefore cannot run by itself: if the library is
    // missing from the classpath, the game fails when it calls Greeter. The natives archive has a
    // META-INF member so that the exclusion rule has something to leave out.
    return {compile_jar(sources, {"fake/Main.class"}), compile_jar(sources, {"fake/Greeter.class"}),
            zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"},
                       {"libfake.so", "not really a shared library\n"}})};
}

}  // namespace

// Writes the archive through libzip into a temporary folder and reads it back as bytes. The folder
// is removed before returning.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
    fs::path dir = zv::testing::make_temp_dir("zv-game-jars");
    fs::path where = dir / "archive.zip";
    int error = 0;
    zip_t* archive = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& [name, body] : members) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so `members` must stay alive and unchanged until then; the loop binds by
        // reference and copies nothing.
        zip_source_t* source = zip_source_buffer(archive, body.data(), body.size(), 0);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // After a successful add the archive owns the source; after a failed one it is still
            // ours to free. zip_discard then drops the archive without writing it.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    // The file is written here, so the bytes can be read only after this call.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    std::string bytes = read_file(where);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return bytes;
}

namespace {

// Every test runs in a process of its own, so compiled jars are kept on disk by the digest of
// what made them: javac then runs once per build tree, not once per test.
fs::path cached_jar_path(const std::vector<std::pair<std::string, std::string>>& sources,
                         const std::vector<std::string>& classes, const std::string& main_class) {
    Hasher hasher(DigestAlgorithm::sha256);
    // Puts the length before each text so that different splits cannot give the same input:
    // "ab","c" is hashed as "2:ab1:c" and "a","bc" as "1:a2:bc".
    auto field = [&](const std::string& text) {
        hasher.update(std::to_string(text.size()) + ":");
        hasher.update(text);
    };
    for (const auto& [path, text] : sources) {
        field(path);
        field(text);
    }
    // Marks where the sources end and the class names begin, as both lists vary in length.
    field("|");
    for (const auto& name : classes) field(name);
    // An empty main class still adds "0:" to the input. The versions of javac and jar are not part
    // of the key, so a jar cached by one JDK is also used after changing to another.
    field(main_class);
    return fs::path(ZV_TEST_BINARY_DIR) / "jar-cache" / (hasher.hex_digest() + ".jar");
}

std::string compile_jar_uncached(const std::vector<std::pair<std::string, std::string>>& sources,
                                 const std::vector<std::string>& classes,
                                 const std::string& main_class) {
    // Sources go under src/ and classes under classes/ in a fresh folder. Both tools run with that
    // folder as working directory, which is why the paths given to them are relative.
    fs::path dir = zv::testing::make_temp_dir("zv-game-jars");
    std::vector<std::string> javac{"javac", "-d", "classes"};
    for (const auto& [path, text] : sources) {
        zv::testing::write_file(dir / "src" / path, text);
        javac.push_back("src/" + path);
    }
    run_tool(javac, dir);
    // With "cfe" the letters fix the order of the operands: first the file name, then the entry
    // point. The main class must therefore be pushed right after "out.jar" and before the class
    // list.
    std::vector<std::string> jar{"jar", main_class.empty() ? "cf" : "cfe", "out.jar"};
    if (!main_class.empty()) jar.push_back(main_class);
    for (const auto& name : classes) {
        // jar applies -C to the one name that follows it, so it is repeated for each class. It
        // makes the entry "fake/Main.class" rather than "classes/fake/Main.class".
        jar.insert(jar.end(), {"-C", "classes", name});
    }
    run_tool(jar, dir);
    std::string bytes = read_file(dir / "out.jar");
    std::error_code ec;
    // The error code form keeps a failed cleanup from failing a test whose jar is already in
    // memory.
    fs::remove_all(dir, ec);
    return bytes;
}

}  // namespace

std::string compile_jar(const std::vector<std::pair<std::string, std::string>>& sources,
                        const std::vector<std::string>& classes, const std::string& main_class) {
    fs::path cached = cached_jar_path(sources, classes, main_class);
    std::error_code ec;
    // An error while looking counts as not cached, and the jar is then compiled again.
    if (fs::is_regular_file(cached, ec)) return read_file(cached);
    std::string bytes = compile_jar_uncached(sources, classes, main_class);
    // Published by a rename, so a test running beside this one reads a whole jar or none.
    fs::create_directories(cached.parent_path());
    fs::path temp = cached;
    // The process id keeps two tests that compile the same jar at once from writing to one
    // temporary file. It lies in the same folder as the target, so the rename stays within one
    // file system.
    temp += "." + std::to_string(::getpid()) + ".tmp";
    zv::testing::write_file(temp, bytes);
    fs::rename(temp, cached, ec);
    // A failed rename costs only the cache entry: the temporary file is removed and the compiled
    // bytes are still returned.
    if (ec) fs::remove(temp, ec);
    return bytes;
}

// Digest and size are taken from the same body that is served, so a record always fits its file at
// this moment. Serving another body under the same path later leaves older records with the old
// digest.
Served serve(zv::testing::FakeGameFiles& files, const std::string& path, const std::string& body) {
    Served served;
    served.url = files.put(path, body);
    served.sha1 = digest_hex(DigestAlgorithm::sha1, body);
    served.size = static_cast<std::int64_t>(body.size());
    return served;
}

const GameJars& game_jars() {
    // Built on the first call and kept for the life of the process. If building throws, the static
    // stays uninitialized and the next call tries again.
    static const GameJars jars = build_jars();
    return jars;
}

std::map<std::string, std::string> read_game_log(const fs::path& path) {
    std::map<std::string, std::string> values;
    std::string text = zv::testing::read_text(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Lets a last line without a line break count as well.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Splits at the first '=', so a value may itself contain one, and skips lines without any.
        // When a key comes twice, the later line wins.
        if (auto at = line.find('='); at != std::string::npos)
            values[line.substr(0, at)] = line.substr(at + 1);
        start = end + 1;
    }
    return values;
}

// Needs the version to be installed under `mc` already: it only builds the command and runs it.
// The folder per username keeps the logs of different players apart.
std::map<std::string, std::string> play_installed(const fs::path& mc, const std::string& version_id,
                                                  const std::string& username) {
    fs::path game_dir = mc / "builds" / username;
    fs::create_directories(game_dir);
    // The natives folder named here is the one the game looks into for libfake.so, and the
    // executable is the real JVM rather than the one of the served runtime.
    json options = {{"username", username},
                    {"gameDirectory", game_dir.string()},
                    {"nativesDirectory", (mc / "versions" / version_id / "natives").string()},
                    {"executablePath", real_java().string()}};
    ProcessCommand invocation;
    invocation.argv = get_minecraft_command(version_id, mc, options);
    invocation.env = {{"PATH", "/usr/bin:/bin"}};
    invocation.cwd = game_dir;
    ProcessResult result = run_process(invocation);
    if (result.exit_code != 0)
        throw std::runtime_error("game exited with " + std::to_string(result.exit_code) + ": " +
                                 result.output);
    return read_game_log(game_dir / "logs/fake-game.log");
}

fs::path real_java() {
    auto found = find_program("java", tool_env());
    if (!found) throw std::runtime_error("java not found");
    // Resolves links, so the path points at the JVM's own file and not at an alias found in PATH.
    return fs::canonical(*found);
}

// Calling it again puts the same set of paths anew. The returned document is a separate value, so
// a test may change it without touching what is served.
json serve_fake_version(zv::testing::FakeGameFiles& files) {
    const GameJars& jars = game_jars();
    Served client = serve(files, "/data/client.jar", jars.client);
    Served greeter =
        serve(files, "/libraries/com/example/greeter/1.0/greeter-1.0.jar", jars.greeter);
    Served natives =
        serve(files, "/libraries/com/example/fakenative/1.0/fakenative-1.0-natives-linux.jar",
              jars.natives);
    Served logging = serve(files, "/data/client-fake.xml", "<Configuration/>\n");

    // Marked virtual, so the objects have names to be laid out under as well as hashes.
    json index = {{"virtual", true}, {"objects", json::object()}};
    // The two step.ogg entries have equal content and so one hash and one address: two names must
    // work from a single object.
    for (const auto& [name, body] :
         std::vector<std::pair<std::string, std::string>>{{"lang/en_US.lang", "menu.play=Play\n"},
                                                          {"sound/step.ogg", "OggS step"},
                                                          {"copy/step.ogg", "OggS step"}}) {
        std::string hash = digest_hex(DigestAlgorithm::sha1, body);
        // Objects are addressed by the first two hex digits of the hash and then the whole hash,
        // as in "/resources/ab/ab...".
        files.put("/resources/" + hash.substr(0, 2) + "/" + hash, body);
        index["objects"][name] = {{"hash", hash}, {"size", body.size()}};
    }
    Served index_file = serve(files, "/indexes/fake.json", index.dump());

    // The record gives address, digest and size; the id is what the version's "assets" member
    // refers to.
    json asset_index = index_file.record();
    asset_index["id"] = "fake";
    asset_index["totalSize"] = 100;
    // The document covers the choices an installer has to make: a flag that needs a feature, a JVM
    // argument and a library meant for macOS alone, and a natives library picked by classifier.
    // Nothing is put at the address of the macOS library here, so fetching it in spite of its rule
    // would not go unnoticed.
    json version = {
        {"id", "1.0-fake"},
        {"type", "release"},
        {"mainClass", "fake.Main"},
        {"assets", "fake"},
        {"assetIndex", asset_index},
        {"downloads", {{"client", client.record()}}},
        {"javaVersion", {{"component", "java-runtime-test"}, {"majorVersion", 17}}},
        {"arguments",
         {{"game",
           {"--username",
            "${auth_player_name}",
            "--version",
            "${version_name}",
            "--gameDir",
            "${game_directory}",
            "--assetsDir",
            "${assets_root}",
            "--assetIndex",
            "${assets_index_name}",
            "--uuid",
            "${auth_uuid}",
            "--accessToken",
            "${auth_access_token}",
            "--userType",
            "${user_type}",
            "--versionType",
            "${version_type}",
            {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}},
             {"value", "--demo"}}}},
          {"jvm",
           {{{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
             {"value", {"-XstartOnFirstThread"}}},
            "-Djava.library.path=${natives_directory}",
            "-Dminecraft.launcher.brand=${launcher_name}",
            "-cp",
            "${classpath}"}}}},
        {"libraries",
         {{{"name", "com.example:greeter:1.0"},
           {"downloads",
            {{"artifact",
              [&] {
                  json a = greeter.record();
                  a["path"] = "com/example/greeter/1.0/greeter-1.0.jar";
                  return a;
              }()}}}},
          {{"name", "com.example:osxonly:1.0"},
           {"downloads",
            {{"artifact",
              {{"path", "com/example/osxonly/1.0/osxonly-1.0.jar"},
               {"url", files.url("/missing/osxonly.jar")},
               {"sha1", std::string(40, '0')},
               {"size", 1}}}}},
           {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}},
          {{"name", "com.example:fakenative:1.0"},
           {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows-${arch}"}}},
           {"extract", {{"exclude", {"META-INF/"}}}},
           {"downloads",
            {{"classifiers",
              {{"natives-linux",
                [&] {
                    json a = natives.record();
                    a["path"] = "com/example/fakenative/1.0/fakenative-1.0-natives-linux.jar";
                    return a;
                }()}}}}}}}},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"file",
             [&] {
                 json f = logging.record();
                 f["id"] = "client-fake.xml";
                 return f;
             }()},
            {"type", "log4j2-xml"}}}}},
    };
    // The digest covers exactly this indented text. A dump with other spacing would have another
    // digest, although it holds the same data.
    Served version_file = serve(files, "/v1/packages/1.0-fake.json", version.dump(2));
    // The snapshot entry has no digest and its address has no file put behind it here, so it can
    // be listed but not installed.
    json manifest = {{"latest", {{"release", "1.0-fake"}, {"snapshot", "1.0-fake"}}},
                     {"versions",
                      {{{"id", "1.0-fake"},
                        {"type", "release"},
                        {"url", version_file.url},
                        {"sha1", version_file.sha1},
                        {"releaseTime", "2026-01-01T00:00:00+00:00"}},
                       {{"id", "0.9-snap"},
                        {"type", "snapshot"},
                        {"url", files.url("/v1/packages/none.json")}}}}};
    files.put("/mc/game/version_manifest_v2.json", manifest.dump());

    // The served "java" is a shell script that replaces itself with the real JVM and passes its
    // arguments on. The test thus gets a small file to download that still runs the game, provided
    // the executable mark is honoured.
    std::string launcher = "#!/bin/sh\nexec '" + real_java().string() + "' \"$@\"\n";
    Served java = serve(files, "/runtime/objects/java", launcher);
    Served readme = serve(files, "/runtime/objects/readme", "runtime for tests\n");
    // Has one entry of each type: folders, files with and without the executable mark, and a link
    // to a file in the same folder.
    json runtime_manifest = {
        {"files",
         {{"bin", {{"type", "directory"}}},
          {"bin/java",
           {{"type", "file"}, {"executable", true}, {"downloads", {{"raw", java.record()}}}}},
          {"lib", {{"type", "directory"}}},
          {"lib/readme.txt",
           {{"type", "file"}, {"executable", false}, {"downloads", {{"raw", readme.record()}}}}},
          {"lib/link.txt", {{"type", "link"}, {"target", "readme.txt"}}}}}};
    Served runtime =
        serve(files, "/runtime/java-runtime-test/manifest.json", runtime_manifest.dump());
    json offer = {{"availability", {{"group", 1}, {"progress", 100}}},
                  {"manifest", runtime.record()},
                  {"version", {{"name", "17.0.99"}, {"released", "2026-01-01T00:00:00+00:00"}}}};
    // Offers sit in a list below platform and component. The other two platforms are present but
    // empty, so a reader must cope with a platform that has no components.
    json runtime_index = {{"linux", {{"java-runtime-test", {offer}}}},
                          {"windows-x64", json::object()},
                          {"gamecore", json::object()}};
    files.put("/runtime/all.json", runtime_index.dump());
    return version;
}

}  // namespace zv::gamelib::testing
