/*
 * Builds the confirmation dialog for an install plan and passes the user's answer back to the
 * search tab. The show method closes an earlier dialog, turns each non-empty list of the plan into
 * a coloured panel of rows and stacks the panels in one scrolling list. Optional candidates get
 * check boxes, kept beside their candidates in a shared list that the Install handler reads when
 * it is clicked. The buttons call the tab, and the tab takes the dialog down again through
 * close(). The state between calls is _dialog, which is null or the overlay now shown.
 */
#include "launcher/pages/mods_manager/modrinth_dependency_dialog.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>

#include "launcher/app.h"
#include "launcher/pages/mods_manager/content_mutation.h"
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

// An upper bound, not a fixed height: the smaller of this and the theme's modal height is used, so
// a theme value of 400 gives 400 and one of 700 gives 520.
constexpr int DIALOG_CONTENT_HEIGHT = 520;

}  // namespace

ModrinthDependencyDialog::ModrinthDependencyDialog(ModrinthSearchTab& tab, App& app)
    : _tab(tab), _app(app) {}

// The button handlers keep a raw pointer to this object, so the dialog is taken down before the
// object goes.
ModrinthDependencyDialog::~ModrinthDependencyDialog() { close(); }

bool ModrinthDependencyDialog::close() {
    if (!_dialog) return false;
    Overlay* dialog = _dialog;
    // Cleared before the page is called, so a nested close() finds nothing and returns false
    // instead of closing the same overlay twice.
    _dialog = nullptr;
    // With no page there is nothing to detach the overlay from, but it is still deleted below.
    if (Page* page = _app.page()) {
        close_dialog(*page, dialog);
        discard_closed_dialog(*page, dialog);
    }
    // Deletion waits for the event loop because close() is also reached from the click handlers of
    // the dialog's own buttons, which are still running at this point.
    dialog->deleteLater();
    return true;
}

// Words one candidate as a fresh install or as a replacement. A caller that gives replace decides
// this itself; without it, as for the optional rows, the candidate's action decides.
std::string ModrinthDependencyDialog::_modrinth_dependency_candidate_label(
    const ModrinthInstallCandidate& candidate, std::optional<bool> replace) const {
    std::string version = candidate.version_number();
    if (version.empty()) version = candidate.install_file.filename;
    // This asks whether replace holds a value, not whether it is true: a given false yields the
    // install line even when the action is "replace".
    const bool as_replacement = replace ? *replace : candidate.action == "replace";
    if (!as_replacement) {
        return _app.trans("modrinth_dependency_install_line",
                          {{"name", candidate.title()}, {"version", version}});
    }
    std::string current;
    if (candidate.installed_item) {
        // The first non-empty field wins, so an installed item that has only the filename "a.jar"
        // is shown as "a.jar". With no installed item, or three empty fields, the text becomes the
        // translated "unknown".
        for (const char* key : {"modrinth_version_number", "version", "filename"}) {
            current = item_text(*candidate.installed_item, key);
            if (!current.empty()) break;
        }
    }
    if (current.empty()) current = _app.trans("unknown");
    return _app.trans("modrinth_dependency_replace_line",
                      {{"name", candidate.title()}, {"current", current}, {"new", version}});
}

QWidget* ModrinthDependencyDialog::row_text(const std::string& text, const Color& color) const {
    auto theme = current_theme();
    QLabel* label = Text(text, {.size = theme->text_size_sm(),
                                .color = color,
                                .key = "modrinth_dependency_text",
                                .expand = true});
    label->setWordWrap(true);
    return label;
}

// The text or check box takes the spare width. The tab returns a placeholder of the button's size
// when there is no link, so the row has two parts in either case.
QWidget* ModrinthDependencyDialog::_modrinth_dependency_row(
    QWidget* descriptor, const std::optional<std::string>& link) {
    set_expand(descriptor, true);
    return Row({descriptor, _tab._modrinth_project_open_button(link)},
               {.spacing = current_theme()->spacing_sm(),
                .vertical_alignment = CrossAxisAlignment::center,
                .key = "modrinth_dependency_row"});
}

// One accent colours the whole panel, faint for the fill (0.08) and stronger for the border
// (0.28). title_key is translated for the heading, while key only names the container.
QWidget* ModrinthDependencyDialog::_modrinth_dependency_section_panel(
    const std::string& title_key, const std::vector<QWidget*>& rows, const Color& accent,
    const std::string& key) {
    auto theme = current_theme();
    Controls column{Text(_app.trans(title_key), {.color = theme->text_color(),
                                                 .weight = theme->font_weight_semibold(),
                                                 .key = "modrinth_dependency_section_title"})};
    column.insert(column.end(), rows.begin(), rows.end());
    return Container(Column(column, {.spacing = theme->spacing_sm(),
                                     .horizontal_alignment = CrossAxisAlignment::stretch}),
                     {.bgcolor = UiTheme::overlay(0.08, accent),
                      .padding = Insets::all(theme->padding_md()),
                      .border_radius = theme->radius_sm(),
                      .border_color = UiTheme::overlay(0.28, accent),
                      .border_width = 1,
                      .key = key});
}

// The replace flag sets both the wording and the accent for the whole section. Because it is
// passed on explicitly, the action of each candidate is not consulted here.
QWidget* ModrinthDependencyDialog::_modrinth_dependency_candidate_section(
    const std::string& title_key, const std::vector<ModrinthInstallCandidate>& candidates,
    bool replace) {
    auto theme = current_theme();
    std::vector<QWidget*> rows;
    for (const auto& candidate : candidates) {
        rows.push_back(_modrinth_dependency_row(
            row_text(_modrinth_dependency_candidate_label(candidate, replace),
                     theme->text_secondary()),
            candidate.page_url));
    }
    return _modrinth_dependency_section_panel(
        title_key, rows, replace ? theme->primary() : theme->info(), "section." + title_key);
}

// Adds one entry to choices for each row, in row order, so the caller can later tell which
// candidate a tick belongs to.
QWidget* ModrinthDependencyDialog::_modrinth_optional_dependency_section(
    const std::vector<ModrinthInstallCandidate>& candidates, Choices& choices) {
    auto theme = current_theme();
    std::vector<QWidget*> rows;
    for (const auto& candidate : candidates) {
        // Boxes start unticked: an optional project is installed only if the user asks for it. The
        // label call leaves out replace, so one section can mix install and replace lines.
        CheckboxWidget* box =
            Checkbox({.value = false,
                      .label = _modrinth_dependency_candidate_label(candidate),
                      .label_style = TextStyle{theme->text_size_sm(), theme->text_color(), {}, {}},
                      .key = "optional." + candidate.project_id()});
        // The candidate is copied and the box is held by a QPointer, so the entry outlives the
        // plan it came from and turns null if the box is destroyed.
        choices.emplace_back(candidate, box);
        rows.push_back(_modrinth_dependency_row(box, candidate.page_url));
    }
    const std::string key = "modrinth_dependencies_optional";
    return _modrinth_dependency_section_panel(key, rows, theme->primary(), "section." + key);
}

QWidget* ModrinthDependencyDialog::_modrinth_hinted_file_section(
    const std::vector<ModrinthInstallCandidate>& candidates) {
    auto theme = current_theme();
    std::vector<QWidget*> rows;
    for (const auto& candidate : candidates) {
        // The file name comes from the folder: plain text, as every row.
        const std::string line = _app.trans(
            "modrinth_dependency_kept_line",
            {{"file", candidate.hinted_file().value_or("")}, {"name", candidate.title()}});
        rows.push_back(
            _modrinth_dependency_row(row_text(line, theme->text_color()), candidate.page_url));
    }
    const std::string key = "modrinth_dependencies_kept";
    return _modrinth_dependency_section_panel(key, rows, theme->error(), "section." + key);
}

// Each row is coloured by its own issue, but the panel takes the error accent as soon as one issue
// blocks. With one blocking issue out of two, one row is in the error colour, the other in the
// secondary one, and the frame shows the error accent.
QWidget* ModrinthDependencyDialog::_modrinth_dependency_issue_section(
    const std::string& title_key, const std::vector<ModrinthDependencyIssue>& issues) {
    auto theme = current_theme();
    std::vector<QWidget*> rows;
    bool blocking = false;
    for (const auto& issue : issues) {
        blocking = blocking || issue.blocking;
        rows.push_back(_modrinth_dependency_row(
            row_text(_tab._format_modrinth_dependency_issue(issue),
                     issue.blocking ? theme->error() : theme->text_secondary()),
            issue.project_url));
    }
    return _modrinth_dependency_section_panel(title_key, rows,
                                              blocking ? theme->error() : theme->text_secondary(),
                                              "section." + title_key);
}

void ModrinthDependencyDialog::_show_modrinth_dependency_plan_dialog(
    const ModrinthDependencyPlan& plan, const ModrinthContentContext& context) {
    Page* page = _app.page();
    if (!page) return;
    // Done before the new dialog is built, since _dialog holds one overlay and is overwritten
    // below. Without a page the method has already returned, and an open dialog stays as it was.
    close();
    auto theme = current_theme();
    // A plan may come without a main candidate; the tab's title then fills the place of the name.
    const std::string name = plan.main ? plan.main->title() : _app.trans("modrinth_content_tab");
    const std::vector<ModrinthInstallCandidate> beside_hints = plan.beside_hinted_files();
    // A plan shown only for a hand-placed copy of the mod itself names no other project.
    const bool other_projects =
        !plan.dependencies_to_install.empty() || !plan.dependencies_to_replace.empty() ||
        !plan.already_satisfied.empty() || !plan.optional_dependencies.empty() ||
        !plan.optional_dependency_issues.empty() || !plan.skipped_embedded.empty() ||
        !plan.blocking_issues.empty();
    const char* message_key =
        other_projects ? "modrinth_dependencies_message" : "modrinth_dependencies_check_message";
    Controls sections{row_text(_app.trans(message_key, {{"name", name}}), theme->text_secondary())};
    sections.front()->setObjectName("modrinth_dependencies_message");
    // Shared because the Install handler reads the list long after this method has returned.
    auto choices = std::make_shared<Choices>();
    if (!plan.dependencies_to_install.empty()) {
        sections.push_back(_modrinth_dependency_candidate_section(
            "modrinth_dependencies_to_install", plan.dependencies_to_install, false));
    }
    if (!plan.dependencies_to_replace.empty()) {
        sections.push_back(_modrinth_dependency_candidate_section(
            "modrinth_dependencies_to_replace", plan.dependencies_to_replace, true));
    }
    if (!plan.already_satisfied.empty()) {
        sections.push_back(_modrinth_dependency_candidate_section("modrinth_dependencies_satisfied",
                                                                  plan.already_satisfied, false));
    }
    if (!plan.optional_dependencies.empty()) {
        sections.push_back(
            _modrinth_optional_dependency_section(plan.optional_dependencies, *choices));
    }
    if (!beside_hints.empty()) sections.push_back(_modrinth_hinted_file_section(beside_hints));
    // The order here is the order on screen. The pointers refer to lists inside plan and are used
    // only in the loop below, while plan is still alive.
    const std::pair<const char*, const std::vector<ModrinthDependencyIssue>*> issue_sections[] = {
        {"modrinth_dependencies_optional_unavailable", &plan.optional_dependency_issues},
        {"modrinth_dependencies_embedded", &plan.skipped_embedded},
        {"modrinth_dependencies_blocked", &plan.blocking_issues},
    };
    for (const auto& [title_key, issues] : issue_sections) {
        if (!issues->empty())
            sections.push_back(_modrinth_dependency_issue_section(title_key, *issues));
    }
    // A long plan scrolls inside the dialog; the buttons stay in view.
    ListViewWidget* content =
        ListView(sections, {.spacing = theme->spacing_md(),
                            .padding = Insets{},
                            .key = "modrinth_dependency_content",
                            .width = theme->modal_width(),
                            .height = std::min(theme->modal_height(), DIALOG_CONTENT_HEIGHT)});

    // The order matters: Install, when present, goes in first and the dismiss button last, and
    // both are picked out again below by front() and back().
    std::vector<QWidget*> actions;
    if (plan.can_install()) {
        // The handler copies plan and context, because the caller's objects may be gone by the
        // time of the click; _install_mod_async, for one, passes its own locals.
        actions.push_back(Button({.text = _app.trans("modrinth_dependencies_install"),
                                  .icon = std::string(icons::DOWNLOAD),
                                  .on_click =
                                      [this, plan, context, choices] {
                                          // The ticks are read at the click, so the last state of
                                          // each box counts. A box that no longer exists is
                                          // treated as unticked.
                                          std::vector<ModrinthInstallCandidate> selected;
                                          for (const auto& [candidate, box] : *choices) {
                                              if (box && box->isChecked())
                                                  selected.push_back(candidate);
                                          }
                                          _tab._confirm_modrinth_dependency_plan(plan, context,
                                                                                 selected);
                                      },
                                  .key = "modrinth_dependencies_install"}));
    }
    const bool can_install = plan.can_install();
    // A plan that cannot be installed leaves nothing to cancel, so the only button then reads
    // "close".
    actions.push_back(Button({.text = _app.trans(can_install ? "cancel" : "close"),
                              .variant = "outline",
                              .tone = "neutral",
                              .on_click = [this] { _tab._close_modrinth_dependency_dialog(); },
                              .key = can_install ? "cancel" : "close"}));
    // Return from a check box installs; Escape cancels.
    auto* install = can_install ? static_cast<QPushButton*>(actions.front()) : nullptr;
    // If Install is missing, front() and back() are the same button; install is then null, so that
    // the dismiss button is not bound as the confirming one.
    auto* dismiss = static_cast<QPushButton*>(actions.back());
    QLabel* title = Text(_app.trans("modrinth_dependencies_title"),
                         {.color = theme->text_color(), .weight = theme->font_weight_bold()});
    // Stored before the dialog is shown, so that close() can find it from the first click on.
    _dialog = AlertDialog(std::nullopt, {.modal = true,
                                         .title = title,
                                         .content = content,
                                         .actions = actions,
                                         .width = alert_dialog_width_for(theme->modal_width()),
                                         .key = "modrinth_dependency_dialog"});
    bind_dialog_keys(_dialog, install, dismiss);
    show_dialog(*page, _dialog);
    _app.schedule_update();
}

}  // namespace zv::ui
