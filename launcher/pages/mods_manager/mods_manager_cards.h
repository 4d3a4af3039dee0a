#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "launcher/models/translator.h"
#include "launcher/ui/theme/color.h"

class QPushButton;
class QWidget;

namespace zv::ui {

class App;

// One entry of the content manager's tab bar, its label already translated.
struct ContentTabData {
    std::string key;
    std::string icon;
    std::string text;
    int index = 0;
};

// The repeated pieces of the content manager: tab buttons and the cards of installed packs,
// installed mods and search hits. Every card is built afresh from one item and the page's
// callbacks; what an action does is the page's business. GUI thread only.
class ModsManagerCards {
public:
    using Action = std::function<void()>;

    explicit ModsManagerCards(App& app);

    // `changed`: the tab has just become active or stopped being active; the button moves
    // from its former look to its new one over TAB_LOOK_DURATION.
    QWidget* tab_button(const ContentTabData& tab, bool is_active, Action on_click,
                        bool changed = false) const;
    static constexpr std::chrono::milliseconds TAB_LOOK_DURATION{200};
    QWidget* installed_content_card(const nlohmann::json& item, std::string_view icon,
                                    const std::string& enable_tooltip,
                                    const std::string& disable_tooltip, bool show_toggle,
                                    Action on_toggle, Action on_delete) const;
    QWidget* installed_mod_card(const nlohmann::json& mod, bool has_backup, Action on_update,
                                Action on_restore, Action on_toggle, Action on_delete) const;
    QWidget* search_result_card(const nlohmann::json& hit, bool installed, bool update_available,
                                Action on_install, Action on_open_site = {}) const;

    // "name.jar • 1.5 MB": the size in MiB with one decimal.
    static std::string size_line(const std::string& filename, double size_bytes,
                                 const Translate& trans = {});

private:
    QPushButton* _action_button(std::string_view icon, Action on_click, const std::string& tooltip,
                                const Color& color, const std::string& key) const;
    static Color _toggle_action_color(bool enabled);
    QWidget* card_frame(QWidget* texts, QWidget* actions) const;

    App& _app;
};

}  // namespace zv::ui
