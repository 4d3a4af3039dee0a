/*
 * Shows the storage setup screen and the start-up steps that decide whether it is needed: a worker
 * tests the directories in use, the result becomes a decision, and an open decision puts the page
 * on screen. On the page, the field text is tested again on a worker after a pause in typing, and
 * the issues box shows the result. The two action buttons test once more, then either create the
 * directories or store them and restart. Widgets and page members are touched between suspensions,
 * while disk probes get copies of what they need. The content is rebuilt whole on a language
 * change, so the field text and language are also kept in members.
 */
#include "launcher/pages/setup/setup_wizard_page.h"

#include "launcher/models/shown_error.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/error.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/options/setup_wizard_service.h"
#include "launcher/core/util/util.h"
#include "launcher/platform/launcher_paths.h"
#include "launcher/platform/logger.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/remote_image.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/forms/file_picker.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/navigation/sidebar.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace fs = std::filesystem;

namespace {

// Keys under which the page's tasks are begun. Starting a task under a key that is already waiting
// replaces the earlier one, and usable_choice() invalidates the check key so that a late
// background check cannot overwrite the result of a button press.
constexpr const char* CHECK_KEY = "storage_check";
constexpr const char* DEFAULTS_KEY = "use_defaults";
constexpr const char* ACTION_KEY = "action";

// The directories in use as the layout names them, taken on the loop.
struct LayoutDirs {
    fs::path app_state_dir;
    fs::path minecraft_dir;
};

// Copies both directories, taking the utility's value for one that the application's paths leave
// empty. The copy can then be handed to a worker, which has no need to reach back into App.
LayoutDirs layout_dirs(App& app) {
    LayoutDirs dirs{app.paths->app_state_dir, app.paths->minecraft_dir};
    if (dirs.app_state_dir.empty()) dirs.app_state_dir = fs::path(util().app_state_dir());
    if (dirs.minecraft_dir.empty()) dirs.minecraft_dir = fs::path(util().minecraft_dir());
    return dirs;
}

// Picks the launcher data directory to show and test. The packaged branch lets PathPolicy choose,
// which may write to the disk to prove a directory usable, so callers that can wait run this on a
// worker.
fs::path wizard_app_state_dir(const LayoutDirs& dirs) {
    // A development run reads its own folder whatever is chosen: that one is shown and tested.
    if (!is_packaged_build()) return safe_resolve(dirs.app_state_dir);
    return PathPolicy::select_app_state_dir(dirs.app_state_dir);
}

// Does the selection on the calling thread. The page constructor falls back to it when it was
// given no directory; the start-up path passes along the one its worker already found.
fs::path wizard_app_state_dir(App& app) { return wizard_app_state_dir(layout_dirs(app)); }

bool supported_language(const std::string& code) {
    return std::find(SUPPORTED_LANGUAGE_CODES.begin(), SUPPORTED_LANGUAGE_CODES.end(), code) !=
           SUPPORTED_LANGUAGE_CODES.end();
}

}  // namespace

// Starts the start-up storage test and returns at once with a future. The directories, both labels
// and the translator are captured by value before the worker starts, so the lambda reads nothing
// through the App reference.
std::future<SetupStorageCheck> start_setup_storage_check(App& app) {
    // Testing a directory writes a file in it: aside, while the window is built.
    return decode_on_worker<SetupStorageCheck>([dirs = layout_dirs(app),
                                                launcher = app.trans("setup_wizard_launcher_data"),
                                                minecraft = app.trans("setup_wizard_minecraft_dir"),
                                                trans = settings::translate_with(app.config)] {
        SetupStorageCheck check;
        check.app_state_dir = wizard_app_state_dir(dirs);
        // The launcher data directory has to be settled first, because the choice of the game
        // directory takes it as an input.
        const fs::path minecraft_dir =
            PathPolicy::select_minecraft_dir(dirs.minecraft_dir, check.app_state_dir).first;
        check.issues = SetupWizardService::storage_issues(check.app_state_dir, minecraft_dir,
                                                          launcher, minecraft, trans);
        return check;
    });
}

// Turns a finished check into a decision. With no configuration the decision goes back as
// constructed and should_open() is not asked. The issues are moved into the decision first, so
// should_open() must read them from there: the check's own list has been given away.
SetupWizardDecision decide_setup_wizard(App& app, SetupStorageCheck check) {
    SetupWizardDecision decision;
    if (!app.config) return decision;
    decision.issues = std::move(check.issues);
    decision.app_state_dir = std::move(check.app_state_dir);
    decision.open = SetupWizardService::should_open(*app.config, decision.issues);
    return decision;
}

// Returns true when the wizard has taken the screen, so the caller can tell whether a page is
// still to be shown. The decision's issues and directory are copied into the page, which shows
// them until its own first check finishes.
bool maybe_show_setup_wizard(App& app, const SetupWizardDecision& decision) {
    if (!decision.open) return false;
    // The wizard belongs to no navigation entry, so the selection is cleared with an index that no
    // entry has.
    if (app.navigation()) app.navigation()->set_selected_index(-1);
    app.show_page(std::make_unique<SetupWizardPage>(app, decision.issues, decision.app_state_dir));
    Logger::info("Setup wizard shown");
    return true;
}

// The page can exist without a window page behind it: then there are no tasks and no picker, and
// the methods that need them return early. Widgets come later, in view(); until then the field
// text lives in _field_value.
SetupWizardPage::SetupWizardPage(App& app, std::vector<std::string> storage_issues,
                                 std::optional<fs::path> current_dir)
    : _app(app),
      _current_dir(current_dir ? std::move(*current_dir) : wizard_app_state_dir(app)),
      _storage_issues(std::move(storage_issues)),
      _development_run(!is_packaged_build()) {
    std::string language = std::string(DEFAULT_LANGUAGE);
    if (app.config) {
        auto stored = app.config->get(std::string(settings::LANG), std::string(DEFAULT_LANGUAGE));
        if (stored.is_string()) language = stored.get<std::string>();
    }
    // The stored language may be missing, not a string, or a code the launcher does not support.
    // Each case ends in the default, so the dropdown starts on a supported code.
    _language = supported_language(language) ? language : std::string(DEFAULT_LANGUAGE);
    _field_value = _current_dir.string();
    if (Page* page = app.page()) {
        _tasks = std::make_shared<PageSessionTasks>(*page);
        _picker = std::make_unique<FilePicker>(*page, [this](const FilePickerResult& result) {
            // A dialog result without a path leaves the field as it was.
            if (result.path && !result.path->empty()) on_picked(*result.path);
        });
    }
    set_header();
    if (app.footer()) app.footer()->set_params({});
}

// The running tasks hold a raw pointer to this page, so they are closed here even when
// before_hide() was not called first.
SetupWizardPage::~SetupWizardPage() {
    if (_tasks) _tasks->close();
}

void SetupWizardPage::set_header() {
    if (!_app.header()) return;
    HeaderParams header;
    header.title = _app.trans("setup_wizard_title");
    _app.header()->set_params(std::move(header));
}

void SetupWizardPage::before_hide() {
    if (_tasks) _tasks->close();
    if (_picker) _picker->dispose();
}

SetupWizardPage::Labels SetupWizardPage::labels() const {
    return {_app.trans("setup_wizard_launcher_data"), _app.trans("setup_wizard_minecraft_dir")};
}

// Reads the live field while there is one, otherwise the last remembered text. That lets checks
// and rebuilds use the same call before view() has run and afterwards.
std::string SetupWizardPage::field_text() const { return _field ? _field->value() : _field_value; }

// The remembered text is updated first, so it already agrees with the field if setting the value
// calls back into this page.
void SetupWizardPage::set_field_text(const std::string& text) {
    _field_value = text;
    if (_field) _field->set_value(text);
}

// Builds the fixed frame, a scroll area around a centred column, and leaves the contents to
// build_content(), which can then be repeated without replacing the frame or the returned widget.
QWidget* SetupWizardPage::view() {
    auto theme = current_theme();
    auto* scroll = new QScrollArea;
    scroll->setObjectName("setup_wizard");
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(
        "QScrollArea#setup_wizard, QScrollArea#setup_wizard > QWidget > QWidget "
        "{ background: transparent; }");
    auto* inner = new QWidget;
    auto* centre = new QHBoxLayout(inner);
    const Insets inset = theme->profile_content_padding();
    centre->setContentsMargins(inset.left, inset.top, inset.right, inset.bottom);
    centre->addStretch(1);
    auto* column = new QWidget;
    // 720 wide, narrower only when the window is.
    column->setMaximumWidth(720);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    // The stretch factors 1, 100 and 1 give the column nearly all the width until its maximum
    // stops it. With 1000 pixels available it takes 720 and the two sides share the other 280, 140
    // each; with 600 it gets about 588.
    centre->addWidget(column, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(inner);
    _root = scroll;
    _column = column;
    build_content();
    // The issues given at construction came from the start-up test; this one sees the field.
    schedule_check();
    return scroll;
}

// Empties the column and fills it again from the members. It runs from view() and again after a
// language change, so anything that must survive the rebuild has to be in _language, _field_value,
// _storage_issues, _storage_ready or _busy before the call.
void SetupWizardPage::build_content() {
    if (!_column) return;
    auto theme = current_theme();
    // The cast holds because view() gives the column a QVBoxLayout and nothing here replaces it.
    auto* layout = static_cast<QVBoxLayout*>(_column->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // A rebuild can start inside the language dropdown's own change handler, so deleting
            // the old widgets at once would destroy the sender during its call. They are hidden
            // now, to keep them from showing beside the new ones, and deleted when the event loop
            // gets to it.
            old->hide();
            old->deleteLater();
        }
        // takeAt() hands over ownership of the layout item, which is separate from its widget. The
        // trailing stretch has no widget, so the item is all there is to delete for it.
        delete item;
    }

    QLabel* title = Text(_app.trans("setup_wizard_title"),
                         {.size = theme->text_size_xl(), .weight = theme->font_weight_bold()});
    title->setObjectName("setup_wizard_title");
    QLabel* description = Text(_app.trans("setup_wizard_desc"),
                               {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    description->setObjectName("setup_wizard_desc");
    description->setWordWrap(true);

    _issues_box = Container(nullptr, {.padding = Insets::symmetric(12, 10),
                                      .border_radius = theme->radius(),
                                      .border_width = 1,
                                      .key = "setup_wizard_issues"});

    _language_select =
        Dropdown({.value = _language,
                  .options = {{"uk_UA", "Українська"}, {"en_US", "English"}},
                  .label = _app.trans("language"),
                  .on_change = [this](const std::string& value) { on_language_change(value); },
                  .key = "setup_language"});

    _field = TextField({.value = _field_value,
                        .label = _app.trans("setup_wizard_launcher_data"),
                        .read_only = _development_run,
                        .on_change = [this](const std::string&) { on_field_edited(); },
                        .key = "setup_launcher_data_dir",
                        .expand = true});
    QPushButton* browse = Button({.text = _app.trans("browse_directory"),
                                  .icon = std::string(icons::FOLDER_OPEN),
                                  .variant = "outline",
                                  .tone = "neutral",
                                  .on_click = [this] { on_browse(); },
                                  .key = "browse_directory",
                                  .height = theme->input_height()});
    // A development run keeps its folder, so the field is read-only and browsing is off;
    // on_picked() holds to the same rule.
    browse->setEnabled(!_development_run);
    BoxWidget* directory_row = Row({_field, browse}, {.spacing = 10});
    Controls rows = {title, description, _issues_box, _language_select, directory_row};
    if (_development_run) {
        QLabel* note = Text(_app.trans("setup_wizard_dev_run_note"),
                            {.size = theme->text_size_sm(), .color = theme->text_secondary()});
        note->setObjectName("setup_wizard_dev_run_note");
        note->setWordWrap(true);
        rows.push_back(note);
    }

    QPushButton* defaults = Button({.text = _app.trans("setup_wizard_use_defaults"),
                                    .icon = std::string(icons::RESTART_ALT),
                                    .variant = "outline",
                                    .tone = "neutral",
                                    .on_click = [this] { on_use_defaults(); },
                                    .key = "setup_wizard_use_defaults"});
    _create_button = Button({.text = _app.trans("setup_wizard_create_paths"),
                             .icon = std::string(icons::CREATE_NEW_FOLDER_OUTLINED),
                             .variant = "outline",
                             .tone = "neutral",
                             .on_click =
                                 [this] {
                                     // Runs without a token, so typing in the field does not
                                     // cancel it as it does a waiting check. The _busy flag is
                                     // what turns away a second press.
                                     if (_tasks) _tasks->run([this] { return create_paths(); });
                                 },
                             .key = "setup_wizard_create_paths"});
    _save_button = Button({.text = _app.trans("setup_wizard_save"),
                           .icon = std::string(icons::CHECK),
                           .on_click =
                               [this] {
                                   if (_tasks) _tasks->run([this] { return save(); });
                               },
                           .key = "setup_wizard_save"});
    BoxWidget* buttons = Row({defaults, _create_button, _save_button},
                             {.spacing = theme->spacing_sm(), .alignment = MainAxisAlignment::end});

    rows.push_back(buttons);
    BoxWidget* content = Column(rows, {.spacing = theme->spacing_md(),
                                       .horizontal_alignment = CrossAxisAlignment::stretch,
                                       .padding = Insets::symmetric(0, theme->padding_xl())});
    layout->addWidget(content);
    layout->addStretch(1);
    // The new buttons start enabled and the new issues box empty, so the current state is applied
    // to them again. A rebuild during a running operation thus leaves both action buttons
    // disabled.
    set_busy(_busy);
    refresh_issues_box();
}

// Draws one of three states: issues in the error colour, a ready message in the success colour, or
// a hidden box when there is neither. Issues win over readiness. Two issues, for example, give the
// heading row and two lines below it, while a ready state gives the heading row alone.
void SetupWizardPage::refresh_issues_box() {
    if (!_issues_box) return;
    auto theme = current_theme();
    const bool has_issues = !_storage_issues.empty();
    _issues_box->setVisible(has_issues || _storage_ready);
    const Color colour = has_issues ? theme->error() : theme->success();
    _issues_box->set_bgcolor(overlay(0.14, colour));
    _issues_box->set_border(overlay(0.5, colour), 1);
    Controls lines;
    QLabel* heading =
        Text(_app.trans(has_issues ? "setup_wizard_storage_issue" : "setup_wizard_storage_ready"),
             {.weight = theme->font_weight_semibold()});
    heading->setObjectName("setup_wizard_issues.heading");
    heading->setWordWrap(true);
    set_expand(heading, true);
    IconWidget* icon = Icon(has_issues ? icons::WARNING_AMBER : icons::CHECK_CIRCLE_OUTLINE,
                            {.color = colour, .size = 18});
    lines.push_back(Row({icon, heading}, {.spacing = theme->spacing_sm()}));
    if (has_issues) {
        for (const auto& issue : _storage_issues) {
            QLabel* line = Text("- " + issue,
                                {.size = theme->text_size_xs(), .color = theme->text_secondary()});
            line->setObjectName("setup_wizard_issues.line");
            line->setWordWrap(true);
            lines.push_back(line);
        }
    }
    _issues_box->set_content(
        Column(lines, {.spacing = 6, .horizontal_alignment = CrossAxisAlignment::stretch}));
    _app.schedule_update();
}

// The flag is kept apart from the widgets because create_paths() and save() test it themselves,
// and because build_content() needs it for buttons that did not exist when it was set.
void SetupWizardPage::set_busy(bool busy) {
    _busy = busy;
    if (_save_button) _save_button->setEnabled(!busy);
    if (_create_button) _create_button->setEnabled(!busy);
}

// An edit ends the ready state: the text may no longer name the directory that was created, so the
// buttons must go back to resolving the field instead of using _ready_dir.
void SetupWizardPage::on_field_edited() {
    _field_value = field_text();
    _storage_ready = false;
    schedule_check();
}

// Queues a test of the field text. Without tasks, or when the session grants no token, nothing is
// queued and the issues shown stay as they are.
void SetupWizardPage::schedule_check() {
    if (!_tasks) return;
    auto token = _tasks->begin(CHECK_KEY);
    if (!token) return;
    // A new edit cancels the waiting check: only the last one of a burst reaches the disk.
    _tasks->run([this] { return run_check(CHECK_DEBOUNCE_MS); }, token);
}

// Waits out the typing pause, then tests the field as it reads at that moment, not as it read when
// the check was queued. A failed probe has already been reported by check_now() and leaves the
// previous issues in place.
Task<> SetupWizardPage::run_check(int delay_ms) {
    co_await sleep_for(delay_ms);
    // Left empty so that check_now() resolves the field text, and named rather than passed as a
    // temporary for the reason given in usable_choice().
    const std::optional<fs::path> from_field;
    auto check = co_await check_now(from_field);
    if (!check) co_return;
    _storage_issues = std::move(check->issues);
    refresh_issues_box();
}

// Tests a directory choice on a worker and returns the three derived paths with their issues. An
// empty choice means the field text, resolved against the current directory. Storage issues are a
// normal result, carried in the returned check; nullopt means that the probe itself failed with an
// OsError, which has then been reported to the user.
Task<std::optional<SetupWizardPage::Check>> SetupWizardPage::check_now(
    std::optional<fs::path> chosen) {
    // A development run keeps the folder it reads, whatever the field says, and the game
    // folder it uses, which may have been moved elsewhere: those are the ones tested.
    std::optional<fs::path> game_in_use;
    if (_development_run) {
        chosen = _current_dir;
        game_in_use = layout_dirs(_app).minecraft_dir;
    }
    // Probing the folder creates a file there: a network mount must not stall the window.
    std::function<Check()> work = [current = _current_dir, text = field_text(), names = labels(),
                                   chosen = std::move(chosen), game_in_use,
                                   trans = settings::translate_with(_app.config)] {
        Check check;
        check.app_state_dir =
            chosen ? *chosen : SetupWizardService::resolve_app_state_candidate(current, text);
        std::tie(check.minecraft_dir, check.backups_dir) =
            SetupWizardService::derived_paths(check.app_state_dir);
        // The paths derived above assume that the game folder follows the launcher data directory.
        // For a game folder that is in use, both it and the backups folder that depends on it are
        // replaced.
        if (game_in_use) {
            check.minecraft_dir =
                PathPolicy::select_minecraft_dir(*game_in_use, check.app_state_dir).first;
            check.backups_dir = SetupWizardService::default_world_backups_dir(check.minecraft_dir);
        }
        check.issues = SetupWizardService::storage_issues(check.app_state_dir, check.minecraft_dir,
                                                          names.launcher, names.minecraft, trans);
        return check;
    };
    std::optional<Check> check;
    try {
        check = co_await run_blocking(std::move(work));
    } catch (const OsError& error) {
        warn_failed(SetupWizardService::storage_error_text(error, _app.translate()));
        co_return std::nullopt;
    }
    // Counts finished probes, including those that found issues; a probe that threw does not get
    // here.
    ++_checks_done;
    co_return check;
}

void SetupWizardPage::warn_failed(const std::string& error) {
    _app.feedback->warning(_app.trans("setup_wizard_save_failed", {{"error", error}}));
}

// Shared first step of create_paths() and save(), called with the busy state already set. On
// nullopt the user has been warned and the buttons are enabled again, so the caller simply
// returns. On success the page is still busy, and ending that is up to the caller. Issues count as
// a refusal: "A" and "B" are reported together as "A; B".
Task<std::optional<SetupWizardPage::Check>> SetupWizardPage::usable_choice() {
    // A button acts on the field as it is now, not on the last debounced check.
    if (_tasks) _tasks->invalidate(CHECK_KEY);
    // Named first: g++ 12 destroys a temporary made inside a co_await operand twice.
    std::optional<fs::path> chosen;
    // After the directories were created, the exact path is reused instead of resolving the
    // displayed text a second time.
    if (_storage_ready) chosen = _ready_dir;
    auto check = co_await check_now(chosen);
    if (check) {
        _storage_issues = check->issues;
        if (!check->issues.empty()) {
            refresh_issues_box();
            warn_failed(fmt::format("{}", fmt::join(check->issues, "; ")));
            check.reset();
        }
    }
    if (!check) set_busy(false);
    co_return check;
}

// Creates the chosen directories without storing them in the settings. A failure at one directory
// stops the sequence, so those handled before it remain on disk. The ready state is set only after
// all three have passed, and it makes a following save() use this same directory.
Task<> SetupWizardPage::create_paths() {
    if (_busy) co_return;
    set_busy(true);
    auto check = co_await usable_choice();
    if (!check) co_return;
    // The paths are copied into the worker's function; the original check stays in the coroutine
    // for the steps after the wait.
    std::function<void()> create = [dirs = *check] {
        SetupWizardService::ensure_writable(dirs.app_state_dir);
        SetupWizardService::ensure_writable(dirs.minecraft_dir);
        SetupWizardService::ensure_writable(dirs.backups_dir);
    };
    try {
        co_await run_blocking(std::move(create));
    } catch (const OsError& error) {
        set_busy(false);
        warn_failed(SetupWizardService::storage_error_text(error, _app.translate()));
        co_return;
    } catch (const NotUtf8Error& error) {
        set_busy(false);
        warn_failed(not_utf8_folder_text(_app.translate(), error.text()));
        co_return;
    }
    // The field shows the resolved directory, which can differ from what was typed.
    set_field_text(check->app_state_dir.string());
    _ready_dir = check->app_state_dir;
    _storage_ready = true;
    set_busy(false);
    refresh_issues_box();
    _app.feedback->info(_app.trans("setup_wizard_paths_created"));
}

// Tests the choice, stores the paths and language, then restarts the application so that its
// services start on the new directories. Each early exit after set_busy(true) gives the buttons
// back, here or in usable_choice(); after a successful store the page stays busy because the
// restart replaces it.
Task<> SetupWizardPage::save() {
    if (_busy) co_return;
    // The restart that follows refuses while an operation runs; by then the new directories
    // would be published under the old services. Refuse before anything is stored.
    if (_app.restart_refused()) co_return;
    set_busy(true);
    auto check = co_await usable_choice();
    if (!check) co_return;
    // Asked again because usable_choice() suspends, and an operation may have started during that
    // wait.
    if (_app.restart_refused()) {
        set_busy(false);
        co_return;
    }
    // A missing dropdown, a dropdown without a value and an empty value all lead to the default
    // language, so apply_paths() is never handed an empty code.
    std::string language = _language_select && _language_select->value()
                               ? *_language_select->value()
                               : std::string(DEFAULT_LANGUAGE);
    if (language.empty()) language = std::string(DEFAULT_LANGUAGE);
    try {
        SetupWizardService::apply_paths(
            *_app.state().util, _app.config, check->app_state_dir.string(),
            check->minecraft_dir.string(), check->backups_dir.string(), language);
    } catch (const OsError& error) {
        set_busy(false);
        warn_failed(SetupWizardService::storage_error_text(error, _app.translate()));
        co_return;
    } catch (const NotUtf8Error& error) {
        set_busy(false);
        warn_failed(not_utf8_folder_text(_app.translate(), error.text()));
        co_return;
    }
    _app.feedback->info(_app.trans("setup_wizard_saved"));
    // The restart replaces this page: nothing of it may be touched afterwards.
    App& app = _app;
    app.restart();
}

// Stores the language at once, without waiting for Save, and rebuilds the page in it. An empty or
// unsupported code becomes the default.
void SetupWizardPage::on_language_change(const std::string& value) {
    std::string language = value.empty() ? std::string(DEFAULT_LANGUAGE) : value;
    if (!supported_language(language)) language = std::string(DEFAULT_LANGUAGE);
    _language = language;
    // The text has to be taken from the old field before build_content() removes it, since the new
    // field starts from _field_value.
    _field_value = field_text();
    // Set before the rebuild, because the new controls ask for their texts while they are being
    // made.
    if (_app.config) _app.config->set(std::string(settings::LANG), language);
    build_content();
    set_header();
    // The issues on hand were worded by the translator of an earlier check, so a new check is
    // needed to word them in the new language.
    schedule_check();
    _app.refresh_shell();
    // The dropdown that was changed went with the old texts.
    focus_first_control(_column);
}

// Begun under its own key, so a second press replaces a waiting reset without touching the storage
// check.
void SetupWizardPage::on_use_defaults() {
    if (!_tasks) return;
    auto token = _tasks->begin(DEFAULTS_KEY);
    if (!token) return;
    _tasks->run([this] { return use_defaults(); }, token);
}

Task<> SetupWizardPage::use_defaults() {
    // Whether the directory in use is still usable is proven by writing there: off the loop.
    std::function<fs::path()> work = [dirs = layout_dirs(_app)] {
        return wizard_app_state_dir(dirs);
    };
    // Remembered before the wait to detect typing during it. If the field read "A" at the press
    // and reads "B" when the worker returns, the reset is dropped and "B" stays.
    const std::string typed = field_text();
    fs::path chosen = co_await run_blocking(std::move(work));
    // Typed over meanwhile: the user's text wins.
    if (field_text() != typed) co_return;
    // The current directory changes together with the text, because later checks and picked
    // folders are resolved against it.
    _current_dir = std::move(chosen);
    set_field_text(_current_dir.string());
    _storage_ready = false;
    schedule_check();
}

// Opens the dialog near the folder in the field. A starting folder that cannot be derived from the
// text, or that the storage path policy rejects, is left out of the options and the dialog opens
// without one.
void SetupWizardPage::on_browse() {
    if (!_picker) return;
    FilePickerOptions options;
    options.dialog_title = _app.trans("select_directory");
    auto start = initial_directory_from_path(field_text());
    if (start && PathPolicy::is_safe_storage_path(fs::path(*start)))
        options.initial_directory = start;
    _picker->get_directory_path(options);
}

// Passes the picked folder through the same resolution as typed text, so the field shows the
// directory that would really be used. The ready state ends here too, and the new choice is queued
// for a test.
void SetupWizardPage::on_picked(const std::string& path) {
    if (_development_run) return;
    set_field_text(SetupWizardService::resolve_app_state_candidate(_current_dir, path).string());
    _storage_ready = false;
    schedule_check();
}

}  // namespace zv::ui
