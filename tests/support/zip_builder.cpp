/*
 * Builds zip files for tests in two ways: write_raw_zip lays out the bytes itself, while write_zip
 * leaves the format to libzip. The raw writer makes one pass over the members, growing the local
 * entries and the central directory side by side, then puts the directory and its end record
 * behind the entries.
 */
#include "tests/support/zip_builder.h"

#include <zip.h>

#include <fstream>
#include <stdexcept>

#include "gamelib/zip_archive.h"

namespace zv::testing {

namespace {

// Low byte first, as zip requires; bits above the sixteenth are dropped.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

// Low half first: 0x04034b50 comes out as the bytes 50 4b 03 04, which begin with "PK".
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

}  // namespace

void write_raw_zip(const std::filesystem::path& path, const std::vector<RawZipMember>& members) {
    std::string body, directory;
    for (const auto& member : members) {
        // Taken before anything is appended, so it marks where this member's local header starts;
        // the directory entry needs it.
        const auto offset = static_cast<std::uint32_t>(body.size());
        const std::uint32_t crc = gamelib::crc32_update(0, member.data.data(), member.data.size());
        const auto stored = static_cast<std::uint32_t>(member.data.size());
        const std::uint32_t declared = member.declared_size.value_or(stored);
        // Only the flag bit is set; the data itself is written as it stands.
        const std::uint32_t flags = member.encrypted ? 1 : 0;
        // These fields are the same in the local header and the directory entry, so one lambda
        // keeps the two in agreement.
        auto common = [&](std::string& out) {
            put16(out, 20);  // version needed
            put16(out, flags);
            put16(out, 0);     // stored
            put16(out, 0);     // time
            put16(out, 0x21);  // date: 1980-01-01
            put32(out, crc);
            put32(out, stored);
            put32(out, declared);
            put16(out, static_cast<std::uint32_t>(member.name.size()));
            put16(out, 0);  // extra field
        };
        put32(body, 0x04034b50);
        common(body);
        body += member.name;
        body += member.data;

        put32(directory, 0x02014b50);
        // The high byte 3 means unix and tells readers to take the mode from the external
        // attributes.
        put16(directory, member.unix_mode ? (3U << 8) | 20U : 20U);  // version made by
        common(directory);
        put16(directory, 0);                                   // comment
        put16(directory, 0);                                   // disk
        put16(directory, 0);                                   // internal attributes
        // The mode sits in the upper 16 bits: 0120777 is 0xA1FF and is stored as 0xA1FF0000.
        put32(directory, member.unix_mode.value_or(0) << 16);  // external attributes
        put32(directory, offset);
        directory += member.name;
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // Entries on this disk, then entries in total; with a single disk they are equal.
    put16(end, static_cast<std::uint32_t>(members.size()));
    put16(end, static_cast<std::uint32_t>(members.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, static_cast<std::uint32_t>(body.size()));
    put16(end, 0);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body << directory << end;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& members) {
    std::filesystem::create_directories(path.parent_path());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed for " + path.string());
    for (const auto& [name, body] : members) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
        // `members` must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, body.data(), body.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns a source only once it has been added, so after a failed add it is
            // freed here.
            if (source) zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        throw std::runtime_error("zip_close failed for " + path.string());
    }
}

}  // namespace zv::testing
