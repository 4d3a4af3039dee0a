#pragma once

#include <memory>
#include <string>

namespace zv {
class AppContext;
class LauncherReportService;
}  // namespace zv

namespace zv::ui {

// "GCC 12.2.0; Qt 6.4.2": what the "runtime" entry of a report names.
std::string report_runtime_text();

// The report service over what the application carries: its settings, feedback service,
// HTTP client (a new one from the endpoints when it has none), report address and screen. None
// when no report address is set, so nothing is ever posted to a guessed host.
std::shared_ptr<LauncherReportService> make_report_service(const AppContext& app);

}  // namespace zv::ui
