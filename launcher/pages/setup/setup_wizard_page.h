#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "launcher/app.h"

class QLabel;
class QPushButton;
class QTimer;

namespace zv::ui {

class ContainerWidget;
class DropdownWidget;
class FilePicker;
class PageSessionTasks;
class TextFieldWidget;

// The start-up answer to "is the setup due?": taken before any worker of the new container can
// write the settings, and the storage issues it found.
struct SetupWizardDecision {
    bool open = false;
    std::vector<std::string> issues;
    std::filesystem::path app_state_dir;  // the launcher-data directory the test chose
};

// The start-up storage test: the launcher-data directory it settled on and what it found.
struct SetupStorageCheck {
    std::filesystem::path app_state_dir;
    std::vector<std::string> issues;
};

// Tests the launcher-data directory in use (or the per-user default when it is unusable) and
// its game directory, with the translated labels, on a worker; the paths and labels are taken
// at the call.
std::future<SetupStorageCheck> start_setup_storage_check(App& app);
// The decision on that test and the settings as they are now.
SetupWizardDecision decide_setup_wizard(App& app, SetupStorageCheck check);
// Shows the wizard when the decision says so, with no sidebar entry selected; true when shown.
bool maybe_show_setup_wizard(App& app, const SetupWizardDecision& decision);

// The first-run page: language, one launcher-data directory (the game and backups folders
// follow from it), a storage check while the user edits, and Save, which stores the choice and
// restarts the application. GUI thread only.
class SetupWizardPage : public ShellPage {
public:
    static constexpr std::string_view DEFAULT_LANGUAGE = "en_US";
    // The storage check waits this long after the last keystroke.
    static constexpr int CHECK_DEBOUNCE_MS = 300;

    // `current_dir`: the launcher-data directory in use, when already chosen (it is tested).
    SetupWizardPage(App& app, std::vector<std::string> storage_issues = {},
                    std::optional<std::filesystem::path> current_dir = std::nullopt);
    ~SetupWizardPage() override;

    QWidget* view() override;
    void before_hide() override;
    std::string screen_name() const override { return "SetupWizardPage"; }

    const std::vector<std::string>& storage_issues() const { return _storage_issues; }
    bool storage_ready() const { return _storage_ready; }
    // How many storage checks have ended (each edit burst, each button), for tests.
    int checks_done() const { return _checks_done; }

private:
    // What one storage check works out on a worker.
    struct Check {
        std::filesystem::path app_state_dir;
        std::filesystem::path minecraft_dir;
        std::filesystem::path backups_dir;
        std::vector<std::string> issues;
    };
    // The texts a worker needs; the page's translator is read on the loop only.
    struct Labels {
        std::string launcher;
        std::string minecraft;
    };

    void build_content();
    void refresh_issues_box();
    void set_header();
    Labels labels() const;
    std::string field_text() const;
    void set_field_text(const std::string& text);
    void set_busy(bool busy);

    void on_field_edited();
    void schedule_check();
    Task<> run_check(int delay_ms);
    // `chosen`: the launcher-data directory as it is, not resolved from the field again.
    Task<std::optional<Check>> check_now(std::optional<std::filesystem::path> chosen);
    // The button's check: the choice when it is usable, else the warning and nothing. While
    // the ready box shows, the choice is the folder it named.
    Task<std::optional<Check>> usable_choice();
    Task<> create_paths();
    Task<> save();
    void on_language_change(const std::string& value);
    void on_use_defaults();
    Task<> use_defaults();
    void on_browse();
    void on_picked(const std::string& path);
    void warn_failed(const std::string& error);

    App& _app;
    std::filesystem::path _current_dir;  // the launcher-data directory of the Data model
    std::vector<std::string> _storage_issues;
    // A development run always reads its own folder: the field shows it and cannot change it.
    bool _development_run = false;
    bool _storage_ready = false;
    // The launcher-data directory the create button made (read only while _storage_ready): the
    // field then names a folder that is no longer empty, which the field's rule would take as a
    // parent and move into a product-named folder inside it.
    std::filesystem::path _ready_dir;
    bool _busy = false;
    int _checks_done = 0;
    std::string _language;
    std::string _field_value;
    std::shared_ptr<PageSessionTasks> _tasks;
    std::unique_ptr<FilePicker> _picker;
    QPointer<QWidget> _root;
    QPointer<QWidget> _column;
    QPointer<ContainerWidget> _issues_box;
    QPointer<TextFieldWidget> _field;
    QPointer<DropdownWidget> _language_select;
    QPointer<QPushButton> _create_button;
    QPointer<QPushButton> _save_button;
};

}  // namespace zv::ui
