#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gamelib/callbacks.h"

namespace zv::net {
struct FileToCheck;
}

namespace zv::gamelib {

struct GameSession;

// One game file to have in place.
struct FileJob {
    std::string url;
    std::filesystem::path dest;
    std::string sha1;        // empty: not checked
    std::int64_t size = -1;  // -1: not checked
    bool executable = false;
};

// A text fetched from `url`, checked against the size and SHA-1 when given. `bound`, when not
// zero, bounds the whole exchange in place of the client's time-outs.
std::string fetch_text(const std::string& url, const GameSession& session,
                       const std::string& sha1 = {}, std::int64_t size = -1,
                       std::chrono::milliseconds bound = {});

// Puts every job in place: files already present and valid are kept, the others fetched in
// parallel, hashed while they stream and moved in only when they match. Progress goes to
// "setMax"/"setProgress" (counted in files). Raises the first failure once all have ended.
void fetch_files(const std::vector<FileJob>& jobs, const GameSession& session,
                 const CallbackSet& callbacks);

// The same for `count` jobs made as they are reached (`job_at` runs on several threads), so
// that a long list (an asset index) never holds all its jobs at once. Executable bits are the
// caller's. `check_order`, when given, is the order the present files are checked in (files
// of one folder side by side); the jobs are fetched and reported in their own order.
// `describe_check`, when given with `check_order`, describes a job's file for the check alone
// into a reused record, so that checking a present file builds no job.
void fetch_files(std::size_t count, const std::function<FileJob(std::size_t)>& job_at,
                 const GameSession& session, const CallbackSet& callbacks,
                 const std::vector<std::uint32_t>* check_order = nullptr,
                 const std::function<void(std::size_t, net::FileToCheck&)>& describe_check = {});

// True when the file exists and matches the job's size and SHA-1.
bool file_matches(const FileJob& job);

// For every job, whether its file is in place (1) or not (0): the present ones are hashed in
// parallel on all cores. `job_at` runs on several threads.
std::vector<char> files_in_place(std::size_t count,
                                 const std::function<FileJob(std::size_t)>& job_at,
                                 const std::vector<std::uint32_t>* check_order = nullptr);

// Copies the verified file `source` to `expected.dest` unless that already matches `expected`.
void copy_verified(const std::filesystem::path& source, const FileJob& expected);

// Writes `data` to `dest` through a temporary file beside it (mode 0644).
void write_game_file(const std::filesystem::path& dest, const std::string& data);

}  // namespace zv::gamelib
