/*
 * Packs a world folder into a zip and unpacks a zip into a staging folder, through libzip. For a
 * backup, collect_world_files lists the files and write_zip takes that list; for a restore,
 * extract_members takes entries the caller has already read and checked, and opens the members by
 * index. No state is kept between calls: temporary names, flushing the finished zip and the final
 * rename are left to the caller. A failure is raised at the first file that goes wrong, and what
 * was written by then is not cleaned up here.
 */
#include "launcher/application/backups/world_backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/error.h"
#include "base/file_util.h"
#include "base/platform.h"
#include "launcher/application/backups/world_backup_service.h"

namespace zv::world_archive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SESSION_LOCK = "session.lock";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Visits every regular file below `root` without following a link; folders that cannot be
// listed and entries that cannot be read are passed over.
template <class Visit>
void walk_regular_files(const fs::path& root, Visit&& visit) {
    // The folders still to visit wait on a heap-allocated stack, so deep nesting cannot exhaust
    // the call stack. Files come out in no useful order, which is why collect_world_files sorts.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code entry_ec;
            // symlink_status describes the link itself, so a link matches neither branch below and
            // drops out, even one that would loop back to a parent folder.
            fs::file_status status = it->symlink_status(entry_ec);
            if (entry_ec) continue;
            if (fs::is_directory(status)) {
                pending.push_back(it->path());
            } else if (fs::is_regular_file(status)) {
                std::uintmax_t size = it->file_size(entry_ec);
                if (entry_ec) continue;
                visit(it->path(), static_cast<std::int64_t>(size));
            }
        }
    }
}

// A failed zip_open leaves no archive to ask, only a code. The text is copied into a string before
// zip_error_fini frees the buffer it came from.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// zip_discard frees the archive without writing pending changes, so leaving write_zip by an
// exception does not write out the members queued so far.
struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Copies one member in pieces, counting `remaining` down from its declared size. With a
// 262144-byte buffer, a member of 300000 bytes may come as 262144 and then 37856, which leaves 0
// when the read reports the end. A failure midway leaves the partial file at `target`.
void extract_file(zip_t* archive, const gamelib::ZipArchive::Entry& entry, const fs::path& target,
                  std::vector<char>& buffer) {
    std::unique_ptr<zip_file_t, MemberClose> member(zip_fopen_index(archive, entry.index, 0));
    if (!member) {
        throw WorldBackupError(fmt::format("Cannot read {} in the backup archive: {}", entry.name,
                                           zip_strerror(archive)));
    }
    // A new file only: a member never writes through a link or over an earlier member.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) OsError::raise_errno(target, "open");
    std::uint64_t remaining = entry.size;
    std::uint32_t crc = 0;
    while (true) {
        zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
        if (got < 0) {
            throw WorldBackupError(fmt::format("Cannot read {} in the backup archive: {}",
                                               entry.name, zip_file_strerror(member.get())));
        }
        if (got == 0) break;
        // Compared before the write and the subtraction: no excess byte reaches the disk, and the
        // unsigned `remaining` cannot wrap.
        if (static_cast<std::uint64_t>(got) > remaining) {
            throw UnsafeBackupArchive(
                fmt::format("Backup archive member is larger than it declares: {}", entry.name));
        }
        write_all(fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)), target);
        crc = gamelib::crc32_update(crc, buffer.data(), static_cast<std::size_t>(got));
        remaining -= static_cast<std::uint64_t>(got);
    }
    // A member that ends early leaves `remaining` above 0; one of the right length with altered
    // bytes is caught by the CRC.
    if (remaining != 0 || crc != entry.crc) {
        throw WorldBackupError(fmt::format("Backup archive member is damaged: {}", entry.name));
    }
    fd.close();
}

}  // namespace

// Works on the text alone, so the path need not exist and links stay unresolved. "/a/b/../c/"
// normalises to "/a/c/", whose file name is empty, and the parent step makes it "/a/c"; the root
// itself is left as it is.
fs::path plain_path(const fs::path& path) {
    fs::path out =
        (path.is_relative() ? current_platform()->cwd() / path : path).lexically_normal();
    if (out.filename().empty() && out.has_parent_path() && out != out.root_path())
        out = out.parent_path();
    return out;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void sync_folder(const fs::path& dir) noexcept {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::vector<WorldFile> collect_world_files(const fs::path& world) {
    std::vector<WorldFile> files;
    walk_regular_files(world, [&](const fs::path& path, std::int64_t size) {
        std::string name = path.filename().string();
        if (name == SESSION_LOCK || ends_with(name, ".tmp")) return;
        files.push_back({path, path.lexically_relative(world).generic_string(), size});
    });
    // Directory order differs between file systems; sorting gives the same members the same order
    // in each zip.
    std::sort(files.begin(), files.end(),
              [](const WorldFile& a, const WorldFile& b) { return a.name < b.name; });
    return files;
}

std::int64_t world_size(const fs::path& world) {
    std::int64_t total = 0;
    walk_regular_files(world, [&](const fs::path& path, std::int64_t size) {
        // "*.tmp" files count here though a backup leaves them out, so as an estimate of the space
        // needed the sum errs on the high side.
        if (path.filename() != SESSION_LOCK) total += size;
    });
    return total;
}

void write_zip(const fs::path& target, const std::vector<WorldFile>& files) {
    int code = 0;
    // ZIP_TRUNCATE starts from an empty archive whatever is at the path; the backup service passes
    // a temporary file that already exists.
    zip_t* raw = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!raw) {
        throw WorldBackupError(
            fmt::format("Cannot create zip archive {}: {}", target.string(), zip_error_text(code)));
    }
    std::unique_ptr<zip_t, ArchiveDiscard> archive(raw);
    auto fail = [&](const std::string& what) {
        throw WorldBackupError(fmt::format("Cannot write zip archive {}: {}: {}", target.string(),
                                           what, zip_strerror(archive.get())));
    };
    for (const WorldFile& file : files) {
        // This queues only the path. The contents are read and compressed in zip_close, so a file
        // that vanishes in between is reported there as "close" and not under its own name.
        zip_source_t* source = zip_source_file(archive.get(), file.path.c_str(), 0, -1);
        if (!source) fail(file.name);
        zip_int64_t index =
            zip_file_add(archive.get(), file.name.c_str(), source, ZIP_FL_ENC_GUESS);
        // The archive takes over the source only when the add succeeds. Freeing it after a success
        // would free it twice, and not freeing it here would leak it.
        if (index < 0) {
            zip_source_free(source);
            fail(file.name);
        }
        auto at = static_cast<zip_uint64_t>(index);
        // The upper 16 bits of the attributes hold the Unix mode: S_IFREG with 0644 is 0x81A4,
        // stored as 0x81A40000. The permissions of the source file are not carried over.
        if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 1) != 0 ||
            zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX,
                                             (S_IFREG | 0644U) << 16) != 0) {
            fail(file.name);
        }
    }
    // A failed zip_close leaves the archive open, so `fail` can still read its message and the
    // unique_ptr still has to discard it.
    if (zip_close(archive.get()) != 0) fail("close");
    archive.release();  // zip_close freed it
}

// Members are opened by entry.index, so `entries` must have been read from this same, unchanged
// zip.
void extract_members(const fs::path& zip, const std::vector<gamelib::ZipArchive::Entry>& entries,
                     const fs::path& staging) {
    int code = 0;
    zip_t* raw = zip_open(zip.c_str(), ZIP_RDONLY, &code);
    if (!raw) {
        throw gamelib::ZipError(
            gamelib::ZipFailure::not_zip,
            fmt::format("Cannot open backup archive {}: {}", zip.string(), zip_error_text(code)));
    }
    std::unique_ptr<zip_t, ArchiveDiscard> archive(raw);
    std::vector<char> buffer(1 << 18);
    for (const auto& entry : entries) {
        // Joining an absolute path would replace `staging` altogether; relative_path cuts the root
        // off first, so "/region/a" lands in staging/region/a. It does not fold "..", which is
        // left to the caller's check of the names.
        fs::path target = staging / fs::path(entry.name).relative_path();
        try {
            if (entry.is_directory()) {
                fs::create_directories(target);
                continue;
            }
            // A zip need not list its folders (write_zip adds files only), so the parents are made
            // as they are needed.
            fs::create_directories(target.parent_path());
            extract_file(archive.get(), entry, target, buffer);
        } catch (const fs::filesystem_error& error) {
            throw WorldBackupError(cannot_stage_text(entry.name, error.code().value()));
        } catch (const OsError& error) {
            throw WorldBackupError(cannot_stage_text(entry.name, error.code()));
        }
    }
}

std::string cannot_stage_text(std::string_view member, int code) {
    const std::string why = code == ENAMETOOLONG ? "the path is too long for the file system"
                                                 : std::generic_category().message(code);
    return fmt::format("World restore cannot stage {}: {}", member, why);
}

}  // namespace zv::world_archive
