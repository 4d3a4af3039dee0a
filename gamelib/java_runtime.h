#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/callbacks.h"

namespace zv::gamelib {

struct GameSession;

// What a game version asks of Java ("javaVersion" of its version file).
struct VersionRuntimeInfo {
    std::string name;            // the runtime ("javaVersion.component"), e.g. "java-runtime-delta"
    int java_major_version = 0;  // "javaVersion.majorVersion"; 0 when the file names none
};

// How a player knows the runtime a version asks for: "Java 17", the Java it holds, or "Java"
// where the version names no major version. Its name is an id of the runtime index.
std::string runtime_display_name(const VersionRuntimeInfo& runtime);

// What is known of an installed runtime.
struct InstalledRuntimeInfo {
    std::string name;      // display name: the runtime's version, e.g. "21.0.7"
    std::string released;  // release time text from the runtime index; may be empty
};

// Layout, for a root R and runtime N on platform P:
//   R/runtime/N/P/N/...        the Java home (the runtime folder)
//   R/runtime/N/P/N.sha1       "<relative path> /#// <sha1> <time>" per file
//   R/runtime/N/P/.version     the runtime's version name
// The runtime index's platform key of this machine ("linux", "windows-x64", "mac-os-arm64", ...),
// from the platform seam's system and architecture. A machine the index has no key for gets a
// key of its own ("linux-arm64", "linux-arm32"), under which nothing is offered: it is never
// handed another machine's runtime.
std::string runtime_platform_key();

// The runtime of a game version: from its installed version file (inheritance merged) when
// present, else from the version list. Nothing when the version names no runtime; raises
// VersionNotFound for a version neither knows.
// The runtime a (merged) version file names in "javaVersion", or nothing.
std::optional<VersionRuntimeInfo> version_runtime_of(const nlohmann::json& version);

std::optional<VersionRuntimeInfo> get_version_runtime_information(const std::string& version_id,
                                                                  const std::filesystem::path& dir,
                                                                  const GameSession& session);

// The Java executable of the runtime `runtime_name` installed below `root`, or nothing. Asks
// only for the file: a runtime whose install was cut short answers too (Java discovery lists
// what stands on disk).
std::optional<std::filesystem::path> get_executable_path(const std::string& runtime_name,
                                                         const std::filesystem::path& root);

// The Java executable of the runtime only when the runtime is whole: its ".sha1" listing, which
// install_runtime writes last, is there, every file it lists is a plain file inside the runtime
// (not a link, not a folder) with the listed SHA-1, and the Java can be run (an executable bit,
// outside Windows). Nothing for an install cut short, which left files without their listing or
// their modes. Reads the listing and looks once at each file and each folder it names; only a
// file whose modification time or size is not the listed one is hashed. What the command
// starts the game with, and what the launcher asks of a runtime before a start.
std::optional<std::filesystem::path> get_complete_executable_path(
    const std::string& runtime_name, const std::filesystem::path& root);

// Between a listed file's path and its fields in a line of a runtime's ".sha1" listing.
inline constexpr std::string_view RUNTIME_LISTING_SEPARATOR = " /#// ";

// One line of a runtime's ".sha1" listing: "<relative path> /#// <sha1> <time> <size>", the
// time the file's modification time in nanoseconds as it was written; a listing written before
// sizes were kept has no size.
struct RuntimeListingRecord {
    std::string path;  // relative to the Java home, as written
    std::string sha1;  // lower case; empty where the line holds no 40-digit digest
    std::optional<std::int64_t> modified_ns;  // nothing where the line holds no time
    std::optional<std::uint64_t> size;        // nothing where the line holds no size
};
// The records of a listing's text, in order. Lines without the separator, or with nothing after
// it, are no records.
std::vector<RuntimeListingRecord> parse_runtime_listing(std::string_view text);

// The first fault, in the listing's order, of a runtime's files against its listing records.
struct RuntimeListingFault {
    enum class Kind {
        unsafe_path,  // the record leaves the Java home
        missing,      // not a file
        mismatch,     // its SHA-1 is not the listed one
    };
    Kind kind = Kind::missing;
    std::string path;  // the record's path (unsafe_path), else the file's
};
// The one digest walk of a listing: every file the records name below the Java home `home`
// (links taken) must lie inside it and be a file, with the listed SHA-1 where a record has one
// (hashed in parallel). Nothing when all pass.
std::optional<RuntimeListingFault> check_runtime_listing(
    const std::filesystem::path& home, const std::vector<RuntimeListingRecord>& records);

// Where the runtime `runtime_name` installed below `root` keeps its Java home (the runtime
// folder) and its listing.
std::filesystem::path runtime_home(const std::string& runtime_name,
                                   const std::filesystem::path& root);
std::filesystem::path runtime_listing_path(const std::string& runtime_name,
                                           const std::filesystem::path& root);

// Whether any runtime index holds the machine kind `platform_key` at all; a machine it does not
// (64-bit ARM Linux) is offered no runtime, so nothing needs to be asked.
bool runtime_index_knows_platform(const std::string& platform_key);

// Whether a file can be started as a program here: a regular file with an executable bit the
// process may use (always true on Windows, which has no such bits).
bool can_run_java(const std::filesystem::path& java);

// Names of the runtimes installed below `root` (folders of root/runtime holding this platform).
std::vector<std::string> get_installed_runtimes(const std::filesystem::path& root);

// What is known of an installed runtime; nothing when it is not installed.
std::optional<InstalledRuntimeInfo> get_installed_runtime_information(
    const std::string& runtime_name, const std::filesystem::path& root);

// The Java number of a Java version text: "17.0.8" is 17, "1.8.0_202" is 8; 0 for a text that
// starts with no number.
int java_number_of(std::string_view version_name);

// The Java number the runtime `runtime_name` holds, known without asking anything: from the
// version of its install below `root` ("17.0.8" is 17, "1.8.0_202" is 8), else from the
// "javaVersion" of an installed version of the game directory `dir` that names it; 0 when
// neither tells.
int known_runtime_java(const std::string& runtime_name, const std::filesystem::path& root,
                       const std::filesystem::path& dir);

// How a runtime install asks and what it keeps.
struct RuntimeInstallOptions {
    // Bound on the whole index request in place of the client's time-outs; zero: none.
    std::chrono::milliseconds index_bound{0};
    // Every file fetched anew (a repair of a runtime that would not start): what stands of the
    // runtime is taken away, once the index and the manifest are in hand.
    bool fresh = false;
    // Called once the index has offered the runtime here, before anything is changed.
    std::function<void()> offered;
};

// Installs the runtime `runtime_name` below `root` from the runtime index: every file verified
// by size and SHA-1 and put in place atomically, folders, executable bits and links (checked to
// stay inside the runtime), then ".version" and, last, the ".sha1" listing: a runtime is whole
// only once its listing stands, and an install that is not needed leaves it. Nothing of the
// runtime is changed before the index and the manifest are in hand and checked; then the old
// listing goes first. Files already present and valid are not fetched (a lost executable bit
// is put back without a download), so an install cut short or a runtime that lost a file is
// completed by the next one. Whatever stands at a listed place inside the runtime (a folder
// where a file belongs, a link) is taken away and the entry made anew: a link there is
// removed, never followed. Raises RuntimeNotFound when the index lacks the runtime here (an
// empty index, no key for the platform, no entry; without asking on a machine no index holds),
// RuntimeServiceUnavailable when the index or the runtime's manifest cannot be fetched or is
// not one (its cause nested: a network error, or a FormatError or VerificationError for a
// body that is not it, such as a portal's HTML page), UnsafePathError for a path leaving the
// runtime, and OsError (with its errno) for a local failure. Its status names the runtime
// `display_name` where one is given.
void install_runtime(const std::string& runtime_name, const std::filesystem::path& root,
                     const CallbackSet& callbacks, const GameSession& session,
                     const std::string& display_name = {},
                     const RuntimeInstallOptions& options = {});

// The text checks install_runtime makes of a runtime manifest before it writes anything (entry
// types, paths and link targets against the Java home `home`); raises as install_runtime does.
void check_runtime_manifest(const nlohmann::json& manifest, const std::filesystem::path& home);

}  // namespace zv::gamelib
