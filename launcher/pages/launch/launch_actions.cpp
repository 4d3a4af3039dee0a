/*
 * Carries a play click from its checks to the message that reports the outcome.
 * check_before_launch runs first and may stop the click behind a question or the account selector.
 * The user's answer then comes back through a retry callback, with the choice already made filled
 * in. Once the checks pass, the caller starts run_launch_task, which does the blocking start on a
 * worker and hands the result to handle_launch_response. The dialogs share one scheme: button
 * handlers reach their dialog through a shared weak pointer, show_own deletes a dialog it can't
 * show, and close_own defers the deletion.
 */
#include "launcher/pages/launch/launch_actions.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <QPointer>
#include <QPushButton>
#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "launcher/app.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/case_fold.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using Json = nlohmann::ordered_json;

// The tallest the account list of the selector grows before it scrolls.
constexpr int PROFILE_LIST_MAX_HEIGHT = 420;
// The least it keeps in a low window: two rows.
constexpr int PROFILE_LIST_MIN_HEIGHT = 120;

// A missing field and a field of another type both read as an empty string, so callers need no
// type check and a malformed profile doesn't throw here.
std::string profile_text(const Json& profile, const char* name) {
    auto it = profile.find(name);
    return it != profile.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Either sign is enough: the type, compared ignoring case, or the exact offline token, which also
// catches a profile whose type is missing.
bool profile_is_offline(const Json& profile) {
    return case_fold(profile_text(profile, "type")) == "offline" ||
           profile_text(profile, "access_token") == Profiles::OFFLINE_TOKEN;
}

// Only a boolean true counts; a string "true" or a number 1 leaves the profile a non-default one.
bool profile_is_default(const Json& profile) {
    auto it = profile.find("default");
    return it != profile.end() && it->is_boolean() && it->get<bool>();
}

// Empty text counts as blank too, since all_of is true for an empty range. The unsigned char
// parameter matters: isspace is undefined for negative values, which bytes of non-ASCII UTF-8 text
// would give where char is signed.
bool is_blank_text(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// Repaints through the application; a failure is logged, never raised.
void repaint_app(App& app) {
    try {
        app.schedule_update();
    } catch (const std::exception& e) {
        Logger::debug("Repaint request skipped: " + exception_text(e));
    }
}

// Shows a dialog of the overlay host; a failure is logged and skipped.
bool show_own(App& app, Overlay* dialog) {
    try {
        Page* page = app.page();
        // Thrown so that a missing page takes the same path as a failed show: log, delete, answer
        // false.
        if (!page) throw std::runtime_error("no page");
        show_dialog(*page, dialog);
    } catch (const std::exception& e) {
        Logger::debug("Dialog open skipped: " + exception_text(e));
        // Nothing else takes the dialog over when it couldn't be shown, so it is deleted here.
        // After a false answer the caller must not touch its raw pointer; a QPointer to the dialog
        // has become null.
        delete dialog;
        return false;
    }
    repaint_app(app);
    return true;
}

// Closes exactly this dialog (another may be on top of it); it goes at the next loop turn,
// since its own button's click is what closes it.
void close_own(App& app, const QPointer<Overlay>& dialog) {
    // The pointer is null when the dialog was never shown or is already destroyed, so a late click
    // ends here.
    if (!dialog) return;
    try {
        if (Page* page = app.page()) close_dialog(*page, dialog);
    } catch (const std::exception& e) {
        Logger::debug("Dialog close skipped: " + exception_text(e));
    }
    // Runs even when there is no page or closing failed, so the dialog is still released.
    dialog->deleteLater();
    repaint_app(app);
}

QLabel* launch_dialog_title(const std::string& text) {
    auto theme = current_theme();
    return Text(text, {.size = theme->text_size_xl(),
                       .color = theme->text_color(),
                       .weight = theme->font_weight_bold(),
                       .key = "dialog_title"});
}

QLabel* launch_dialog_message(const std::string& text, const char* key) {
    auto theme = current_theme();
    return Text(text,
                {.size = theme->text_size_sm(), .color = theme->text_secondary(), .key = key});
}

// Default profiles first, then by name ignoring case (the key for an empty name); a stable
// sort keeps the stored order of equal names.
std::vector<std::pair<std::string, Json>> profiles_in_launch_order(const Json& profiles) {
    // Works on copies, so the order of the stored object stays as it is.
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [key, profile] : profiles.items()) out.emplace_back(key, profile);
    auto sort_name = [](const std::pair<std::string, Json>& entry) {
        std::string name = profile_text(entry.second, "name");
        return case_fold(name.empty() ? entry.first : name);
    };
    // Example: with "bob", "Anna" and the default "Zoe", the result is Zoe, Anna, bob. Zoe wins by
    // the flag, then "anna" sorts before "bob" once case is folded.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
        const bool a_default = profile_is_default(a.second);
        const bool b_default = profile_is_default(b.second);
        // Decides only when exactly one of the two is a default. Two defaults, or two that are
        // not, fall through to the name.
        if (a_default != b_default) return a_default;
        return sort_name(a) < sort_name(b);
    });
    return out;
}

QWidget* launch_profile_row(App& app, const std::string& key, const Json& profile,
                            std::function<void()> on_click) {
    auto theme = current_theme();
    const bool offline = profile_is_offline(profile);
    auto* icon = Icon(offline ? icons::PERSON_OUTLINE : icons::ACCOUNT_CIRCLE,
                      {.color = theme->primary(), .size = 22});
    std::string name = profile_text(profile, "name");
    // A nameless account shows its key, the same fallback the sort uses, so the visible order
    // matches the visible text.
    if (name.empty()) name = key;
    QLabel* title = Text(name, {.color = theme->text_color(),
                                .weight = theme->font_weight_semibold(),
                                .ellipsis = true,
                                .key = "profile_select_name"});
    std::string kind = app.trans(offline ? "offline_account" : "microsoft_account");
    if (profile_is_default(profile)) kind += " • " + app.trans("default");
    QLabel* detail = Text(kind, {.size = theme->text_size_xs(),
                                 .color = theme->text_secondary(),
                                 .ellipsis = true,
                                 .key = "profile_select_kind"});
    BoxWidget* texts = Column({title, detail}, {.spacing = 2, .expand = true});
    auto* chevron = Icon(icons::CHEVRON_RIGHT, {.color = theme->text_secondary(), .size = 20});
    BoxWidget* row =
        Row({icon, texts, chevron},
            {.spacing = theme->spacing_sm(), .vertical_alignment = CrossAxisAlignment::center});
    ContainerWidget* card = Container(row, {.bgcolor = theme->bg_card(),
                                            .padding = Insets::symmetric(12, 10),
                                            .border_radius = theme->radius(),
                                            .border_color = theme->border_color(),
                                            .border_width = 1,
                                            .on_click = std::move(on_click)});
    // The labels carry the same keys in every row; the account key in the object name is what
    // tells the rows apart.
    card->setObjectName(QString::fromStdString("profile_select." + key));
    card->setCursor(Qt::PointingHandCursor);
    return card;
}

}  // namespace

// Without a config, or with nothing stored, the answer is false and the launch goes on without a
// question.
bool should_ask_profile_on_launch(const App& app) {
    return app.config &&
           app.config->get_string(std::string(ASK_PROFILE_ON_LAUNCH_KEY), "no") == "yes";
}

LaunchTaskArgs launch_task_args(std::shared_ptr<Version> version, bool allow_duplicate,
                                std::optional<std::string> profile_key) {
    return LaunchTaskArgs{std::move(version), allow_duplicate, std::move(profile_key)};
}

// The version isn't part of the options, because it is the object that start is called on.
LaunchStartOptions launch_start_options(bool allow_duplicate,
                                        std::optional<std::string> profile_key) {
    return LaunchStartOptions{allow_duplicate, std::move(profile_key)};
}

void handle_launch_response(App& app, const std::optional<ActionResult>& response) {
    // Tested before the status, so a default-constructed result shows nothing, whatever its status
    // says.
    if (!response || *response == ActionResult{}) return;
    // A success with blank text stays silent instead of showing an empty notice.
    if (response->status) {
        if (!is_blank_text(response->text)) app.feedback->info(response->text);
        return;
    }
    // Matched by reason and not by text, so the user gets a way to add an account instead of a
    // plain warning.
    if (response->reason == MISSING_PROFILE_REASON) {
        show_profile_required_dialog(app);
        return;
    }
    AlertOptions plain;
    plain.allow_report = false;
    app.feedback->warning(response->text, plain);
}

void show_profile_required_dialog(App& app) {
    auto theme = current_theme();
    // The buttons are built before the dialog that holds them, so their handlers share this slot
    // and read it at click time. It is filled once the dialog exists.
    auto slot = std::make_shared<QPointer<Overlay>>();
    // Builds one handler per account kind. The dialog is closed before the accounts page opens.
    // The action is kept as a bare pointer, which holds because the callers pass string literals.
    auto go_to_accounts = [&app, slot](const char* action) {
        return [&app, slot, action] {
            close_own(app, *slot);
            app.show_profiles_page(std::string(action));
            repaint_app(app);
        };
    };
    QPushButton* microsoft = Button({.text = app.trans("microsoft_account"),
                                     .icon = std::string(icons::ACCOUNT_CIRCLE),
                                     .variant = "filled",
                                     .tone = "primary",
                                     .on_click = go_to_accounts("microsoft"),
                                     .key = "microsoft_account"});
    QPushButton* offline = Button({.text = app.trans("offline_account"),
                                   .icon = std::string(icons::PERSON_ADD),
                                   .variant = "outline",
                                   .tone = "neutral",
                                   .on_click = go_to_accounts("offline"),
                                   .key = "offline_account"});
    QPushButton* dismiss = Button({.text = app.trans("close"),
                                   .variant = "ghost",
                                   .tone = "neutral",
                                   .on_click = [&app, slot] { close_own(app, *slot); },
                                   .key = "close"});
    ContainerWidget* content = Container(
        launch_dialog_message(app.trans("profile_required_message"), "profile_required_text"),
        {.width = theme->modal_width()});
    // The width the three buttons need side by side, with two gaps between them. If the spacing
    // were 8 and the buttons 180, 170 and 70 wide, that is 16 + 420 = 436, which would win over a
    // modal width of 400.
    int actions = 2 * theme->spacing_sm();
    for (QWidget* button : {static_cast<QWidget*>(microsoft), static_cast<QWidget*>(offline),
                            static_cast<QWidget*>(dismiss)}) {
        actions += button->sizeHint().width();
    }
    Overlay* dialog = AlertDialog(
        std::nullopt, {.modal = true,
                       .title = launch_dialog_title(app.trans("profile_required_title")),
                       .content = content,
                       .actions = {microsoft, offline, dismiss},
                       .width = alert_dialog_width_for(std::max(theme->modal_width(), actions)),
                       .key = "profile_required_dialog"});
    *slot = dialog;
    // Keys are bound only after a successful show, since a failed one has already deleted the
    // dialog.
    if (show_own(app, dialog)) bind_dialog_keys(dialog, microsoft, dismiss);
}

bool show_launch_profile_selector(App& app, const Version& version,
                                  std::function<void(const std::string& profile_key)> on_selected) {
    if (!should_ask_profile_on_launch(app)) return false;
    // Stays an empty object when there is no profile store, when the data isn't an object and when
    // loading throws, so all three end in the profile-required dialog below.
    Json profiles = Json::object();
    try {
        if (app.profiles) profiles = app.profiles->get_all_profiles();
        if (!profiles.is_object()) profiles = Json::object();
    } catch (const std::exception& e) {
        Logger::error("Failed to load profiles for launch selection: " + exception_text(e));
        profiles = Json::object();
    }
    if (profiles.empty()) {
        show_profile_required_dialog(app);
        return true;
    }

    auto theme = current_theme();
    auto slot = std::make_shared<QPointer<Overlay>>();
    // Shared by all rows, so the callback is held once and lives as long as any row's handler
    // does.
    auto chosen = std::make_shared<std::function<void(const std::string&)>>(std::move(on_selected));
    Controls rows;
    for (const auto& [key, profile] : profiles_in_launch_order(profiles)) {
        // The handler copies the key, because the sorted list is gone once the loop ends and the
        // click comes later.
        rows.push_back(launch_profile_row(app, key, profile, [&app, slot, chosen, key = key] {
            // One choice per dialog: a second click before it is gone does nothing.
            if (!*slot) return;
            // The slot is cleared by hand because close_own only schedules the deletion, and until
            // then the pointer could still be set. The callback comes last, so whatever it opens
            // doesn't meet this dialog still in place.
            close_own(app, *slot);
            *slot = nullptr;
            if (*chosen) (*chosen)(key);
        }));
    }
    std::string name = version.name();
    if (name.empty()) name = version.to_string();
    // Many accounts scroll inside the dialog instead of pushing it past the window.
    ListViewWidget* list = ListView(
        rows,
        {.spacing = theme->spacing_sm(), .padding = Insets::all(0), .key = "profile_select_list"});
    // Lower in a window too low for the whole dialog.
    QWidget* holder = ShrinkableHeight(
        list, std::min(PROFILE_LIST_MAX_HEIGHT, list->widget()->sizeHint().height()),
        PROFILE_LIST_MIN_HEIGHT);
    // The list takes its own height up to the limit: rows that need 250 get 250, rows that need
    // 900 get 420 and scroll.
    BoxWidget* content = Column(
        {launch_dialog_message(app.trans("launch_profile_select_message", {{"version", name}}),
                               "launch_profile_select_text"),
         holder},
        {.spacing = theme->spacing_md(),
         .horizontal_alignment = CrossAxisAlignment::stretch,
         .width = theme->modal_width()});
    // Closes without calling the callback, so the launch ends here.
    QPushButton* cancel = Button({.text = app.trans("cancel"),
                                  .variant = "ghost",
                                  .tone = "neutral",
                                  .on_click = [&app, slot] { close_own(app, *slot); },
                                  .key = "cancel"});
    Overlay* dialog = AlertDialog(
        std::nullopt, {.modal = true,
                       .title = launch_dialog_title(app.trans("launch_profile_select_title")),
                       .content = content,
                       .actions = {cancel},
                       .width = alert_dialog_width_for(theme->modal_width()),
                       .key = "launch_profile_select_dialog"});
    *slot = dialog;
    // No confirming button is passed: the choice is made by clicking a row, and cancel is the only
    // action.
    if (show_own(app, dialog)) bind_dialog_keys(dialog, nullptr, cancel);
    return true;
}

// Example for a running build with the account question on: the first call (false, no key) asks
// about a second game. A yes calls again(true, no key), which skips that question and opens the
// selector. Choosing an account calls again(true, key), and with both answers present the checks
// return true.
bool check_before_launch(App& app, const std::shared_ptr<Version>& version, bool allow_duplicate,
                         const std::optional<std::string>& profile_key, LaunchRetry again) {
    if (!version) return false;
    // Comes before the questions, so the user isn't asked anything about a start that can't happen
    // now.
    if (app.feedback && app.feedback->is_busy()) {
        app.feedback->info(app.trans("installation_already_running"));
        return false;
    }
    // A failed check leaves running false, so the click goes on.
    if (!allow_duplicate) {
        bool running = false;
        try {
            running = Game::is_game_dir_active(*version, app.paths->game_directory);
        } catch (const std::exception& e) {
            // The launch repeats this check under its own lock.
            Logger::warning("Running-game check failed: " + exception_text(e));
        }
        if (running) {
            const Placeholders name{{"version", version->name()}};
            app.feedback->confirm(app.trans("version_already_running_confirm_title", name),
                                  app.trans("version_already_running_confirm_message", name),
                                  [again](bool yes) {
                                      if (yes && again) again(true, std::nullopt);
                                  });
            // The answer arrives later through the callback, so this call stops now; a no simply
            // ends the launch.
            return false;
        }
    }
    if (!profile_key) {
        // The selector's callback passes on allow_duplicate, so a second game already confirmed
        // isn't asked about again.
        const bool asked =
            show_launch_profile_selector(app, *version, [again, allow_duplicate](const auto& key) {
                if (again) again(allow_duplicate, key);
            });
        if (asked) return false;
    }
    return true;
}

// The arguments are taken by value so that they live in the coroutine's frame across the wait. The
// app is held by reference and must outlive the task.
Task<std::optional<ActionResult>> run_launch_task(App& app, LaunchTaskArgs args) {
    const LaunchStartOptions options = launch_start_options(args.allow_duplicate, args.profile_key);
    std::optional<ActionResult> response;
    try {
        // A named function object: a lambda's type in the frame would have no linkage.
        std::function<ActionResult()> start = [version = args.version, options] {
            return version->start(options.allow_duplicate, options.profile_key);
        };
        // The function object holds its own shared pointer to the version, which keeps it alive
        // while the worker runs.
        response = co_await run_blocking(std::move(start));
    } catch (const TaskCancelled&) {
        // A cancelled task passes the exception on, so it shows neither a warning nor a launch
        // result.
        throw;
    } catch (const std::exception& e) {
        // Not a response (an unbound record, say): the user still hears that nothing started.
        Logger::error("Launch failed to start: " + exception_text(e));
        // The response stays absent on this path, so handle_launch_response below adds no second
        // message.
        AlertOptions plain;
        plain.allow_report = false;
        app.feedback->warning(app.trans("error_with_text", {{"error", e.what()}}), plain);
    }
    handle_launch_response(app, response);
    co_return response;
}

}  // namespace zv::ui
