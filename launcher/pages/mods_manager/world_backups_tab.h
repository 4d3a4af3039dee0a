#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "launcher/application/backups/world_backup_service.h"
#include "launcher/pages/mods_manager/content_tab_context.h"

class QWidget;

namespace zv::ui {

class LazyListViewWidget;

// The content manager's world backups tab: the build's worlds, one world's backups, and
// making, restoring and deleting a backup. Scans and changes run on workers as page tasks;
// a backup or restore finishes its operation from its own outcome even when the page has
// gone, only the page's notices and rebuild are skipped then. UI loop only.
class WorldBackupsTab {
public:
    explicit WorldBackupsTab(ContentTabContext context);
    ~WorldBackupsTab();
    WorldBackupsTab(const WorldBackupsTab&) = delete;
    WorldBackupsTab& operator=(const WorldBackupsTab&) = delete;

    QWidget* view();
    // Scans again on a worker and shows the list of worlds or the selected world's backups;
    // with `update`, asks for a repaint when the page is active.
    void rebuild(bool update = true);
    bool loaded() const { return world_backups_loaded; }
    void clear_selection() { selected_backup_world_path.reset(); }

    void open_world_backups(const WorldInfo& world);
    void back_to_backup_worlds();
    void create_world_backup(const WorldInfo& world);
    void restore_world_backup(const WorldBackupInfo& backup);
    void delete_world_backup(const WorldBackupInfo& backup);

    std::vector<WorldInfo> worlds;
    std::optional<std::filesystem::path> selected_backup_world_path;
    bool world_backups_loaded = false;

private:
    bool holds_focus() const;
    void focus_scanned_row();
    struct Scan;
    enum class BackupDeletion { done, busy, failed };
    using RowBuilder = std::function<QWidget*()>;

    // Opens an operation of kind "backup" titled `status` and runs `work` on a worker as a
    // page task. The worker finishes the operation from its own outcome with `done_text` or
    // `failed_text`, so a page hidden meanwhile records what really happened; the page's
    // notice and rebuild come after, while it is shown.
    void run_backup_action(const std::string& status, const std::string& done_text,
                           const std::string& failed_text, const std::string& log_prefix,
                           std::function<void()> work, std::function<void()> on_done);

    void show_rows(std::vector<RowBuilder> rows, bool update);
    void show_scan(Scan scan, bool update);
    QWidget* world_card(const WorldInfo& world);
    QWidget* detail_bar(const WorldInfo& world);
    QWidget* backup_row(const WorldBackupInfo& backup);
    QWidget* no_backups_placeholder();
    void request_repaint(bool update);

    ContentTabContext _context;
    // What late results check: it goes with the tab.
    QObject _anchor;
    // The row the keyboard goes to once the next scan is shown: the view the player opened
    // (its first row) or the world they came back from; set only while the list had the focus.
    std::optional<std::string> _focus_after_scan;
    QPointer<LazyListViewWidget> _list;
    std::vector<RowBuilder> _rows;
};

}  // namespace zv::ui
