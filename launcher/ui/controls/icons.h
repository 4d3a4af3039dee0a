#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QColor>

class QFont;
class QIcon;
class QPixmap;

namespace zv::ui {

// Material icon names as the program writes them (upper snake case). The font of the Debian
// icon package has one style, so the _OUTLINED, _ROUNDED and _SHARP names draw that style.
namespace icons {
#define ZV_ICON(name) inline constexpr std::string_view name = #name;
ZV_ICON(ACCOUNT_CIRCLE)
ZV_ICON(ADD)
ZV_ICON(ARROW_BACK)
ZV_ICON(ARTICLE_OUTLINED)
ZV_ICON(AUTO_AWESOME)
ZV_ICON(BACKUP_OUTLINED)
ZV_ICON(BLOCK)
ZV_ICON(BUG_REPORT_OUTLINED)
ZV_ICON(BUILD)
ZV_ICON(CANCEL)
ZV_ICON(CHECK)
ZV_ICON(CHECK_CIRCLE)
ZV_ICON(CHECK_CIRCLE_OUTLINE)
ZV_ICON(CHEVRON_RIGHT)
ZV_ICON(CLOSE)
ZV_ICON(COFFEE_OUTLINED)
ZV_ICON(CONSTRUCTION)
ZV_ICON(COPY)
ZV_ICON(CREATE_NEW_FOLDER_OUTLINED)
ZV_ICON(DELETE)
ZV_ICON(DELETE_OUTLINE)
ZV_ICON(DESCRIPTION_OUTLINED)
ZV_ICON(DOWNLOAD)
ZV_ICON(DOWNLOAD_OUTLINED)
ZV_ICON(DOWNLOAD_ROUNDED)
ZV_ICON(ERROR_OUTLINE)
ZV_ICON(EXPAND_MORE)
ZV_ICON(EXTENSION)
ZV_ICON(EXTENSION_OFF)
ZV_ICON(FACT_CHECK)
ZV_ICON(FACT_CHECK_OUTLINED)
ZV_ICON(FILTER_ALT)
ZV_ICON(FOLDER)
ZV_ICON(FOLDER_OPEN)
ZV_ICON(FORUM_OUTLINED)
ZV_ICON(GRASS)
ZV_ICON(GRID_VIEW)
ZV_ICON(HISTORY)
ZV_ICON(HOME)
ZV_ICON(HOME_OUTLINED)
ZV_ICON(HOURGLASS_TOP)
ZV_ICON(IMAGE)
ZV_ICON(INBOX_OUTLINED)
ZV_ICON(INFO_OUTLINE)
ZV_ICON(INVENTORY_2)
ZV_ICON(INVENTORY_2_OUTLINED)
ZV_ICON(LAYERS)
ZV_ICON(LAYERS_OUTLINED)
ZV_ICON(MIC)
ZV_ICON(OPEN_IN_NEW)
ZV_ICON(OPEN_IN_NEW_ROUNDED)
ZV_ICON(PALETTE)
ZV_ICON(PERSON_ADD)
ZV_ICON(PERSON_OUTLINE)
ZV_ICON(PHOTO_LIBRARY_OUTLINED)
ZV_ICON(PLAY_ARROW)
ZV_ICON(PLAY_ARROW_ROUNDED)
ZV_ICON(POWER_SETTINGS_NEW)
ZV_ICON(PUBLIC)
ZV_ICON(REFRESH)
ZV_ICON(REPORT_PROBLEM_OUTLINED)
ZV_ICON(RESTART_ALT)
ZV_ICON(RESTORE)
ZV_ICON(ROCKET_LAUNCH)
ZV_ICON(SAVE)
ZV_ICON(SEARCH)
ZV_ICON(SEARCH_OFF)
ZV_ICON(SEND)
ZV_ICON(SETTINGS)
ZV_ICON(SETTINGS_OUTLINED)
ZV_ICON(SPEED)
ZV_ICON(SUPERVISED_USER_CIRCLE)
ZV_ICON(SYSTEM_UPDATE_ALT)
ZV_ICON(TERMINAL_OUTLINED)
ZV_ICON(TUNE)
ZV_ICON(UPDATE)
ZV_ICON(UPLOAD_FILE)
ZV_ICON(VIDEOGAME_ASSET)
ZV_ICON(WARNING_AMBER)
ZV_ICON(WARNING_AMBER_ROUNDED)
ZV_ICON(WARNING_ROUNDED)
ZV_ICON(WB_SUNNY_OUTLINED)
ZV_ICON(WEBHOOK)
ZV_ICON(WEBHOOK_OUTLINED)
#undef ZV_ICON
}  // namespace icons

// The font's ligature for a name: "ARROW_BACK" → "arrow_back", the style suffix dropped.
std::string icon_ligature(std::string_view name);
// True when the icon font draws the name as one glyph.
bool icon_exists(std::string_view name);
// Fills Qt's font database and registers the icon font, which every first page needs; safe on
// any thread once the application object exists, so the window's start runs it on a worker.
// Faces themselves load per thread, on first use.
void prepare_fonts();
// The icon font at a pixel size (loaded on first use).
QFont icon_font(int pixel_size);
QPixmap icon_pixmap(std::string_view name, int size, const QColor& color,
                    double device_pixel_ratio = 1.0);
// `disabled_color`: the icon of a disabled control, drawn as its label is.
QIcon make_icon(std::string_view name, int size, const QColor& color,
                std::optional<QColor> disabled_color = std::nullopt);

}  // namespace zv::ui
