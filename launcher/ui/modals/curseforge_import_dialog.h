#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <nlohmann/json.hpp>

#include "launcher/ui/forms/file_picker.h"
#include "launcher/ui/modals/install_dialog_flow.h"

class QLabel;
class QPushButton;

namespace zv::ui {

class TextFieldWidget;

// The CurseForge import dialog: a build name and a pack file (an exported zip or a bare
// manifest.json), read on a worker as soon as it is picked, then imported as a new build
// through the CurseForge strategy. Made per use by the page that opens it. GUI thread only.
class CurseForgeImportModal : public InstallDialogBase {
public:
    using Json = nlohmann::json;

    // `picker_service` makes the file dialog (default: the system's).
    explicit CurseForgeImportModal(App& app, FilePicker::ServiceFactory picker_service = {});
    ~CurseForgeImportModal() override;

    // Refused with "installation_already_running" while an operation is open.
    void show();
    void close();
    // The pick button's action: one .zip or .json file.
    void pick_file();
    // The import button's action.
    void import_pack();

    // What the last finished read gave (tests and the screenshots read it).
    const std::optional<Json>& manifest() const { return _manifest; }
    bool reading() const { return _reading; }

private:
    void on_picked(const FilePickerResult& result);
    void start_read(bool then_import);
    void read_finished(std::uint64_t generation, std::optional<std::pair<Json, std::string>> read,
                       const std::string& error);
    void show_path();

    std::optional<std::string> _source_path;
    std::string _source_kind;
    std::optional<Json> _manifest;
    // Each pick starts a read of its own; only the newest one's answer is taken.
    std::uint64_t _pick_generation = 0;
    bool _reading = false;
    bool _import_after_read = false;
    // The manifest was just read for the import pressed: the import goes on with it.
    bool _read_for_import = false;

    QPointer<TextFieldWidget> _name_field;
    QPointer<QLabel> _file_label;
    std::unique_ptr<FilePicker> _picker;
};

}  // namespace zv::ui
