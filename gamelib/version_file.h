#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/rules.h"

namespace zv::gamelib {

// One file a version file names: where it goes (relative to its root), where it comes from,
// and what it must be. An empty url means the file is made by other means (an installer).
struct Artifact {
    std::string path;
    std::string url;
    std::string sha1;        // lower-case hex; empty when the file names none
    std::int64_t size = -1;  // -1 when the file names none
};

// A library of a version that applies to the machine.
struct Library {
    std::string name;
    std::optional<Artifact> artifact;        // goes on the classpath
    std::optional<Artifact> native_archive;  // extracted into the natives folder
    std::vector<std::string> extract_exclude;
};

// "group:artifact:version[:classifier][@ext]" →
// "group/path/artifact/version/artifact-version[-classifier].ext". Raises FormatError for a name
// with fewer than three parts.
std::string maven_path(const std::string& name, const std::string& classifier = {});

// <dir>/versions/<id>/<id>.json and <dir>/versions/<id>/<id>.jar.
std::filesystem::path version_json_path(const std::filesystem::path& dir, const std::string& id);
std::filesystem::path version_jar_path(const std::filesystem::path& dir, const std::string& id);

// `path` under the address `base` (one "/" between them); empty when `base` is empty.
std::string join_url(const std::string& base, const std::string& path);

// The version file at <dir>/versions/<id>/<id>.json as it stands; VersionNotFound when absent,
// FormatError when it is not a JSON object.
nlohmann::json read_version_file(const std::filesystem::path& dir, const std::string& version_id);
nlohmann::json parse_version_file(const std::string& text, const std::string& what);

// Merges a version with the one it inherits from: the child's fields win, its libraries come
// first (a parent library of the same group, artifact and classifier is dropped), and the
// "game" and "jvm" argument lists are the parent's followed by the child's.
nlohmann::json merge_inherited(const nlohmann::json& child, const nlohmann::json& parent);

// A version and the versions it inherits from, child first, each with its own file.
using VersionChain = std::vector<std::pair<std::string, nlohmann::json>>;
// Walks the "inheritsFrom" chain from `version_id`, taking each level's own file from `read`;
// FormatError for a cycle or more than 16 levels.
VersionChain load_version_chain(const std::string& version_id,
                                const std::function<nlohmann::json(const std::string&)>& read);
// The chain merged into one version (merge_inherited, from the top down).
nlohmann::json merge_chain(const VersionChain& chain);

// The version with its whole "inheritsFrom" chain merged, read from disk.
nlohmann::json load_version(const std::filesystem::path& dir, const std::string& version_id);

// The libraries of a (merged) version that apply under `context`, with their artifacts for it.
std::vector<Library> resolve_libraries(const nlohmann::json& version, const RuleContext& context,
                                       const std::string& libraries_url);

// A required text member; FormatError when missing or of another type.
std::string text_member(const nlohmann::json& object, const char* key, const std::string& what);
// A file record of the version file shape {"sha1", "size", "url", "path"?}.
Artifact artifact_from(const nlohmann::json& record, const std::string& path);

}  // namespace zv::gamelib
