#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace zv {

// The folder beside "versions.json" that holds one mark per deletion under way.
inline constexpr std::string_view DELETION_MARKS_DIR = ".zaruvavivediz-deletions";

// A deletion of a build that keeps its world backups moves the key's backup folder to a free
// name beside it, so a later build of that key neither lists nor rotates them. Its mark,
// written before that move and dropped once the deletion ended, names the key and both
// folders. A mark that outlives its deletion is settled by whether a record of the key is
// stored: only an unfinished deletion leaves a record and a mark together (the store settles
// a key's marks before a new build takes that key), so a stored record gets its backups back,
// and with the record gone the deletion is finished.
struct DeletionMark {
    std::string version_id;
    std::filesystem::path backups;    // the key's backup folder
    std::filesystem::path set_aside;  // where the deletion moves it
    std::filesystem::path lease_dir;  // the directory the deletion held
};

// A mark that cannot be read as one, or names folders a deletion never moves: nothing is done
// by it.
class DamagedMark : public Error {
public:
    using Error::Error;
};

// The marks in DELETION_MARKS_DIR of one storage folder. Any thread; no state of its own
// beyond the folder.
class DeletionMarks {
public:
    explicit DeletionMarks(std::filesystem::path storage_dir);

    const std::filesystem::path& dir() const { return _dir; }
    // The file a deletion of `key` writes its mark to.
    std::filesystem::path file_for(std::string_view key) const;
    // Every mark on disk in name order; what a mark write killed half-way left goes first.
    std::vector<std::filesystem::path> files() const;

    // `record` is the build's record as it stood, kept for whoever reads the mark.
    void write(const std::filesystem::path& file, const DeletionMark& mark,
               const nlohmann::ordered_json& record) const;
    // Raises DamagedMark, or OsError when the file cannot be read.
    static DeletionMark read(const std::filesystem::path& file);
    static void drop(const std::filesystem::path& file);

    // Gives the backups back (`record_stored`) or finishes the deletion, never moving them over
    // a folder that is there, then drops the mark. Raises when a folder cannot move; the mark
    // then stays.
    static void settle(const std::filesystem::path& file, const DeletionMark& mark,
                       bool record_stored);
    // Settles every mark of `key`, as stored or not. Damaged marks are passed over; a mark that
    // cannot be read or settled raises.
    void settle_key(std::string_view key, bool record_stored) const;

private:
    std::filesystem::path _dir;
};

}  // namespace zv
