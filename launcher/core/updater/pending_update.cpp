/*
 * Copies a downloaded update and its script into the private staging folder, describes them in a
 * JSON marker, and later validates that marker and starts the script as a detached process. What
 * write_pending_update_marker writes is what parse_pending_update checks;
 * resume_pending_update_if_needed connects them by finding the marker, parsing it, consulting the
 * hand-over record, raising its count and starting the script. The state between runs lives on
 * disk, so it is verified again when read. Helpers report bad state by throwing, and the resume
 * step turns that into a log line and false, so startup can go on.
 */
#include "launcher/core/updater/pending_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/atomic_write.h"
#include "base/digest.h"
#include "base/file_util.h"
#include "base/java_env.h"
#include "base/platform.h"
#include "base/text.h"
#include "launcher/core/updater/update_version.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Allow-lists, not lists of required fields: a key outside the list rejects the marker, while
// missing fields are found by the individual checks. A schema 1 marker may carry "command", but
// parse_pending_update does not read it.
const std::set<std::string> SCHEMA_1_KEYS = {"schema",   "source",     "target",        "command",
                                             "platform", "created_at", "updater_script"};
const std::set<std::string> SCHEMA_2_KEYS = {"schema",         "platform",  "updater_script",
                                             "source",         "target",    "source_sha256",
                                             "updater_sha256", "created_at"};

// Looks at the entry itself without following it. A missing or unreadable path counts as not a
// link.
bool is_link(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// A symlink fails even when it points to a regular file, because the status is that of the link.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}

// A dangling symlink counts as existing, so such a marker is still found and can be removed.
bool exists_at_all(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Absolute, links resolved; a path that does not exist yet keeps its unresolved tail.
fs::path absolute_path(const fs::path& value, const std::string& name) {
    // Expanded before the test below, so a home-relative path is judged by its expanded form.
    fs::path path = expand_user(value);
    if (!path.is_absolute())
        throw PendingUpdateError(fmt::format("{} must be an absolute path", name));
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) throw PendingUpdateError(fmt::format("{} cannot be resolved: {}", name, ec.message()));
    return resolved;
}

fs::path resolved_or_absolute(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) return resolved;
    // If links cannot be resolved, the path is normalised by its text alone, so comparisons still
    // have something to work with.
    return fs::absolute(path, ec).lexically_normal();
}

// Windows paths are compared without regard to case or slash direction: C:\Apps\X.exe and
// c:/apps/x.exe both end in the same key. Elsewhere case counts.
std::string path_key(const fs::path& path, std::string_view platform) {
    std::string text = resolved_or_absolute(path).string();
    if (platform == "windows") {
        std::replace(text.begin(), text.end(), '\\', '/');
        text = ascii_lower(text);
    }
    return text;
}

bool same_path(const fs::path& a, const fs::path& b, std::string_view platform) {
    return path_key(a, platform) == path_key(b, platform);
}

// Expects a name already passed through normalize_update_platform; the comparison is exact.
bool supported(std::string_view platform) {
    return platform == "windows" || platform == "linux" || platform == "macos";
}

// 64 hex digits are the 32 bytes of a SHA-256. Both cases pass, and parse_pending_update lowers
// the text before comparing.
bool is_hex64(const std::string& text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

fs::path handover_record_path(const fs::path& staging_dir) {
    return staging_dir / std::string(PENDING_UPDATE_HANDOVER_RECORD);
}

void check_target(const fs::path& target, std::string_view platform, const UpdateHost& host) {
    // No expected target, for instance an AppImage path that is not absolute or an executable
    // outside a .app bundle, is refused just like a wrong one.
    auto expected = expected_update_target(host, platform);
    if (!expected || !same_path(target, *expected, platform)) {
        throw PendingUpdateError(fmt::format(
            "target is outside the current launcher installation: {}", target.string()));
    }
    // On Windows a target that is missing at this moment is accepted.
    if (platform != "windows" && !exists_at_all(target)) {
        throw PendingUpdateError(fmt::format("target does not exist: {}", target.string()));
    }
}

void check_staged_file(const std::string& key, const fs::path& path, const fs::path& root,
                       const std::string& fixed_name) {
    if (!is_plain_file(path)) {
        throw PendingUpdateError(fmt::format("{} is missing or invalid: {}", key, path.string()));
    }
    // A direct comparison, so `root` must be resolved as `path` was. The file has to lie directly
    // in the folder; a subfolder fails.
    if (path.parent_path() != root || path.filename() != fixed_name) {
        throw PendingUpdateError(fmt::format(
            "{} is outside the private update staging directory: {}", key, path.string()));
    }
}

std::string sha256_of(const fs::path& path) {
    return file_digest_hex(DigestAlgorithm::sha256, path);
}

void stage_file(const fs::path& source, const fs::path& destination, std::string_view platform) {
    if (!is_plain_file(source)) {
        throw PendingUpdateError(
            fmt::format("Pending update file is missing or invalid: {}", source.string()));
    }
    // A file that already is the staged one must not be copied onto itself. Source and result are
    // each checked to be plain files, so a link is accepted at neither end.
    if (!same_path(source, destination, platform)) atomic_copy_file(source, destination);
    if (!is_plain_file(destination)) {
        throw PendingUpdateError(
            fmt::format("Pending update staging failed: {}", destination.string()));
    }
}

std::string read_marker_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) OsError::raise_errno(path, "open");
    std::ostringstream text;
    // Binary and unconverted, so the UTF-8 check sees the bytes as stored.
    text << in.rdbuf();
    return text.str();
}

bool valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // A length of zero marks an invalid sequence; any other length moves the index on, so the
        // loop ends. Empty text passes here and is left for the JSON parser to refuse.
        std::size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// The defaults carry meaning: an empty version skips the version comparison, and zero means not
// handed over yet.
struct HandoverRecord {
    std::string version;
    int handovers = 0;
};

// Absent when there is none (a marker of an earlier version); raises when it is unusable.
std::optional<HandoverRecord> read_handover_record(const fs::path& staging_dir) {
    const fs::path path = handover_record_path(staging_dir);
    if (!exists_at_all(path)) return std::nullopt;
    if (!is_plain_file(path)) throw PendingUpdateError("hand-over record is not a regular file");
    // With exceptions turned off, broken JSON gives a discarded value that is not an object, so
    // the next test covers both bad syntax and a wrong type.
    json value = json::parse(read_marker_text(path), nullptr, false);
    if (!value.is_object()) throw PendingUpdateError("hand-over record is unreadable");
    HandoverRecord record;
    // A missing or wrongly typed field keeps its default and does not make the record unusable.
    if (auto it = value.find("version"); it != value.end() && it->is_string()) {
        record.version = it->get<std::string>();
    }
    if (auto it = value.find("handovers"); it != value.end() && it->is_number_integer()) {
        record.handovers = it->get<int>();
    }
    return record;
}

void write_handover_record(const fs::path& staging_dir, const HandoverRecord& record) {
    json value = {{"version", record.version}, {"handovers", record.handovers}};
    // Written atomically, so an interrupted write does not leave half a count behind.
    atomic_write_json(handover_record_path(staging_dir), nlohmann::ordered_json(value), true, 2);
}

}  // namespace

// The order is the contract with the scripts: script, payload, target, launcher pid, marker. The
// first entry is also the path start_detached executes.
std::vector<std::string> PendingUpdate::argv(const fs::path& marker, long pid) const {
    return {updater_script.string(), source.string(), target.string(), std::to_string(pid),
            marker.string()};
}

// parse_pending_update requires exactly these staged names, so changing one makes markers already
// on disk invalid. Platforms other than Windows share the shell name.
std::string staged_update_script_name(std::string_view platform) {
    return platform == "windows" ? "zaruvavivediz_update.bat" : "zaruvavivediz_update.sh";
}

std::string staged_update_payload_name(std::string_view platform) {
    if (platform == "windows") return "zaruvavivediz_update_payload.exe";
    if (platform == "macos") return "zaruvavivediz_update_payload.dmg";
    return "zaruvavivediz_update_payload.AppImage";
}

// The name in the assets folder, which differs from the staged name although the contents must
// match.
std::string packaged_update_script_name(std::string_view platform) {
    if (platform == "windows") return "windows_update.bat";
    if (platform == "macos") return "macos_update.sh";
    return "linux_update.sh";
}

void prepare_private_directory(const fs::path& dir) {
    std::error_code ec;
    // Not attempted on a link, so nothing is created through one. The error is ignored because the
    // lstat below decides whether a directory is there.
    if (!is_link(dir)) fs::create_directories(dir, ec);
    struct stat info {};
    // The link test is repeated since the entry may have changed in the meantime; lstat does not
    // follow links either.
    if (is_link(dir) || ::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw Error(fmt::format("Pending update staging path is not a private directory: {}",
                                dir.string()));
    }
    if (current_platform()->os() == OsKind::windows) return;
    // Tested before the mode is narrowed to the owner. The effective user must match even for
    // root, which could change the mode of a foreign directory.
    if (info.st_uid != ::geteuid()) {
        throw PermissionError(
            EACCES, dir,
            fmt::format("Pending update staging directory is owned by another user: {}",
                        dir.string()));
    }
    ::chmod(dir.c_str(), 0700);
}

// Also creates or checks the folder, so merely asking for the path can throw.
fs::path pending_update_marker_path(const fs::path& staging_dir) {
    prepare_private_directory(staging_dir);
    return staging_dir / std::string(PENDING_UPDATE_MARKER);
}

// The order matters: resume_pending_update_if_needed takes the first marker that exists, so the
// current name wins over the legacy one.
std::array<fs::path, 2> pending_update_marker_paths(const fs::path& staging_dir) {
    prepare_private_directory(staging_dir);
    return {staging_dir / std::string(PENDING_UPDATE_MARKER),
            staging_dir / std::string(LEGACY_PENDING_UPDATE_MARKER)};
}

std::optional<fs::path> expected_update_target(const UpdateHost& host, std::string_view platform) {
    if (platform == "windows") return host.executable;
    if (platform == "linux") {
        if (host.appimage) {
            // A relative AppImage path has no certain location, so it yields no target and
            // check_target refuses the update.
            if (!host.appimage->is_absolute()) return std::nullopt;
            return resolved_or_absolute(*host.appimage);
        }
        return host.executable;
    }
    if (platform == "macos") {
        // Answers the nearest enclosing folder ending in .app in any case, or nothing. The test
        // for a path equal to its parent ends the climb at the root.
        for (fs::path path = host.executable; !path.empty(); path = path.parent_path()) {
            if (ascii_lower(path.extension().string()) == ".app") return path;
            if (path == path.parent_path()) break;
        }
    }
    return std::nullopt;
}

fs::path write_pending_update_marker(const UpdateHost& host, std::string_view platform_text,
                                     const fs::path& update_script, const fs::path& source,
                                     const fs::path& target, std::string_view staged_version) {
    const std::string platform = normalize_update_platform(platform_text);
    if (!supported(platform)) {
        throw PendingUpdateError(
            fmt::format("Unsupported pending update platform: {}", platform_text));
    }
    // Paths are resolved and the target is checked before anything is written, so a refused
    // request leaves the staging folder's files as they were.
    const fs::path source_path = absolute_path(source, "source");
    const fs::path script_path = absolute_path(update_script, "updater_script");
    const fs::path target_path = absolute_path(target, "target");
    check_target(target_path, platform, host);

    const fs::path marker = pending_update_marker_path(host.staging_dir);
    // The marker must hold resolved paths, because they are later compared with the resolved
    // folder of the marker.
    const fs::path root = resolved_or_absolute(host.staging_dir);
    const fs::path staged_payload = root / staged_update_payload_name(platform);
    const fs::path staged_script = root / staged_update_script_name(platform);
    stage_file(source_path, staged_payload, platform);
    stage_file(script_path, staged_script, platform);
    if (platform != "windows") {
        std::error_code ec;
        // execve runs the staged copy directly, so it needs the execute bit whatever the packaged
        // file had. A failure here is not reported; it would show when the script is started.
        fs::permissions(staged_script, fs::perms::owner_exec, fs::perm_options::add, ec);
    }

    // Each new staging starts the count at zero. The record comes before the marker, so a new
    // marker never stands beside the count of an earlier update.
    write_handover_record(host.staging_dir, HandoverRecord{std::string(staged_version), 0});
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    nlohmann::ordered_json payload;
    payload["schema"] = PENDING_UPDATE_SCHEMA;
    payload["platform"] = platform;
    payload["updater_script"] = staged_script.string();
    payload["source"] = staged_payload.string();
    payload["target"] = target_path.string();
    // Taken from the staged copies, not the originals, because the copies are what will be run and
    // installed.
    payload["source_sha256"] = sha256_of(staged_payload);
    payload["updater_sha256"] = sha256_of(staged_script);
    payload["created_at"] = now;
    // Written last among the staged files, since the marker is what makes a later start act. A
    // failure before this point leaves no new marker.
    atomic_write_json(marker, payload, true, 2);
    ::chmod(marker.c_str(), 0600);
    // Otherwise a later start could pick up the old marker once the new one is gone.
    remove_quietly(host.staging_dir / std::string(LEGACY_PENDING_UPDATE_MARKER));
    return marker;
}

void clear_pending_update_marker(const fs::path& staging_dir) {
    for (const auto& path : pending_update_marker_paths(staging_dir)) remove_quietly(path);
    // A leftover record would lend its version and count to a marker that arrives without one of
    // its own.
    remove_quietly(handover_record_path(staging_dir));
}

// Turns an untrusted JSON object into paths that passed every check, or throws. Nothing is started
// or changed here, so the caller decides what happens to a rejected marker.
PendingUpdate parse_pending_update(const json& marker, const fs::path& marker_path,
                                   std::string_view platform_text, const UpdateHost& host) {
    auto schema_it = marker.find("schema");
    const json schema = schema_it == marker.end() ? json() : *schema_it;
    // The integer test comes first, so 2.0 and "2" are refused like a missing schema, which
    // appears in the message as null.
    if (!schema.is_number_integer() ||
        (schema.get<long long>() != 1 && schema.get<long long>() != 2)) {
        throw PendingUpdateError(fmt::format("unsupported marker schema: {}", schema.dump()));
    }
    const int version = static_cast<int>(schema.get<long long>());
    const auto& allowed = version == 1 ? SCHEMA_1_KEYS : SCHEMA_2_KEYS;
    // Unknown fields are gathered and sorted so that one message names them all. A schema 2 marker
    // with "command", for example, is refused here.
    std::vector<std::string> extra;
    for (const auto& item : marker.items()) {
        if (!allowed.count(item.key())) extra.push_back(item.key());
    }
    if (!extra.empty()) {
        std::sort(extra.begin(), extra.end());
        throw PendingUpdateError(
            fmt::format("unsupported marker fields: {}", fmt::join(extra, ", ")));
    }
    auto platform_it = marker.find("platform");
    if (platform_it == marker.end() || !platform_it->is_string()) {
        throw PendingUpdateError("platform must be a string");
    }
    const std::string platform = normalize_update_platform(platform_it->get<std::string>());
    // Both names are normalised before they are compared, so two spellings of one platform do not
    // count as a mismatch.
    const std::string current = normalize_update_platform(platform_text);
    if (!supported(platform) || platform != current) {
        throw PendingUpdateError(
            fmt::format("marker platform does not match this launcher: {}", platform));
    }
    // Staged files are measured against the folder the marker lies in.
    const fs::path root = resolved_or_absolute(marker_path.parent_path());

    PendingUpdate update;
    update.platform = platform;
    for (const char* key : {"source", "updater_script", "target"}) {
        auto it = marker.find(key);
        if (it == marker.end() || !it->is_string() || trim_blanks(it->get<std::string>()).empty()) {
            throw PendingUpdateError(fmt::format("{} must be a non-empty string", key));
        }
        // Resolving links matters for the folder checks below: a link in the staging folder that
        // points elsewhere takes on the folder of its target and is refused.
        fs::path value = absolute_path(it->get<std::string>(), key);
        if (std::string_view(key) == "source") update.source = value;
        if (std::string_view(key) == "updater_script") update.updater_script = value;
        if (std::string_view(key) == "target") update.target = value;
    }
    // Schema 1 has no digests, so the payload may bear any name as long as it lies directly in the
    // staging folder. The script must still have its fixed name.
    if (version == 1) {
        if (update.source.parent_path() != root) {
            throw PendingUpdateError(
                fmt::format("source is outside the private update staging directory: {}",
                            update.source.string()));
        }
        check_staged_file("updater_script", update.updater_script, root,
                          staged_update_script_name(platform));
    } else {
        // Zero, negative and non-finite values are refused; the age of the marker is not judged.
        auto created = marker.find("created_at");
        if (created == marker.end() || !created->is_number() ||
            !std::isfinite(created->get<double>()) || created->get<double>() <= 0) {
            throw PendingUpdateError("created_at must be a timestamp");
        }
        check_staged_file("source", update.source, root, staged_update_payload_name(platform));
        check_staged_file("updater_script", update.updater_script, root,
                          staged_update_script_name(platform));
        // The digests are recomputed from the files as they are now, so a payload or script
        // changed since staging fails here.
        const std::pair<const char*, const fs::path*> digests[] = {
            {"source_sha256", &update.source}, {"updater_sha256", &update.updater_script}};
        for (const auto& [key, file] : digests) {
            auto it = marker.find(key);
            if (it == marker.end() || !it->is_string() || !is_hex64(it->get<std::string>())) {
                throw PendingUpdateError(fmt::format("{} must be a SHA-256 digest", key));
            }
            if (ascii_lower(it->get<std::string>()) != sha256_of(*file)) {
                throw PendingUpdateError(
                    fmt::format("{} does not match {}", key, file->filename().string()));
            }
        }
    }
    // For schema 1 this is the first test of the payload as a file; for schema 2 it repeats an
    // earlier one.
    if (!is_plain_file(update.source)) {
        throw PendingUpdateError(
            fmt::format("source is missing or invalid: {}", update.source.string()));
    }
    const fs::path packaged = host.assets_dir / "updater" / packaged_update_script_name(platform);
    // The staged script must equal the one in the installed assets byte for byte, for both
    // schemas. An installation whose packaged script has changed therefore refuses an older
    // marker.
    if (!is_plain_file(packaged) || sha256_of(packaged) != sha256_of(update.updater_script)) {
        throw PendingUpdateError("updater_script does not match the packaged updater");
    }
    check_target(update.target, platform, host);
    return update;
}

// Forks twice so that the new process is no child of the launcher and leaves no zombie for it to
// collect. Returns once exec has succeeded and throws if a fork or the exec failed; it does not
// wait for the program to finish.
void start_detached(const std::vector<std::string>& argv, const Environment& env) {
    if (argv.empty()) throw InvalidArgument("Nothing to start");
    // Arguments and environment are laid out before the fork, because allocating in the child of a
    // multi-threaded process can deadlock.
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& arg : args) arg_ptrs.push_back(arg.data());
    arg_ptrs.push_back(nullptr);
    // The texts are completed before pointers to them are taken: growing the vector later would
    // move the strings and leave the pointers dangling.
    std::vector<std::string> env_text;
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> env_ptrs;
    for (auto& entry : env_text) env_ptrs.push_back(entry.data());
    env_ptrs.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) OsError::raise_errno(argv[0], "pipe");
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since close can overwrite errno.
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        OsError::raise(error, argv[0], "fork");
    }
    if (child == 0) {
        ::setsid();
        // The first child leads the new session. The grandchild does not, so it cannot acquire a
        // controlling terminal.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            // A failed second fork goes through the same pipe as a failed exec. The first child
            // then leaves with _exit, which skips the launcher's exit handlers and buffered
            // output.
            if (grandchild < 0) {
                int error = errno;
                (void)!::write(report[1], &error, sizeof error);
            }
            ::_exit(0);
        }
        // The standard streams are redirected so that the script does not hold the launcher's
        // terminal or pipes. If the open fails, the inherited streams stay.
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        // Nothing of the launcher stays open in the script (a held lock file, say).
        const int keep = report[1];
        // The report pipe must survive until exec, so the ranges around it are closed: with 7 as
        // the pipe, 3 to 6 and then 8 upwards. When it is 3 there is nothing below, and the first
        // range would be invalid.
        if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
        ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
        // The signal mask and ignored signals are inherited across exec. Without this reset the
        // script could start with signals blocked or ignored that the launcher had set for itself.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        // Reached only when execve has failed, since a successful call does not return.
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Collects the first child, which exits right after its fork, so the wait is short. An
    // interrupting signal only repeats the call.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    // Blocks until the exec closes the last write end or an error number arrives. That works only
    // because the launcher closed its own write end above; otherwise the end of the pipe would
    // never come.
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A full int is the errno of the failed fork or exec; zero bytes mean the script is running.
    if (got == static_cast<ssize_t>(sizeof error)) OsError::raise(error, argv[0], "start process");
}

void start_update_script(const std::vector<std::string>& argv) {
    start_detached(argv, launcher_child_env());
}

// Answers true only when the script has been started, and the caller is then expected to exit.
// Every other outcome is false, meaning that the launcher carries on.
bool resume_pending_update_if_needed(const UpdateHost& host, const UpdateScriptStarter& start,
                                     std::optional<std::string> platform_override,
                                     std::string_view running_version) {
    fs::path marker;
    try {
        for (const auto& path : pending_update_marker_paths(host.staging_dir)) {
            // Links are not followed here, so a symlinked marker is found and reaches the removal
            // below.
            if (exists_at_all(path)) {
                marker = path;
                break;
            }
        }
    } catch (const std::exception& e) {
        Logger::warning(
            fmt::format("Pending update storage is unavailable; continuing startup: {}", e.what()));
        // The markers are left alone here, as the folder itself could not be relied on.
        return false;
    }
    if (marker.empty()) return false;

    // Tested before the marker is opened, so the file behind a link is not read.
    if (is_link(marker)) {
        Logger::warning("Removing symlinked pending update marker");
        remove_quietly(marker);
        return false;
    }
    json value;
    try {
        const std::string text = read_marker_text(marker);
        if (!valid_utf8(text)) throw Error("marker is not UTF-8 text");
        value = json::parse(text);
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Removing unreadable pending update marker: {}", e.what()));
        remove_quietly(marker);
        return false;
    }
    // Valid JSON such as [] or 5 gets this far, but the parser below needs an object to look up
    // fields.
    if (!value.is_object()) {
        Logger::warning("Removing invalid pending update marker");
        remove_quietly(marker);
        return false;
    }
    const std::string platform =
        normalize_update_platform(platform_override.value_or(host.platform));
    PendingUpdate update;
    HandoverRecord record;
    try {
        update = parse_pending_update(value, marker, platform, host);
        // Without a record the defaults stay, so the marker passes both checks below with a count
        // of zero and no version.
        if (auto stored = read_handover_record(host.staging_dir)) record = *stored;
        // Ends a loop: an update that does not replace the launcher would otherwise be handed
        // over, with an exit, at every start. A count equal to the limit is already refused.
        if (record.handovers >= MAX_UPDATE_HANDOVERS) {
            throw PendingUpdateError(
                fmt::format("update was already handed over {} times", record.handovers));
        }
        // If 2.1.0 was staged and 2.1.0 is running, the update has already arrived and the marker
        // is stale.
        if (!record.version.empty() && !is_newer_version(record.version, running_version)) {
            throw PendingUpdateError(
                fmt::format("staged version {} is not newer than the running launcher {}",
                            record.version, running_version));
        }
    } catch (const std::exception& e) {
        Logger::warning(fmt::format("Removing invalid pending update marker: {}", e.what()));
        remove_quietly(marker);
        remove_quietly(handover_record_path(host.staging_dir));
        return false;
    }
    Logger::info("Pending launcher update found, resuming updater and exiting");
    try {
        // The count is stored before the start, so an attempt that dies halfway is still counted.
        // If it cannot be stored, the script is not started.
        ++record.handovers;
        write_handover_record(host.staging_dir, record);
        start(update.argv(marker, host.pid));
    } catch (const std::exception& e) {
        Logger::warning(
            fmt::format("Unable to start pending updater; continuing startup: {}", e.what()));
        // The marker goes, so the next start does not repeat the failed attempt. After a
        // successful start it stays, because its path was passed to the script.
        remove_quietly(marker);
        return false;
    }
    return true;
}

}  // namespace zv
