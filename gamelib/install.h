#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "gamelib/callbacks.h"

namespace zv::gamelib {

struct GameSession;

// Installs the game version `version_id` into the game directory `dir` in its standard layout,
// or completes one whose version file is already at versions/<id>/<id>.json, together with the
// versions it inherits from: version files, client jars, libraries (maven layout), natives,
// the asset index and objects (virtual and "map_to_resources" copies for old versions), the
// logging configuration and, when the session asks for it, the Java runtime. Every file is
// checked against its size and SHA-1 and put in place atomically; files already present and
// valid are not fetched. Raises VersionNotFound, UnsafePathError, FormatError,
// net::NetworkError, net::VerificationError or OsError.
void install_minecraft_version(const std::string& version_id, const std::filesystem::path& dir,
                               const CallbackSet& callbacks, const GameSession& session);

// The version files of `version_id` and its client jar only, at versions/<id>/<id>.jar: what an
// installer's processors work on before the loader's version exists. FormatError when no
// level of the version names a client jar.
void install_game_jar(const std::string& version_id, const std::filesystem::path& dir,
                      const CallbackSet& callbacks, const GameSession& session);

// Installs the libraries (a version file's "libraries" list) that apply here, extracting the
// natives of those that carry classifiers into versions/<version_id>/natives.
void install_libraries(const std::string& version_id, const nlohmann::json& libraries,
                       const std::filesystem::path& dir, const CallbackSet& callbacks,
                       const GameSession& session);

// Downloads one file to `path`, replacing it; checked against the SHA-1 and size when given.
void download_file(const std::string& url, const std::filesystem::path& path,
                   const CallbackSet& callbacks, const GameSession& session,
                   const std::string& sha1 = {}, std::int64_t size = -1);

}  // namespace zv::gamelib
