/*
 * Turns one JSON item plus a set of callbacks into a finished widget for the content manager's
 * list or tab bar. The two installed cards read the item through the small card_ helpers, which
 * replace missing or wrongly typed fields with defaults, then hand a text column and a button row
 * to card_frame for the common look. Search hits take another path: the action row is built here
 * and search_hit_card lays out the rest. No item, widget or state is kept between calls; the one
 * member is the App reference, used for translations. Colours and sizes come from the theme
 * current at the time of the call.
 */
#include "launcher/pages/mods_manager/mods_manager_cards.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "launcher/app.h"
#include "launcher/models/byte_size.h"
#include "launcher/pages/mods_manager/content_mutation.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/core/motion.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/patterns/search_hit_card.h"
#include "launcher/ui/theme/qt_theme.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using nlohmann::json;

// Gives the fallback for an absent key and for an explicit null. The contains() test must come
// first, because operator[] on a const json needs the key to exist. Callers here leave the
// fallback out, so they get an empty string and use it to mean "nothing to show".
std::string card_text(const json& item, const char* key, const std::string& fallback = {}) {
    return item.contains(key) && !item[key].is_null() ? item_text(item, key) : fallback;
}

double card_number(const json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Accepts real JSON booleans only: 1 or "true" gives the fallback. The caller's fallback therefore
// decides how an item without the field looks, and the two installed cards choose differently for
// "enabled".
bool card_flag(const json& item, const char* key, bool fallback) {
    auto it = item.find(key);
    return it != item.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Falls back to the file name when the name is missing, null or empty, so {"name": "", "filename":
// "a.jar"} is titled "a.jar".
std::string card_title_text(const json& item) {
    std::string name = card_text(item, "name");
    return name.empty() ? card_text(item, "filename") : name;
}

}  // namespace

// Keeps a reference, not a copy, so the App must outlive this object.
ModsManagerCards::ModsManagerCards(App& app) : _app(app) {}

std::string ModsManagerCards::size_line(const std::string& filename, double size_bytes,
                                        const Translate& trans) {
    // The bullet is written as an escape so that the text does not depend on the encoding of the
    // source file. Cards pass 0 here when the item has no numeric size.
    return filename + " \u2022 " + format_megabytes(size_bytes, trans);
}

// The colour tells the present state, while the icon and tooltip beside it tell what a click will
// do.
Color ModsManagerCards::_toggle_action_color(bool enabled) {
    auto theme = current_theme();
    return enabled ? theme->success() : theme->text_disabled();
}

// Shared by the update, restore, toggle and delete buttons, so they differ only in icon, accent
// colour, tooltip, key and callback. The callback is moved into the button, which from then on
// owns whatever it captured.
QPushButton* ModsManagerCards::_action_button(std::string_view icon, Action on_click,
                                              const std::string& tooltip, const Color& color,
                                              const std::string& key) const {
    auto theme = current_theme();
    QPushButton* button = FloatingActionButton({.icon = std::string(icon),
                                                .mini = true,
                                                .bgcolor = theme->bg_primary(),
                                                .foreground_color = color,
                                                .on_click = std::move(on_click),
                                                .key = key,
                                                .tooltip = tooltip});
    // Disabled while its change runs: the icon's disabled mode greys it, no second style.
    return button;
}

// The common outer box of both installed cards; the text column and the button row become its
// content.
QWidget* ModsManagerCards::card_frame(QWidget* texts, QWidget* actions) const {
    auto theme = current_theme();
    // The text column takes the spare width, which keeps the buttons at the far edge and leaves
    // long titles the most room before they are cut.
    set_expand(texts, true);
    BoxWidget* row =
        Row({texts, actions}, {.spacing = 10, .alignment = MainAxisAlignment::space_between});
    return Container(row, {.bgcolor = theme->bg_list(),
                           .padding = Insets::all(theme->padding_md()),
                           .border_radius = theme->radius_sm(),
                           .border_color = theme->border_color(),
                           .border_width = 1});
}

namespace {

// The colours of a tab button in one of its two looks.
struct TabLook {
    // Held as plain values, so a transition can mix two looks without asking the theme again.
    Color icon;
    Color label;
    Color indicator;
    Color background;
};

// An inactive tab gets a transparent indicator and background instead of none, so both looks have
// the same parts and geometry and a change between them is purely one of colour.
TabLook tab_look(const UiTheme& theme, bool active) {
    return {active ? theme.primary() : theme.text_secondary(),
            active ? theme.text_color() : theme.text_secondary(),
            active ? theme.primary() : Color::transparent(),
            active ? overlay(0.10, theme.primary()) : Color::transparent()};
}

}  // namespace

// Builds the button in its starting look and, when `changed` is set, animates it to the look that
// `is_active` asks for. Example: a tab just activated comes with is_active true and changed true,
// so it is painted inactive first and turns active; its neighbour comes with false and true and
// does the reverse. With changed false the final look is there at once.
QWidget* ModsManagerCards::tab_button(const ContentTabData& tab, bool is_active, Action on_click,
                                      bool changed) const {
    auto theme = current_theme();
    // A button whose state just changed starts in its former look and moves to its new one.
    const TabLook look = tab_look(*theme, changed ? !is_active : is_active);
    IconWidget* icon = Icon(tab.icon, {.color = look.icon, .size = 16});
    // Kept as a separate style because the animation rewrites the label's whole style sheet at
    // each step: size, weight and family must be given again along with the colour.
    TextStyle label_style{.size = theme->text_size_xs(),
                          .color = look.label,
                          .weight = theme->font_weight_medium(),
                          .font_family = theme->font_family()};
    QLabel* label = Text(tab.text, {.size = label_style.size,
                                    .color = look.label,
                                    .weight = label_style.weight,
                                    .no_wrap = true,
                                    .text_align = Qt::AlignCenter});
    BoxWidget* head = Row({icon, label}, {.spacing = 8, .alignment = MainAxisAlignment::center});
    ContainerWidget* indicator =
        Container(nullptr, {.bgcolor = look.indicator, .border_radius = 2, .height = 2});
    BoxWidget* column =
        Column({head, indicator}, {.spacing = 4,
                                   .alignment = MainAxisAlignment::center,
                                   .horizontal_alignment = CrossAxisAlignment::stretch});
    // The radius is two less than the small theme radius and is held at zero or above, so a theme
    // radius of 1 gives 0 and not -1.
    ContainerWidget* button =
        Container(column, {.bgcolor = look.background,
                           .padding = Insets{12, 5, 12, 4},
                           .border_radius = std::max(theme->radius_sm() - 2, 0),
                           .on_click = std::move(on_click),
                           .key = "content_tab." + tab.key,
                           .height = theme->tab_height(),
                           .expand = true});
    // Carries the final state from the start, even while the colours are still moving from the
    // former look.
    button->setProperty("active", is_active);
    if (changed) {
        const TabLook from = look;
        // Both ends are worked out before the animation starts, so each step only mixes fixed
        // colours.
        const TabLook to = tab_look(*theme, is_active);
        // The page may drop the tab bar while the animation runs. QPointer turns null when its
        // widget is destroyed, which the step tests before touching any of the four.
        QPointer<ContainerWidget> box = button, bar = indicator;
        QPointer<IconWidget> glyph = icon;
        QPointer<QLabel> text = label;
        // Runs t from 0 to 1, which goes from the former look to the new one. The lambda captures
        // by value, so it does not depend on this call's locals, and it is mutable because it
        // changes the colour in its own copy of label_style.
        tween(button, "look", 0.0, 1.0, TAB_LOOK_DURATION, [=](double t) mutable {
            if (!box || !bar || !glyph || !text) return;
            box->set_bgcolor(mix(from.background, to.background, t));
            bar->set_bgcolor(mix(from.indicator, to.indicator, t));
            glyph->set_color(mix(from.icon, to.icon, t));
            label_style.color = mix(from.label, to.label, t);
            text->setStyleSheet(QString::fromStdString(text_style_css(label_style)));
        });
    }
    return button;
}

// The card for content without version, update or backup controls. The caller supplies the kind's
// icon and the toggle tooltips, already translated.
QWidget* ModsManagerCards::installed_content_card(const json& item, std::string_view icon,
                                                  const std::string& enable_tooltip,
                                                  const std::string& disable_tooltip,
                                                  bool show_toggle, Action on_toggle,
                                                  Action on_delete) const {
    auto theme = current_theme();
    // An item that does not say whether it is enabled is shown as enabled.
    const bool enabled = card_flag(item, "enabled", true);
    BoxWidget* head =
        Row({Icon(enabled ? icons::CHECK_CIRCLE : icons::CANCEL,
                  {.color = enabled ? theme->success() : theme->text_disabled(), .size = 16}),
             Icon(icon, {.color = theme->primary(), .size = 16}),
             Text(card_title_text(item), {.size = theme->text_size_medium(),
                                          .color = theme->text_color(),
                                          .weight = theme->font_weight_semibold(),
                                          .ellipsis = true,
                                          .key = "card_title",
                                          .expand = true})},
            {.spacing = 8});
    QLabel* size =
        Text(size_line(card_text(item, "filename"), card_number(item, "size"), _app.translate()),
             {.size = theme->text_size_xs(),
              .color = theme->text_disabled(),
              .ellipsis = true,
              .key = "card_size"});
    Controls actions;
    // Without a toggle, on_toggle is simply dropped and delete is the card's one button.
    if (show_toggle) {
        actions.push_back(_action_button(enabled ? icons::POWER_SETTINGS_NEW : icons::PLAY_ARROW,
                                         std::move(on_toggle),
                                         enabled ? disable_tooltip : enable_tooltip,
                                         _toggle_action_color(enabled), "card_toggle"));
    }
    actions.push_back(_action_button(icons::DELETE, std::move(on_delete), _app.trans("delete"),
                                     theme->error(), "card_delete"));
    return card_frame(Column({head, size}, {.spacing = 4}), Row(actions, {.spacing = 8}));
}

// Adds to the plain content card a version, a description, and update and restore buttons, each
// present only when there is something behind it. The order of the buttons stays update, restore,
// toggle, delete whichever are missing.
QWidget* ModsManagerCards::installed_mod_card(const json& mod, bool has_backup, Action on_update,
                                              Action on_restore, Action on_toggle,
                                              Action on_delete) const {
    auto theme = current_theme();
    // Unlike the content card, a mod without the field is shown as disabled, and its toggle then
    // offers to enable it.
    const bool enabled = card_flag(mod, "enabled", false);
    QLabel* title = Text(card_title_text(mod), {.size = theme->text_size_medium(),
                                                .color = theme->text_color(),
                                                .weight = theme->font_weight_semibold(),
                                                .ellipsis = true,
                                                .key = "card_title"});
    // Its own width while there is room, cut when there is not: the version stays beside it.
    title->setSizePolicy(QSizePolicy::Preferred, title->sizePolicy().verticalPolicy());
    Controls head{Icon(enabled ? icons::CHECK_CIRCLE : icons::CANCEL,
                       {.color = enabled ? theme->success() : theme->text_disabled(), .size = 16}),
                  title};
    const std::string version = card_text(mod, "version");
    if (!version.empty()) {
        head.push_back(Text(version, {.size = theme->text_size_xs(),
                                      .color = theme->text_secondary(),
                                      .no_wrap = true,
                                      .key = "card_version"}));
    }
    BoxWidget* head_row = Row(head, {.spacing = 8});
    // The stretch takes the free width at the end of the row, keeping the icon, title and version
    // together at the start.
    head_row->box()->addStretch(1);
    Controls texts{head_row};
    const std::string description = card_text(mod, "description");
    if (!description.empty()) {
        // Two limits apply: the text is shortened with a limit of 100 first, and the label then
        // cuts what still does not fit the card's width.
        texts.push_back(Text(shortened_text(description, 100), {.size = theme->text_size_xs(),
                                                                .color = theme->text_tertiary(),
                                                                .ellipsis = true,
                                                                .key = "card_description"}));
    }
    texts.push_back(
        Text(size_line(card_text(mod, "filename"), card_number(mod, "size"), _app.translate()),
             {.size = theme->text_size_xs(),
              .color = theme->text_disabled(),
              .ellipsis = true,
              .key = "card_size"}));
    Controls actions;
    // The update button depends on the item's own flag, whereas the restore button depends on
    // has_backup, which the caller has to find out.
    if (card_flag(mod, "update_available", false)) {
        actions.push_back(_action_button(icons::UPDATE, std::move(on_update),
                                         _app.trans("update_mod"), theme->info(), "card_update"));
    }
    if (has_backup) {
        actions.push_back(_action_button(icons::RESTORE, std::move(on_restore),
                                         _app.trans("restore_backup"), theme->primary(),
                                         "card_restore"));
    }
    actions.push_back(_action_button(enabled ? icons::POWER_SETTINGS_NEW : icons::PLAY_ARROW,
                                     std::move(on_toggle),
                                     _app.trans(enabled ? "disable_mod" : "enable_mod"),
                                     _toggle_action_color(enabled), "card_toggle"));
    actions.push_back(_action_button(icons::DELETE, std::move(on_delete), _app.trans("delete"),
                                     theme->error(), "card_delete"));
    return card_frame(Column(texts, {.spacing = 4}), Row(actions, {.spacing = 8}));
}

// Chooses one of three states for the main button. An available update wins over installed, so
// installed with an update gives an active update button, installed alone gives a disabled check
// mark, and neither gives an active install button.
QWidget* ModsManagerCards::search_result_card(const json& hit, bool installed,
                                              bool update_available, Action on_install,
                                              Action on_open_site) const {
    auto theme = current_theme();
    const int side = theme->button_height_for_size("sm");
    QToolButton* site = IconButton({.icon = std::string(icons::OPEN_IN_NEW_ROUNDED),
                                    .icon_size = theme->icon_size_sm(),
                                    .on_click =
                                        [open = std::move(on_open_site)] {
                                            // on_open_site is empty by default, and calling an
                                            // empty std::function throws, hence the test.
                                            if (open) open();
                                        },
                                    .key = "card_open_site",
                                    .tooltip = _app.trans("open_on_site")});
    // A square as high as a "sm" button, so that it lines up with the main button beside it.
    site->setFixedSize(side, side);
    const char* label = update_available ? "update_modrinth_content"
                        : installed      ? "installed"
                                         : "install";
    const std::string_view main_icon = update_available ? icons::UPDATE
                                       : installed      ? icons::CHECK
                                                        : icons::DOWNLOAD;
    // False only for content that is installed and has no update; the button is then disabled and
    // also gets an empty action, so on_install is not stored.
    const bool active = update_available || !installed;
    QPushButton* main = Button({.text = _app.trans(label),
                                .icon = std::string(main_icon),
                                .size = "sm",
                                .disabled = !active,
                                .on_click = active ? std::move(on_install) : Action{},
                                .key = "card_install"});
    return search_hit_card(_app, hit,
                           {.placeholder_icon = icons::EXTENSION, .description_limit = 150},
                           Row({site, main}, {.spacing = 8}));
}

}  // namespace zv::ui
