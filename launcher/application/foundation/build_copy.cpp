/*
 * Copies a folder tree in two passes: a walk records what to copy in a Plan, then the entries are
 * rebuilt under a hidden staging folder that one rename turns into the destination. Contents are
 * written first, permission bits and times afterwards, because writing would change the times and
 * read-only bits would block the writing. Until the rename the destination holds nothing of the
 * copy, and a failure on the way removes the staging folder. The process id in the staging name
 * lets a later call tell a dead process's remains from a copy still under way.
 */
#include "launcher/application/foundation/build_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/file_util.h"
#include "base/path_safety.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;

namespace tree_copy {

// Large enough that the kernel copies in few calls, small enough that a big file still
// reports its progress a few times per second.
constexpr std::size_t COPY_CHUNK = std::size_t{16} << 20;

enum class EntryKind { folder, file, link };

// `relative` is joined to the source root for reading and to the staging folder for writing, so
// one entry serves both sides.
struct Entry {
    fs::path relative{};
    EntryKind kind = EntryKind::file;
    std::int64_t size = 0;
    std::string link_target{};
};

struct Plan {
    std::vector<Entry> entries;  // every folder before what it holds
    std::int64_t bytes = 0;
    std::vector<fs::path> skipped;
};

struct stat lstat_or_raise(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) OsError::raise_errno(path, "read");
    return st;
}

std::vector<std::string> sorted_names(const fs::path& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) OsError::raise_errno(dir, "list");
    std::vector<std::string> names;
    // readdir answers null both at the end and on an error; only errno, cleared beforehand, tells
    // the two apart.
    errno = 0;
    while (dirent* entry = ::readdir(handle)) {
        std::string name = entry->d_name;
        // "." and ".." must go, or the recursion in plan_folder would walk back into the same
        // folder or its parent.
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Saved before closedir, which may set errno itself.
    const int error = errno;
    ::closedir(handle);
    if (error != 0) OsError::raise(error, dir, "list");
    std::sort(names.begin(), names.end());
    return names;
}

// A relative link whose target, both as written and as the file system resolves it, stays
// inside the tree; every other link would copy or point at something outside the build.
bool link_stays_inside(const fs::path& root, const fs::path& relative, const std::string& target) {
    if (target.empty() || fs::path(target).is_absolute() || has_drive_letter(target)) return false;
    // With the link "bin/cur", the target "../lib/x" normalizes to root/lib/x and passes, while
    // "../../x" climbs to root's parent and is refused.
    const fs::path written = (root / relative.parent_path() / target).lexically_normal();
    if (!is_within_lexically(written, root)) return false;
    // The text alone can mislead when a part of the path is itself a link, so the resolved
    // location must lie inside as well.
    return resolves_within(root / relative, root);
}

// Depth first, each folder recorded before its content: a/, a/b/f and c give the entries a, a/b,
// a/b/f, c. Forwards, every parent exists before its children are made; backwards, a/b is finished
// before a.
void plan_folder(const fs::path& root, const fs::path& relative, Plan& plan) {
    // Joining an empty path would add a trailing slash to root.
    const fs::path dir = relative.empty() ? root : root / relative;
    for (const std::string& name : sorted_names(dir)) {
        const fs::path child = relative / name;
        const fs::path path = root / child;
        // lstat describes the link and not its target, so a link to a folder lands in the link
        // branch and is never entered.
        const struct stat st = lstat_or_raise(path);
        if (S_ISDIR(st.st_mode)) {
            plan.entries.push_back({child, EntryKind::folder});
            plan_folder(root, child, plan);
        } else if (S_ISREG(st.st_mode)) {
            plan.entries.push_back({child, EntryKind::file, static_cast<std::int64_t>(st.st_size)});
            plan.bytes += st.st_size;
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const std::string target = fs::read_symlink(path, ec).string();
            // An unreadable link is skipped like one that leaves the tree; it does not stop the
            // copy.
            if (!ec && link_stays_inside(root, child, target)) {
                plan.entries.push_back({child, EntryKind::link, 0, target});
            } else {
                Logger::warning(
                    fmt::format("Build copy skipped the link {} -> {}", path.string(), target));
                plan.skipped.push_back(child);
            }
        } else {
            Logger::warning(fmt::format("Build copy skipped the special file {}", path.string()));
            plan.skipped.push_back(child);
        }
    }
}

struct Progress {
    const BuildTreeCopyOptions& options;
    std::int64_t total = 0;
    std::int64_t copied = 0;

    void add(std::int64_t bytes) {
        copied += bytes;
        // A file that grew after the walk can push `copied` past the planned total; the larger of
        // the two is reported, so progress never exceeds 100 percent.
        if (options.on_progress) options.on_progress(copied, std::max(total, copied));
    }
};

// Starts with copy_file_range, which copies inside the kernel, and changes to read and write for
// the rest of this file once the kernel or file system refuses it. Both ways advance the same two
// file positions, so the change loses and repeats nothing.
void copy_contents(int in, int out, const fs::path& source, const fs::path& target,
                   Progress& progress) {
    bool plain = false;
    std::vector<char> buffer;
    while (true) {
        ssize_t n;
        if (!plain) {
            n = ::copy_file_range(in, nullptr, out, nullptr, COPY_CHUNK, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                // The file positions moved with what was copied; go on from there.
                plain = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) OsError::raise_errno(target, "copy");
        } else {
            // The buffer is allocated only once the plain way is needed.
            if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
            n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) OsError::raise_errno(source, "read");
            if (n > 0) {
                write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                          target);
            }
        }
        // Zero means the end of the source in either way; an empty file returns here without
        // reporting progress.
        if (n == 0) return;
        progress.add(n);
    }
}

void copy_file(const fs::path& source, const fs::path& target, Progress& progress) {
    // O_NOFOLLOW refuses a link that took the file's place after the walk.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) OsError::raise_errno(source, "open");
    UniqueFd source_fd(in);
    struct stat st {};
    // Type, bits and times come from the open descriptor, so they belong to the very file whose
    // contents are copied.
    if (::fstat(in, &st) != 0) OsError::raise_errno(source, "read");
    if (!S_ISREG(st.st_mode)) OsError::raise(EINVAL, source, "copy");
    // O_EXCL fails on an existing name instead of overwriting it. The file stays private to its
    // owner (0600) until its contents are complete.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) OsError::raise_errno(target, "create");
    UniqueFd target_fd(out);
    copy_contents(in, out, source, target, progress);
    // Follows the writing, since a write can clear the set-user-id and set-group-id bits.
    if (::fchmod(out, st.st_mode & 07777) != 0) OsError::raise_errno(target, "chmod");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) OsError::raise_errno(target, "utime");
    target_fd.close();
}

// Owner-only at first, and writable even if the source folder is read-only; finish_folder sets the
// real bits later.
void make_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) OsError::raise_errno(path, "create");
}

// Bits and times of a folder, set once nothing more is written into it.
void finish_folder(const fs::path& source, const fs::path& target) {
    const struct stat st = lstat_or_raise(source);
    if (::chmod(target.c_str(), st.st_mode & 07777) != 0) OsError::raise_errno(target, "chmod");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        OsError::raise_errno(target, "utime");
    }
}

void make_link(const fs::path& source, const fs::path& target, const std::string& text) {
    if (::symlink(text.c_str(), target.c_str()) != 0) OsError::raise_errno(target, "link");
    struct stat st {};
    // A link whose times cannot be read or set is still a good copy, so neither failure is raised.
    if (::lstat(source.c_str(), &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);  // cosmetic
    }
}

void sync_tree(const fs::path& staging) {
    int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) OsError::raise_errno(staging, "open");
    UniqueFd dir(fd);
    // One call for the whole tree: the record must never name a folder whose files a power
    // loss could still empty.
    if (::syncfs(fd) != 0) OsError::raise_errno(staging, "sync");
}

// Moves the finished staging folder to `destination` without replacing anything there.
void move_into_place(const fs::path& staging, const fs::path& destination) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // An empty folder is a free key; a folder that got content meanwhile refuses rmdir.
        if (::rmdir(destination.c_str()) != 0) OsError::raise_errno(destination, "replace");
    }
    // The kernel tests for the name and renames in one step, so a destination that appears at the
    // last moment makes this fail rather than being replaced.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) ==
        0) {
        // The new name is an entry of the parent folder, so it is the parent that gets synced.
        fsync_dir(destination.parent_path());
        return;
    }
    if (errno != EINVAL && errno != ENOSYS) OsError::raise_errno(destination, "rename");
    // A file system without the no-replace rename: test first, then rename.
    if (::lstat(destination.c_str(), &st) == 0) OsError::raise(EEXIST, destination, "rename");
    if (::rename(staging.c_str(), destination.c_str()) != 0) {
        OsError::raise_errno(destination, "rename");
    }
    fsync_dir(destination.parent_path());
}

// symlink_status does not follow links, so a link to an empty folder does not count as an empty
// folder. Any error answers false.
bool is_empty_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec) && !ec;
}

}  // namespace tree_copy

// For /games/alpha and process 4242 this gives /games/.alpha.copy-4242. Sharing the parent folder
// keeps staging and destination side by side for the final rename.
fs::path build_copy_staging_path(const fs::path& destination) {
    return destination.parent_path() /
           fmt::format(".{}.copy-{}", destination.filename().string(), ::getpid());
}

bool copy_process_alive(long pid) {
    // kill gives zero and negative ids a meaning for process groups, so they are never asked about
    // and count as alive.
    if (pid <= 0) return true;
    // Signal 0 only tests for existence. An error other than ESRCH, such as EPERM for another
    // user's process, counts as alive, which keeps the folder.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::size_t clear_stale_copy_staging(const fs::path& folder) {
    constexpr std::string_view MARK = ".copy-";
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto mark = name.rfind(MARK);
        // `mark` must be at least 2, leaving one character or more between the leading dot and the
        // mark: ".alpha.copy-4242" has its mark at 6, whereas ".copy-4242" is passed over.
        if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) continue;
        const std::string digits = name.substr(mark + MARK.size());
        // Nine digits at most, so that stol cannot overflow and the value fits a 32-bit pid_t.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(digits);
        std::error_code type_ec;
        // A folder with this process's own id may belong to a copy running on another thread.
        if (pid == ::getpid() || copy_process_alive(pid) ||
            it->symlink_status(type_ec).type() != fs::file_type::directory)
            continue;
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);  // removes links, never what they point at
        if (remove_ec) {
            Logger::warning(fmt::format("Could not remove the unfinished copy {}: {}",
                                        it->path().string(), remove_ec.message()));
        } else {
            Logger::info("Removed the unfinished copy " + it->path().string());
            ++removed;
        }
    }
    return removed;
}

BuildTreeCopyResult copy_build_tree(const fs::path& source, const fs::path& destination,
                                    const BuildTreeCopyOptions& options) {
    std::error_code ec;
    // The build's own folder may itself be a link (a moved build); what lies below is never
    // followed.
    const fs::path root = fs::canonical(source, ec);
    if (ec) OsError::raise(ec, source, "copy");
    if (!S_ISDIR(tree_copy::lstat_or_raise(root).st_mode)) OsError::raise(ENOTDIR, source, "copy");
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0 && !tree_copy::is_empty_folder(destination)) {
        OsError::raise(EEXIST, destination, "copy into");
    }

    // Comes before the walk and the space check, so that leftovers are neither planned nor still
    // taking up space.
    clear_stale_copy_staging(destination.parent_path());
    tree_copy::Plan plan;
    tree_copy::plan_folder(root, {}, plan);
    ensure_storage_available(
        {StorageRequest(destination.parent_path(), plan.bytes,
                        options.label.empty() ? destination.filename().string() : options.label)});

    const fs::path staging = build_copy_staging_path(destination);
    // Stands outside the try block: if the folder already exists, the failure must not delete it,
    // as another copy in this process may be using it.
    tree_copy::make_folder(staging);
    BuildTreeCopyResult result;
    result.skipped = plan.skipped;
    try {
        tree_copy::Progress progress{options, plan.bytes};
        // Announces the total before any bytes arrive; a tree of only empty files gets no other
        // call.
        if (options.on_progress) options.on_progress(0, plan.bytes);
        for (const tree_copy::Entry& entry : plan.entries) {
            const fs::path from = root / entry.relative;
            const fs::path to = staging / entry.relative;
            switch (entry.kind) {
                case tree_copy::EntryKind::folder:
                    tree_copy::make_folder(to);
                    break;
                case tree_copy::EntryKind::file:
                    tree_copy::copy_file(from, to, progress);
                    ++result.files;
                    break;
                case tree_copy::EntryKind::link:
                    tree_copy::make_link(from, to, entry.link_target);
                    ++result.links;
                    break;
            }
        }
        // Deepest first, so setting a folder's time is not undone by its children.
        for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
            if (it->kind == tree_copy::EntryKind::folder) {
                tree_copy::finish_folder(root / it->relative, staging / it->relative);
            }
        }
        if (options.before_commit) options.before_commit(staging);
        // The top folder is finished after before_commit, whose writes would change its time and
        // could be blocked by read-only bits. The sync follows, so it covers those writes too.
        tree_copy::finish_folder(root, staging);
        tree_copy::sync_tree(staging);
        // Counts the bytes really copied, which differ from the plan if a file changed after the
        // walk.
        result.bytes = progress.copied;
        tree_copy::move_into_place(staging, destination);
    } catch (...) {
        std::error_code cleanup;
        fs::remove_all(staging, cleanup);  // removes links, never what they point at
        if (cleanup) {
            Logger::warning(fmt::format("Could not remove the unfinished copy {}: {}",
                                        staging.string(), cleanup.message()));
        }
        throw;
    }
    return result;
}

}  // namespace zv
