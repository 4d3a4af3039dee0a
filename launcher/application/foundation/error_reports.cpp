/*
 * Turns a report request into one JSON document, posts it and judges the reply.
 * submit_report_async hands the work to a detached worker, where submit_report calls
 * build_document, which gathers file tails through collect_log_text, masks them and caps their
 * length. Masking has to precede capping, and file_tail takes care that its own cut does not hide
 * the start of a credential. The service's state is an immutable Core held by shared pointer, so
 * copies of the service and reports in flight read it without locking.
 */
#include "launcher/application/foundation/error_reports.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/background.h"
#include "base/exception_text.h"
#include "base/platform.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/redaction.h"
#include "launcher/json_format.h"
#include "launcher/platform/logger.h"
#include "launcher/product.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "net/http_client.h"

namespace zv {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// Reached only through pointers to const after construction. The redactor is made once, together
// with the service, and serves every report.
struct LauncherReportService::Core {
    ReportServiceSources sources;
    Redactor redactor = Redactor::for_current_home();
};

namespace {

constexpr int FEEDBACK_ACTIVITY_LIMIT = 12;
// How far before a tail's cut a credential's introduction is looked for: further than a
// token is long.
constexpr std::size_t CREDENTIAL_CONTEXT_BYTES = 64 * 1024;

std::string strip(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(blanks);
    // For "  ab \n" begin is 2 and end is 3, which gives a length of 2.
    return std::string(text.substr(begin, end - begin + 1));
}

std::string os_description() {
    struct utsname name {};
    if (uname(&name) != 0) return "unknown";
    return fmt::format("{} {} {} {}", name.sysname, name.release, name.version, name.machine);
}

std::string platform_name() {
    switch (current_platform()->os()) {
        case OsKind::windows:
            return "windows";
        case OsKind::macos:
            return "macos";
        default:
            return "linux";
    }
}

// Gives one spelling per file, so that collect_log_text recognizes a file reached by a relative
// path or through a link. weakly_canonical accepts a path whose last parts do not exist; on an
// error the best form reached so far is returned.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute : canonical;
}

// Rebuilds the value with every string value masked at any depth. Nulls vanish from maps but stay
// in lists, where dropping one would shift the later items: {"a": null, "b": [1, null]} becomes
// {"b": [1, null]}.
template <class Json>
Json sanitize(const nlohmann::json& value, const Redactor& redactor, bool in_list) {
    if (value.is_string()) return redactor.redact(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json list = Json::array();
        for (const auto& item : value) list.push_back(sanitize<Json>(item, redactor, true));
        return list;
    }
    if (value.is_object()) {
        Json map = Json::object();
        for (const auto& [key, item] : value.items()) {
            if (item.is_null()) continue;
            map[key] = sanitize<Json>(item, redactor, false);
        }
        return map;
    }
    if (value.is_null() && in_list) return nullptr;
    return value;  // numbers and booleans (and binary, which JSON text never makes)
}

// Python-like truth of a reply's "ok".
bool truthy(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    // Any non-empty text counts as true, even "false" or "0".
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}

std::string value_text(const nlohmann::json& value) {
    // dump would put quotes around a string, so text is taken as it is; a number such as 17
    // becomes "17".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// Clang defines __GNUC__ as well, so it has to be tested for first.
std::string compiler_description() {
#if defined(__clang__)
    return fmt::format("Clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    return fmt::format("GCC {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    return "unknown compiler";
#endif
}

LauncherReportService::LauncherReportService(ReportServiceSources sources)
    : _core(std::make_shared<const Core>(Core{std::move(sources)})) {}

// Shares an existing Core instead of building one; submit_report_async uses it for the worker's
// service.
LauncherReportService::LauncherReportService(std::shared_ptr<const Core> core)
    : _core(std::move(core)) {}

LauncherReportService::~LauncherReportService() = default;

std::string LauncherReportService::file_tail(const fs::path& path) {
    std::error_code error;
    auto status = fs::status(path, error);
    // fs::status follows links, so a link to a regular file is read.
    if (error || !fs::is_regular_file(status)) return {};
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::system_error(errno, std::generic_category(), "open failed");
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        if (size < 0) throw std::system_error(errno, std::generic_category(), "seek failed");
        // A file of 300000 bytes starts at 300000 - 262144 = 37856; one within the limit starts at
        // 0 and skips the cutting below.
        std::streamoff start =
            std::max<std::streamoff>(0, size - static_cast<std::streamoff>(FILE_TAIL_LIMIT_BYTES));
        in.seekg(start);
        std::string bytes(static_cast<std::size_t>(size - start), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (in.bad()) throw std::system_error(errno, std::generic_category(), "read failed");
        // The file may have shrunk since its size was taken; only the bytes really read are kept.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        if (start > 0) {
            // A tail cut inside a line could begin inside a credential whose introduction was
            // cut off, which masking would then miss. The cut line goes, up to its line end (a
            // line feed or a carriage return); a tail with no line end is all that one line,
            // and loses only what a credential begun before the cut reaches. So does a tail
            // whose first line holds the value of a credential introduced before it.
            std::streamoff from = std::max<std::streamoff>(
                0, start - static_cast<std::streamoff>(CREDENTIAL_CONTEXT_BYTES));
            // Never empty, because `start` is above zero here; back() below relies on that.
            std::string before(static_cast<std::size_t>(start - from), '\0');
            // A short read leaves the stream in a failed state, in which the next read would do
            // nothing.
            in.clear();
            in.seekg(from);
            in.read(before.data(), static_cast<std::streamsize>(before.size()));
            if (!in) throw std::system_error(errno, std::generic_category(), "read failed");
            std::size_t drop = 0;
            // If the byte before the cut ends a line, the tail begins with a whole line and this
            // rule drops nothing.
            if (before.back() != '\n' && before.back() != '\r') {
                std::size_t line_end = bytes.find_first_of("\r\n");
                if (line_end != std::string::npos) drop = line_end + 1;
            }
            // The search runs over context and tail joined together; subtracting the context's
            // length turns the answer into a position in `bytes`.
            std::size_t clear =
                Redactor::credentials_clear_from(before + bytes, before.size()) - before.size();
            // The larger of the two cuts satisfies both rules.
            bytes.erase(0, std::max(drop, clear));
        }
        // Decoding comes last, as a tail without a line end can still begin in the middle of a
        // character.
        return strip(decode_utf8_replacing(bytes));
    } catch (const std::exception& e) {
        // The failure becomes the file's text in the report, so one unreadable attachment does not
        // stop the sending.
        return fmt::format("Unable to read {}: {}", path.string(), exception_text(e));
    }
}

// The launcher's log goes last on purpose of order: cap_log_text keeps the end of the text, so the
// attachments are cut before it.
std::string LauncherReportService::collect_log_text(
    const std::vector<fs::path>& attachments) const {
    std::vector<fs::path> taken;
    std::string out;
    auto add = [&](const fs::path& path, const std::string& label) {
        fs::path real = resolved(path);
        // A file given twice appears once, under its first label; a launcher log that is also
        // attached stays under "diagnostic file".
        if (std::find(taken.begin(), taken.end(), real) != taken.end()) return;
        taken.push_back(real);
        std::string tail = file_tail(real);
        if (tail.empty()) return;
        if (!out.empty()) out.append("\n\n");
        out.append("--- ").append(label).append(" ---\n").append(tail);
    };
    for (const auto& attachment : attachments) {
        add(attachment, "diagnostic file: " + resolved(attachment).filename().string());
    }
    const auto& log_file = _core->sources.log_file;
    add(log_file ? log_file() : Logger::log_file(), "launcher app.log");
    return strip(out);
}

// The marker counts towards the limit. It is 36 bytes long, so 1048540 bytes of text are kept, and
// a text just one byte too long loses its first 37 bytes. Moving on to a character boundary can
// only shorten the result.
std::string LauncherReportService::cap_log_text(std::string text) {
    if (text.size() <= INLINE_LOG_LIMIT_BYTES) return text;
    std::size_t keep = INLINE_LOG_LIMIT_BYTES - TRUNCATION_MARKER.size();
    std::size_t start = text.size() - keep;
    // Start at a character boundary: a cut character is dropped rather than replaced, since
    // the replacement character could be longer than the bytes it stands for.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        ++start;
    }
    std::string out(TRUNCATION_MARKER);
    out.append(text, start, std::string::npos);
    return out;
}

ordered_json LauncherReportService::build_document(const ReportRequest& request) const {
    const ReportServiceSources& sources = _core->sources;
    const Redactor& redactor = _core->redactor;

    ordered_json metadata = ordered_json::object();
    std::string screen = sources.screen ? sources.screen() : std::string();
    if (!screen.empty()) metadata["screen"] = redactor.redact(screen);
    metadata[std::string(RUNTIME_KEY)] = redactor.redact(sources.runtime);
    metadata[std::string(PACKAGED_KEY)] = current_platform()->packaged();
    if (sources.feedback) {
        // The snapshot is an extra: if it fails, the report goes out without "feedback".
        try {
            metadata["feedback"] = sanitize<ordered_json>(
                sources.feedback->snapshot(FEEDBACK_ACTIVITY_LIMIT).to_json(), redactor, false);
        } catch (const std::exception& e) {
            Logger::debug("Report feedback snapshot skipped: " + exception_text(e));
        }
    }
    if (request.metadata && request.metadata->is_object() && !request.metadata->empty()) {
        ordered_json caller = sanitize<ordered_json>(*request.metadata, redactor, false);
        // Added after the launcher's own entries, so a caller's key of the same name, such as
        // "runtime", replaces ours.
        for (auto& [key, value] : caller.items()) metadata[key] = value;
    }

    std::string log = collect_log_text(request.attachments);
    // With no log text at all, the message stands in, or the title if the message is empty too.
    if (log.empty()) log = request.message.empty() ? request.title : request.message;
    // Masked before capping: a cut could part a credential from the words that reveal it, and
    // masking can change the length that the cap must hold.
    log = cap_log_text(redactor.redact(log));

    std::string contact;
    if (sources.config) {
        contact = strip(sources.config->get_string(std::string(settings::REPORT_CONTACT), ""));
    }
    // Set after the caller's metadata, so a configured contact replaces a "contact" given there.
    if (!contact.empty()) metadata["contact"] = contact;

    // Keys are posted in the order they are assigned here.
    ordered_json document = ordered_json::object();
    document["type"] = request.report_type.empty() ? "error" : request.report_type;
    document["severity"] = request.severity.empty() ? "error" : request.severity;
    document["platform"] = platform_name();
    document["launcher_version"] = std::string(LAUNCHER_VERSION);
    document["os"] = os_description();
    document["title"] = redactor.redact(request.title.empty() ? "Launcher report" : request.title);
    document["message"] = redactor.redact(request.message);
    document["log"] = log;
    document["metadata"] = std::move(metadata);
    if (!contact.empty()) document["contact"] = contact;
    return document;
}

// Failures on the way, from a missing client to a reply that is not JSON, are wrapped with their
// cause nested; a reply that arrives but does not confirm success is raised separately, with its
// content in the message.
nlohmann::json LauncherReportService::submit_report(const ReportRequest& request) const {
    nlohmann::json reply;
    try {
        // Thrown inside the try block so that it too reaches the caller as a LauncherReportError.
        if (!_core->sources.http) throw Error("No HTTP client is configured for reports.");
        net::Request post = net::make_request(_core->sources.endpoint, "POST");
        post.headers.push_back({"Content-Type", "application/json"});
        post.body = dump_json(build_document(request), json_formats::error_report);
        net::Timeouts timeouts;
        timeouts.connect = REQUEST_TIMEOUT;
        timeouts.read = REQUEST_TIMEOUT;
        post.timeouts = timeouts;
        net::Response response = _core->sources.http->send(post);
        if (response.status >= 400) response.raise_for_status();
        reply = response.json();
    } catch (const std::exception& e) {
        Logger::error("Failed to submit launcher report: " + exception_text(e));
        // The cause stays attached, so that the player is told the reason in their words.
        std::throw_with_nested(LauncherReportError(e.what()));
    }
    // The order matters: contains guards the [] access, which would otherwise insert a null "ok"
    // into the reply.
    if (!reply.is_object() || !reply.contains("ok") || !truthy(reply["ok"])) {
        throw LauncherReportError("Unexpected report API response: " + reply.dump());
    }
    // Needed only for the log line; a missing or null id does not make a delivered report fail.
    std::string report_id = reply.contains("report_id") && !reply["report_id"].is_null()
                                ? value_text(reply["report_id"])
                                : "unknown";
    Logger::info("Launcher report submitted: " + report_id);
    return reply;
}

void LauncherReportService::submit_report_async(ReportRequest request, SuccessCallback on_success,
                                                ErrorCallback on_error) {
    // The worker holds the service's state, never the service itself.
    auto service = std::shared_ptr<LauncherReportService>(new LauncherReportService(_core));
    // Request and callbacks are moved into the task, so nothing of the caller's has to outlive
    // this call.
    run_detached("launcher-report",
                 [service, request = std::move(request), on_success = std::move(on_success),
                  on_error = std::move(on_error)]() {
                     nlohmann::json reply;
                     try {
                         // Only the submission is inside the try block. An exception from
                         // on_success is therefore not passed to on_error, and no report calls
                         // both.
                         reply = service->submit_report(request);
                     } catch (...) {
                         if (on_error) on_error(std::current_exception());
                         return;
                     }
                     if (on_success) on_success(reply);
                 });
}

}  // namespace zv
