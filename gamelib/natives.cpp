#include "gamelib/natives.h"

#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <memory>

#include "base/file_util.h"
#include "gamelib/errors.h"
#include "gamelib/safe_path.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
namespace {

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// CRC-32 as zip archives record it (the reflected 0xEDB88320 polynomial).
std::uint32_t crc32_update(std::uint32_t crc, const char* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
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

std::uint32_t file_crc32(const fs::path& path) {
    std::string data = read_file(path);
    return crc32_update(0, data.data(), data.size());
}

}  // namespace

void extract_natives(const fs::path& archive_path, const fs::path& natives_dir,
                     const std::vector<std::string>& exclude) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error));
    if (!archive) throw FormatError("Cannot open natives archive " + archive_path.string());
    ensure_directory(natives_dir);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    struct Entry {
        zip_uint64_t index;
        fs::path target;
        std::int64_t size;
        std::uint32_t crc;
    };
    std::vector<Entry> entries;
    // Every name is checked before the first file is written.
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
            !stat.name)
            throw FormatError("Cannot read natives archive " + archive_path.string());
        std::string name = stat.name;
        if (name.empty() || name.back() == '/') continue;
        bool excluded = false;
        for (const auto& prefix : exclude)
            if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) excluded = true;
        if (excluded) continue;
        entries.push_back({static_cast<zip_uint64_t>(i), safe_join(natives_dir, name),
                           static_cast<std::int64_t>(stat.size), stat.crc});
    }
    for (const auto& entry : entries) {
        if (file_size_or(entry.target) == entry.size && file_crc32(entry.target) == entry.crc)
            continue;
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive.get(), entry.index, 0));
        if (!file)
            throw FormatError("Cannot read " + entry.target.filename().string() + " in " +
                              archive_path.string());
        ensure_directory(entry.target.parent_path());
        TempFile temp = create_temp_beside(entry.target);
        try {
            char buffer[65536];
            zip_int64_t got;
            std::uint32_t crc = 0;
            while ((got = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
                write_all(temp.fd.get(), std::string_view(buffer, static_cast<std::size_t>(got)),
                          temp.path);
                crc = crc32_update(crc, buffer, static_cast<std::size_t>(got));
            }
            if (got < 0 || crc != entry.crc)
                throw FormatError("Damaged entry " + entry.target.filename().string() + " in " +
                                  archive_path.string());
            ::fchmod(temp.fd.get(), 0644);
            temp.fd.close();
            if (::rename(temp.path.c_str(), entry.target.c_str()) != 0)
                OsError::raise_errno(entry.target, "rename");
        } catch (...) {
            remove_quietly(temp.path);
            throw;
        }
    }
}

}  // namespace zv::gamelib
