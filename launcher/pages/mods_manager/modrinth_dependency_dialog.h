#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "launcher/application/content/modrinth_mods_service.h"
#include "launcher/pages/mods_manager/modrinth_search_tab.h"
#include "launcher/ui/theme/color.h"

class QWidget;

namespace zv::ui {

class CheckboxWidget;
class Overlay;

// The dialog that shows a Modrinth install plan before anything is installed: what comes
// along, what is replaced, what is already there, the optional projects to tick and what
// cannot be installed, each row linked to its project page. Install hands the plan, its
// content context and the ticked candidates back to the search tab. UI loop only.
class ModrinthDependencyDialog {
public:
    explicit ModrinthDependencyDialog(ModrinthSearchTab& tab, App& app);
    ~ModrinthDependencyDialog();
    ModrinthDependencyDialog(const ModrinthDependencyDialog&) = delete;
    ModrinthDependencyDialog& operator=(const ModrinthDependencyDialog&) = delete;

    void _show_modrinth_dependency_plan_dialog(const ModrinthDependencyPlan& plan,
                                               const ModrinthContentContext& context);
    // Closes the open dialog; false when none was open.
    bool close();
    // The open dialog, or null.
    Overlay* modrinth_dependency_dialog() const { return _dialog; }

    std::string _modrinth_dependency_candidate_label(const ModrinthInstallCandidate& candidate,
                                                     std::optional<bool> replace = {}) const;

private:
    using Choices = std::vector<std::pair<ModrinthInstallCandidate, QPointer<CheckboxWidget>>>;

    QWidget* _modrinth_dependency_candidate_section(
        const std::string& title_key, const std::vector<ModrinthInstallCandidate>& candidates,
        bool replace);
    QWidget* _modrinth_optional_dependency_section(
        const std::vector<ModrinthInstallCandidate>& candidates, Choices& choices);
    // The hand-placed files that stay beside what the plan installs, each with its project.
    QWidget* _modrinth_hinted_file_section(const std::vector<ModrinthInstallCandidate>& candidates);
    QWidget* _modrinth_dependency_issue_section(const std::string& title_key,
                                                const std::vector<ModrinthDependencyIssue>& issues);
    QWidget* _modrinth_dependency_row(QWidget* descriptor, const std::optional<std::string>& link);
    QWidget* _modrinth_dependency_section_panel(const std::string& title_key,
                                                const std::vector<QWidget*>& rows,
                                                const Color& accent, const std::string& key);
    QWidget* row_text(const std::string& text, const Color& color) const;

    ModrinthSearchTab& _tab;
    App& _app;
    QPointer<Overlay> _dialog;
};

}  // namespace zv::ui
