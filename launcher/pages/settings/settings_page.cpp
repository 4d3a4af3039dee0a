/*
 * Builds the settings tabs, shows one of them at a time and carries the player's changes into the
 * shared config. Toggles and dropdowns store their value at once; typed fields keep it in memory
 * and set `_unsaved_settings`, which a delayed save or flush_settings() turns into a file write.
 * The game directory waits for the Save button: save() probes the folder, stores it and restarts
 * the application. Slow work runs as coroutines in `_tasks` under a key per kind of work. Leaving
 * the page closes those tasks first and then flushes what is still unsaved.
 */
#include "launcher/pages/settings/settings_page.h"

#include <chrono>
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/error.h"
#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/app_updater.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/foundation/ui_sound.h"
#include "launcher/application/install/java_versions_cache.h"
#include "launcher/application/launch/java_preferences_service.h"
#include "launcher/application/options/setup_wizard_service.h"
#include "launcher/core/updater/auto_updater.h"
#include "launcher/core/util/util.h"
#include "launcher/models/shown_error.h"
#include "launcher/pages/activity/activity_panel.h"
#include "launcher/platform/logger.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/storage/unreadable_store.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/slider.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/forms/file_picker.h"
#include "launcher/ui/forms/form_section.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// This key names both the task and the Save button's control.
constexpr const char* SAVE_TASK = "save_settings";
constexpr const char* UPDATE_CHECK_TASK = "check_updates";
constexpr const char* JAVA_SCAN_TASK = "custom_java_scan";
// Shared by the microphone request and its reset, so starting one supersedes the other.
constexpr const char* MICROPHONE_TASK = "macos_microphone";
constexpr const char* FIELD_SAVE_TASK = "save_field_settings";

// Cell widths on small, medium and large screens.
ColSpan cells_at(int sm, int md, int lg) { return ColSpan{std::nullopt, sm, md, lg, {}, {}}; }

// A null config gives the fallback, so the controls can be built before there is any config to
// read.
std::string setting_text(const Config* config, std::string_view key, std::string_view fallback) {
    return config ? config->get_string(std::string(key), std::string(fallback))
                  : std::string(fallback);
}

// Seconds since the epoch with their fraction, as stored for the time of the last Java scan.
double epoch_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The value of a whole-number field: absent for anything else, "+3" and "3.0" included.
std::optional<long long> whole_number(const std::string& text) {
    // Eighteen digits are the most that fit whatever they are: 999999999999999999 is below the
    // long long limit of 9223372036854775807, so the conversion cannot overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text) {
        // Only plain digits pass, so signs, dots and inner blanks give nothing, while "007" passes
        // and becomes 7.
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::stoll(text);
}

}  // namespace

// The order here is the order of the tab buttons. build_content() uses the body stored under each
// key without a null check, so a new entry needs its body in `_bodies` before that runs.
const std::array<SettingsTab, 4> SettingsPage::TABS = {{
    {LAUNCHER_TAB, "settings_tab_launcher", icons::TUNE},
    {BACKUPS_TAB, "settings_tab_backups", icons::BACKUP_OUTLINED},
    {JAVA_TAB, "settings_tab_java_performance", icons::SPEED},
    {ACTIVITY_TAB, "activity_center", icons::HISTORY},
}};

// The result is one of the keys in TABS whatever comes in. "storage" and "interface" lead to the
// launcher tab, "java" and "performance" to the Java tab, and an unknown key to the launcher tab.
std::string SettingsPage::resolve_tab(std::string_view key) {
    if (key == "storage" || key == "interface") return std::string(LAUNCHER_TAB);
    if (key == "java" || key == "performance") return std::string(JAVA_TAB);
    for (const auto& tab : TABS) {
        if (tab.key == key) return std::string(key);
    }
    return std::string(LAUNCHER_TAB);
}

SettingsPage::SettingsPage(App& app, const std::string& initial_tab)
    : _app(app), _active_tab(resolve_tab(initial_tab)) {
    // Must come before build_controls(): the heap slider takes its range from these limits.
    _memory_limits = MemoryPreferencesService::detect_limits();
    // Without a page there are no tasks and no pickers, which is why the handlers below test both
    // for null.
    if (Page* page = app.page()) {
        _tasks = std::make_shared<PageSessionTasks>(*page);
        // Wraps a handler so that a dialog closed without a choice, or one giving an empty path,
        // does not reach it.
        auto picked_path = [](std::function<void(const std::string&)> use) {
            return [use = std::move(use)](const FilePickerResult& result) {
                if (result.path && !result.path->empty()) use(*result.path);
            };
        };
        _game_dir_picker = std::make_unique<FilePicker>(
            *page, picked_path([this](const std::string& path) { on_game_dir_pick_result(path); }));
        _backups_dir_picker =
            std::make_unique<FilePicker>(*page, picked_path([this](const std::string& path) {
                on_world_backups_dir_pick_result(path);
            }));
        // Just the first chosen file is used; an empty list, as after a cancelled dialog, changes
        // nothing.
        _java_picker = std::make_unique<FilePicker>(*page, [this](const FilePickerResult& result) {
            if (!result.files.empty()) on_custom_java_pick_result(result.files.front().path);
        });
    }
    auto theme = current_theme();
    // Made before the header is set, because _update_settings_header() places this label among the
    // header's actions.
    _version_label = Text(
        _app.trans("launcher_version_header",
                   {{"launcher", util().launcher_name()}, {"version", util().launcher_version()}}),
        {.size = theme->text_size_sm(),
         .color = theme->text_secondary(),
         .weight = theme->font_weight_medium(),
         .no_wrap = true});
    _version_label->setObjectName("launcher_version_header");
    _update_settings_header();
    _save_button = Button({.text = _app.trans("save"),
                           .icon = std::string(icons::SAVE),
                           .size = "sm",
                           .on_click = [this] { on_save_settings(); },
                           .key = SAVE_TASK});
    if (app.footer()) {
        FooterParams footer;
        footer.center_control = _save_button.data();
        app.footer()->set_params(std::move(footer));
    }
    build_controls();
    // The panel must exist before build_content(), which puts its view into the activity tab's
    // body.
    _activity_panel = std::make_unique<ActivityPanel>(app);
    build_content();
}

SettingsPage::~SettingsPage() {
    // Closed before anything is torn down, so no coroutine goes on with a page that is half gone.
    // The flush that follows does not go through these tasks and still works.
    if (_tasks) _tasks->close();
    flush_settings();
    _activity_panel.reset();
    delete _version_label.data();
    // Its own click may be what ends this page (Save restarts the application).
    if (_save_button) _save_button->deleteLater();
    // A view that has a parent is destroyed by that parent; only one that was not placed, or was
    // taken out again, is deleted here.
    if (_root && !_root->parent()) delete _root.data();
}

void SettingsPage::_update_settings_header() {
    // Also called when the beta switch changes; the same label is handed over each time rather
    // than made again.
    if (!_app.header()) return;
    HeaderParams header;
    header.title = _app.trans("settings_title");
    header.actions = {_version_label.data()};
    _app.header()->set_params(std::move(header));
}

QWidget* SettingsPage::view() { return _root; }

void SettingsPage::after_show() {
    // show_tab() reads this flag: the activity panel is told that it is shown either here or
    // there, depending on which comes last.
    _shown = true;
    if (_active_tab == ACTIVITY_TAB) _activity_panel->after_show();
}

void SettingsPage::before_hide() {
    _shown = false;
    _activity_panel->before_hide();
    // The same order as in the destructor: close, then flush. The flush clears the unsaved flag,
    // so the destructor's own flush writes nothing unless there was another change.
    if (_tasks) _tasks->close();
    flush_settings();
    for (auto* picker : {_game_dir_picker.get(), _backups_dir_picker.get(), _java_picker.get()}) {
        if (picker) picker->dispose();
    }
}

void SettingsPage::redraw() { _app.schedule_update(); }

QWidget* SettingsPage::_yesno_toggle(std::string_view key, const std::string& label,
                                     std::string_view fallback,
                                     std::function<void(bool)> after_change) {
    // Only the exact text "yes" means on; a stored "true" or "1" shows as off.
    const bool on = setting_text(_app.config.get(), key, fallback) == "yes";
    QWidget* field = FormSection().toggle_field(
        label, on,
        [this, key = std::string(key), after_change = std::move(after_change)](bool value) {
            // Stored before `after_change` runs, so a callback that reads the config sees the new
            // value.
            if (_app.config) _app.config->set(key, value ? "yes" : "no");
            if (after_change) after_change(value);
        });
    field->setObjectName(QString::fromStdString(std::string(key)));
    return field;
}

void SettingsPage::build_controls() {
    // The activity tab is not built here: its body comes from the activity panel and is added in
    // build_content().
    _bodies[std::string(LAUNCHER_TAB)] = build_launcher_tab();
    _bodies[std::string(BACKUPS_TAB)] = build_backups_tab();
    _bodies[std::string(JAVA_TAB)] = build_java_tab();
}

QWidget* SettingsPage::build_launcher_tab() {
    auto theme = current_theme();
    FormSection layout;
    const Config* config = _app.config.get();

    _language =
        Dropdown({.value = setting_text(config, settings::LANG, settings::DEFAULT_LANG),
                  .options = {{"uk_UA", "Українська"}, {"en_US", "English"}},
                  .label = _app.trans("language"),
                  .on_change = [this](const std::string& value) { on_language_change(value); },
                  .key = "language"});
    _report_contact =
        TextField({.value = setting_text(config, settings::REPORT_CONTACT, ""),
                   .label = _app.trans("report_contact_label"),
                   .hint_text = _app.trans("report_contact_hint"),
                   .on_change = [this](const std::string&) { on_report_contact_change(); },
                   .key = "report_contact"});
    // The change handler saves after a delay; this writes the text without that wait once the
    // player leaves the field.
    save_when_edit_ends(_report_contact);
    QWidget* close_on_game =
        _yesno_toggle(settings::CLOSE_LAUNCHER_ON_GAME, _app.trans("close_launcher_on_game"), "no");
    QWidget* ask_profile =
        _yesno_toggle(settings::ASK_PROFILE_ON_LAUNCH, _app.trans("ask_profile_on_launch"), "no");
    QWidget* auto_update = _yesno_toggle(settings::AUTO_UPDATE, _app.trans("autoupdate"), "yes");
    // The callback renews the header and the shell after the new value has been stored.
    QWidget* beta = _yesno_toggle(settings::INCLUDE_BETA_UPDATES,
                                  _app.trans("include_beta_updates"), "no", [this](bool) {
                                      _update_settings_header();
                                      _app.refresh_shell();
                                  });
    _check_updates_button = Button({.text = _app.trans("check_updates_now"),
                                    .icon = std::string(icons::SYSTEM_UPDATE_ALT),
                                    .variant = "outline",
                                    .tone = "neutral",
                                    .on_click = [this] { on_check_updates_click(); },
                                    .key = "check_updates_now",
                                    .height = theme->input_height()});
    QWidget* didezuvivo = _yesno_toggle(settings::SHOW_DIDEZUVIVO_VERSIONS,
                                        _app.trans("show_didezuvivo_versions"), "yes");
    // This toggle does not use _yesno_toggle(), because the change goes to the application, which
    // folds the sidebar, and not straight to the config.
    QWidget* compact =
        FormSection().toggle_field(_app.trans("compact_sidebar"),
                                   setting_text(config, settings::COMPACT_SIDEBAR, "yes") == "yes",
                                   [this](bool on) { _app.set_sidebar_collapsed(on); });
    compact->setObjectName("compact_sidebar");
    QWidget* click_enabled = _yesno_toggle(settings::UI_CLICK_SOUND_ENABLED,
                                           _app.trans("ui_click_sound_enabled"), "yes");
    std::vector<DropdownOption> sounds;
    // Taken from the same list that on_click_sound_change() checks against, so what is offered
    // here is also accepted there.
    for (const auto& choice : UiSoundService::click_sound_choices()) {
        sounds.push_back({choice.key, _app.trans(choice.label)});
    }
    _click_sound =
        Dropdown({.value = UiSoundService::selected_sound_key(config),
                  .options = sounds,
                  .label = _app.trans("ui_click_sound_variant"),
                  .on_change = [this](const std::string& value) { on_click_sound_change(value); },
                  .key = "ui_click_sound"});

    std::string game_dir = _app.paths->minecraft_dir.string();
    if (game_dir.empty()) game_dir = util().minecraft_dir();
    // This field has no change handler: its text takes effect through Save alone, since a new game
    // directory needs a restart.
    _game_dir = TextField({.value = game_dir,
                           .label = _app.trans("minecraft_game_dir_label"),
                           .key = "minecraft_game_dir"});
    // Read back from the field, not copied from `game_dir`, so that save() compares like with like
    // when it asks whether the player has changed the text.
    _game_dir_shown = _game_dir->value();
    QPushButton* browse =
        Button({.text = _app.trans("browse_directory"),
                .icon = std::string(icons::FOLDER_OPEN),
                .variant = "outline",
                .tone = "neutral",
                .on_click =
                    [this] {
                        pick_directory(_game_dir_picker.get(), _game_dir ? _game_dir->value() : "");
                    },
                .key = "browse_directory",
                .height = theme->input_height()});
    layout.expand_controls({_language, close_on_game, ask_profile, _report_contact, auto_update,
                            beta, _check_updates_button, didezuvivo, compact, click_enabled,
                            _click_sound, _game_dir, browse});

    Controls sections;
    // The widths add up to 12 for a full row: two cells of 6 stand side by side from medium
    // screens on, and on small ones each cell takes a row of its own.
    sections.push_back(
        layout.section(_app.trans("launcher_behavior"),
                       {layout.wrap_control(_language, cells_at(12, 12, 12)),
                        layout.wrap_control(close_on_game, cells_at(12, 6, 6)),
                        layout.wrap_control(ask_profile, cells_at(12, 6, 6)),
                        layout.wrap_control(_report_contact, cells_at(12, 12, 12)),
                        layout.wrap_control(auto_update, cells_at(12, 6, 6)),
                        layout.wrap_control(beta, cells_at(12, 6, 6)),
                        layout.wrap_control(_check_updates_button, cells_at(12, 6, 6))},
                       _app.trans("launcher_behavior_desc")));
    sections.push_back(layout.section(_app.trans("interface"),
                                      {layout.wrap_control(didezuvivo, cells_at(12, 6, 6)),
                                       layout.wrap_control(compact, cells_at(12, 6, 6)),
                                       layout.wrap_control(click_enabled, cells_at(12, 6, 6)),
                                       layout.wrap_control(_click_sound, cells_at(12, 6, 6))},
                                      _app.trans("interface_desc")));
    // The microphone section exists on macOS only, as both its actions call macOS permission
    // functions.
    if (util().is_macos()) {
        QPushButton* request = Button({.text = _app.trans("request_macos_microphone_access"),
                                       .icon = std::string(icons::MIC),
                                       .variant = "outline",
                                       .tone = "neutral",
                                       .on_click = [this] { on_open_macos_microphone_settings(); },
                                       .key = "request_macos_microphone_access",
                                       .height = theme->input_height()});
        QPushButton* reset = Button({.text = _app.trans("reset_macos_microphone_access"),
                                     .icon = std::string(icons::RESTART_ALT),
                                     .variant = "outline",
                                     .tone = "neutral",
                                     .on_click = [this] { on_reset_macos_microphone_access(); },
                                     .key = "reset_macos_microphone_access",
                                     .height = theme->input_height()});
        sections.push_back(layout.section(_app.trans("macos_microphone_permissions"),
                                          {layout.wrap_control(request, cells_at(12, 6, 4)),
                                           layout.wrap_control(reset, cells_at(12, 6, 4))},
                                          _app.trans("macos_microphone_permissions_desc")));
    }
    sections.push_back(layout.section(_app.trans("minecraft_storage"),
                                      {layout.wrap_control(_game_dir, cells_at(12, 8, 8)),
                                       layout.wrap_control(browse, cells_at(12, 4, 4))},
                                      _app.trans("minecraft_storage_desc")));
    return Column(sections, {.spacing = 24, .horizontal_alignment = CrossAxisAlignment::stretch});
}

QWidget* SettingsPage::build_backups_tab() {
    auto theme = current_theme();
    FormSection layout;
    const Config* config = _app.config.get();
    QWidget* enabled =
        _yesno_toggle(settings::WORLD_BACKUPS_ENABLED, _app.trans("world_backups_enabled"), "no");
    // The count the backups keep, read by their own rules (a stored 2.5 keeps 2).
    std::string keep = std::to_string(config ? settings::world_backups_keep_count(*config)
                                             : settings::DEFAULT_WORLD_BACKUPS_KEEP_COUNT);
    // Limiting the field to digits keeps out signs and dots, but not a zero or an empty text, so
    // the change handler still has its own checks.
    _keep_count = TextField(
        {.value = keep,
         .label = _app.trans("world_backups_keep_count"),
         .digits_only = true,
         .on_change = [this](const std::string&) { on_world_backups_keep_count_change(); },
         .key = "world_backups_keep_count"});
    save_when_edit_ends(_keep_count);
    std::string backups_dir = setting_text(config, settings::WORLD_BACKUPS_DIR, "");
    // The default folder is only displayed. Nothing is stored until the player edits or picks a
    // folder, so an untouched setting can still follow the default.
    if (backups_dir.empty()) {
        backups_dir =
            SetupWizardService::default_world_backups_dir(_app.paths->minecraft_dir).string();
    }
    _backups_dir =
        TextField({.value = backups_dir,
                   .label = _app.trans("world_backups_dir"),
                   .on_change = [this](const std::string&) { on_world_backups_dir_change(); },
                   .key = "world_backups_dir"});
    save_when_edit_ends(_backups_dir);
    QPushButton* browse = Button({.text = _app.trans("browse_directory"),
                                  .icon = std::string(icons::FOLDER_OPEN),
                                  .variant = "outline",
                                  .tone = "neutral",
                                  .on_click =
                                      [this] {
                                          pick_directory(_backups_dir_picker.get(),
                                                         _backups_dir ? _backups_dir->value() : "");
                                      },
                                  .key = "browse_directory",
                                  .height = theme->input_height()});
    layout.expand_controls({enabled, _keep_count, _backups_dir, browse});
    QWidget* section = layout.section(_app.trans("world_backups"),
                                      {layout.wrap_control(enabled, cells_at(12, 6, 4)),
                                       layout.wrap_control(_keep_count, cells_at(12, 6, 4)),
                                       layout.wrap_control(_backups_dir, cells_at(12, 8, 8)),
                                       layout.wrap_control(browse, cells_at(12, 4, 4))},
                                      _app.trans("world_backups_desc"));
    return Column({section}, {.spacing = 24, .horizontal_alignment = CrossAxisAlignment::stretch});
}

QWidget* SettingsPage::build_java_tab() {
    auto theme = current_theme();
    FormSection layout;
    // This name and the path below are input for the Add button, not settings: typed text that is
    // not added is lost with the page.
    _java_name =
        TextField({.label = _app.trans("custom_java_name_label"), .key = "custom_java_name"});
    _java_path =
        TextField({.label = _app.trans("custom_java_path_label"), .key = "custom_java_path"});
    QToolButton* pick = IconButton({.icon = std::string(icons::FOLDER_OPEN),
                                    .variant = "solid",
                                    .on_click =
                                        [this] {
                                            // The dialog opens at the place the path field names
                                            // at the moment of the click.
                                            if (!_java_picker) return;
                                            FilePickerOptions options;
                                            options.initial_directory = initial_directory_from_path(
                                                _java_path ? _java_path->value() : "");
                                            _java_picker->pick_files(options);
                                        },
                                    .key = "custom_java_pick",
                                    .width = theme->input_height(),
                                    .height = theme->input_height()});
    QPushButton* add = Button({.text = _app.trans("custom_java_add"),
                               .icon = std::string(icons::ADD),
                               .on_click = [this] { on_add_custom_java(); },
                               .key = "custom_java_add",
                               .height = theme->input_height()});
    _java_scan_button = Button({.text = _app.trans("custom_java_scan"),
                                .icon = std::string(icons::SEARCH),
                                .variant = "outline",
                                .tone = "neutral",
                                .on_click = [this] { on_scan_custom_java(); },
                                .key = "custom_java_scan"});
    _java_list = Column({}, {.spacing = theme->spacing_sm(),
                             .horizontal_alignment = CrossAxisAlignment::stretch,
                             .key = "custom_java_list"});
    // Needs `_java_list` from just above, which it fills with the stored entries or the empty
    // notice.
    _build_custom_java_rows();

    QWidget* heap = build_heap_block();
    std::vector<DropdownOption> gpu_modes;
    // Each mode carries an English fallback, used when the translation comes back empty, so no
    // option is left without a name.
    for (auto [key, label, fallback] :
         {std::tuple{"auto", "gpu_mode_auto", "Auto"},
          std::tuple{"igpu", "gpu_mode_integrated", "Integrated (iGPU)"},
          std::tuple{"dgpu", "gpu_mode_discrete", "Discrete (dGPU)"}}) {
        std::string text = _app.trans(label);
        gpu_modes.push_back({key, text.empty() ? std::string(fallback) : text});
    }
    std::string gpu_label = _app.trans("gpu_mode_label");
    // The stored mode is lowered before it is matched with the options, so a stored "DGPU" still
    // selects "dgpu".
    _gpu_mode = Dropdown(
        {.value = ascii_lower(setting_text(_app.config.get(), settings::GPU_MODE_DEFAULT, "dgpu")),
         .options = gpu_modes,
         .label = gpu_label.empty() ? std::string("GPU mode") : gpu_label,
         .on_change = [this](const std::string& value) { on_global_gpu_change(value); },
         .key = "gpu_mode_default"});
    layout.expand_controls({_java_name, _java_path, add, _java_scan_button, heap, _gpu_mode});

    // On large screens the first four cells take 4 + 5 + 1 + 2 = 12 columns and share a row; on
    // medium ones they make two rows, 4 + 8 and 6 + 6.
    QWidget* java = layout.section(_app.trans("custom_java_section"),
                                   {layout.wrap_control(_java_name, cells_at(12, 4, 4)),
                                    layout.wrap_control(_java_path, cells_at(12, 8, 5)),
                                    layout.wrap_control(pick, cells_at(12, 6, 1)),
                                    layout.wrap_control(add, cells_at(12, 6, 2)),
                                    layout.wrap_control(_java_scan_button, cells_at(12, 12, 12)),
                                    layout.wrap_control(_java_list, cells_at(12, 12, 12))},
                                   _app.trans("custom_java_section_desc"));
    QWidget* performance = layout.section(_app.trans("java_performance_section"),
                                          {layout.wrap_control(heap, cells_at(12, 12, 12)),
                                           layout.wrap_control(_gpu_mode, cells_at(12, 12, 12))},
                                          _app.trans("java_performance_desc"));
    return Column({java, performance},
                  {.spacing = 24, .horizontal_alignment = CrossAxisAlignment::stretch});
}

QWidget* SettingsPage::build_heap_block() {
    auto theme = current_theme();
    const MemoryLimits& limits = _memory_limits;
    // The raw JSON value is kept, null when nothing is stored, and normalize_max_ram_gb() turns it
    // into a number within the limits.
    Json stored = _app.config ? _app.config->get(std::string(settings::DEFAULT_MAX_RAM_GB), nullptr)
                              : Json(nullptr);
    const int start = MemoryPreferencesService::normalize_max_ram_gb(stored, limits);
    QLabel* caption = Text(
        _app.trans("default_max_ram_label"),
        {.size = theme->text_size_sm(), .weight = theme->font_weight_semibold(), .no_wrap = true});
    _ram_value = Text(
        "", {.size = theme->text_size_sm(), .color = theme->text_secondary(), .no_wrap = true});
    _ram_value->setObjectName("default_max_ram_value");
    BoxWidget* top = Row({caption, _ram_value}, {.alignment = MainAxisAlignment::space_between});
    // One division per gigabyte: limits of 2 and 16 give 14 steps. Equal limits would give none,
    // so at least one is kept.
    _ram_slider = Slider({.min = static_cast<double>(limits.min_heap_gb),
                          .max = static_cast<double>(limits.max_heap_gb),
                          .divisions = std::max(1, limits.max_heap_gb - limits.min_heap_gb),
                          .value = static_cast<double>(start),
                          .label = _app.trans("size_gb", {{"size", "{value}"}}),
                          // The text follows the handle; the setting is written once it settles,
                          // not at every step of a drag (each write syncs the settings file).
                          .on_change =
                              [this](double value) {
                                  show_ram_value(MemoryPreferencesService::normalize_max_ram_gb(
                                      value, _memory_limits));
                              },
                          .on_change_end = [this](double value) { on_default_ram_change(value); },
                          .key = "default_max_ram_gb"});
    QLabel* hint =
        Text(_app.trans("ram_slider_limit_hint", {{"total", std::to_string(limits.total_gb)},
                                                  {"max", std::to_string(limits.max_heap_gb)}}),
             {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    // The text was created empty above; this gives it the starting value in the same form that a
    // drag uses.
    show_ram_value(start);
    BoxWidget* block = Column({top, _ram_slider, hint},
                              {.spacing = 6, .horizontal_alignment = CrossAxisAlignment::stretch});
    block->setObjectName("default_max_ram_block");
    return block;
}

// Changes the text alone, neither the slider nor the config, which is why it can run at each step
// of a drag.
void SettingsPage::show_ram_value(int gb) {
    if (!_ram_value) return;
    _ram_value->setText(QString::fromStdString(_app.trans(
        "ram_slider_value",
        {{"value", std::to_string(gb)}, {"max", std::to_string(_memory_limits.max_heap_gb)}})));
}

void SettingsPage::build_content() {
    auto theme = current_theme();
    auto* scroll = new QScrollArea;
    scroll->setObjectName("settings_page");
    // The scroll area itself takes no keyboard focus, which leaves it to the controls inside.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Lets the content follow the width of the area; with the horizontal bar switched off, wider
    // content could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rule reaches the scroll area and the content widget two levels below it. It is tied to
    // the object name set above, so other scroll areas keep their own look.
    scroll->setStyleSheet(
        "QScrollArea#settings_page, QScrollArea#settings_page > QWidget > QWidget "
        "{ background: transparent; }");
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    const Insets inset = theme->profile_content_padding();
    column->setContentsMargins(inset.left, inset.top, inset.right, inset.bottom);
    column->setSpacing(16);

    _tab_bar =
        Row({}, {.spacing = 8, .alignment = MainAxisAlignment::start, .key = "settings_tabs"});
    // The bar was made empty: this same call fills it here and again after each change of tab.
    rebuild_tab_buttons();
    column->addWidget(SidewaysScroll(_tab_bar, "settings_tabs_scroll"));

    // Completes `_bodies`, which the loop below expects to hold an entry for each key in TABS.
    _bodies[std::string(ACTIVITY_TAB)] = Container(_activity_panel->view(), {});
    for (const auto& tab : TABS) {
        QWidget* body = _bodies[std::string(tab.key)];
        body->setObjectName(QString::fromStdString("settings_tab_body." + std::string(tab.key)));
        // Placed first: a body shown before it has a parent opens as a window of its own, and
        // takes the keyboard from the launcher's window as it goes again.
        column->addWidget(body);
        // All bodies are built and stay in the column; changing tabs only switches which one is
        // visible, so text typed into a field survives the change.
        body->setVisible(tab.key == _active_tab);
    }
    // Takes up the height left over, so a short tab stays at the top instead of being stretched.
    column->addStretch(1);
    scroll->setWidget(inner);
    set_expand(scroll, true);
    _root = scroll;
}

void SettingsPage::rebuild_tab_buttons() {
    if (!_tab_bar) return;
    Controls buttons;
    for (const auto& tab : TABS) {
        // The active look is fixed when a button is made, so a change of tab replaces the whole
        // set instead of restyling two of them.
        const bool active = tab.key == _active_tab;
        buttons.push_back(Button({.text = _app.trans(tab.label),
                                  .icon = std::string(tab.icon),
                                  .variant = active ? "filled" : "ghost",
                                  .tone = active ? "primary" : "neutral",
                                  .size = "sm",
                                  .on_click = [this, key = std::string(tab.key)] { show_tab(key); },
                                  .key = "settings_tab." + std::string(tab.key)}));
    }
    // The old buttons go at the next loop turn (one of them is being clicked): out of sight now.
    for (QWidget* old : _tab_bar->controls()) old->hide();
    _tab_bar->set_controls(buttons);
}

void SettingsPage::show_tab(const std::string& key) {
    const std::string tab = resolve_tab(key);
    // Clicking the open tab stops here, so its buttons are not rebuilt and the activity panel is
    // not hidden and shown for nothing.
    if (tab == _active_tab) return;
    // Must precede the assignment below, since the old value of `_active_tab` tells whether the
    // activity panel is being left.
    if (_active_tab == ACTIVITY_TAB) _activity_panel->before_hide();
    _active_tab = tab;
    rebuild_tab_buttons();
    for (auto& [name, body] : _bodies) {
        if (body) body->setVisible(name == _active_tab);
    }
    // While the page is not shown yet the panel is left alone: after_show() tells it later, so it
    // is not told twice.
    if (_active_tab == ACTIVITY_TAB && _shown) _activity_panel->after_show();
    // The tab that led here was rebuilt with the bar.
    focus_first_control(_bodies[_active_tab]);
    redraw();
}

void SettingsPage::on_language_change(const std::string& value) {
    // Stores the choice and does no more: the texts already on this page are not translated again
    // here.
    if (_app.config) _app.config->set(std::string(settings::LANG), value);
}

void SettingsPage::on_report_contact_change() {
    if (!_app.config || !_report_contact) return;
    const std::string contact = trim_blanks(_report_contact->value());
    // An emptied field removes the key instead of storing an empty text. Blanks at the ends are
    // cut first, so a field holding only blanks counts as empty.
    if (contact.empty()) {
        _app.config->remove(std::string(settings::REPORT_CONTACT), false);
    } else {
        // The last argument keeps the change in memory; the file is written by the delayed save
        // below.
        _app.config->set(std::string(settings::REPORT_CONTACT), contact, false);
    }
    save_settings_later();
}

void SettingsPage::on_click_sound_change(const std::string& value) {
    std::string key = value.empty() ? std::string(settings::DEFAULT_CLICK_SOUND) : value;
    bool known = false;
    // Looks the key up among the offered sounds. An unknown one falls back to the default, and the
    // dropdown is set back too, so the display and the stored value agree.
    for (const auto& choice : UiSoundService::click_sound_choices()) known |= choice.key == key;
    if (!known) {
        key = std::string(settings::DEFAULT_CLICK_SOUND);
        if (_click_sound) _click_sound->set_value(key);
    }
    if (_app.config) _app.config->set(std::string(settings::UI_CLICK_SOUND), key);
}

void SettingsPage::on_global_gpu_change(const std::string& value) {
    // An empty choice counts as "dgpu", the same default that the dropdown is built with.
    const std::string mode = value.empty() ? "dgpu" : ascii_lower(value);
    if (_app.config) _app.config->set(std::string(settings::GPU_MODE_DEFAULT), mode);
}

void SettingsPage::on_default_ram_change(double value) {
    const int gb = MemoryPreferencesService::normalize_max_ram_gb(value, _memory_limits);
    // Puts the handle on the normalised value, so slider, text and stored number agree when the
    // raw position lay between two steps.
    if (_ram_slider) _ram_slider->set_value(gb);
    show_ram_value(gb);
    if (_app.config) {
        // One save for both: the legacy key goes with the write of the new value.
        _app.config->remove(std::string(settings::DEFAULT_MIN_RAM_GB), false);
        // No delay is needed here, as this runs once when the handle settles: the call writes the
        // file, and the removal above goes with it.
        _app.config->set(std::string(settings::DEFAULT_MAX_RAM_GB), gb);
    }
    redraw();
}

void SettingsPage::on_world_backups_keep_count_change() {
    if (!_keep_count) return;
    const std::string text = trim_blanks(_keep_count->value());
    // An empty field is a pause in typing, not a choice: no warning is shown and the stored count
    // stays.
    if (text.empty()) return;
    const auto count = whole_number(text);
    // "0" is refused as well, since at least one backup has to be kept. After a refusal the last
    // valid count stays in the config.
    if (!count || *count <= 0) {
        _app.feedback->warning(_app.trans("world_backups_keep_count_invalid"));
        return;
    }
    if (!_app.config) return;
    // Typing "25" stores 2 and then 25 in memory; if the second key comes within the delay, the
    // file is written once, with 25.
    _app.config->set(std::string(settings::WORLD_BACKUPS_KEEP_COUNT), *count, false);
    save_settings_later();
}

void SettingsPage::on_world_backups_dir_change() {
    if (!_backups_dir || !_app.config) return;
    const std::string dir = trim_blanks(_backups_dir->value());
    // Each edit drops the earlier refusal first, so a corrected path no longer blocks Save.
    _backups_dir_refused.reset();
    if (dir.empty()) {
        // Without a stored folder the tab shows the default one the next time it is built.
        _app.config->remove(std::string(settings::WORLD_BACKUPS_DIR), false);
    } else if (!is_faithful_path_text(dir)) {
        // U+FFFD stands for a byte of a name that is no UTF-8: stored, it would name another
        // folder. The stored choice stays; a picked folder says why (below), a typed one when
        // the player saves.
        _backups_dir_refused = dir;
        return;
    } else {
        _app.config->set(std::string(settings::WORLD_BACKUPS_DIR), dir, false);
    }
    save_settings_later();
}

void SettingsPage::save_settings_later(int delay_ms) {
    // Set before anything else, because both flush_settings() and the delayed save do nothing
    // while this flag is clear.
    _unsaved_settings = true;
    if (!_tasks) return flush_settings();
    // A new keystroke cancels the waiting save: a burst of typing writes the file once.
    auto token = _tasks->begin(FIELD_SAVE_TASK);
    // When the tasks are closed, or the page has none, the change is written straight away rather
    // than lost.
    if (!token || !_tasks->run([this, delay_ms] { return save_settings_after(delay_ms); }, token))
        flush_settings();
}

void SettingsPage::save_when_edit_ends(TextFieldWidget* field) {
    if (!field || !field->line_edit()) return;
    QObject::connect(field->line_edit(), &QLineEdit::editingFinished, field, [this] {
        // Qt sends editingFinished on Enter and when the focus leaves. The flag keeps a visit
        // without changes from writing the file, and the delay of 0 replaces the save that is
        // still waiting.
        if (_unsaved_settings) save_settings_later(0);
    });
}

Task<> SettingsPage::save_settings_after(int delay_ms) {
    // Cancelled here, the coroutine leaves the flag set, so the save that replaced it, or the
    // flush on leaving, still writes the change.
    co_await sleep_for(delay_ms);
    // Asked again after the wait, since a flush may have taken the change to disk meanwhile.
    if (!_unsaved_settings || !_app.config) co_return;
    // Cleared before the write, not after: an edit made while the file is being written sets it
    // again and gets a save of its own.
    _unsaved_settings = false;
    // Each save syncs the file to disk: never on the UI loop.
    std::function<void()> write = [config = _app.config] { config->save(); };
    co_await run_blocking(std::move(write));
}

void SettingsPage::flush_settings() {
    if (!_unsaved_settings || !_app.config) return;
    _unsaved_settings = false;
    // Runs through the application and not through `_tasks`, which are closed by the time the page
    // is left. The lambda holds the config itself, so the write does not need the page.
    _app.run_blocking([config = _app.config] { config->save(); }, [](std::exception_ptr) {});
}

void SettingsPage::pick_directory(FilePicker* picker, const std::string& field_text) {
    if (!picker) return;
    FilePickerOptions options;
    options.dialog_title = _app.trans("select_directory");
    options.initial_directory = initial_directory_from_path(field_text);
    picker->get_directory_path(options);
}

void SettingsPage::on_game_dir_pick_result(const std::string& path) {
    // Fills the field and stores nothing; as with a typed folder, Save decides.
    if (_game_dir) _game_dir->set_value(path);
    redraw();
}

void SettingsPage::on_world_backups_dir_pick_result(const std::string& path) {
    // Checked before the field is touched, so a refused pick leaves both the shown text and the
    // stored folder as they were.
    if (!is_faithful_path_text(path)) {
        _app.feedback->warning(not_utf8_folder_text(_app.translate(), path));
        return;
    }
    if (_backups_dir) _backups_dir->set_value(path);
    _backups_dir_refused.reset();
    // A pick is a finished choice, so it is written at once, unlike typed text, which waits for a
    // pause.
    if (_app.config) _app.config->set(std::string(settings::WORLD_BACKUPS_DIR), path);
    redraw();
}

void SettingsPage::on_custom_java_pick_result(const std::string& path) {
    // The path is not checked here; on_add_custom_java() does that when the player adds it.
    if (_java_path) _java_path->set_value(path);
    redraw();
}

void SettingsPage::_build_custom_java_rows() {
    if (!_java_list) return;
    auto theme = current_theme();
    // The rows are made from the config each time, so callers store their change first and call
    // this afterwards.
    const Json stored =
        _app.config ? _app.config->get(std::string(settings::CUSTOM_JAVA_VERSIONS), Json::array())
                    : Json::array();
    Controls rows;
    // The stored list is normalised for display only; this function does not write the result
    // back.
    for (const auto& entry : JavaPreferencesService::normalize_entries(stored)) {
        QLabel* label = Text(entry.label, {.color = theme->text_color(), .weight = 600});
        label->setObjectName("custom_java_label");
        QLabel* path =
            Text(entry.path, {.size = theme->text_size_sm(), .color = theme->text_secondary()});
        path->setObjectName("custom_java_row_path");
        BoxWidget* text = Column({label, path}, {.spacing = 2});
        set_expand(text, true);
        // The button remembers the entry's path, not its row number, so it removes the right entry
        // even if the list has changed since the rows were made.
        QPushButton* remove =
            Button({.text = _app.trans("delete"),
                    .icon = std::string(icons::DELETE_OUTLINE),
                    .variant = "outline",
                    .tone = "neutral",
                    .size = "sm",
                    .icon_color = theme->error(),
                    .on_click = [this, p = entry.path] { on_remove_custom_java(p); },
                    .key = "custom_java_delete"});
        rows.push_back(
            Container(Row({text, remove}, {.spacing = 12}), {.bgcolor = theme->bg_card(),
                                                             .padding = Insets{12, 10, 12, 10},
                                                             .border_radius = theme->radius(),
                                                             .border_color = theme->border_color(),
                                                             .border_width = 1,
                                                             .key = "custom_java_row"}));
    }
    // With no entries a notice takes the place of the rows, so the section does not look broken or
    // unfinished.
    if (rows.empty()) {
        QLabel* empty = Text(_app.trans("custom_java_empty"),
                             {.size = theme->text_size_sm(), .color = theme->text_secondary()});
        empty->setObjectName("custom_java_empty");
        rows.push_back(empty);
    }
    // When an entry is deleted, the button whose click led here is among the controls being
    // replaced.
    _java_list->set_controls(rows);
}

void SettingsPage::on_add_custom_java() {
    if (!_app.config || !_java_name || !_java_path) return;
    JavaPreferencesService::JavaList list;
    // The new list is built apart from the config. An invalid executable therefore leaves the
    // stored entries alone, and both fields keep their text so the player can correct it.
    try {
        list = JavaPreferencesService::add_custom_java(
            _app.config->get(std::string(settings::CUSTOM_JAVA_VERSIONS), Json::array()),
            _java_name->value(), _java_path->value());
    } catch (const InvalidJavaExecutable&) {
        _app.feedback->warning(_app.trans("custom_java_invalid"));
        return;
    }
    _app.config->set(std::string(settings::CUSTOM_JAVA_VERSIONS),
                     JavaPreferencesService::to_json(list));
    // The fields are emptied only after the entry has been stored.
    _java_name->set_value("");
    _java_path->set_value("");
    _build_custom_java_rows();
    _app.feedback->info(_app.trans("custom_java_added"));
    redraw();
}

void SettingsPage::on_remove_custom_java(const std::string& path) {
    if (!_app.config) return;
    // Entries are removed by path; the label plays no part in the match.
    auto list = JavaPreferencesService::remove_custom_java(
        _app.config->get(std::string(settings::CUSTOM_JAVA_VERSIONS), Json::array()), path);
    _app.config->set(std::string(settings::CUSTOM_JAVA_VERSIONS),
                     JavaPreferencesService::to_json(list));
    _build_custom_java_rows();
    redraw();
}

void SettingsPage::on_scan_custom_java() {
    // The disabled button marks a scan under way: a call that arrives during it ends here instead
    // of superseding it.
    if (!_java_scan_button || !_java_scan_button->isEnabled() || !_tasks) return;
    auto token = _tasks->begin(JAVA_SCAN_TASK);
    if (!token) return;
    _java_scan_button->setEnabled(false);
    _app.feedback->info(_app.trans("custom_java_scan_started"));
    redraw();
    // If the task cannot be started, scan_custom_java() will not run to enable the button again,
    // so it is done here.
    if (!_tasks->run([this] { return scan_custom_java(); }, token)) {
        _java_scan_button->setEnabled(true);
    }
}

Task<> SettingsPage::scan_custom_java() {
    // Fetched on the UI loop, then moved into the worker, which needs nothing of the page.
    std::function<std::vector<JavaEntry>()> find = _app.java_scanner();
    try {
        std::vector<JavaEntry> found = co_await run_blocking(std::move(find));
        const Json discovered = JavaPreferencesService::to_json(found);
        // The config is read after the scan, not before it, so an entry the player added in the
        // meantime is part of the merge.
        auto [merged, added] = JavaPreferencesService::import_discovered_java(
            _app.config->get(std::string(settings::CUSTOM_JAVA_VERSIONS), Json::array()),
            discovered);
        // The merged list is taken in memory at once (an add made meanwhile builds on it); the
        // launcher's own list and its time go with it in one save, off the loop.
        _app.config->set(std::string(settings::CUSTOM_JAVA_VERSIONS),
                         JavaPreferencesService::to_json(merged), false);
        // The lambda is mutable because it gives the found list away by moving it. With a cache,
        // adopt_scan() takes the list over; without one, the list and the scan time go into the
        // config in a single update.
        std::function<void()> store = [cache = _app.java_versions, config = _app.config,
                                       found = std::move(found), discovered]() mutable {
            if (cache) return cache->adopt_scan(std::move(found));
            config->update(
                {{std::string(settings::LAUNCHER_JAVA_VERSIONS), discovered},
                 {std::string(settings::LAUNCHER_JAVA_VERSIONS_LAST_SCAN), epoch_seconds()}});
        };
        co_await run_blocking(std::move(store));
        _build_custom_java_rows();
        // `added` counts what was new to the player's list, so a scan that found only known
        // versions says there was nothing new.
        if (added > 0) {
            _app.feedback->info(
                _app.trans("custom_java_scan_added", {{"count", std::to_string(added)}}));
        } else {
            _app.feedback->info(_app.trans("custom_java_scan_no_new"));
        }
    } catch (const TaskCancelled&) {
        throw;  // the page was left
    } catch (const std::exception& e) {
        Logger::debug("Custom Java scan failed: " + exception_text(std::current_exception()));
        _app.feedback->warning(_app.trans("custom_java_scan_failed", {{"error", e.what()}}));
    }
    // Reached after success and after failure alike. A cancelled scan has left by the rethrow
    // above, so it does not touch the controls.
    if (_java_scan_button) _java_scan_button->setEnabled(true);
    redraw();
}

void SettingsPage::on_check_updates_click() {
    // Works like the Java scan: the disabled button keeps a second check from starting, and a
    // start that fails enables it again.
    if (!_check_updates_button || !_check_updates_button->isEnabled() || !_tasks) return;
    auto token = _tasks->begin(UPDATE_CHECK_TASK);
    if (!token) return;
    _check_updates_button->setEnabled(false);
    redraw();
    if (!_tasks->run([this] { return check_updates(); }, token)) {
        _check_updates_button->setEnabled(true);
    }
}

Task<> SettingsPage::check_updates() {
    // Held by its own shared pointer, so the updater stays alive while the worker uses it,
    // whatever happens to the application's state.
    std::shared_ptr<AutoUpdater> updater = _app.state().updater;
    try {
        // Thrown inside the try, so a missing updater gives the same kind of warning as a check
        // that failed.
        if (!updater) throw UpdateCheckError(_app.trans("update_check_unavailable"));
        std::function<std::optional<UpdateRecord>()> check = [updater] {
            return updater->check_for_updates();
        };
        std::optional<UpdateRecord> record = co_await run_blocking(std::move(check));
        // An empty record is a successful check that found nothing newer, not an error.
        if (record) {
            show_update_dialog(_app, updater, std::move(*record));
        } else {
            _app.feedback->info(_app.trans("update_check_no_updates"));
        }
    } catch (const TaskCancelled&) {
        // Rethrown past the warning and the button below, because the page these belong to has
        // been left.
        throw;
    } catch (const std::exception&) {
        _app.feedback->warning(
            _app.trans("update_check_failed",
                       {{"error", shown_error(_app.translate(), std::current_exception())}}));
    }
    if (_check_updates_button) _check_updates_button->setEnabled(true);
    redraw();
}

void SettingsPage::on_open_macos_microphone_settings() {
    if (!_tasks) return;
    auto token = _tasks->begin(MICROPHONE_TASK);
    if (token) _tasks->run([this] { return request_microphone(); }, token);
}

void SettingsPage::on_reset_macos_microphone_access() {
    if (!_tasks) return;
    auto token = _tasks->begin(MICROPHONE_TASK);
    if (token) _tasks->run([this] { return reset_microphone(); }, token);
}

Task<> SettingsPage::request_microphone() {
    std::function<std::string()> request = [] { return util().request_macos_microphone_access(); };
    // Stays empty when the request throws, which leads to the last branch below: the player is
    // told that the settings are unavailable, and the log has the reason.
    std::string answer;
    try {
        answer = co_await run_blocking(std::move(request));
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& e) {
        Logger::debug("Microphone access request failed: " + std::string(e.what()));
    }
    if (answer == "authorized") {
        _app.feedback->info(_app.trans("macos_microphone_permission_authorized"));
    } else if (answer == "denied") {
        _app.feedback->warning(_app.trans("macos_microphone_permission_denied"));
    } else if (answer == "restricted") {
        _app.feedback->warning(_app.trans("macos_microphone_permission_restricted"));
    } else if (answer == "timeout") {
        _app.feedback->warning(_app.trans("macos_microphone_permission_timeout"));
    } else {
        _app.feedback->warning(_app.trans("macos_microphone_settings_unavailable"));
    }
}

Task<> SettingsPage::reset_microphone() {
    std::function<bool()> reset = [] { return util().reset_macos_microphone_access(); };
    bool done = false;
    try {
        done = co_await run_blocking(std::move(reset));
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& e) {
        Logger::debug("Microphone access reset failed: " + std::string(e.what()));
    }
    // A reset that threw and one that returned false are treated alike: a warning, and no new
    // request.
    if (!done) {
        _app.feedback->warning(_app.trans("macos_microphone_permission_reset_failed"));
        co_return;
    }
    _app.feedback->info(_app.trans("macos_microphone_permission_reset"));
    // With the old answer cleared, macOS can ask again, so the request follows in the same task
    // and reports its own result.
    co_await request_microphone();
}

void SettingsPage::on_save_settings() {
    // `_saving` is tested before a token is taken, because beginning the same key again would
    // supersede a save that is already probing the folder.
    if (_saving || !_tasks) return;
    auto token = _tasks->begin(SAVE_TASK);
    if (token) _tasks->run([this] { return save(); }, token);
}

namespace {

// Sets or, for nothing, removes the setting without writing the file.
template <class Value>
void keep_in_memory(Config& config, const std::string& key, const std::optional<Value>& value) {
    // Used in both directions by save(): first to put the new value in, then, if the file cannot
    // be written, to put the old one back, where nothing means the key was absent.
    if (value) {
        config.set(key, *value, false);
    } else {
        config.remove(key, false);
    }
}

}  // namespace

bool SettingsPage::settings_written() {
    // The restart reads the file afresh: what was kept only in memory would be lost by it.
    try {
        // The variant that throws is used because the caller has to know: false means the player
        // has been told why and the restart must not go ahead.
        _app.config->save_or_raise();
        return true;
    } catch (const std::exception& e) {
        const Translate trans = _app.translate();
        _app.feedback->warning(
            trans("settings_save_not_restarted",
                  {{"path", _app.config->path().string()},
                   {"error", refused_settings_save_reason(*_app.config, trans, e)}}));
        return false;
    }
}

Task<> SettingsPage::save() {
    // The restart refuses while an operation runs, and by then the new game directory would be
    // published and stored under the running one: refuse before anything changes.
    if (_app.restart_refused()) co_return;
    // A typed backups folder that could not be stored is the player's change: say so rather
    // than restart without it.
    if (_backups_dir_refused) {
        _app.feedback->warning(not_utf8_folder_text(_app.translate(), *_backups_dir_refused));
        co_return;
    }
    const std::string shown_game_dir = _game_dir ? _game_dir->value() : "";
    // The folder in use, shown with U+FFFD for a byte of a home whose name is no UTF-8, is not
    // the player's choice: it stays as it is stored, and the other settings still take effect.
    if (shown_game_dir == _game_dir_shown && !is_faithful_path_text(shown_game_dir)) {
        // Writes the other settings, which may still be in memory only, and restarts without
        // probing or storing the folder.
        if (!settings_written()) co_return;
        _app.feedback->info(_app.trans("settings_saved"));
        // The reference is taken out of the page first, since the restart may destroy the page
        // while the call is still running.
        App& app = _app;
        app.restart();
        co_return;
    }
    // From here on each way out that keeps the page must clear this flag and enable the button
    // again, or Save would stay dead. The successful way leaves both, as the restart replaces the
    // page.
    _saving = true;
    if (_save_button) _save_button->setEnabled(false);
    fs::path app_dir = _app.paths->app_state_dir;
    if (app_dir.empty()) app_dir = fs::path(util().app_state_dir());
    // Trimmed for use only; the comparison above needed the text exactly as the field shows it.
    const std::string raw = trim_blanks(shown_game_dir);
    // Resolving reads the disk and the probe writes there: a slow mount must not stall the
    // window.
    std::function<NormalizedMinecraftDir()> prepare = [app_dir, raw] {
        // Normalising comes first, so the probe tests the resolved folder that will be used and
        // not the text as typed. The lambda holds copies and does not touch the page.
        NormalizedMinecraftDir normalized =
            SetupWizardService::normalize_minecraft_dir(app_dir, raw);
        SetupWizardService::ensure_writable(normalized.path);
        return normalized;
    };
    // Stays empty when one of the handlers below has dealt with a failure, so a single test after
    // the try covers them all.
    std::optional<NormalizedMinecraftDir> normalized;
    try {
        normalized = co_await run_blocking(std::move(prepare));
    } catch (const TaskCancelled&) {
        throw;
    } catch (const OsError& e) {
        // The log gets the system's reason; the player gets the general message that the folder
        // could not be used.
        Logger::warning(std::string("Game directory is not usable: ") + e.what());
        _app.feedback->warning(_app.trans("directory_create_failed"));
    } catch (const NotUtf8Error& e) {
        // Refused before the folder is made: its path could not be stored as it is.
        Logger::warning(std::string("Game directory is not usable: ") + e.what());
        _app.feedback->warning(not_utf8_folder_text(_app.translate(), e.text()));
    }
    // An operation may have begun while the folder was probed.
    if (!normalized || _app.restart_refused()) {
        _saving = false;
        if (_save_button) _save_button->setEnabled(true);
        co_return;
    }
    const std::string key(settings::MINECRAFT_GAME_DIR);
    // Remembers a missing key as well as a stored value, so undoing a failed save does not leave a
    // key that was not there before.
    const std::optional<nlohmann::ordered_json> before =
        _app.config->contains(key) ? std::optional(_app.config->get(key)) : std::nullopt;
    // In memory first, then written by settings_written() together with whatever else is unsaved.
    keep_in_memory(*_app.config, key, normalized->stored_value);
    if (!settings_written()) {
        // Nothing of this Save takes effect: the folder in use stays the one stored.
        keep_in_memory(*_app.config, key, before);
        _saving = false;
        if (_save_button) _save_button->setEnabled(true);
        co_return;
    }
    // The running application is pointed at the new folder only after the file has been written,
    // so the stored and the used folder cannot part ways through a failed save.
    _app.state().util->set_minecraft_dir_override(normalized->stored_value);
    // Shows the resolved folder in place of the typed text, which may have been relative or
    // written differently.
    if (_game_dir) _game_dir->set_value(normalized->path.string());
    _app.feedback->info(_app.trans("settings_saved"));
    // The restart replaces this page: nothing of it may be touched afterwards.
    App& app = _app;
    app.restart();
}

}  // namespace zv::ui
