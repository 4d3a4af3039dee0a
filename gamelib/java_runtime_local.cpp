/*
 * Finds Java runtimes kept on disk below a root folder, tells whether they are whole, and says
 * which Java they hold. A runtime lies in "runtime/NAME/PLATFORM/", which holds the Java home
 * (again called NAME), a listing of its files with digests beside it, and small text files for
 * version and release. Completeness is decided in a fixed order: executable, listing, file types,
 * then digests where they are needed. Nothing is remembered between calls, so answers follow the
 * disk as it is at that moment.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/file_util.h"
#include "base/path_safety.h"
#include "base/path_util.h"
#include "base/platform.h"
#include "base/text.h"
#include "gamelib/errors.h"
#include "gamelib/java_runtime.h"
#include "gamelib/safe_path.h"
#include "gamelib/version_file.h"
#include "gamelib/version_list.h"
#include "net/file_check.h"

namespace zv::gamelib {
namespace fs = std::filesystem;
using nlohmann::json;

// The key is also a folder name on disk through platform_folder, so changing one of these texts
// would make runtimes already installed under it look absent.
std::string runtime_platform_key() {
    const auto platform = current_platform();
    const MachineArch arch = platform->arch();
    // Keys the runtime index does not hold are kept distinct, so that such a machine is told
    // "not offered" and never given another machine's runtime.
    auto other = [arch] { return arch == MachineArch::arm ? "arm32" : "unknown"; };
    switch (platform->os()) {
        case OsKind::windows:
            switch (arch) {
                case MachineArch::x86_64:
                    return "windows-x64";
                case MachineArch::x86:
                    return "windows-x86";
                case MachineArch::arm64:
                    return "windows-arm64";
                default:
                    return std::string("windows-") + other();
            }
        case OsKind::macos:
            switch (arch) {
                case MachineArch::x86_64:
                    return "mac-os";
                case MachineArch::arm64:
                    return "mac-os-arm64";
                default:
                    return std::string("mac-os-") + other();
            }
        // Any system that is neither Windows nor macOS gets a Linux key: on 32-bit ARM the result
        // is "linux-arm32".
        default:
            switch (arch) {
                case MachineArch::x86_64:
                    return "linux";
                case MachineArch::x86:
                    return "linux-i386";
                case MachineArch::arm64:
                    return "linux-arm64";  // the index offers no runtime for it
                default:
                    return std::string("linux-") + other();
            }
    }
}

namespace {

// The name is joined as it is given, so a caller holding a name from elsewhere checks it with
// is_safe_name first.
fs::path platform_folder(const std::string& runtime_name, const fs::path& root) {
    return root / "runtime" / runtime_name / runtime_platform_key();
}

}  // namespace

// A missing or oddly typed "javaVersion" or "component" gives nullopt instead of an error, so a
// version file without them simply asks for no particular runtime. A missing major number does not
// cost the name.
std::optional<VersionRuntimeInfo> version_runtime_of(const json& version) {
    auto java = version.find("javaVersion");
    if (java == version.end() || !java->is_object()) return std::nullopt;
    auto component = java->find("component");
    if (component == java->end() || !component->is_string() ||
        component->get<std::string>().empty())
        return std::nullopt;
    VersionRuntimeInfo info;
    info.name = *component;
    // 17 is taken, while "17" and 17.0 are not integers to the JSON library and leave the number
    // at its default.
    if (auto major = java->find("majorVersion"); major != java->end() && major->is_number_integer())
        info.java_major_version = *major;
    return info;
}

// Zero and below stand for an unknown number and give plain "Java"; 17 gives "Java 17".
std::string runtime_display_name(const VersionRuntimeInfo& runtime) {
    if (runtime.java_major_version <= 0) return "Java";
    return "Java " + std::to_string(runtime.java_major_version);
}

// Tells only that a regular file, or a link to one, is where the platform keeps its java program.
// Whether it may be started and whether the other files are there is added by
// get_complete_executable_path.
std::optional<fs::path> get_executable_path(const std::string& runtime_name, const fs::path& root) {
    if (!is_safe_name(runtime_name)) return std::nullopt;
    // The name comes twice in the path: above the platform key for the runtime, below it for its
    // Java home.
    fs::path home = platform_folder(runtime_name, root) / runtime_name;
    fs::path java;
    switch (current_platform()->os()) {
        case OsKind::windows:
            java = home / "bin" / "java.exe";
            break;
        case OsKind::macos:
            java = home / "jre.bundle" / "Contents" / "Home" / "bin" / "java";
            break;
        default:
            java = home / "bin" / "java";
            break;
    }
    // With an error code, a folder that cannot be read counts as "no java here" instead of
    // raising.
    std::error_code ec;
    if (fs::is_regular_file(java, ec)) return java;
    return std::nullopt;
}

bool can_run_java(const fs::path& java) {
    if (current_platform()->os() == OsKind::windows) return true;
    struct stat st {};
    // stat follows links, so a java that is a link is judged by the file it leads to.
    if (::stat(java.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Even the superuser cannot run a file without an executable bit.
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && ::access(java.c_str(), X_OK) == 0;
}

namespace {

// The next blank-separated field of `fields`, which loses it.
std::string_view next_field(std::string_view& fields) {
    // Leading blanks are dropped, so several blanks part two fields just as one does: "  12 34"
    // gives "12" and leaves " 34".
    const std::size_t start = fields.find_first_not_of(' ');
    // With nothing left the field is empty, which parse_number refuses, so a missing column ends
    // up as an unset value.
    if (start == std::string_view::npos) {
        fields = {};
        return {};
    }
    fields.remove_prefix(start);
    // The last field has no blank after it; find then gives npos, and the minimum turns that into
    // the end of the text.
    const std::size_t end = std::min(fields.find(' '), fields.size());
    const std::string_view field = fields.substr(0, end);
    fields.remove_prefix(end);
    return field;
}

// A field of decimal digits only, within 63 bits.
bool parse_number(std::string_view field, std::uint64_t& value) {
    // Nineteen digits make at most 9,999,999,999,999,999,999, which fits in 64 unsigned bits, so
    // the loop cannot overflow and the range check can wait until the end.
    if (field.empty() || field.size() > 19) return false;
    value = 0;
    for (char c : field) {
        // On failure `value` may hold the digits read so far; it is only meaningful after true.
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

// A line is a path, the separator, a digest, and optionally the time in nanoseconds and the size.
// Lines without a separator, or with only blanks after it, are passed over without an error, so a
// damaged listing gives fewer records and the callers must decide what an empty result means.
std::vector<RuntimeListingRecord> parse_runtime_listing(std::string_view text) {
    std::vector<RuntimeListingRecord> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is still read.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first separator ends the path; whatever follows it is read as fields.
        const std::size_t at = line.find(RUNTIME_LISTING_SEPARATOR);
        if (at == std::string_view::npos) continue;
        std::string_view fields = line.substr(at + RUNTIME_LISTING_SEPARATOR.size());
        const std::size_t first = fields.find_first_not_of(' ');
        if (first == std::string_view::npos) continue;
        fields = fields.substr(first);
        const std::string_view digest = next_field(fields);
        RuntimeListingRecord record{std::string(line.substr(0, at)), {}, {}, {}};
        // Forty hex digits are the length of a SHA-1. Anything else leaves the digest empty but
        // keeps the record, so the file's presence is still checked.
        const bool hex =
            digest.size() == 40 && std::all_of(digest.begin(), digest.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            });
        if (hex) {
            record.sha1 = ascii_lower(digest);
            // The time and size the file had when it was written, where the line keeps them.
            std::uint64_t number = 0;
            // The columns count by position: the size is read only after a time that parsed, since
            // otherwise it could not be told which column a number belongs to.
            if (parse_number(next_field(fields), number))
                record.modified_ns = static_cast<std::int64_t>(number);
            if (record.modified_ns && parse_number(next_field(fields), number))
                record.size = number;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Returns the first fault in listing order, or nullopt when there is none, which an empty listing
// also gives. Unlike get_complete_executable_path, it hashes files whatever their time and size,
// and it says what is wrong and where.
std::optional<RuntimeListingFault> check_runtime_listing(
    const fs::path& home, const std::vector<RuntimeListingRecord>& records) {
    using Kind = RuntimeListingFault::Kind;
    // Each folder is looked at once; only a path that meets a link is resolved in full.
    ContainedJoins joins;
    try {
        joins = ContainedJoins(home);
    } catch (const std::exception&) {
        return RuntimeListingFault{Kind::missing, home.string()};
    }
    const fs::path& resolved_home = joins.resolved_root();
    // Cheap checks first, in file order; only the files before the first failure need hashing,
    // and the first failing record in file order is the one told.
    std::vector<fs::path> hashed;
    // Position k in `hashed` belongs to record hashed_records[k], because records without a digest
    // are left out. With records 0, 1, 2 and no digest on 1, this holds 0 and 2.
    std::vector<std::size_t> hashed_records;
    std::optional<RuntimeListingFault> first_failure;
    std::error_code ec;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& path = records[i].path;
        fs::path file;
        // Left unset while the walk has not settled what the path is; the file system is then
        // asked about the resolved path below.
        std::optional<bool> regular;
        try {
            if (is_normal_relative_path(path)) {
                ContainedJoins::Walk walk;
                if (!joins.within(path, &walk)) {
                    first_failure = RuntimeListingFault{Kind::unsafe_path, path};
                    break;
                }
                regular = walk.is_regular_file();
                file = resolved_home / fs::path(path);
                if (!regular) file = safe_resolve(file);
            } else {
                file = safe_resolve(resolved_home / fs::path(path));
            }
        } catch (const std::exception&) {
            // A path that cannot be resolved counts as unsafe, not as missing, because where it
            // leads is unknown.
            first_failure = RuntimeListingFault{Kind::unsafe_path, path};
            break;
        }
        // Compared after links are resolved, so one that leads out of the home shows up here as a
        // path outside it.
        if (!is_within_lexically(file, resolved_home)) {
            first_failure = RuntimeListingFault{Kind::unsafe_path, path};
            break;
        }
        if (!(regular ? *regular : fs::is_regular_file(file, ec))) {
            first_failure = RuntimeListingFault{Kind::missing, file.string()};
            break;
        }
        if (!records[i].sha1.empty()) {
            // The path is moved away here, so `file` must not be used after this point.
            hashed.push_back(std::move(file));
            hashed_records.push_back(i);
        }
    }
    const std::vector<char> matches = net::check_files(hashed.size(), [&](std::size_t k) {
        return net::ExpectedFile{hashed[k], std::nullopt, DigestAlgorithm::sha1,
                                 records[hashed_records[k]].sha1};
    });
    // These files come before the one that ended the loop, so a mismatch among them outranks
    // `first_failure`. With record 2 altered and record 5 missing, record 2 is told.
    for (std::size_t k = 0; k < hashed.size(); ++k) {
        if (!matches[k]) return RuntimeListingFault{Kind::mismatch, hashed[k].string()};
    }
    return first_failure;
}

// The same folder get_executable_path starts from, built without checking that the name is safe or
// that the folder exists.
fs::path runtime_home(const std::string& runtime_name, const fs::path& root) {
    return platform_folder(runtime_name, root) / runtime_name;
}

// The listing lies beside the Java home, not in it, so it does not mix with the files it
// describes.
fs::path runtime_listing_path(const std::string& runtime_name, const fs::path& root) {
    return platform_folder(runtime_name, root) / (runtime_name + ".sha1");
}

// An exact, case-sensitive match. "linux-arm64" is a key runtime_platform_key can return but is
// absent here, so that machine gets false.
bool runtime_index_knows_platform(const std::string& platform_key) {
    static constexpr std::string_view KNOWN[] = {"gamecore",    "linux",        "linux-i386",
                                                 "mac-os",      "mac-os-arm64", "windows-arm64",
                                                 "windows-x64", "windows-x86"};
    return std::find(std::begin(KNOWN), std::end(KNOWN), platform_key) != std::end(KNOWN);
}

namespace {

// Widened to 64 bits before multiplying. 1,700,000,000 s and 5 ns give 1,700,000,000,000,000,005,
// which has 19 digits and so still passes parse_number when read back from a listing.
std::int64_t modified_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Whether each folder of a runtime's files stays inside its Java home: every folder is looked
// at once (its parent before it), and only a link among them is resolved.
class HomeFolders {
public:
    explicit HomeFolders(fs::path home) : _home(std::move(home)) {}

    // Takes a relative folder with '/' between its parts. For "lib/security" it settles "lib"
    // first and looks at the longer path only when that holds.
    bool inside(std::string_view folder) {
        if (folder.empty()) return true;
        if (auto known = _known.find(folder); known != _known.end()) return known->second;
        const auto slash = folder.rfind('/');
        // A bad parent settles the answer for what lies below it, without another look at the
        // disk.
        bool ok = slash == std::string_view::npos || inside(folder.substr(0, slash));
        if (ok) {
            const fs::path path = _home / folder;
            struct stat st {};
            // lstat sees a link as the link itself, so it cannot pass for a plain folder.
            if (::lstat(path.c_str(), &st) != 0) {
                ok = false;
            } else if (S_ISLNK(st.st_mode)) {
                // A link the runtime itself holds may lead to another of its folders.
                try {
                    // Resolved at the first link only, and kept. Both sides of the comparison must
                    // be resolved, or a home that itself lies behind a link would seem to be
                    // elsewhere.
                    if (_resolved_home.empty()) _resolved_home = safe_resolve(_home);
                    const fs::path target = safe_resolve(path);
                    std::error_code ec;
                    ok =
                        is_within_lexically(target, _resolved_home) && fs::is_directory(target, ec);
                } catch (const std::exception&) {
                    ok = false;
                }
            } else {
                ok = S_ISDIR(st.st_mode);
            }
        }
        // Bad answers are kept as well as good ones. The key is copied because the view points
        // into the caller's text.
        _known.emplace(std::string(folder), ok);
        return ok;
    }

private:
    fs::path _home;
    fs::path _resolved_home;
    // std::less<> allows a lookup by string_view without building a string.
    std::map<std::string, bool, std::less<>> _known;
};

}  // namespace

// Gives the java program only when the whole runtime is in place, and nullopt for every kind of
// failure. It spares the hashing of files whose recorded time and size still match.
std::optional<fs::path> get_complete_executable_path(const std::string& runtime_name,
                                                     const fs::path& root) {
    auto java = get_executable_path(runtime_name, root);
    if (!java || !can_run_java(*java)) return std::nullopt;
    std::string listing;
    try {
        listing = read_file(runtime_listing_path(runtime_name, root));
    } catch (const std::exception&) {
        return std::nullopt;  // never written: the install did not finish
    }
    const std::vector<RuntimeListingRecord> records = parse_runtime_listing(listing);
    // A listing without records proves nothing about the files, so the runtime counts as
    // incomplete.
    if (records.empty()) return std::nullopt;
    const fs::path home = runtime_home(runtime_name, root);
    HomeFolders folders(home);
    // One buffer serves all records: it is cut back to the home prefix and the next path is
    // appended.
    std::string full = home.string() + "/";
    const std::size_t prefix = full.size();
    std::vector<net::ExpectedFile> changed;
    for (const auto& record : records) {
        if (!is_safe_relative_path(record.path)) return std::nullopt;
        const auto slash = record.path.rfind('/');
        if (slash != std::string::npos &&
            !folders.inside(std::string_view(record.path).substr(0, slash)))
            return std::nullopt;
        full.resize(prefix);
        full += record.path;
        // A listed file is one the install wrote: a link or a folder in its place is not it.
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        // Changed since it was written (or cut short): its bytes decide.
        if (!record.sha1.empty() &&
            ((record.modified_ns && *record.modified_ns != modified_ns_of(st)) ||
             (record.size && *record.size != static_cast<std::uint64_t>(st.st_size))))
            changed.push_back({full, std::nullopt, DigestAlgorithm::sha1, record.sha1});
    }
    // The digest decides: the time and size only say which files need it.
    const std::vector<char> matches = net::check_files(changed);
    // With nothing changed there is nothing to compare, the result is empty and the runtime
    // passes.
    if (std::find(matches.begin(), matches.end(), 0) != matches.end()) return std::nullopt;
    return java;
}

// Lists names that have a Java home for this platform, whether complete or not, sorted because a
// directory is read in no particular order. Without a "runtime" folder the list is empty.
std::vector<std::string> get_installed_runtimes(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string platform = runtime_platform_key();
    for (fs::directory_iterator it(root / "runtime", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;  // generations, markers
        // Kept apart from `ec`, which the loop condition reads; one entry that cannot be examined
        // would otherwise end the listing.
        std::error_code inner;
        if (fs::is_directory(it->path() / platform / name, inner)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only an unsafe name or a missing Java home gives nullopt. The two text files are read
// separately, so losing one does not lose the other.
std::optional<InstalledRuntimeInfo> get_installed_runtime_information(
    const std::string& runtime_name, const fs::path& root) {
    if (!is_safe_name(runtime_name)) return std::nullopt;
    fs::path folder = platform_folder(runtime_name, root);
    std::error_code ec;
    if (!fs::is_directory(folder / runtime_name, ec)) return std::nullopt;
    InstalledRuntimeInfo info;
    try {
        info.name = trim_blanks(read_file(folder / ".version"));
    } catch (const std::exception&) {
    }
    // Covers both a file that could not be read and one that holds only blanks.
    if (info.name.empty()) info.name = runtime_name;
    try {
        info.released = trim_blanks(read_file(folder / ".released"));
    } catch (const std::exception&) {
    }
    return info;
}

// Reads at most two leading numbers: "17.0.8" gives 17, "1.8.0_51" gives 8, "8u202" gives 8, and a
// text that starts with no digit gives 0.
int java_number_of(std::string_view version_name) {
    std::vector<int> numbers;
    std::size_t at = 0;
    while (numbers.size() < 2 && at < version_name.size() &&
           std::isdigit(static_cast<unsigned char>(version_name[at]))) {
        int value = 0;
        // Stops once the value reaches 1000, so a long run of digits cannot overflow: "12345" is
        // read as 1234.
        while (at < version_name.size() &&
               std::isdigit(static_cast<unsigned char>(version_name[at])) && value < 1000)
            value = value * 10 + (version_name[at++] - '0');
        numbers.push_back(value);
        if (at >= version_name.size() || version_name[at] != '.') break;
        ++at;
    }
    if (numbers.empty()) return 0;
    // Older Java versions are written "1.N", where the second number is the one people know.
    if (numbers[0] == 1 && numbers.size() > 1) return numbers[1];
    return numbers[0];
}

// Asks the installed runtime first and the game versions in `dir` second; 0 means neither knows.
int known_runtime_java(const std::string& runtime_name, const fs::path& root, const fs::path& dir) {
    if (!is_safe_name(runtime_name)) return 0;
    try {
        const int installed = java_number_of(
            trim_blanks(read_file(platform_folder(runtime_name, root) / ".version")));
        if (installed > 0) return installed;
    } catch (const std::exception&) {
    }
    // Gone from disk: a game version that asks for it still says which Java it is.
    for (const auto& version : get_installed_versions(dir)) {
        // Caught for each version on its own, so one unreadable version file does not end the
        // search.
        try {
            auto runtime = version_runtime_of(read_version_file(dir, version.id));
            if (runtime && runtime->name == runtime_name && runtime->java_major_version > 0)
                return runtime->java_major_version;
        } catch (const std::exception&) {
        }
    }
    return 0;
}

}  // namespace zv::gamelib
