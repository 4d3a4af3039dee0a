#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "launcher/models/translator.h"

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

// The key's own mark can be neither read nor settled; the text (in the chosen language when a
// translation was given) names the file and what to do.
class DeletionMarkStuck : public Error {
public:
    DeletionMarkStuck(std::string text, std::filesystem::path file)
        : Error(std::move(text)), _file(std::move(file)) {}
    const std::filesystem::path& file() const noexcept { return _file; }

private:
    std::filesystem::path _file;
};

// The longest part of a backup folder's name that its set-aside name keeps.
inline constexpr std::size_t SET_ASIDE_STEM_LIMIT = 200;
// The name a deletion gives a backup folder named `home`: "<home> (deleted <stamp>)", `home`
// cut to SET_ASIDE_STEM_LIMIT bytes, with "-<index>" after it when `index` is not 0.
std::string set_aside_name(std::string_view home, std::string_view stamp, int index = 0);
// Whether `aside` is a name set_aside_name gives `home`, with a stamp of the form
// "YYYY-MM-DD_HH-MM-SS".
bool is_set_aside_name(std::string_view home, std::string_view aside);

// The marks in DELETION_MARKS_DIR of one storage folder. Any thread; no state of its own
// beyond the folder.
class DeletionMarks {
public:
    // `translate` words the refusal of a key whose own mark is stuck.
    explicit DeletionMarks(std::filesystem::path storage_dir, Translate translate = {});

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

    // Gives the backups back (`record_stored`) or finishes the deletion, then drops the mark.
    // Given back, they join the backups the build made since, if any: a backup whose name is
    // taken keeps both, the set-aside one (the older) under a free name. Finishing never moves
    // the backups over a folder that is there. Raises when a folder or file cannot move; the
    // mark then stays, and the next settle carries on where this one stopped.
    static void settle(const std::filesystem::path& file, const DeletionMark& mark,
                       bool record_stored);
    // Settles every mark of `key`, as stored or not. Damaged marks, and marks of other keys
    // that cannot be read, are passed over (logged); the key's own mark (file_for) that cannot
    // be read, and any mark of the key that cannot be settled, raise DeletionMarkStuck.
    void settle_key(std::string_view key, bool record_stored) const;

private:
    [[noreturn]] void stuck(const std::filesystem::path& file, const std::string& cause) const;

    std::filesystem::path _dir;
    Translate _translate;
};

}  // namespace zv
