#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace zv {

namespace net {
class HttpClient;
}

class Config;
class FeedbackService;

// Every failure to deliver a report.
class LauncherReportError : public Error {
public:
    using Error::Error;
};

// What one report carries from its caller.
struct ReportRequest {
    std::string report_type = "error";  // "error" or "crash"; empty counts as "error"
    std::string severity = "error";     // empty counts as "error"
    std::string title;                  // empty: "Launcher report"
    std::string message;
    std::shared_ptr<const nlohmann::json> metadata;  // a map; null when absent
    std::vector<std::filesystem::path> attachments;  // files whose tails go into "log"
};

// Sends error reports; the warning dialogs' report button talks to this.
class ReportSender {
public:
    using SuccessCallback = std::function<void(const nlohmann::json& reply)>;
    using ErrorCallback = std::function<void(std::exception_ptr error)>;

    virtual ~ReportSender() = default;
    // Returns at once; the outcome reaches one of the callbacks on a worker thread (a missing
    // callback drops it). Raises only when no worker can be started.
    virtual void submit_report_async(ReportRequest request, SuccessCallback on_success,
                                     ErrorCallback on_error) = 0;
};

// What the report service reads of the application, taken when it is made.
struct ReportServiceSources {
    std::shared_ptr<Config> config;             // "report_contact"; absent: no contact
    std::shared_ptr<FeedbackService> feedback;  // the "feedback" snapshot; absent: left out
    std::shared_ptr<net::HttpClient> http;      // the program's client (shared by every report)
    std::string endpoint;                       // the full address reports are posted to
    // The page shown now (AppContext::screen_source); absent or empty: no "screen".
    std::function<std::string()> screen;
    // Compiler and toolkit versions, the "runtime" entry.
    std::string runtime;
    // The launcher's own log; absent: Logger::log_file.
    std::function<std::filesystem::path()> log_file;
};

// Sends a user's error or crash report to the maker's report service: one JSON document with
// the log tails, the launcher's state and the user's contact, the home directory and
// credentials masked. Every report runs on a worker thread of its own; several may be in
// flight at once. Thread-safe.
class LauncherReportService : public ReportSender {
public:
    static constexpr std::chrono::seconds REQUEST_TIMEOUT{15};
    static constexpr std::size_t INLINE_LOG_LIMIT_BYTES = 1048576;
    static constexpr std::size_t FILE_TAIL_LIMIT_BYTES = 262144;
    static constexpr std::string_view ENDPOINT_PATH = "/api/mods/launcher/logs";
    static constexpr std::string_view TRUNCATION_MARKER = "\n--- log truncated to last 1 MB ---\n";
    // Our own metadata keys.
    static constexpr std::string_view RUNTIME_KEY = "runtime";
    static constexpr std::string_view PACKAGED_KEY = "packaged";

    explicit LauncherReportService(ReportServiceSources sources);
    ~LauncherReportService() override;
    LauncherReportService(const LauncherReportService&) = default;
    LauncherReportService& operator=(const LauncherReportService&) = default;

    void submit_report_async(ReportRequest request, SuccessCallback on_success,
                             ErrorCallback on_error) override;
    // Blocking: builds the document, posts it and answers the reply object; raises
    // LauncherReportError for every failure to deliver.
    nlohmann::json submit_report(const ReportRequest& request) const;
    // The document as it would be posted (ordered_json keeps the key order).
    nlohmann::ordered_json build_document(const ReportRequest& request) const;
    // The attachments' tails, then the launcher's log, each under its label.
    std::string collect_log_text(const std::vector<std::filesystem::path>& attachments) const;

    // The last FILE_TAIL_LIMIT_BYTES of a file as valid UTF-8 without surrounding whitespace;
    // empty for a missing or non-regular path; "Unable to read …" when reading fails.
    static std::string file_tail(const std::filesystem::path& path);
    // At most INLINE_LOG_LIMIT_BYTES: the marker and the text's end from a character boundary.
    static std::string cap_log_text(std::string text);

private:
    struct Core;
    explicit LauncherReportService(std::shared_ptr<const Core> core);
    std::shared_ptr<const Core> _core;
};

// "GCC 12.2.0" or the like: the compiler that built the program.
std::string compiler_description();

}  // namespace zv
