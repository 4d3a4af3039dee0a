/*
 * Shared helpers for the content manager's tabs. Some turn sizes, times and builds into display
 * text, some find a build's directory and ask whether its game runs, and some assemble the
 * placeholder, row frame and small button from the theme. They keep no state of their own.
 * open_in_system is the one that works in the background: it hands the path to a worker and
 * reports back through the feedback service.
 */
#include "launcher/pages/mods_manager/content_tab_support.h"

#include <array>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/exception_text.h"
#include "launcher/app.h"
#include "launcher/application/backups/world_backup_service.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/models/byte_size.h"
#include "launcher/platform/logger.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace fs = std::filesystem;

std::string format_bytes(std::optional<double> size, const Translate& trans) {
    return format_byte_size(size.value_or(0.0), trans);
}

std::string format_timestamp(std::optional<double> timestamp) {
    // NaN and infinity are turned away here because converting them to an integer type is
    // undefined.
    if (!timestamp || *timestamp == 0.0 || !std::isfinite(*timestamp)) return "-";
    // The conversion drops the fraction, which the minute-level format would not show anyway.
    const std::time_t seconds = static_cast<std::time_t>(*timestamp);
    std::tm local{};
    // localtime_r returns null when the year does not fit into std::tm.
    if (!localtime_r(&seconds, &local)) return "-";
    // A date such as "2024-05-01 09:30" needs 16 characters and the terminator, so 32 leaves room
    // for longer years. strftime returns 0 if the text does not fit.
    char text[32];
    if (std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local) == 0) return "-";
    return text;
}

fs::path version_root(App& app, const Version& version) {
    std::string text = version.path().value_or("");
    // A path made only of blanks counts as absent, and the version id then serves as the directory
    // name.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text = version.version_id();
    fs::path dir(text);
    // A relative "versions/a" ends up below minecraft_dir; an absolute path is returned as it is.
    if (dir.is_relative()) dir = app.paths->minecraft_dir / dir;
    return dir;
}

// The backup service's answer for the directory is preferred, with version_root as the substitute
// when there is no such service. Errors are logged at debug level and end here, so a caller cannot
// tell a failed check from a game that is not running.
bool game_dir_active(App& app, const Version& version) {
    try {
        const fs::path dir = app.world_backups ? app.world_backups->version_game_dir(version)
                                               : version_root(app, version);
        return Game::is_game_dir_active(dir, app.paths->game_directory);
    } catch (const std::exception& e) {
        Logger::debug("Game directory check failed: " + exception_text(e));
        return false;
    }
}

std::string build_label(const Version& version) {
    std::string name = version.name();
    return name.empty() ? version.version_id() : name;
}

// `key` does two jobs: it is looked up as the translation and also becomes the label's widget key.
QWidget* empty_backups_panel(App& app, const std::string& key) {
    auto theme = current_theme();
    IconWidget* icon = Icon(icons::BACKUP_OUTLINED, {.color = theme->text_tertiary(), .size = 48});
    // One line: a wrapping label asks for a narrow guess of a width when its rows are first
    // measured outside a shown page, and keeps that height.
    QLabel* text = Text(app.trans(key), {.size = theme->text_size_medium(),
                                         .color = theme->text_secondary(),
                                         .no_wrap = true,
                                         .text_align = Qt::AlignCenter,
                                         .key = key});
    BoxWidget* column = Column({icon, text}, {.spacing = theme->spacing_sm(),
                                              .alignment = MainAxisAlignment::center,
                                              .horizontal_alignment = CrossAxisAlignment::center});
    return Container(column, {.padding = Insets::all(theme->padding_lg()),
                              .alignment = Qt::AlignCenter,
                              .key = "content_placeholder",
                              .expand = true});
}

ContainerWidget* content_card(QWidget* content, std::function<void()> on_click,
                              const std::string& key) {
    auto theme = current_theme();
    ContainerOptions frame{.bgcolor = theme->bg_list(),
                           .padding = Insets::all(theme->padding_md()),
                           .border_radius = theme->radius_sm(),
                           .border_color = theme->border_color(),
                           .border_width = 1,
                           .on_click = std::move(on_click)};
    // An empty key leaves the option at its default instead of naming the card with an empty
    // string.
    if (!key.empty()) frame.key = key;
    return Container(content, frame);
}

QPushButton* mini_action(std::string_view icon, const std::string& tooltip,
                         std::optional<Color> foreground, std::function<void()> on_click,
                         const std::string& key) {
    return FloatingActionButton({.icon = std::string(icon),
                                 .mini = true,
                                 .foreground_color = foreground,
                                 .on_click = std::move(on_click),
                                 .key = key,
                                 .tooltip = tooltip});
}

void open_in_system(App& app, const fs::path& path) {
    // The feedback service and the translated text are taken before the work starts, so the
    // completion does not need `app`.
    auto feedback = app.feedback;
    std::string failed = app.trans("open_path_failed", {{"path", path.string()}});
    // The opener looks at the disk first (a network folder may be slow).
    app.run_blocking_with(
        [target = path.string()] { return util().open_mc_dir({target}); },
        [feedback, shown = path.string(), failed](Outcome<std::optional<std::string>> answer) {
            // Failure has two forms. An exception is logged and shown as the general text; a
            // string returned by the opener is its own complaint and is shown as it stands. An
            // empty optional means there is nothing to report.
            if (!answer.ok()) {
                Logger::error("Opening " + shown + " failed: " + exception_text(answer.error()));
                if (feedback) feedback->warning(failed);
                return;
            }
            if (answer.value() && feedback) feedback->warning(*answer.value());
        });
}

}  // namespace zv::ui
