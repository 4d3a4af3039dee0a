#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "launcher/core/download/async_downloader.h"
#include "tests/support/zip_builder.h"

namespace zv::fuzz {

// The fuzzer's bytes as text.
inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process that the targets use as a game directory; made once, left empty.
const std::filesystem::path& scratch_dir();

// Writes the bytes to one file of this process (replaced each run) and answers its path.
std::filesystem::path bytes_file(const std::uint8_t* data, std::size_t size);

// An empty folder below the scratch folder, emptied again on every call, so no run sees what
// an earlier one left.
std::filesystem::path fresh_dir(const std::string& name);

// Writes `bytes` to `path` (its folder created).
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// Stops the process with a report when a finding is made, so libFuzzer keeps the input.
[[noreturn]] void finding(const std::string& what);

// Stops with a finding when a write failed because the file system refused a name as too
// long (ENAMETOOLONG): the checks before a write promise names the file system takes, so a
// failure half-way through is theirs, even when the caller rolls back and nothing is lost.
void finding_if_name_refused(int code, const std::string& what);

// Ends the run as a finding (libFuzzer keeps the input) when one input takes longer than the
// bound: a parser that goes quadratic or loops on some input is a fault even when it ends.
// One bound at a time, on the thread that runs the inputs.
class TimeBound {
public:
    explicit TimeBound(std::chrono::milliseconds limit);
    ~TimeBound();
    TimeBound(const TimeBound&) = delete;
    TimeBound& operator=(const TimeBound&) = delete;
};

// What the stand-in downloader writes for a file of `size` bytes: the same bytes every time,
// so a target can give the digest they have (digest_of_fetched) as the file's expected one.
std::string fetched_bytes(std::int64_t size);

// The files of one run: a fresh folder below the scratch folder holding the player's files and
// the subtrees the run may change. After the run, check() stops with a finding when anything
// outside those subtrees appeared, went or changed. Its downloader reaches no address: it
// stops with a finding at a destination outside the subtrees, and writes every other planned
// file (through a rename, as the real one does) with fetched_bytes of the expected size.
class Sandbox {
public:
    // `writable`: folders relative to the root, made empty.
    Sandbox(const std::string& name, std::vector<std::string> writable);

    const std::filesystem::path& root() const noexcept { return _root; }
    std::filesystem::path at(const std::string& relative) const { return _root / relative; }
    // A file a run must leave alone (or, inside a writable subtree, merely a starting file).
    void player_file(const std::string& relative, const std::string& bytes) const;
    // Notes everything outside the writable subtrees; call once the starting files are in.
    void seal();
    // The finding when something outside the writable subtrees differs from the sealed state.
    void check() const;
    // True when `path` lies in a writable subtree, symbolic links of its folders followed.
    bool writable(const std::filesystem::path& path) const;
    // The stand-in downloader; the sandbox must outlive it.
    std::unique_ptr<AsyncDownloader> downloader(int workers) const;
    // The same, as the factories of the pack services take it.
    std::function<std::unique_ptr<AsyncDownloader>(int)> downloader_factory() const;

private:
    std::map<std::string, std::string> snapshot() const;

    std::filesystem::path _root;
    std::vector<std::filesystem::path> _writable;
    std::map<std::string, std::string> _sealed;
};

// A zip archive made from the input: a run of members, each with a name put together from
// segments (raw bytes, a character repeated up to 300 times, ".", "..", an empty step), stored
// data, and now and then an encryption flag, a size that lies or a symbolic link's mode. Long
// names, deep folders and odd steps come within a few mutations.
std::vector<testing::RawZipMember> members_from(FuzzedDataProvider& input);

}  // namespace zv::fuzz
