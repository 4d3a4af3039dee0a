#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPixmap>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "launcher/app.h"
#include "launcher/ui/core/page_tasks.h"

class QPushButton;

namespace zv::ui {

class FormDialog;
class ListViewWidget;
class PageSessionTasks;

// The accounts page: offline profiles and Microsoft accounts, the default switch, delete, a new
// offline profile by name and a Microsoft sign-in. It keeps no data of its own: every change
// goes to the profile store and the rows are read again. GUI thread only.
class ProfilesPage : public ShellPage {
public:
    using Json = nlohmann::ordered_json;

    ProfilesPage(App& app, std::optional<std::string> initial_action = std::nullopt);
    ~ProfilesPage() override;

    QWidget* view() override;
    void after_show() override;
    void before_hide() override;
    std::string screen_name() const override { return "ProfilesPage"; }

    void update_list_view();
    void add_offline_modal();
    void add_microsoft_profile();
    bool microsoft_auth_in_progress() const { return _microsoft_auth_in_progress; }
    // How many account rows were built, for tests.
    int rows_built() const { return _rows_built; }

private:
    void read_profiles();
    QWidget* profile_row(const std::string& key, const Json& profile);
    QWidget* profile_avatar(const std::string& avatar_key);
    std::optional<std::string> _avatar_src(const std::string& avatar_key);
    // An avatar arrived: only the rows that show it are built again, with a fresh decode.
    void _refresh_avatar_views(const std::string& avatar_key);
    void on_switch_change(const std::string& key, const Json& profile, bool on);
    void delete_profile(const std::string& key);
    void create_offline(const std::string& name);
    Task<> _add_microsoft_profile_async();
    void set_microsoft_buttons_enabled();
    void repaint();
    // Reads the store again and rebuilds the rows and the chrome.
    void reload();

    App& _app;
    std::optional<std::string> _initial_action;
    bool _initial_action_handled = false;
    Json _profiles = Json::object();
    bool _microsoft_auth_in_progress = false;
    int _rows_built = 0;
    // The decoded avatars by avatar key, at the rows' one size: a rebuild reads no file.
    std::map<std::string, QPixmap> _avatar_pictures;
    std::shared_ptr<PageSessionTasks> _tasks;
    QPointer<ListViewWidget> _lv;
    // Late answers (avatars, questions, the form) touch this page only while it is shown.
    PageGuard _shown;
    // The header's actions belong to the page; the bar only shows them.
    QPointer<QPushButton> _offline_button;
    QPointer<QPushButton> _microsoft_button;
    std::unique_ptr<FormDialog> _offline_form;
};

}  // namespace zv::ui
