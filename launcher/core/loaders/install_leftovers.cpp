#include "launcher/core/loaders/install_leftovers.h"

#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_util.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/application/packs/modrinth_pack_service.h"
#include "net/download_partial.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

bool is_journal_name(std::string_view name) {
    return name == SYNC_JOURNAL_FILENAME || name == MODRINTH_SYNC_JOURNAL_FILENAME;
}

// The fetched archive, and what its download leaves beside it: the partial file, its record
// and that record's temporaries.
bool is_pack_archive_file(std::string_view name) {
    const std::string_view archive = ModrinthPackService::PACK_ARCHIVE_NAME;
    return name == archive || name == net::partial_metadata_name(archive) ||
           net::is_partial_download_name(archive, name);
}

bool is_temporary_name(std::string_view name) { return temporary_for(name).has_value(); }

}  // namespace

bool is_install_leftover(std::string_view relative) {
    const auto slash = relative.find('/');
    const std::string_view name = relative.substr(relative.rfind('/') + 1);
    if (slash == std::string_view::npos) {
        if (is_journal_name(name) || is_write_probe(name) || is_pack_archive_file(name))
            return true;
    } else if (relative.substr(0, slash) == SYNC_WORK_DIRNAME) {
        // "<work>/<transaction>/stage/..." and "<work>/<transaction>/progress.log"; a backup
        // holds a file that was someone's before the transaction moved it.
        std::string_view inside = relative.substr(slash + 1);
        const auto after_id = inside.find('/');
        if (after_id == std::string_view::npos) return false;
        inside = inside.substr(after_id + 1);
        if (inside == SYNC_PROGRESS_FILENAME) return true;
        if (inside.starts_with(SYNC_STAGE_DIRNAME) && inside.size() > SYNC_STAGE_DIRNAME.size() &&
            inside[SYNC_STAGE_DIRNAME.size()] == '/')
            return true;
        return false;
    }
    return is_temporary_name(name);
}

fs::file_type listed_type(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::unknown;
    if (entry.is_directory(ec)) return fs::file_type::directory;
    if (entry.is_regular_file(ec)) return fs::file_type::regular;
    return fs::file_type::unknown;
}

bool holds_only_install_leftovers(const fs::path& dir, const std::set<std::string>& written) {
    // A folder's files before its sub-folders: someone's file at the top ends the look at once.
    std::deque<std::pair<fs::path, std::string>> folders{{dir, std::string()}};
    while (!folders.empty()) {
        auto [folder, prefix] = std::move(folders.front());
        folders.pop_front();
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const auto type = listed_type(*it);
            std::string relative = prefix + it->path().filename().string();
            if (type == fs::file_type::directory) {
                folders.emplace_back(it->path(), relative + "/");
                continue;
            }
            if (type != fs::file_type::regular) return false;
            if (!is_install_leftover(relative) && !written.count(relative)) return false;
        }
        if (ec) return false;
    }
    return true;
}

void remove_install_folder(const fs::path& given) {
    std::vector<fs::path> journals;
    std::error_code ec;
    if (fs::symlink_status(given, ec).type() == fs::file_type::not_found) return;
    // Stepped aside first, the name is free at once; a removal cut short after that is finished
    // by the next load of the builds, which removes a deleting folder no build is stored for.
    fs::path dir = deleting_path_beside(given);
    fs::rename(given, dir, ec);
    if (ec) dir = given;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_journal_name(it->path().filename().string())) {
            journals.push_back(it->path());
            continue;
        }
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed) OsError::raise(removed, it->path(), "remove");
    }
    if (ec) OsError::raise(ec, dir, "list");
    for (const auto& journal : journals) {
        std::error_code removed;
        fs::remove(journal, removed);
        if (removed) OsError::raise(removed, journal, "remove");
    }
    fs::remove(dir, ec);
    if (ec) OsError::raise(ec, dir, "remove");
}

}  // namespace zv
