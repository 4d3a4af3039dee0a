#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <nlohmann/json.hpp>

#include "launcher/ui/modals/install_dialog_flow.h"

class QPushButton;

namespace zv::ui {

class DropdownWidget;
class ListViewWidget;
class TextFieldWidget;

// The Modrinth modpack install dialog: loads the project and its versions, asks for a build
// name and a version, then installs that pack version as a new build under a free key. Made
// per use by the page that opens it. GUI thread only.
class ModpackInstallModal : public InstallDialogBase {
public:
    using Json = nlohmann::json;

    ModpackInstallModal(App& app, std::string modpack_slug,
                        std::optional<std::string> title = std::nullopt);

    // Refused with "installation_already_running" while an operation is open; else shows the
    // dialog and loads the details once per showing.
    void show();
    void close();
    // The install button's action.
    void install();

private:
    void schedule_load();
    void apply_load(std::optional<Json> details, Json versions);
    void show_details();
    void show_not_found();

    std::string _slug;
    std::optional<Json> _details;
    Json _versions = Json::array();
    std::string _selected_version_id;
    std::string _name;
    bool _load_scheduled = false;
    std::uint64_t _load_generation = 0;  // a load shown again meanwhile is not applied

    QPointer<ListViewWidget> _content;
    QPointer<TextFieldWidget> _name_field;
    QPointer<DropdownWidget> _version_dropdown;
    QPointer<QPushButton> _install_button;
};

}  // namespace zv::ui
