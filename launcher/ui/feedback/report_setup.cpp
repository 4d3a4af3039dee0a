/*
 * Assembles the error report service from what the application context carries. The runtime text
 * and the service are built afresh on each call, and nothing is cached here, so whoever asks for
 * the service keeps the returned pointer.
 */
#include "launcher/ui/feedback/report_setup.h"

#include <QtGlobal>

#include "launcher/app_context.h"
#include "launcher/application/foundation/error_reports.h"
#include "net/http_client.h"

namespace zv::ui {

std::string report_runtime_text() { return compiler_description() + "; Qt " + qVersion(); }

std::shared_ptr<LauncherReportService> make_report_service(const AppContext& app) {
    // Trailing slashes go first so that joining the endpoint path adds none of its own to them. An
    // address made only of slashes, such as "//", ends up empty and counts as unset.
    std::string base = app.endpoints.report_service;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Without an address there is no service: warnings then carry no report button.
    if (base.empty()) return nullptr;
    ReportServiceSources sources;
    sources.config = app.config;
    sources.feedback = app.feedback;
    sources.http = app.http ? app.http : net::make_client(app.endpoints);
    sources.endpoint = base + std::string(LauncherReportService::ENDPOINT_PATH);
    sources.screen = app.screen_source();
    sources.runtime = report_runtime_text();
    return std::make_shared<LauncherReportService>(std::move(sources));
}

}  // namespace zv::ui
