/*
 * Shows the stored accounts as rows and turns the player's actions into calls on the profile
 * store. The constructor reads the store and builds the header buttons, view() fills the list, and
 * after_show() may start one requested action. Switch, delete and offline creation end in
 * reload(), which reads the store again, while a Microsoft sign-in runs as a page task and
 * refreshes the rows itself. Callbacks that can arrive late carry a copy of the page guard and
 * test it before they touch the page.
 */
#include "launcher/pages/accounts/profiles_page.h"

#include <QPushButton>

#include "base/exception_text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/core/auth/auth.h"
#include "launcher/core/util/util.h"
#include "launcher/platform/logger.h"
#include "launcher/storage/profiles.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/forms/form_dialog.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

// A missing field and one of another type both give an empty string, so a damaged profile still
// gets a row instead of raising a JSON error.
std::string text_of(const ProfilesPage::Json& profile, const char* name) {
    auto it = profile.find(name);
    return it != profile.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// No separate flag marks an offline account. It is known by the marker that create_offline()
// stores in place of an access token, so both places must use the same constant.
bool is_offline(const ProfilesPage::Json& profile) {
    return text_of(profile, "access_token") == Profiles::OFFLINE_TOKEN;
}

// The name the avatar services know an account by.
std::string avatar_key_of(const ProfilesPage::Json& profile) {
    std::string key = text_of(profile, "id");
    return key.empty() ? text_of(profile, "name") : key;
}

constexpr int AVATAR_SIZE = 40;
// The property of a row that names its account's key in the store.
constexpr const char* PROFILE_KEY = "profile_key";

}  // namespace

ProfilesPage::ProfilesPage(App& app, std::optional<std::string> initial_action)
    : _app(app), _initial_action(std::move(initial_action)) {
    auto theme = current_theme();
    // Without a current page there are no page tasks, and add_microsoft_profile() then does
    // nothing.
    if (Page* page = app.page()) _tasks = std::make_shared<PageSessionTasks>(*page);
    _offline_button = Button({.text = app.trans("offline_account"),
                              .icon = std::string(icons::ADD),
                              .size = "sm",
                              .on_click = [this] { add_offline_modal(); },
                              .key = "offline_account"});
    _microsoft_button = Button({.text = app.trans("microsoft_account"),
                                .icon = std::string(icons::ADD),
                                .size = "sm",
                                .on_click = [this] { add_microsoft_profile(); },
                                .key = "microsoft_account"});
    if (app.header()) {
        HeaderParams header;
        header.title = app.trans("profile_title");
        header.actions = {_offline_button.data(), _microsoft_button.data()};
        app.header()->set_params(std::move(header));
    }
    if (app.footer()) app.footer()->set_params({});
    // Only the data is read here. The rows are built when view() is called, so the list stays
    // empty until then.
    read_profiles();
    const Insets inset = theme->profile_content_padding();
    _lv = ListView(
        {}, {.padding = Insets{inset.left, theme->padding_sm(), inset.right, theme->padding_sm()},
             .key = "profiles_list",
             .expand = true});
    if (_tasks) _shown = _tasks->guard(std::nullopt, _lv);
}

// The tasks are closed first, before the widgets they might touch go away. The button pointers are
// QPointers and turn null if Qt has already destroyed the widget, so the deletes cannot hit freed
// memory. The list is deleted only while it has no parent, since a parent widget deletes its
// children itself.
ProfilesPage::~ProfilesPage() {
    if (_tasks) _tasks->close();
    delete _offline_button.data();
    delete _microsoft_button.data();
    if (_lv && !_lv->parent()) delete _lv.data();
}

QWidget* ProfilesPage::view() {
    update_list_view();
    return _lv;
}

void ProfilesPage::after_show() {
    // The action asked for at construction runs at most once. Without this flag, showing the page
    // again would reopen the form or start another sign-in.
    if (_initial_action_handled) return;
    _initial_action_handled = true;
    if (_initial_action == "offline") {
        add_offline_modal();
    } else if (_initial_action == "microsoft") {
        add_microsoft_profile();
    }
}

void ProfilesPage::before_hide() {
    if (_tasks) _tasks->close();
    if (_offline_form) _offline_form->close();
}

void ProfilesPage::read_profiles() {
    // With no store, or an answer that is not an object, the page works on an empty object. The
    // code that loops over _profiles and looks up keys in it relies on this.
    _profiles = _app.profiles ? _app.profiles->get_all_profiles() : Json::object();
    if (!_profiles.is_object()) _profiles = Json::object();
}

void ProfilesPage::repaint() { _app.schedule_update(); }

// The store is read before the rows are built, because update_list_view() draws from _profiles and
// not from the store. Callers use this after a refused change too, which puts the controls back to
// what is stored.
void ProfilesPage::reload() {
    read_profiles();
    update_list_view();
    // The sidebar's account block shows the default profile.
    _app.refresh_shell();
    repaint();
}

void ProfilesPage::update_list_view() {
    if (!_lv) return;
    // The list is emptied and built anew, so pointers to earlier rows must not be kept across this
    // call.
    _lv->clear();
    for (const auto& [key, profile] : _profiles.items()) {
        _lv->add(profile_row(key, profile));
    }
}

// Gives the account's picture, or the generic icon when no source is known yet or the file does
// not decode. A picture decoded once is kept under its avatar key and handed to the next Image
// call. Both results have the same fixed size, so the text beside them stays in line.
QWidget* ProfilesPage::profile_avatar(const std::string& avatar_key) {
    auto theme = current_theme();
    QWidget* avatar = nullptr;
    if (auto src = _avatar_src(avatar_key)) {
        auto decoded = _avatar_pictures.find(avatar_key);
        ImageWidget* image = Image({.mode = ImageMode::own_file,
                                    .src = *src,
                                    .picture = decoded != _avatar_pictures.end()
                                                   ? std::optional<QPixmap>(decoded->second)
                                                   : std::nullopt,
                                    .fit = ImageFit::cover,
                                    .border_radius = theme->radius_sm(),
                                    .width = AVATAR_SIZE,
                                    .height = AVATAR_SIZE});
        if (!image->pixmap().isNull()) {
            // emplace keeps an entry that is already there. That is why _refresh_avatar_views()
            // erases the old picture before it builds rows for a new one.
            _avatar_pictures.emplace(avatar_key, image->pixmap());
            avatar = image;
        } else {
            // The failed image was never put in a layout or given to a caller, so it has to be
            // freed here.
            delete image;
        }
    }
    if (!avatar) {
        avatar = Icon(icons::ACCOUNT_CIRCLE, {.color = theme->text_secondary(), .size = 32});
        avatar->setFixedSize(AVATAR_SIZE, AVATAR_SIZE);
    }
    avatar->setObjectName("profile_avatar");
    return avatar;
}

QWidget* ProfilesPage::profile_row(const std::string& key, const Json& profile) {
    auto theme = current_theme();
    ++_rows_built;
    QWidget* avatar = profile_avatar(avatar_key_of(profile));

    const std::string name = text_of(profile, "name");
    QLabel* title = Text(name, {.size = theme->text_size_medium(),
                                .weight = theme->font_weight_semibold(),
                                .no_wrap = true});
    title->setObjectName("profile_name");

    const bool offline = is_offline(profile);
    QLabel* badge_text = Text(_app.trans(offline ? "offline" : "microsoft"),
                              {.size = theme->text_size_xs(), .color = theme->color_white()});
    ContainerWidget* badge =
        Container(badge_text,
                  {.bgcolor = offline ? theme->color_red() : theme->color_green(),
                   .padding = Insets::symmetric(theme->badge_padding_h(), theme->badge_padding_v()),
                   .border_radius = theme->badge_radius(),
                   .alignment = Qt::AlignCenter,
                   .key = "profile_badge"});
    QWidget* reauth = nullptr;
    if (offline) {
        // An offline account has nothing to sign in to again. An empty container takes the
        // button's place, so the tag row has two children in both cases.
        reauth = Container(nullptr, {});
    } else {
        bool needs_sign_in = false;
        try {
            // A check that throws is logged and leaves needs_sign_in false. The row is still
            // built, only with the button hidden.
            needs_sign_in = Auth::profile_requires_reauth(profile);
        } catch (const std::exception&) {
            Logger::error("Profile status check failed: " +
                          exception_text(std::current_exception()));
        }
        QPushButton* button = Button({.text = _app.trans("reauthorize"),
                                      .disabled = _microsoft_auth_in_progress,
                                      .on_click = [this] { add_microsoft_profile(); },
                                      .key = "reauthorize",
                                      .height = theme->button_height(),
                                      .visible = needs_sign_in});
        reauth = button;
    }
    BoxWidget* tags = Row({badge, reauth}, {.spacing = theme->spacing_xs()});
    BoxWidget* text = Column({title, tags}, {.spacing = 2});
    BoxWidget* left = Row({avatar, text}, {.spacing = theme->spacing_sm()});

    // A profile without the flag counts as not being the default.
    const bool is_default = profile.value("default", false) == true;
    SwitchWidget* default_switch =
        Switch({.value = is_default,
                .on_change = [this, key, profile](bool on) { on_switch_change(key, profile, on); },
                .key = "set_as_default",
                .tooltip = _app.trans("set_as_default")});
    QPushButton* remove = FloatingActionButton({.icon = std::string(icons::DELETE),
                                                .mini = true,
                                                .on_click = [this, key] { delete_profile(key); },
                                                .key = "delete",
                                                .tooltip = _app.trans("delete")});
    BoxWidget* right = Row({default_switch, remove}, {.spacing = theme->spacing_xs()});
    BoxWidget* row = Row({left, right}, {.alignment = MainAxisAlignment::space_between});

    ContainerWidget* card = Container(row, {.bgcolor = theme->bg_list(),
                                            .padding = Insets::all(theme->padding_md()),
                                            .margin = Insets{6, 0, 6, 4},
                                            .border_radius = theme->radius_sm(),
                                            .border_color = theme->border_color(),
                                            .border_width = 1});
    card->setObjectName(QString::fromStdString("profile_row." + key));
    // This property leads from a row widget back to its account. _refresh_avatar_views() reads it
    // to find the rows that need a new picture.
    card->setProperty(PROFILE_KEY, QString::fromStdString(key));
    return card;
}

std::optional<std::string> ProfilesPage::_avatar_src(const std::string& avatar_key) {
    // The cache asks the services at most once per interval for a key, so the redraw this
    // answer causes does not start the next fetch.
    // The shell shows the avatar too, so it is refreshed also when the page was left.
    util().prefetch_skin(
        avatar_key,
        _shown.wrap([this, avatar_key](const std::string&) { _refresh_avatar_views(avatar_key); },
                    [window = QPointer<QWidget>(_app.window()), app = &_app](const std::string&) {
                        if (window) app->refresh_shell();
                    }));
    // This answers with what the cache holds now and does not wait for the fetch. On a first visit
    // it may be empty: the row shows the icon, and the callback above builds it again once the
    // picture has come.
    return util().get_cached_skin_url(avatar_key);
}

void ProfilesPage::_refresh_avatar_views(const std::string& avatar_key) {
    // The old picture must go first, or profile_avatar() would pass it on again and the new file
    // would not be shown.
    _avatar_pictures.erase(avatar_key);
    if (!_lv) return;
    Controls rows = _lv->controls();
    bool changed = false;
    for (auto& row : rows) {
        const std::string key = row->property(PROFILE_KEY).toString().toStdString();
        auto profile = _profiles.find(key);
        // A row is left alone when its account is no longer in _profiles or goes by another avatar
        // key. Several rows may share one key, so the loop does not stop at the first match.
        if (profile == _profiles.end() || avatar_key_of(*profile) != avatar_key) continue;
        // The old row goes at the next loop turn: out of sight now.
        row->hide();
        row = profile_row(key, *profile);
        changed = true;
    }
    // The list is handed its controls once, after the loop, and only if at least one row was
    // replaced.
    if (!changed) return;
    _lv->set_controls(rows);
    repaint();
}

void ProfilesPage::on_switch_change(const std::string& key, const Json& profile, bool on) {
    // Only switching on writes to the store. Switching off the default row changes nothing stored,
    // so the reload below turns its switch on again.
    if (on) {
        if (_app.profiles && _app.profiles->set_default_profile(key)) {
            _app.feedback->info(
                _app.trans("profile_set_as_default", {{"profile", text_of(profile, "name")}}));
        } else {
            _app.feedback->warning(_app.trans("profile_save_failed"));
        }
    }
    // Also when turned off: the rows show the stored default again.
    reload();
}

void ProfilesPage::delete_profile(const std::string& key) {
    _app.feedback->confirm(_app.trans("confirmation"), _app.trans("are_you_sure"),
                           [this, key, shown = _shown](bool yes) {
                               if (!shown.alive()) return;
                               if (yes) {
                                   if (_app.profiles && _app.profiles->delete_profile(key)) {
                                       _app.feedback->info(_app.trans("profile_deleted"));
                                   } else {
                                       _app.feedback->warning(_app.trans("profile_save_failed"));
                                   }
                               }
                               reload();
                           });
}

void ProfilesPage::add_offline_modal() {
    auto theme = current_theme();
    FieldSpec field;
    field.type = "textfield";
    field.key = "username";
    field.label = _app.trans("enter_nickname");
    field.value = "";
    FormDialogOptions options;
    // The form has a single field, so a quarter of the usual dialog height is used.
    options.modal_height = theme->modal_height() / 4;
    // Each opening makes its own form: the closed one is freed once its handler returned.
    options.on_close = [this, shown = _shown] {
        _app.run_task([this, shown] {
            if (!shown.alive() || !_offline_form) return;
            Overlay* dialog = _offline_form->dialog();
            // This runs one loop turn after the close, and by then the player may have opened a
            // new form. _offline_form would point to that one, so a form whose dialog is open is
            // kept.
            if (!dialog || !dialog->is_open()) _offline_form.reset();
        });
    };
    _offline_form = _app.form_modal(
        _app.trans("create_offline_profile"), {field},
        [this, shown = _shown](nlohmann::json values) {
            if (!shown.alive()) return;
            // A missing or non-text value is passed on as an empty name, and the store's answer
            // decides what the player sees.
            auto name = values.find("username");
            create_offline(name != values.end() && name->is_string() ? name->get<std::string>()
                                                                     : std::string());
        },
        options);
    // The form takes the focus into its field and binds Return and Escape itself.
    _offline_form->open();
    // Opened on the way here (from the account question), it had nothing of this page to go
    // back to: the page's own Offline profile stands for the button the player pressed.
    if (Overlay* dialog = _offline_form->dialog(); dialog && _offline_button) {
        QWidget* back = dialog->return_focus();
        // A return target counts as this page's own only if it is visible and is one of the two
        // header buttons or lies inside the list. Otherwise the focus goes to the offline button
        // when the dialog closes.
        const bool ours = back && back->isVisible() &&
                          (back == _offline_button || back == _microsoft_button ||
                           (_lv && _lv->isAncestorOf(back)));
        if (!ours) dialog->set_return_focus(_offline_button);
    }
}

// Creates the account in up to two steps. The first call passes false, so the store can refuse a
// name that would replace a signed-in account. Only that one reason leads to a question, and a yes
// repeats the call with true. Other results, good or bad, are shown as the store worded them.
void ProfilesPage::create_offline(const std::string& name) {
    if (!_app.profiles) return;
    const Json data = {{"name", name},
                       {"access_token", std::string(Profiles::OFFLINE_TOKEN)},
                       {"refresh_token", std::string(Profiles::OFFLINE_TOKEN)}};
    ActionResult result = _app.profiles->create_profile(name, data, false);
    if (result.reason == Profiles::REPLACES_ACCOUNT_REASON) {
        // A signed-in account lives under this name: replacing it loses its sign-in.
        _app.feedback->confirm(
            _app.trans("confirmation"), result.text, [this, name, data, shown = _shown](bool yes) {
                // The question may be answered much later, so the guard comes first in this test:
                // the members behind it may be read only while the page is alive.
                if (!shown.alive() || !yes || !_app.profiles) return;
                ActionResult replaced = _app.profiles->create_profile(name, data, true);
                _app.feedback->info(replaced.text);
                reload();
            });
        return;
    }
    _app.feedback->info(result.text);
    reload();
}

// Brings the header button and the reauthorize buttons in the list in line with the flag. Change
// the flag first and then call this, as it only reads the flag.
void ProfilesPage::set_microsoft_buttons_enabled() {
    const bool enabled = !_microsoft_auth_in_progress;
    if (_microsoft_button) _microsoft_button->setEnabled(enabled);
    if (_lv) {
        for (auto* button : _lv->findChildren<QPushButton*>("reauthorize")) {
            button->setEnabled(enabled);
        }
    }
}

void ProfilesPage::add_microsoft_profile() {
    // One sign-in runs at a time. The header button and each row's button lead here, so this test
    // holds even if a click arrives before the buttons are disabled.
    if (_microsoft_auth_in_progress || !_tasks) return;
    _microsoft_auth_in_progress = true;
    set_microsoft_buttons_enabled();
    _app.feedback->info(_app.trans("microsoft_auth_starting"));
    // If the task could not be started, nothing else would clear the flag, and the buttons would
    // stay disabled while the page is open.
    if (!_tasks->run([this] { return _add_microsoft_profile_async(); })) {
        _microsoft_auth_in_progress = false;
        set_microsoft_buttons_enabled();
    }
}

Task<> ProfilesPage::_add_microsoft_profile_async() {
    // Blocks for the whole sign-in (browser or device code), so it runs on a worker.
    std::function<std::optional<Json>()> sign_in = [auth = _app.auth]() -> std::optional<Json> {
        if (!auth) return std::nullopt;
        return auth->authenticate();
    };
    std::optional<Json> login;
    try {
        login = co_await run_blocking(std::move(sign_in));
    } catch (const TaskCancelled&) {
        throw;  // the page was left: nothing of it is touched
    } catch (const std::exception& e) {
        Logger::error(std::string("Microsoft sign-in failed: ") + e.what());
    }
    // Reached after success and after failure alike, so the player can try again in both cases.
    _microsoft_auth_in_progress = false;
    set_microsoft_buttons_enabled();
    // The login value only tells whether the sign-in gave an account. The rows are drawn from the
    // store, which is read again below.
    if (!login || !login->is_object()) co_return;
    read_profiles();
    update_list_view();
    repaint();
    _app.feedback->info(_app.trans("profile_created"));
}

}  // namespace zv::ui
