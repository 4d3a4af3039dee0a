/*
 * Decides from a notice's options alone whether it may be reported.
 */
#include "launcher/application/foundation/alert_renderer.h"

#include <nlohmann/json.hpp>

namespace zv {

bool AlertOptions::report_allowed() const {
    if (allow_report) return *allow_report;
    if (report_title && !report_title->empty()) return true;
    if (report_metadata && !report_metadata->empty()) return true;
    // Presence is enough here: an empty list still gives true.
    return report_attachments.has_value();
}

}  // namespace zv
