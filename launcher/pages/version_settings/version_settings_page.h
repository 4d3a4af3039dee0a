#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "launcher/app.h"
#include "launcher/application/install/installed_components_service.h"
#include "launcher/application/launch/memory_preferences_service.h"
#include "launcher/ui/core/page_tasks.h"
#include "launcher/ui/forms/file_picker.h"
#include "launcher/ui/forms/form_section.h"

class QLabel;
class QPushButton;
class QSlider;

namespace zv::ui {

class BoxWidget;
class DropdownWidget;
class ModDiagnosticsController;
class Overlay;
class TextFieldWidget;

// The settings of one build: name, image, component, Java, heap, GPU mode, server and extra
// JVM arguments in three tabs, plus its diagnostics section and version report. Standalone it
// is a page of its own; embedded, the content manager shows view() and diagnostics_view() and
// puts footer_save_button() into its footer. Nothing is written before save(). GUI thread only.
class VersionSettingsPage : public ShellPage {
public:
    using OnSaved = std::function<void(const std::shared_ptr<Version>&)>;

    struct TabSpec {
        std::string_view key;
        std::string_view label_key;
        std::string_view icon;
    };

    static constexpr std::string_view AUTO_JAVA_VALUE = "__launcher_auto__";
    static const std::array<TabSpec, 3> TABS;

    VersionSettingsPage(App& app, const std::string& version_key, bool embedded = false,
                        OnSaved on_saved = {}, const std::string& initial_tab = "general");
    ~VersionSettingsPage() override;

    QWidget* view() override;
    void before_hide() override;
    std::string screen_name() const override { return "VersionSettingsPage"; }

    // A new section around the same diagnostic buttons.
    QWidget* diagnostics_view();
    QPushButton* footer_save_button() const { return _footer_save_button; }
    void save();
    // Told on the loop when a save begins, before its write runs on a worker; `on_saved`
    // follows once it landed.
    void set_on_save_started(std::function<void()> started) {
        _on_save_started = std::move(started);
    }
    void show_tab(const std::string& key);
    void on_cancel();

    const std::string& active_tab() const { return _active_tab; }
    const std::shared_ptr<Version>& version() const { return _version; }
    const MemoryLimits& memory_limits() const { return _memory_limits; }
    // True once the installed components and the automatic Java path are known.
    bool components_loaded() const { return _components_loaded; }
    ModDiagnosticsController* mod_diagnostics() const { return _mod_diagnostics.get(); }

private:
    struct Loaded {
        std::vector<InstalledComponent> components;
        std::string auto_java_path;
    };

    // Form.
    void read_record();
    void build_controls();
    void build_content();
    QWidget* general_tab();
    QWidget* runtime_tab();
    QWidget* arguments_tab();
    QWidget* memory_block();
    QWidget* tab_bar();
    // The tab's body, laid out at its first showing.
    QWidget* tab_body(const std::string& key);
    void start_loading();
    void apply_loaded(Loaded loaded);
    void refresh_auto_java();
    std::vector<DropdownOption> component_options(
        const std::vector<InstalledComponent>& components) const;
    std::string component_text(const InstalledComponent& component) const;
    std::vector<DropdownOption> java_options() const;
    std::string selected_java() const;
    std::string selected_custom_java() const;
    std::string java_path_display() const;
    int slider_value_gb() const;
    std::string ram_value_text(int value) const;
    std::string text_or(std::string_view key, std::string_view fallback) const;

    void on_java_change();
    void on_max_ram_change();
    void on_preset_change(const std::string& key);
    void on_file_picker_result(const FilePickerResult& result);
    void on_pick_image();
    // What the page shows once a save landed (on the loop).
    void on_saved_result(Outcome<void>& outcome);
    void open_component_dialog();
    void _on_component_installed(const InstalledComponent& component);
    void repaint();

    // Diagnostics and the version report (version_diagnostics.cpp).
    void build_diagnostics_controls();
    std::filesystem::path _minecraft_dir() const;
    std::filesystem::path _version_root() const;
    // A diagnostic button's target under the build root; none when there is nothing to open.
    using DiagnosticTarget =
        std::function<std::optional<std::filesystem::path>(const std::filesystem::path& root)>;
    void _open_diagnostic_path(const DiagnosticTarget& target);
    void _open_version_report_dialog();
    void _close_version_report_dialog();
    void _submit_version_report();
    nlohmann::json _version_report_metadata(const std::vector<std::filesystem::path>& attachments,
                                            const std::string& contact) const;
    std::string _version_report_contact() const;
    std::string report_title() const;

    App& _app;
    std::string _version_key;
    std::shared_ptr<Version> _version;
    bool _embedded;
    OnSaved _on_saved;
    std::string _active_tab;
    FormSection _layout;
    std::optional<PickedFile> _select_image;
    MemoryLimits _memory_limits;
    std::shared_ptr<JavaRuntimeService> _java_runtime;
    std::shared_ptr<InstalledComponentsService> _components;
    std::map<std::string, InstalledComponent> _installed_components;
    std::map<std::string, std::vector<std::string>> _preset_args;
    std::vector<DropdownOption> _preset_entries;
    std::optional<std::string> _auto_java_path;  // absent until resolved
    bool _components_loaded = false;
    bool _disposed = false;
    bool _saving = false;  // a save is on its worker
    std::function<void()> _on_save_started;

    // Record values read at construction.
    std::vector<std::string> _custom_args;
    int _initial_ram_gb = 1;
    std::string _java_value;
    std::string _server_host;
    std::string _server_port;
    std::string _gpu_mode;

    std::shared_ptr<PageSessionTasks> _tasks;
    PageGuard _alive;
    std::unique_ptr<FilePicker> _icon_picker;
    std::unique_ptr<ComponentDialog> _component_modal;
    std::unique_ptr<ModDiagnosticsController> _mod_diagnostics;

    QPointer<QPushButton> _footer_save_button;
    QPointer<QWidget> _content;
    QPointer<QWidget> _tab_bar_slot;
    QPointer<QWidget> _body;
    QPointer<QWidget> _tab_bar;
    std::map<std::string, QPointer<QWidget>> _tab_bodies;
    QPointer<TextFieldWidget> _name_field;
    QPointer<DropdownWidget> _loader_dropdown;
    QPointer<QPushButton> _component_button;
    QPointer<DropdownWidget> _java_dropdown;
    QPointer<TextFieldWidget> _java_path_field;
    QPointer<TextFieldWidget> _server_host_field;
    QPointer<TextFieldWidget> _server_port_field;
    QPointer<DropdownWidget> _gpu_dropdown;
    QPointer<DropdownWidget> _preset_dropdown;
    QPointer<TextFieldWidget> _custom_args_field;
    QPointer<QSlider> _ram_slider;
    QPointer<QLabel> _ram_value_text;
    QPointer<QPushButton> _image_button;

    // Diagnostics.
    std::vector<QPointer<QPushButton>> _diagnostic_buttons;
    QPointer<Overlay> _report_dialog;
    QPointer<TextFieldWidget> _report_contact;
    QPointer<TextFieldWidget> _report_message;
    QPointer<QPushButton> _report_send_button;
};

}  // namespace zv::ui
