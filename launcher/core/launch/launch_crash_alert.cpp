/*
 * Turns a failed start of the game into a warning the user can act on. show_launch_crash_alert
 * drives it: the paths are analysed, the fix actions of the findings are merged, the repair marker
 * is written if the diagnosis calls for it, and then buttons, report metadata and text go to the
 * feedback service together. The merged action list feeds both the buttons and the report. Button
 * clicks come later than the report they were built from, so their callbacks hold the host and the
 * version by shared pointer and never refer to the report itself.
 */
#include "launcher/core/launch/launch_crash_alert.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/exception_text.h"
#include "launcher/application/diagnostics/diagnostic_engine.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/file_sync_journal.h"
#include "launcher/application/foundation/instance_operations.h"
#include "launcher/domain/version.h"
#include "launcher/models/byte_size.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace {

const std::string UNKNOWN_WITH_REPORT_KEY = "launch_diagnostic_unknown_report";

// A missing version, or one whose check throws, counts as no maker pack: the analysis then runs
// with managed_pack false and no repair marker is written.
bool is_maker_pack(const std::shared_ptr<Version>& version) {
    if (!version) return false;
    try {
        return version->is_didezuvivo();
    } catch (...) {
        return false;
    }
}

// Falls back from the name to the id to a fixed word, so the label in the marker and in the log is
// never empty.
std::string version_label(const Version& version) {
    if (std::string name = version.name(); !name.empty()) return name;
    if (std::string id = version.id(); !id.empty()) return id;
    return "DidezUvivo";
}

// The fix actions of all findings in rank order, one per id.
std::vector<FixAction> offered_actions(const DiagnosticResult& result) {
    // The first action with an id wins: findings offering a, b and then b, c give a, b, c. If a
    // later finding repeats an id with another kind, safety or title, those are ignored, and
    // crash_buttons sees only the first.
    std::vector<FixAction> actions;
    for (const auto& finding : result.findings) {
        for (const auto& action : finding.actions) {
            bool known = std::any_of(actions.begin(), actions.end(),
                                     [&](const FixAction& a) { return a.id == action.id; });
            if (!known) actions.push_back(action);
        }
    }
    return actions;
}

// The text is gathered as pieces, joined at the end by blank lines: where the logs are, the number
// of findings if above one, the system's Java, then the findings in order.
std::string crash_message(const LaunchMonitorHost& host, const LaunchCrashReport& report,
                          const DiagnosticResult& result) {
    std::vector<std::string> pieces{
        host.trans("version_crashed_open_logs", {{"path", report.best_path.string()}})};
    if (result.findings.size() > 1) {
        pieces.push_back(host.trans("launch_diagnostic_multiple",
                                    {{"count", std::to_string(result.findings.size())}}));
    }
    const Translate trans = [&host](std::string_view key, const Placeholders& values) {
        return host.trans(key, values);
    };
    // Started on the system's Java for want of the runtime it needs: that is the likely cause,
    // and it takes the place of an unknown one.
    const bool system_java = !report.system_java.empty() && !report.java_version.empty();
    // Both names are needed, as the texts below have a place for each. When the older Java is
    // known too, the second text is used, which also names it.
    if (system_java) {
        const std::string explained =
            report.system_java_older.empty()
                ? host.trans("launch_diagnostic_system_java",
                             {{"java", report.system_java}, {"java_version", report.java_version}})
                : host.trans("launch_diagnostic_system_java_older",
                             {{"java", report.system_java},
                              {"java_version", report.java_version},
                              {"found_java", report.system_java_older}});
        pieces.push_back(host.trans("launch_diagnostic_system_java_title", {}) + "\n" + explained);
    }
    for (const auto& finding : result.findings) {
        // Only the unknown finding gives way to the Java explanation; the others are still listed
        // after it.
        if (system_java && finding.message_key == "launch_diagnostic_unknown") continue;
        // A copy, because the count is rewritten for display while the result stays as the
        // analysis gave it.
        Placeholders params(finding.params.begin(), finding.params.end());
        // A count reads as the language writes numbers ("91 651" in Ukrainian).
        if (auto count = params.find("count"); count != params.end()) {
            const std::string& digits = count->second;
            long long value = 0;
            // Only a value that is a whole number from end to end is regrouped. "91651" is read to
            // its end and changed; "12 MB" stops after two characters, and an empty or too large
            // value gives an error, so these stay as they are.
            const auto [end, failed] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (failed == std::errc() && end == digits.data() + digits.size())
                count->second = grouped_number(value, trans);
        }
        // The unknown cause points to the report only when the warning offers to send one.
        const std::string& key =
            finding.message_key == "launch_diagnostic_unknown" && host.reports_offered()
                ? UNKNOWN_WITH_REPORT_KEY
                : finding.message_key;
        // The answer is compared with the key really asked for, which may be the replaced one. A
        // match drops title and message together, so the user sees neither a raw key nor a heading
        // without text.
        std::string message = host.trans(key, params);
        if (message.empty() || message == key) continue;  // no translation
        pieces.push_back(host.trans(finding.title_key, {}) + "\n" + message);
    }
    std::string text;
    for (const auto& piece : pieces) {
        if (!text.empty()) text += "\n\n";
        text += piece;
    }
    return text;
}

// Findings and actions go in as ids, not as translated text, so reports read the same whatever
// language the launcher shows. Kind, severity and confidence describe the primary finding alone.
nlohmann::json report_context(const LaunchCrashReport& report, const DiagnosticResult& result,
                              const std::vector<FixAction>& actions) {
    nlohmann::json finding_ids = nlohmann::json::array();
    for (const auto& finding : result.findings) finding_ids.push_back(finding.id);
    nlohmann::json action_ids = nlohmann::json::array();
    for (const auto& action : actions) action_ids.push_back(action.id);
    nlohmann::json context = {
        {"screen", "game"},
        {"action", "launch"},
        {"loader", report.loader_id},
        {"minecraft", report.mc_ver},
        {"diagnostic_path", report.best_path.string()},
        {"diagnostic_engine_version", result.engine_version},
        {"diagnostic_kind", result.primary.kind},
        {"diagnostic_severity", result.primary.severity},
        {"diagnostic_finding_ids", finding_ids},
        {"diagnostic_confidence", std::string(confidence_name(result.primary.confidence))},
        {"diagnostic_action_ids", action_ids},
    };
    // The key is left out when there is no JVM error log, instead of being present with a null.
    if (report.hs_err_log) context["hs_err_path"] = report.hs_err_log->string();
    return context;
}

AlertAction outline_button(std::string text, std::string icon, std::function<void()> on_click) {
    AlertAction action;
    action.text = std::move(text);
    action.icon = std::move(icon);
    action.variant = "outline";
    action.tone = "neutral";
    action.on_click = std::move(on_click);
    return action;
}

// The button that opens the diagnostics is there for each crash; the others depend on the version
// and on the offered actions. The report is only borrowed here, so whatever a click needs is
// copied into its callback.
std::vector<AlertAction> crash_buttons(const std::shared_ptr<LaunchMonitorHost>& host,
                                       const LaunchCrashReport& report,
                                       const std::vector<FixAction>& actions) {
    std::vector<AlertAction> buttons;
    std::string best = report.best_path.string();
    buttons.push_back(
        outline_button(host->trans("open_crash_diagnostics", {}), "FOLDER_OPEN", [host, best] {
            // The opener's verdict is waited for: on a worker.
            auto answer = std::make_shared<std::optional<std::string>>();
            host->run_blocking(
                [host, best, answer] { *answer = host->open_launcher_file(best); },
                [host, best, answer](std::exception_ptr error) {
                    auto feedback = host->feedback();
                    // The error is looked at first, since the answer was not written when opening
                    // threw.
                    if (error) {
                        Logger::error("Opening " + best + " failed: " + exception_text(error));
                        if (feedback)
                            feedback->warning(host->trans("open_path_failed", {{"path", best}}));
                        return;
                    }
                    // A non-empty text from the opener is shown as a warning. No value or an empty
                    // text shows nothing.
                    if (*answer && !(*answer)->empty() && feedback) feedback->warning(**answer);
                });
        }));
    // The remaining buttons act on a version, so without one the list ends here.
    if (!report.version) return buttons;
    auto version = report.version;
    // Matched by kind, not by id, so several actions of this kind still give one button.
    bool mod_manager = std::any_of(actions.begin(), actions.end(),
                                   [](const FixAction& a) { return a.kind == "open_mod_manager"; });
    if (mod_manager) {
        buttons.push_back(
            outline_button(host->trans("diagnostic_action_open_mod_manager", {}), "EXTENSION",
                           [host, version] { host->show_mods_manager_page(version); }));
    }
    // Only an action that asks for confirmation becomes a button. The first match supplies the
    // title, and both kinds lead to the same confirm_diagnostic_repair, so there is at most one
    // repair button.
    auto repair = std::find_if(actions.begin(), actions.end(), [](const FixAction& a) {
        return (a.kind == "repair" || a.kind == "repair_sync") && a.safety == ActionSafety::CONFIRM;
    });
    if (repair != actions.end()) {
        buttons.push_back(
            outline_button(host->trans(repair->title_key, {}), "BUILD",
                           [host, version] { confirm_diagnostic_repair(host, version); }));
    }
    return buttons;
}

}  // namespace

// The artifacts keep the order of `paths`, and each is read with the same start time. An empty
// list is still analysed, as a case with no artifacts.
DiagnosticResult diagnose_launch_failure(const std::vector<std::filesystem::path>& paths,
                                         bool managed_pack, std::optional<double> started_at) {
    DiagnosticCase diagnostic_case;
    diagnostic_case.managed_pack = managed_pack;
    for (const auto& path : paths)
        diagnostic_case.artifacts.push_back(read_artifact(path, started_at));
    return analyze_launch_failure(diagnostic_case);
}

void show_launch_crash_alert(const std::shared_ptr<LaunchMonitorHost>& host,
                             const LaunchCrashReport& report) {
    try {
        std::vector<std::filesystem::path> paths = report.diagnostic_paths;
        // With no diagnostic file found, the game directory is analysed in their place, so the
        // analysis has at least one path. The attachments below follow the same rule.
        if (paths.empty()) paths.push_back(report.game_dir);
        DiagnosticResult result =
            diagnose_launch_failure(paths, is_maker_pack(report.version), report.launch_started_at);
        std::vector<FixAction> actions = offered_actions(result);
        // Done before the feedback service is asked for, so the marker is written even if the
        // warning cannot be shown. The call catches its own errors, so a failed marker does not
        // cost the user the warning.
        mark_didezuvivo_repair_sync_required(*host, report.version, result.primary.kind,
                                             report.game_dir, report.best_path);

        AlertOptions options;
        options.actions = crash_buttons(host, report, actions);
        options.report_title = "Minecraft exited after launch";
        options.report_type = "crash";
        options.report_severity = "error";
        options.report_metadata =
            std::make_shared<const nlohmann::json>(report_context(report, result, actions));
        options.report_attachments = report.diagnostic_paths.empty()
                                         ? std::vector<std::filesystem::path>{report.game_dir}
                                         : report.diagnostic_paths;
        auto feedback = host->feedback();
        // Thrown to reach the handler below, which logs it like any other failure of this
        // function.
        if (!feedback) throw StateError("The feedback service is missing.");
        feedback->warning(crash_message(*host, report, result), options);
    } catch (...) {
        Logger::error("Unable to show launch crash diagnostics dialog: " +
                      exception_text(std::current_exception()));
    }
}

void mark_didezuvivo_repair_sync_required(LaunchMonitorHost& host,
                                          const std::shared_ptr<Version>& version,
                                          const std::string& diagnosis_kind,
                                          const std::filesystem::path& game_dir,
                                          const std::filesystem::path& diagnostic_path) {
    // Three conditions must hold before anything is written: a version, a diagnosis kind from the
    // fixed list, and a maker pack. The last is checked only when the first two hold, as it calls
    // into the version.
    if (!version) return;
    bool wanted =
        std::find(std::begin(REPAIR_SYNC_DIAGNOSIS_KINDS), std::end(REPAIR_SYNC_DIAGNOSIS_KINDS),
                  diagnosis_kind) != std::end(REPAIR_SYNC_DIAGNOSIS_KINDS);
    if (!wanted || !is_maker_pack(version)) return;
    try {
        std::string label = version_label(*version);
        // Captures by reference, so it has to have run before this function returns.
        auto mark = [&] {
            FileSyncJournal(game_dir).mark_repair_required(
                diagnosis_kind,
                {{"diagnostic_path", diagnostic_path.string()}, {"version", label}});
        };
        // With a coordinator the write goes through it as an operation on this game directory, and
        // it may refuse with InstanceOperationBusy; without one the marker is written directly.
        // The log line after it is reached only when neither way threw.
        if (auto coordinator = host.instance_operations()) {
            coordinator->execute(game_dir, "diagnostic_repair_mark", mark);
        } else {
            mark();
        }
        Logger::warning(fmt::format(
            "Marked DidezUvivo pack for repair sync after launch failure: version={} reason={}",
            label, diagnosis_kind));
    } catch (const InstanceOperationBusy&) {
        // The marker is not tried again here: for this failure it is given up, and the caller
        // carries on with the warning.
        Logger::warning("Skipped repair marker while another instance operation is active: " +
                        game_dir.string());
    } catch (...) {
        Logger::warning("Unable to mark DidezUvivo repair sync: " +
                        exception_text(std::current_exception()));
    }
}

void confirm_diagnostic_repair(const std::shared_ptr<LaunchMonitorHost>& host,
                               const std::shared_ptr<Version>& version) {
    auto feedback = host->feedback();
    // Without a feedback service there is no way to ask, so nothing is repaired unasked.
    if (!feedback || !version) return;
    std::string title =
        host->trans("diagnostic_repair_confirm_title", {{"version", version->name()}});
    std::string question = host->trans("diagnostic_repair_confirm_message", {});
    // The answer, the task and the blocking start are nested callbacks that can outlive this call.
    // Each holds the version, the host or both by shared pointer to keep them alive until it has
    // run.
    feedback->confirm(title, question, [host, version](bool yes) {
        if (!yes) return;
        // Set before the start below is queued, so that start already finds the flag. A refusal
        // returns above and leaves the version untouched.
        version->set_force_update(true);  // in memory only: the next synchronization repairs
        host->run_task([host, version] {
            // Filled by the blocking start and read by the completion callback. If the start
            // throws, it keeps its default value and only the error is reported.
            auto response = std::make_shared<ActionResult>();
            host->run_blocking(
                [version, response] { *response = version->start(false, std::nullopt); },
                [host, response](std::exception_ptr error) {
                    // Asked for again instead of being kept from the confirmation, and checked
                    // again, as it may be null by now.
                    auto feedback = host->feedback();
                    if (error) {
                        Logger::error("Diagnostic repair relaunch failed: " +
                                      exception_text(error));
                        if (feedback) feedback->warning(exception_message(error));
                        return;
                    }
                    if (!feedback) return;
                    // A good status shows its text as information. A bad one is a warning only if
                    // it brings a text; otherwise nothing is shown.
                    if (response->status) {
                        feedback->info(response->text);
                    } else if (!response->text.empty()) {
                        feedback->warning(response->text);
                    }
                });
        });
    });
}

}  // namespace zv
