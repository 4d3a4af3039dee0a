#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include "launcher/domain/build_directory.h"
#include "launcher/pages/mods_manager/content_tab_context.h"

class QPushButton;
class QWidget;

namespace zv {
class InstanceOperationCoordinator;
class Versions;
class WorldBackupService;
}  // namespace zv

namespace zv::ui {

class ProgressRingWidget;
class SwitchWidget;

// How a deletion of a build ended.
struct VersionDeleteOutcome {
    enum class Kind { deleted, files_remain, busy, game_running, refused, failed };
    Kind kind = Kind::failed;
    std::string text;  // the error's text for files_remain and failed, the player's for refused
};

// What a deletion takes with it to its worker: shared services, never the page.
struct VersionDeleteJob {
    std::shared_ptr<Version> version;
    std::shared_ptr<Versions> versions;
    // Deletes the build's backups when chosen, else sets them aside; may be absent.
    std::shared_ptr<WorldBackupService> world_backups;
    std::shared_ptr<InstanceOperationCoordinator> instance_operations;
    GameDirectory game;
    std::filesystem::path game_dir;  // the build's game directory, for the running-game check
    bool delete_directory = true;
    bool delete_backups = false;
};

// The content manager's delete tab: a warning, the two switches (folder, world backups) that
// keep their positions for the page's life, and the button that removes the build on a
// worker under the build's lease. UI loop only.
class VersionDeletePanel {
public:
    explicit VersionDeletePanel(ContentTabContext context);
    ~VersionDeletePanel();
    VersionDeletePanel(const VersionDeletePanel&) = delete;
    VersionDeletePanel& operator=(const VersionDeletePanel&) = delete;

    QWidget* view();

    // The button: asks, checks the game and starts the deletion.
    void delete_version();
    // The blocking part, inside the build's lease (kind "version_delete"): the game is asked
    // again there, then the backups go (when chosen; else they are set aside where no later
    // build of the same key reaches them) and the record. Any thread.
    static VersionDeleteOutcome delete_version_worker(const VersionDeleteJob& job);

private:
    // The build after `key` in the list's order, else the one before: where the keyboard goes
    // on the builds list once `key` is deleted.
    static std::string neighbour_of(App& app, const std::string& key);
    QWidget* build_delete_version_panel();
    QWidget* option_row(const std::string& label_key, const std::string& description_key,
                        bool value, QPointer<SwitchWidget>& toggle);
    void set_running(bool running);
    void finish(const std::shared_ptr<Version>& version, const VersionDeleteOutcome& outcome);

    ContentTabContext _context;
    QObject _anchor;  // what late results check: it goes with the panel
    std::string _neighbour;
    QPointer<QWidget> _panel;
    QPointer<SwitchWidget> _delete_directory_toggle;
    QPointer<SwitchWidget> _delete_backups_toggle;
    QPointer<QPushButton> _delete_button;
    QPointer<ProgressRingWidget> _progress;
};

}  // namespace zv::ui
