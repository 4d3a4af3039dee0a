#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>

#include "launcher/app.h"
#include "launcher/application/launch/memory_preferences_service.h"

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace zv::ui {

class ActivityPanel;
class BoxWidget;
class DropdownWidget;
class FilePicker;
class PageSessionTasks;
class SliderWidget;
class TextFieldWidget;

struct SettingsTab {
    std::string_view key;
    std::string_view label;  // translation key
    std::string_view icon;
};

// The launcher-wide settings: four tabs (launcher, backups, Java and performance, activity)
// whose controls write "config.json" the moment they change; only the game directory waits
// for the footer's Save, which stores it and restarts the application. The text fields change
// the settings at every keystroke but write the file once the typing settles, on a worker.
// Every tab's controls live as long as the page, so switching tabs keeps what was typed. GUI
// thread only.
class SettingsPage : public ShellPage {
public:
    static constexpr std::string_view LAUNCHER_TAB = "launcher";
    static constexpr std::string_view BACKUPS_TAB = "backups";
    static constexpr std::string_view JAVA_TAB = "java_performance";
    static constexpr std::string_view ACTIVITY_TAB = "activity";
    static const std::array<SettingsTab, 4> TABS;
    // How long typing in a text field must pause before the settings file is written.
    static constexpr int FIELD_SAVE_DELAY_MS = 400;

    // The tab a key opens ("storage" and "interface" the launcher tab, "java" and
    // "performance" the Java tab, anything unknown the launcher tab).
    static std::string resolve_tab(std::string_view key);

    SettingsPage(App& app, const std::string& initial_tab = std::string(LAUNCHER_TAB));
    ~SettingsPage() override;

    QWidget* view() override;
    void after_show() override;
    void before_hide() override;
    std::string screen_name() const override { return "SettingsPage"; }

    void show_tab(const std::string& key);
    const std::string& active_tab() const { return _active_tab; }
    ActivityPanel& activity_panel() { return *_activity_panel; }

    void on_save_settings();
    void on_check_updates_click();
    void on_scan_custom_java();
    void on_add_custom_java();
    void on_remove_custom_java(const std::string& path);
    void on_open_macos_microphone_settings();
    void on_reset_macos_microphone_access();

private:
    void _update_settings_header();
    void build_controls();
    QWidget* build_launcher_tab();
    QWidget* build_backups_tab();
    QWidget* build_java_tab();
    QWidget* build_heap_block();
    void build_content();
    void rebuild_tab_buttons();
    QWidget* _yesno_toggle(std::string_view key, const std::string& label,
                           std::string_view fallback, std::function<void(bool)> after_change = {});
    void _build_custom_java_rows();
    void redraw();

    void on_language_change(const std::string& value);
    void on_report_contact_change();
    void on_click_sound_change(const std::string& value);
    void on_global_gpu_change(const std::string& value);
    void on_default_ram_change(double value);
    void show_ram_value(int gb);
    void on_world_backups_keep_count_change();
    void on_world_backups_dir_change();
    void on_game_dir_pick_result(const std::string& path);
    void on_world_backups_dir_pick_result(const std::string& path);
    void on_custom_java_pick_result(const std::string& path);
    void pick_directory(FilePicker* picker, const std::string& field_text);
    // A text field's setting changed in memory: the file follows once typing settles.
    void save_settings_later(int delay_ms = FIELD_SAVE_DELAY_MS);
    void save_when_edit_ends(TextFieldWidget* field);
    // Writes a change still waiting for its save, on a worker that outlives the page.
    void flush_settings();

    Task<> save();
    // Writes the whole settings store for Save; false, with the refusal told, when the disk
    // refuses it.
    bool settings_written();
    Task<> save_settings_after(int delay_ms);
    Task<> check_updates();
    Task<> scan_custom_java();
    Task<> request_microphone();
    Task<> reset_microphone();

    App& _app;
    std::string _active_tab;
    MemoryLimits _memory_limits;
    std::unique_ptr<ActivityPanel> _activity_panel;
    std::shared_ptr<PageSessionTasks> _tasks;
    std::unique_ptr<FilePicker> _game_dir_picker;
    std::unique_ptr<FilePicker> _backups_dir_picker;
    std::unique_ptr<FilePicker> _java_picker;
    bool _saving = false;
    // What the game directory field showed when built: the folder in use.
    std::string _game_dir_shown;
    // The last typed backups folder, when its text could not be stored.
    std::optional<std::string> _backups_dir_refused;
    bool _unsaved_settings = false;
    bool _shown = false;

    QPointer<QWidget> _root;
    QPointer<BoxWidget> _tab_bar;
    std::map<std::string, QPointer<QWidget>> _bodies;
    QPointer<QLabel> _version_label;
    QPointer<QPushButton> _save_button;
    QPointer<DropdownWidget> _language;
    QPointer<TextFieldWidget> _report_contact;
    QPointer<DropdownWidget> _click_sound;
    QPointer<QPushButton> _check_updates_button;
    QPointer<TextFieldWidget> _game_dir;
    QPointer<TextFieldWidget> _keep_count;
    QPointer<TextFieldWidget> _backups_dir;
    QPointer<TextFieldWidget> _java_name;
    QPointer<TextFieldWidget> _java_path;
    QPointer<QPushButton> _java_scan_button;
    QPointer<BoxWidget> _java_list;
    QPointer<SliderWidget> _ram_slider;
    QPointer<QLabel> _ram_value;
    QPointer<DropdownWidget> _gpu_mode;
};

}  // namespace zv::ui
