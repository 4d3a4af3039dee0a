#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/digest.h"
#include "gamelib/callbacks.h"

namespace zv::gamelib {

struct GameSession;

// A digest that a maven repository publishes beside a file.
struct PublishedDigest {
    DigestAlgorithm algorithm = DigestAlgorithm::sha1;
    std::string hex;  // lower case
};

// The strongest digest published beside `url` (the files url + ".sha512", ".sha256", ".sha1",
// tried in that order; a missing or malformed one passes to the next). Raises
// DigestNotPublished (a net::VerificationError) when none is published, HttpStatusError for a
// server failure (other than 404 or 410) and NetworkError for a transport failure.
PublishedDigest fetch_published_digest(const std::string& url, const GameSession& session);

// One install through a Forge-style installer archive.
struct InstallerRun {
    std::string loader_name;   // "Forge", "NeoForge": used in messages and statuses
    std::string game_version;  // the game version the build is for
    std::string loader_version;
    std::string version_id;  // the id the install creates
    std::string installer_url;
};

// Downloads the installer, verifies it against its published digest before opening it, and
// installs what its install profile describes into the game directory `dir`:
// - the modern form ("json" names the version file, "processors" and "data" say how to make
//   the patched files): the game version, the files the archive carries under "maven/", the
//   profile's libraries (checked by SHA-1), then each client processor run on `java` (or the
//   "java" on PATH) with the environment of base/java_env, its outputs checked against the
//   SHA-1 the profile names; a processor whose outputs are already in place is skipped;
// - the legacy form ("install" and "versionInfo"): the loader jar from the archive.
// The version file is written only once everything before it succeeded, then the version is
// completed with install_minecraft_version. A failing processor raises ProcessorError (also
// for outputs that do not match); a profile that is not of either shape raises FormatError;
// an installer that is not there (neither the archive nor a digest of it) InstallerNotFound. The
// installer is kept in a temporary folder that is removed in every case.
void install_with_installer(const InstallerRun& run, const std::filesystem::path& dir,
                            const CallbackSet& callbacks,
                            const std::optional<std::filesystem::path>& java,
                            const GameSession& session);

class ZipArchive;

// Where the processors of an install profile run.
struct ProcessorContext {
    std::string game_version;
    std::filesystem::path dir;        // the game directory
    std::filesystem::path installer;  // the verified installer archive
    std::filesystem::path scratch;    // files the archive carries for the processors go here
    const ZipArchive* archive = nullptr;
};

// One client processor with everything resolved.
struct ProcessorStep {
    struct Output {
        std::filesystem::path path;
        std::string sha1;
    };
    std::string jar;                               // its maven coordinate
    std::vector<std::filesystem::path> classpath;  // the jar first
    std::vector<std::string> args;
    std::vector<Output> outputs;
};

// The client processors of a modern install profile, with their data ("[coordinate]" library
// paths, "'literal'" texts, "/member" files of the archive, extracted into the scratch folder)
// and the built-in values SIDE, MINECRAFT_JAR, MINECRAFT_VERSION, ROOT, INSTALLER and
// LIBRARY_DIR put into their arguments and outputs. FormatError for a profile of another shape,
// unknown data, or an output hash that is no SHA-1; UnsafePathError for a coordinate or member
// that would leave its folder.
std::vector<ProcessorStep> plan_processors(const nlohmann::json& profile,
                                           const ProcessorContext& context,
                                           const std::string& loader_name);

// The "Main-Class" of a jar's manifest; FormatError when it has none.
std::string jar_main_class(const std::filesystem::path& jar);

}  // namespace zv::gamelib
