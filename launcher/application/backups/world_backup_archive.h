#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gamelib/zip_archive.h"

namespace zv::world_archive {

inline constexpr std::string_view LEVEL_DAT = "level.dat";

// Absolute, "." and ".." folded, without a trailing separator: the form the folders of a world
// are compared and stored in.
std::filesystem::path plain_path(const std::filesystem::path& path);

// Something is at the path (a dangling link counts), errors counting as nothing.
bool present(const std::filesystem::path& path);

// Syncs a folder so renames inside it survive a power loss; goes on silently when the folder
// cannot be opened or flushed.
void sync_folder(const std::filesystem::path& dir) noexcept;

// One file of a world as it goes into a backup.
struct WorldFile {
    std::filesystem::path path;
    std::string name;  // relative to the world folder, with slashes
    std::int64_t size = 0;
};

// Every regular file below the world folder at any depth, "session.lock" and "*.tmp" left out,
// sorted by name. Links are never followed (a linked folder could reach outside the world)
// and entries that cannot be read are passed over.
std::vector<WorldFile> collect_world_files(const std::filesystem::path& world);

// Bytes of the world's regular files at any depth, "session.lock" left out, links not followed.
std::int64_t world_size(const std::filesystem::path& world);

// Writes the files into a new zip at `target` (replacing what is there), deflate level 1.
// Raises WorldBackupError or OsError; a failed write may leave `target` behind for the caller.
void write_zip(const std::filesystem::path& target, const std::vector<WorldFile>& files);

// "World restore cannot stage {member}: {why}", the system's error `code` told as a reason.
std::string cannot_stage_text(std::string_view member, int code);

// Writes each file member into `staging` under its name as a new regular file, never more
// bytes than the member declares, and checks its CRC-32; folder members become folders. The
// names must have been checked already. Raises WorldBackupError (a member the file system
// refuses is named with cannot_stage_text) or gamelib::ZipError.
void extract_members(const std::filesystem::path& zip,
                     const std::vector<gamelib::ZipArchive::Entry>& entries,
                     const std::filesystem::path& staging);

}  // namespace zv::world_archive
