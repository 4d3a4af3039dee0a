/*
 * Reads zip archives through libzip and checks member data against the CRC-32 that the archive
 * declares. The constructor opens the archive and copies its directory into a list of entries;
 * lookups use that list, and the readers use an entry's index to open the member on the shared
 * libzip handle. An entry therefore belongs to the archive object that listed it. Members can be
 * taken as a prefix, in pieces, whole in memory or onto disk, and each reader opens its own member
 * stream, so one call leaves no position behind for the next.
 */
#include "gamelib/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "base/atomic_write.h"
#include "base/file_util.h"
#include "gamelib/errors.h"

namespace zv::gamelib {
namespace fs = std::filesystem;

namespace {

// Lets unique_ptr close a member stream on each way out, including when a sink or a write throws.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::uint32_t file_crc32(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) OsError::raise_errno(path, "open");
    std::uint32_t crc = 0;
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) OsError::raise_errno(path, "read");
        if (got == 0) return crc;
        crc = crc32_update(crc, buffer, static_cast<std::size_t>(got));
    }
}

// Separates trouble with reaching the file from trouble with its content. Codes not listed count
// as a bad archive, so a new kind of system failure needs its own case here.
ZipFailure open_failure(int code) {
    switch (code) {
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_NOENT:
        case ZIP_ER_MEMORY:
            return ZipFailure::io;
        default:
            return ZipFailure::not_zip;
    }
}

// The same libzip codes can mean something else for a member than for the archive: here the
// fallback is damaged data, since the archive itself has already opened.
ZipFailure member_failure(int code) {
    switch (code) {
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return ZipFailure::encrypted;
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_OPNOTSUPP:
            return ZipFailure::unsupported;
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_MEMORY:
            return ZipFailure::io;
        default:
            return ZipFailure::damaged;
    }
}

}  // namespace

// Continues a running checksum: start with 0 and pass each result back in with the next piece. The
// inversions on entry and exit cancel out between calls, so two pieces give the same value as one
// joined buffer, and a size of 0 returns crc unchanged.
std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Works out the effect of one byte, lowest bit first, so the main loop needs one table
            // lookup per byte instead of eight shifts.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

// Owns the libzip archive. Being a member that is built before the constructor body runs, it also
// closes the archive when that body throws. Discarding suits a read-only archive, as there are no
// changes to write.
struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    ~Handle() {
        if (archive) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(const fs::path& path, const std::string& what)
    : _path(path), _what(what), _handle(std::make_unique<Handle>()) {
    int error = 0;
    _handle->archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!_handle->archive)
        throw ZipError(open_failure(error), "Cannot open " + what + " " + path.string());
    const zip_int64_t count = zip_get_num_entries(_handle->archive, 0);
    // libzip reports a missing archive as -1; the clamp keeps a negative count from turning into a
    // huge reservation.
    _entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(_handle->archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            !stat.name)
            throw ZipError(ZipFailure::not_zip, "Cannot read " + what + " " + path.string());
        // The encryption method means something only when libzip marks the field as valid.
        const bool encrypted =
            (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
        Entry entry{static_cast<std::uint64_t>(i), stat.name, stat.size, stat.crc, encrypted};
        // Unix archivers keep the file mode in the upper 16 bits of the external attributes:
        // 0x81A40000 >> 16 is 0x81A4, octal 0100644, a regular file with mode 0644. Other systems
        // use these bits differently, hence the check of the system, and a zero mode counts as
        // none.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(_handle->archive, static_cast<zip_uint64_t>(i), 0,
                                             &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
            entry.unix_mode = attributes >> 16;
        _entries.push_back(std::move(entry));
    }
}

// Defaulted here, where Handle is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
ZipArchive::~ZipArchive() = default;

// Gives the first match in archive order, so a repeated name hides its later entries; use count()
// to notice that. The pointer refers into the entry list and lives no longer than the archive.
const ZipArchive::Entry* ZipArchive::find(const std::string& name) const {
    for (const auto& entry : _entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::size_t ZipArchive::count(const std::string& name) const {
    std::size_t found = 0;
    for (const auto& entry : _entries)
        if (entry.name == name) ++found;
    return found;
}

std::string ZipArchive::read_prefix(const Entry& entry, std::size_t max_bytes) const {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(_handle->archive, entry.index, 0));
    if (!file)
        throw ZipError(member_failure(zip_error_code_zip(zip_get_error(_handle->archive))),
                       "Cannot read " + entry.name + " in " + _what);
    std::string data;
    char buffer[65536];
    // The limit holds whatever size is declared: with max_bytes 100000 the first request is for
    // 65536 bytes and, if that is filled, the next for 34464. A limit of 0 still opens the member
    // and returns empty text.
    while (data.size() < max_bytes) {
        const std::size_t want = std::min(sizeof buffer, max_bytes - data.size());
        // libzip checks the CRC-32 itself once the member is read to its end.
        const zip_int64_t got = zip_fread(file.get(), buffer, want);
        if (got < 0)
            throw ZipError(member_failure(zip_error_code_zip(zip_file_get_error(file.get()))),
                           "Damaged entry " + entry.name + " in " + _what);
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

void ZipArchive::read_chunks(const Entry& entry, std::size_t chunk_size,
                             const std::function<void(std::string_view)>& sink) const {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(_handle->archive, entry.index, 0));
    if (!file)
        throw ZipError(member_failure(zip_error_code_zip(zip_get_error(_handle->archive))),
                       "Cannot read " + entry.name + " in " + _what);
    // No larger than the member needs (plus one byte to see a member longer than declared), and
    // left unfilled: small members are the common case.
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::size_t>(chunk_size, 1), entry.size + 1));
    // With a chunk size of 65536, a member declared as 100 bytes gets a buffer of 101. A chunk
    // size of 0 is raised to 1, since a read of zero bytes would look like the end.
    std::unique_ptr<char[]> buffer(new char[size]);
    std::uint32_t crc = 0;
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), buffer.get(), size);
        if (got < 0)
            throw ZipError(member_failure(zip_error_code_zip(zip_file_get_error(file.get()))),
                           "Damaged entry " + entry.name + " in " + _what);
        if (got == 0) break;
        const std::string_view piece(buffer.get(), static_cast<std::size_t>(got));
        crc = crc32_update(crc, piece.data(), piece.size());
        // The sink gets a view into the reused buffer, valid only during the call, so it must copy
        // what it wants to keep.
        sink(piece);
    }
    // The verdict comes after the sink has seen all the data, so callers must not rely on the
    // pieces until this method returns.
    if (crc != entry.crc)
        throw ZipError(ZipFailure::damaged, "Damaged entry " + entry.name + " in " + _what);
}

// The declared size is checked against the limit before anything is allocated. A negative limit
// refuses any member that exists, while an absent one gives nothing whatever the limit.
std::optional<std::string> ZipArchive::read(const std::string& name, std::int64_t max_size) const {
    const Entry* entry = find(name);
    if (!entry) return std::nullopt;
    // Compared unsigned: a zip64 size of 2^63 or more must not pass as a negative number.
    if (max_size < 0 || entry->size > static_cast<std::uint64_t>(max_size))
        throw FormatError(name + " in " + _what + " is too large");
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(_handle->archive, entry->index, 0));
    if (!file) throw FormatError("Cannot read " + name + " in " + _what);
    std::string data(static_cast<std::size_t>(entry->size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        zip_int64_t got = zip_fread(file.get(), data.data() + done, data.size() - done);
        // An error and an early end both stop here; the length check below then reports either as
        // damage. An empty member skips the loop and must have a CRC-32 of 0.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done != data.size() || crc32_update(0, data.data(), data.size()) != entry->crc)
        throw FormatError("Damaged entry " + name + " in " + _what);
    return data;
}

void ZipArchive::extract(const Entry& entry, const fs::path& target) const {
    // The tests run from cheap to costly: the file is read for its CRC-32 only when its size
    // already matches. A negative size is ruled out before the cast, which would make it huge.
    const std::int64_t present = file_size_or(target);
    if (present >= 0 && static_cast<std::uint64_t>(present) == entry.size &&
        file_crc32(target) == entry.crc)
        return;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(_handle->archive, entry.index, 0));
    if (!file) throw FormatError("Cannot read " + entry.name + " in " + _what);
    // Members can be extracted again, so they skip the syncs of a state file.
    replace_through_temp(
        target,
        [&](int fd, const fs::path& temp_path) {
            char buffer[65536];
            // Declared outside the loop so that the check after it can tell a read error
            // (negative) from the normal end (0).
            zip_int64_t got;
            std::uint32_t crc = 0;
            while ((got = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
                write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got)), temp_path);
                crc = crc32_update(crc, buffer, static_cast<std::size_t>(got));
            }
            if (got < 0 || crc != entry.crc)
                throw FormatError("Damaged entry " + entry.name + " in " + _what);
            ::fchmod(fd, 0644);
        },
        ReplaceSync::fast);
}

// The first bytes are tested before libzip is involved, so other files are turned down cheaply, as
// are files shorter than four bytes. ZIP_CHECKCONS then asks for stricter consistency checks than
// the ZipArchive constructor does, so a file refused here may still open there.
bool is_zip_archive(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char magic[4] = {};
    std::size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    if (got != sizeof magic || magic[0] != 'P' || magic[1] != 'K') return false;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) return false;
    zip_discard(archive);
    return true;
}

}  // namespace zv::gamelib
