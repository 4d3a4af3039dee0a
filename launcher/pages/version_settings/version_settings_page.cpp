/*
 * Edits the stored settings of one version record: name, component, icon, server, Java, memory,
 * GPU mode and JVM arguments. The constructor copies the record into plain members, builds every
 * control from them, lays out only the tab shown first, and then asks a worker for the installed
 * components and the automatic Java path. Until save() runs, the edits made in the form live in
 * the controls alone. Saving applies the form to the record in memory, writes it on a worker when
 * the page has tasks, and puts the old fields back if the write fails. Worker results return
 * through the guard in _alive, while before_hide() and the destructor close the tasks.
 */
#include "launcher/pages/version_settings/version_settings_page.h"

#include <algorithm>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <nlohmann/json.hpp>

#include "base/exception_text.h"
#include "base/text.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/application/install/java_runtime_service.h"
#include "launcher/application/launch/java_preferences_service.h"
#include "launcher/application/options/version_options_service.h"
#include "launcher/case_fold.h"
#include "launcher/core/loaders/launcher.h"
#include "launcher/core/loaders/loader_services.h"
#include "launcher/core/util/util.h"
#include "launcher/domain/version.h"
#include "launcher/pages/version_settings/mod_diagnostics_controller.h"
#include "launcher/platform/logger.h"
#include "launcher/settings_keys.h"
#include "launcher/storage/config.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/controls/icons.h"
#include "launcher/ui/controls/wheel_focus.h"
#include "launcher/ui/core/focus.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/navigation/header.h"
#include "launcher/ui/theme/ui_theme.h"

namespace zv::ui {

namespace {

using OJson = nlohmann::ordered_json;

// Turns a stored JSON scalar into text for an input field, so a port kept as 25565 or as "25565"
// reads the same. Null, booleans, arrays and objects give an empty string instead of throwing.
std::string json_text(const OJson& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number()) return value.dump();
    return {};
}

// The fields of a record that a save changes, to put back when the write fails.
struct RecordFields {
    std::string name;
    std::optional<std::string> version, client, loader, loader_version, image;
    OJson options;

    // The initialiser list is positional and five neighbouring members share one type, so its
    // order must match the declarations above. Two swapped entries would still compile and would
    // restore the wrong fields.
    static RecordFields of(const Version& record) {
        return {record.name(),           record.version(), record.client(), record.loader(),
                record.loader_version(), record.image(),   record.options()};
    }
    // Passes empty optionals on as well, so a field that had no value before the save loses the
    // one the save gave it. A field that save() newly starts to change has to be added here and in
    // of().
    void restore(Version& record) const {
        record.set_name(name);
        record.set_version(version);
        record.set_client(client);
        record.set_loader(loader);
        record.set_loader_version(loader_version);
        record.set_image(image);
        record.set_options(options);
    }
};

// Extensions are written without a dot, as they are handed to the picker together with the
// "custom" file type.
const std::vector<std::string> IMAGE_EXTENSIONS = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};

}  // namespace

// Each key does three jobs: it names the tab for show_tab(), indexes _tab_bodies and picks the
// builder in tab_body(). A new entry needs its own branch in tab_body(), or it would get the
// general tab's content. The order here is the order of the buttons.
const std::array<VersionSettingsPage::TabSpec, 3> VersionSettingsPage::TABS = {{
    {"general", "version_section_general", icons::TUNE},
    {"runtime", "version_section_runtime", icons::COFFEE_OUTLINED},
    {"arguments", "version_section_arguments", icons::TERMINAL_OUTLINED},
}};

namespace {

// Filters tab names that come from callers. Both the constructor and show_tab() turn an unknown
// name into "general", so _active_tab holds a key from TABS.
bool is_tab(const std::string& key) {
    return std::any_of(VersionSettingsPage::TABS.begin(), VersionSettingsPage::TABS.end(),
                       [&](const auto& tab) { return tab.key == key; });
}

// The executable of the runtime the game version asks for; empty when unknown. Reads the disk.
std::string automatic_java_path(const JavaRuntimeService& runtime,
                                const std::string& game_version) {
    // A lookup that throws ends the same way as one that finds nothing: with an empty string. That
    // keeps a Java problem from failing the component listing, which shares a worker job with this
    // call in start_loading().
    try {
        if (auto name = runtime.get_runtime_name(game_version)) {
            if (auto path = runtime.get_executable_path(*name)) return path->string();
        }
    } catch (const std::exception& e) {
        Logger::debug("Unable to resolve automatic Java path for " + game_version + ": " +
                      exception_text(e));
    }
    return std::string();
}

}  // namespace

// An unknown version key, or an app without a version store, leaves _version null. The page then
// holds only a message, and the controls are not built, which is why later methods test their
// controls before use.
VersionSettingsPage::VersionSettingsPage(App& app, const std::string& version_key, bool embedded,
                                         OnSaved on_saved, const std::string& initial_tab)
    : _app(app),
      _version_key(version_key),
      _version(app.versions ? app.versions->get(version_key) : nullptr),
      _embedded(embedded),
      _on_saved(std::move(on_saved)),
      _active_tab(is_tab(initial_tab) ? initial_tab : "general") {
    // Without a page there are no tasks: start_loading() and refresh_auto_java() then return at
    // once, and save() writes synchronously.
    if (Page* page = app.page()) _tasks = std::make_shared<PageSessionTasks>(*page);
    // Built before the check for a missing record, so the footer has its button in that case too;
    // save() then simply leaves the page.
    _footer_save_button = Button({.text = app.trans("save"),
                                  .icon = std::string(icons::SAVE),
                                  .size = "sm",
                                  .on_click = [this] { save(); },
                                  .key = "footer_save_button"});
    // An embedded page leaves the header and footer alone, since they belong to whatever hosts it.
    if (!_embedded) {
        std::string title = _version ? _version->name() : std::string();
        // A record without a name, or no record at all, is titled by its key so the header is not
        // left blank.
        if (title.empty()) title = version_key;
        if (app.header()) {
            HeaderParams header;
            header.title = app.trans("version_settings_title", {{"version", title}});
            header.show_back_btn = true;
            header.back_action = [&app] { app.show_versions_page(); };
            app.header()->set_params(std::move(header));
        }
        if (app.footer()) {
            FooterParams footer;
            footer.center_control = _footer_save_button.data();
            app.footer()->set_params(std::move(footer));
        }
    }
    auto theme = current_theme();
    if (!_version) {
        QLabel* missing = Text(app.trans("version_not_found"), {.color = theme->text_color()});
        missing->setObjectName("version_not_found");
        _content = Container(missing, {.alignment = Qt::AlignCenter, .expand = true});
        if (!_embedded && app.feedback) app.feedback->warning(app.trans("version_not_found"));
        return;
    }
    // The order from here on matters. read_record() fills the members that build_controls() shows,
    // build_content() places the controls made there, and the guard needs the finished _content.
    // start_loading() comes last because it runs through that guard.
    read_record();
    if (Page* page = app.page()) {
        _icon_picker = std::make_unique<FilePicker>(
            *page, [this](const FilePickerResult& result) { on_file_picker_result(result); });
    }
    build_controls();
    build_diagnostics_controls();
    build_content();
    if (_tasks) _alive = _tasks->guard(std::nullopt, _content);
    start_loading();
}

// Tasks are closed before any widget is deleted, so that background work is cut off from the page
// first. Widgets that have a parent are left to it, as Qt deletes children with their parent.
VersionSettingsPage::~VersionSettingsPage() {
    if (_tasks) _tasks->close();
    if (_mod_diagnostics) _mod_diagnostics->dispose();
    // Deleted whether or not the footer has adopted it. Qt takes a deleted child out of its
    // parent, and deleting a null pointer does nothing.
    delete _footer_save_button.data();
    // A diagnostic button that was never placed in a layout has no parent to delete it, so it is
    // freed here.
    for (auto& button : _diagnostic_buttons) {
        if (button && !button->parent()) delete button.data();
    }
    if (_content && !_content->parent()) delete _content.data();
}

QWidget* VersionSettingsPage::view() { return _content; }

// Shuts down everything that could still call back into the page once it is off screen. The
// destructor closes the tasks and disposes the diagnostics again, so both calls have to bear being
// repeated.
void VersionSettingsPage::before_hide() {
    if (!_version) return;
    // From here on open_component_dialog() refuses to open, so a late click cannot bring up a
    // dialog over another page.
    _disposed = true;
    if (_tasks) _tasks->close();
    if (_component_modal) _component_modal->dispose();
    if (_mod_diagnostics) _mod_diagnostics->dispose();
    if (_icon_picker) _icon_picker->dispose();
    _close_version_report_dialog();
}

// A translation counts as missing when it is empty or is just the key handed back. If
// "gpu_mode_auto" translates to "gpu_mode_auto", the caller's "Auto" is shown instead.
std::string VersionSettingsPage::text_or(std::string_view key, std::string_view fallback) const {
    std::string text = _app.trans(key);
    return text.empty() || text == key ? std::string(fallback) : text;
}

void VersionSettingsPage::repaint() { _app.schedule_update(); }

// Copies the record and the launcher preferences into members, replacing missing or oddly typed
// values with defaults, so that build_controls() can use them without further checks. It also
// creates the two services that the workers share.
void VersionSettingsPage::read_record() {
    std::vector<std::string> arguments = _version->jvm_args();
    // The stored argument list is split in two: the maximum heap goes to the slider, and the
    // custom arguments go to the text field. The minimum heap has no control on this page.
    auto [max_gb, min_gb] = VersionOptionsService::parse_jvm_arguments(arguments);
    (void)min_gb;
    _custom_args = VersionOptionsService::extract_custom_arguments(arguments);
    _memory_limits = MemoryPreferencesService::detect_limits();

    OJson stored_default =
        _app.config ? _app.config->get(std::string(settings::DEFAULT_MAX_RAM_GB), OJson(nullptr))
                    : OJson(nullptr);
    // The launcher-wide default is brought within this machine's limits first, because it then
    // serves as the fallback for a record that has no maximum of its own.
    const int launcher_default =
        MemoryPreferencesService::normalize_max_ram_gb(stored_default, _memory_limits);
    _initial_ram_gb = MemoryPreferencesService::normalize_max_ram_gb(
        max_gb ? OJson(*max_gb) : OJson(nullptr), _memory_limits, launcher_default);

    _java_value = _version->executable_path().value_or("");
    // Options are loosely typed JSON. Anything but an object leaves host and port as they are, and
    // a missing key inside the object becomes null, which json_text() turns into empty text.
    const OJson server = _version->option("server");
    if (server.is_object()) {
        _server_host = json_text(server.value("host", OJson(nullptr)));
        _server_port = json_text(server.value("port", OJson(nullptr)));
    }
    // A missing, empty or non-string value is shown as "dgpu". save() falls back to the same word,
    // so the two must be changed together.
    const OJson gpu = _version->option("gpuMode");
    _gpu_mode =
        gpu.is_string() && !gpu.get<std::string>().empty() ? gpu.get<std::string>() : "dgpu";

    JvmPresetOptions presets = VersionOptionsService::build_preset_options(
        [this](std::string_view key) { return _app.trans(key); });
    // The entries fill the dropdown while the arguments stay in a map under the same keys;
    // on_preset_change() joins the two again by key.
    for (const auto& entry : presets.entries) _preset_entries.push_back({entry.key, entry.text});
    _preset_args = presets.arguments;

    // Held by shared pointer because the components service and the worker lambdas use it too, and
    // a worker may still be running when the page goes away.
    _java_runtime = std::make_shared<JavaRuntimeService>(_app.paths->game_directory,
                                                         _app.loader_services()->session);
    _components = _app.make_components_service(_java_runtime);
}

// Builds the label for a component. A loader named "fabric" for game 1.20.1 with loader version
// 0.15.7 reads "fabric 1.20.1 (0.15.7)". Without a game version of its own it borrows the
// record's, and without a loader version the brackets hold the component id.
std::string VersionSettingsPage::component_text(const InstalledComponent& component) const {
    if (component.kind == "minecraft") {
        return "Minecraft " + component.minecraft_version.value_or(component.version_id);
    }
    std::string game = component.minecraft_version.value_or(_version->version().value_or(""));
    return component.loader_name + " " + game + " (" +
           component.loader_version.value_or(component.version_id) + ")";
}

// The option key is the component id, the same key _installed_components uses, so save() can find
// the component from the dropdown's value.
std::vector<DropdownOption> VersionSettingsPage::component_options(
    const std::vector<InstalledComponent>& components) const {
    std::vector<DropdownOption> options;
    for (const auto& component : components) {
        options.push_back({component.version_id, component_text(component)});
    }
    return options;
}

// Lists the automatic choice first, then the installations from the preferences. A path saved in
// the record but no longer in the preferences is added at the end; without it the dropdown would
// have no entry for the record's current value.
std::vector<DropdownOption> VersionSettingsPage::java_options() const {
    std::vector<DropdownOption> options = {
        {std::string(AUTO_JAVA_VALUE), _app.trans("java_launcher_default")}};
    OJson stored =
        _app.config ? _app.config->get(std::string(settings::CUSTOM_JAVA_VERSIONS), OJson::array())
                    : OJson::array();
    for (const auto& entry : JavaPreferencesService::normalize_entries(stored)) {
        options.push_back({entry.path, entry.label});
    }
    // The automatic entry is searched as well, so a record that stores that marker itself does not
    // get a second entry.
    const bool listed = std::any_of(options.begin(), options.end(),
                                    [&](const DropdownOption& o) { return o.key == _java_value; });
    if (!_java_value.empty() && !listed) {
        options.push_back({_java_value, _app.trans("java_saved_custom_path")});
    }
    return options;
}

// Never returns an empty string: a missing dropdown, no selection or a blank value all count as
// the automatic choice.
std::string VersionSettingsPage::selected_java() const {
    std::string value =
        _java_dropdown ? trim_blanks(_java_dropdown->value().value_or("")) : std::string();
    return value.empty() ? std::string(AUTO_JAVA_VALUE) : value;
}

// Turns the automatic marker into an empty string, which is how the save payload and the record's
// missing path express "no custom Java".
std::string VersionSettingsPage::selected_custom_java() const {
    std::string value = selected_java();
    return value == AUTO_JAVA_VALUE ? std::string() : value;
}

// Prefers the chosen path, then the one the worker resolved. _auto_java_path has no value while a
// lookup runs and is empty when the lookup found nothing; both cases show the same pending text.
std::string VersionSettingsPage::java_path_display() const {
    std::string custom = selected_custom_java();
    if (!custom.empty()) return custom;
    if (_auto_java_path && !_auto_java_path->empty()) return *_auto_java_path;
    return _app.trans("java_path_auto_pending");
}

// Reads the slider, or the initial value while there is no slider, and normalises it against the
// memory limits. The label and save() both go through here, so the number shown is the number
// stored.
int VersionSettingsPage::slider_value_gb() const {
    const int raw = _ram_slider ? _ram_slider->value() : _initial_ram_gb;
    return MemoryPreferencesService::normalize_max_ram_gb(OJson(raw), _memory_limits);
}

std::string VersionSettingsPage::ram_value_text(int value) const {
    return _app.trans("ram_slider_value", {{"value", std::to_string(value)},
                                           {"max", std::to_string(_memory_limits.max_heap_gb)}});
}

// Creates the controls without a parent and fills them from what read_record() left behind.
// Controls for every tab are made at once, since save() reads them all, including those of tabs
// the user never opened.
void VersionSettingsPage::build_controls() {
    auto theme = current_theme();
    _name_field = TextField({.value = _version->name(),
                             .label = _app.trans("version_name_label"),
                             .key = "version_name"});

    // Until the listing ends on its worker the build's own component is the one option.
    std::vector<DropdownOption> loader_options;
    const std::string loader = _version->loader().value_or("");
    if (!loader.empty()) loader_options.push_back({loader, loader});
    _loader_dropdown = Dropdown({.value = loader,
                                 .options = loader_options,
                                 .label = _app.trans("loaders_label"),
                                 .key = "loader"});
    _component_button = Button({.text = _app.trans("version_component_change_action"),
                                .icon = std::string(icons::DOWNLOAD_OUTLINED),
                                .variant = "outline",
                                .tone = "neutral",
                                .on_click = [this] { open_component_dialog(); },
                                .key = "version_component_change_action"});

    // An empty path in the record stands for the automatic choice, which has a key of its own in
    // the option list.
    _java_dropdown =
        Dropdown({.value = _java_value.empty() ? std::string(AUTO_JAVA_VALUE) : _java_value,
                  .options = java_options(),
                  .label = _app.trans("java_label"),
                  .on_change = [this](const std::string&) { on_java_change(); },
                  .key = "java"});
    // Has to come after the Java dropdown, because java_path_display() reads the selection from
    // it. With no dropdown it would show the automatic text even for a record with a custom path.
    _java_path_field = TextField({.value = java_path_display(),
                                  .label = _app.trans("java_path_label"),
                                  .read_only = true,
                                  .key = "java_path"});
    _server_host_field = TextField({.value = _server_host,
                                    .label = text_or("server_host_label", "Server address"),
                                    .key = "server_host"});
    _server_port_field = TextField({.value = _server_port,
                                    .label = text_or("server_port_label", "Port"),
                                    .digits_only = true,
                                    .key = "server_port"});
    _gpu_dropdown =
        Dropdown({.value = _gpu_mode,
                  .options = {{"auto", text_or("gpu_mode_auto", "Auto")},
                              {"igpu", text_or("gpu_mode_integrated", "Integrated (iGPU)")},
                              {"dgpu", text_or("gpu_mode_discrete", "Discrete (dGPU)")}},
                  .label = text_or("gpu_mode_label", "GPU mode"),
                  .key = "gpu_mode"});
    // Starts on "keep", the entry on_preset_change() ignores, so opening the page does not touch
    // the custom arguments.
    _preset_dropdown =
        Dropdown({.value = "keep",
                  .options = _preset_entries,
                  .label = _app.trans("recommended_parameters_label"),
                  .on_change = [this](const std::string& key) { on_preset_change(key); },
                  .key = "jvm_preset"});
    // One argument per line: "-Xss4M" and "-Da=b" become two lines. on_preset_change() writes
    // presets in the same form.
    std::string args_text;
    for (const auto& argument : _custom_args) {
        if (!args_text.empty()) args_text += "\n";
        args_text += argument;
    }
    _custom_args_field = TextField({.value = args_text,
                                    .hint_text = _app.trans("custom_jvm_arguments_hint"),
                                    .multiline = true,
                                    .min_lines = theme->jvm_args_min_lines(),
                                    .max_lines = theme->jvm_args_max_lines(),
                                    .key = "custom_args",
                                    .height = 200});

    _ram_slider = new QSlider(Qt::Horizontal);
    _ram_slider->setObjectName("max_ram_slider");
    // The range must be set before the value. A new QSlider spans 0 to 99 and clamps to its range,
    // so an initial value of 128 set first would become 99.
    _ram_slider->setRange(_memory_limits.min_heap_gb, _memory_limits.max_heap_gb);
    _ram_slider->setSingleStep(1);
    _ram_slider->setPageStep(1);
    _ram_slider->setTickInterval(1);
    _ram_slider->setValue(_initial_ram_gb);
    _ram_slider->setMinimumHeight(22);
    take_wheel_only_when_focused(_ram_slider);
    _ram_slider->setStyleSheet(
        QString("QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                "QSlider::sub-page:horizontal { border-radius: 2px; background: %2; }"
                "QSlider::handle:horizontal { width: 16px; margin: -6px 0; border-radius: 8px;"
                " background: %2; }")
            .arg(QString::fromStdString(theme->border_color().css()),
                 QString::fromStdString(theme->primary().css())));
    _ram_slider->setToolTip(
        QString::fromStdString(_app.trans("size_gb", {{"size", std::to_string(_initial_ram_gb)}})));
    // Only the value text follows a drag; nothing is stored before Save.
    QObject::connect(_ram_slider, &QSlider::valueChanged, _ram_slider,
                     [this](int) { on_max_ram_change(); });

    _image_button =
        FileInputTrigger(_app.trans("select_icon"), {.icon = std::string(icons::IMAGE),
                                                     .variant = "outline",
                                                     .tone = "neutral",
                                                     .on_click = [this] { on_pick_image(); },
                                                     .key = "select_icon",
                                                     .height = theme->input_height()});
}

// Called when the runtime tab is first laid out, so _ram_value_text may be null long after the
// slider exists. The slider stays hidden until then, so the initial value is still the right one
// to print.
QWidget* VersionSettingsPage::memory_block() {
    auto theme = current_theme();
    QLabel* caption = Text(_app.trans("max_ram_label"), {.size = theme->text_size_sm(),
                                                         .weight = theme->font_weight_semibold()});
    _ram_value_text = Text(ram_value_text(_initial_ram_gb),
                           {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    _ram_value_text->setObjectName("ram_slider_value");
    QLabel* hint = Text(
        _app.trans("ram_slider_limit_hint", {{"total", std::to_string(_memory_limits.total_gb)},
                                             {"max", std::to_string(_memory_limits.max_heap_gb)}}),
        {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    hint->setWordWrap(true);
    BoxWidget* head =
        Row({caption, _ram_value_text.data()}, {.alignment = MainAxisAlignment::space_between,
                                                .vertical_alignment = CrossAxisAlignment::center});
    return Column(
        {head, _ram_slider.data(), hint},
        {.spacing = 6, .horizontal_alignment = CrossAxisAlignment::stretch, .key = "memory_block"});
}

// Places controls that already exist instead of making new ones. Text typed into them, or results
// a worker put there, therefore do not depend on when the tab is first opened.
QWidget* VersionSettingsPage::general_tab() {
    auto theme = current_theme();
    QWidget* component = Column(
        {_loader_dropdown.data(), _component_button.data()},
        {.spacing = theme->spacing_sm(), .horizontal_alignment = CrossAxisAlignment::stretch});
    QLabel* icon_hint =
        Text(_app.trans("version_icon_hint"), {.size = 12, .color = theme->text_color()});
    icon_hint->setWordWrap(true);
    QWidget* image = Column({_image_button.data(), icon_hint},
                            {.spacing = 8, .horizontal_alignment = CrossAxisAlignment::stretch});
    _layout.expand_controls(
        {_name_field, _loader_dropdown, _component_button, component, _image_button, image});
    QWidget* general =
        _layout.section(_app.trans("version_section_general"),
                        {_layout.wrap_control(_name_field, ColSpan{12, {}, 6, 6, {}, {}}),
                         _layout.wrap_control(component, ColSpan{12, {}, 6, 6, {}, {}}),
                         _layout.wrap_control(image, ColSpan{12, {}, 6, 4, {}, {}})},
                        _app.trans("version_section_general_desc"));
    _layout.expand_controls({_server_host_field, _server_port_field});
    QWidget* server =
        _layout.section(_app.trans("version_server_section"),
                        {_layout.wrap_control(_server_host_field, ColSpan{12, {}, 8, 8, {}, {}}),
                         _layout.wrap_control(_server_port_field, ColSpan{12, {}, 4, 4, {}, {}})},
                        _app.trans("version_server_section_desc"));
    return Column(
        {general, server},
        {.spacing = 24, .horizontal_alignment = CrossAxisAlignment::stretch, .key = "tab_general"});
}

QWidget* VersionSettingsPage::runtime_tab() {
    auto theme = current_theme();
    QLabel* hint = Text(_app.trans("java_selection_hint"),
                        {.size = theme->text_size_sm(), .color = theme->text_secondary()});
    hint->setWordWrap(true);
    // Creates the value label next to the slider. tab_body() keeps the finished tab, so this
    // happens once for as long as that widget lives.
    QWidget* memory = memory_block();
    _layout.expand_controls({_java_dropdown, _gpu_dropdown, _java_path_field, memory});
    QWidget* runtime =
        _layout.section(_app.trans("version_section_runtime"),
                        {_layout.wrap_control(_java_dropdown, ColSpan{12, {}, 4, 4, {}, {}}),
                         _layout.wrap_control(_gpu_dropdown, ColSpan{12, {}, 8, 8, {}, {}}),
                         _layout.wrap_control(_java_path_field, ColSpan::all(12)),
                         _layout.wrap_control(hint, ColSpan::all(12)),
                         _layout.wrap_control(memory, ColSpan::all(12))},
                        _app.trans("version_section_runtime_desc"));
    return Column(
        {runtime},
        {.spacing = 24, .horizontal_alignment = CrossAxisAlignment::stretch, .key = "tab_runtime"});
}

QWidget* VersionSettingsPage::arguments_tab() {
    auto theme = current_theme();
    QLabel* caption =
        Text(_app.trans("custom_jvm_arguments_label"),
             {.size = theme->text_size_sm(), .weight = theme->font_weight_semibold()});
    QWidget* args = Column({caption, _custom_args_field.data()},
                           {.spacing = 8, .horizontal_alignment = CrossAxisAlignment::stretch});
    _layout.expand_controls({_preset_dropdown, _custom_args_field, args});
    QWidget* arguments = _layout.section(_app.trans("version_section_arguments"),
                                         {_layout.wrap_control(_preset_dropdown, ColSpan::all(12)),
                                          _layout.wrap_control(args, ColSpan::all(12))},
                                         _app.trans("version_section_arguments_desc"));
    return Column({arguments}, {.spacing = 24,
                                .horizontal_alignment = CrossAxisAlignment::stretch,
                                .key = "tab_arguments"});
}

// Builds a whole new bar with the active tab filled in. show_tab() replaces the bar on each switch
// instead of restyling its buttons, so _active_tab must be set before this is called.
QWidget* VersionSettingsPage::tab_bar() {
    Controls buttons;
    for (const auto& tab : TABS) {
        const bool active = tab.key == _active_tab;
        // An owned copy, because the click handler keeps it after the loop has moved on.
        std::string key(tab.key);
        buttons.push_back(Button({.text = _app.trans(tab.label_key),
                                  .icon = std::string(tab.icon),
                                  .variant = active ? "filled" : "ghost",
                                  .tone = active ? "primary" : "neutral",
                                  .size = "sm",
                                  .on_click = [this, key] { show_tab(key); },
                                  .key = "tab." + key}));
    }
    BoxWidget* row = Row(buttons, {.spacing = 8});
    auto* scroll = new QScrollArea;
    scroll->setObjectName("version_settings_tabs");
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(row);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With the vertical scroll bar off, the area must be at least as tall as the row. A row that
    // asks for 32 pixels gets 36.
    scroll->setFixedHeight(row->sizeHint().height() + 4);
    // Transparent without a style sheet: one on a scroll area re-styles all it holds.
    scroll->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    return scroll;
}

// Returns the laid-out body of a tab and builds it on first use. Before build_content() has set
// _body there is nowhere to put one, so the result is null. Any key other than the two tested here
// gets the general tab.
QWidget* VersionSettingsPage::tab_body(const std::string& key) {
    if (auto it = _tab_bodies.find(key); it != _tab_bodies.end() && it->second) return it->second;
    if (!_body) return nullptr;
    QWidget* body = key == "runtime"     ? runtime_tab()
                    : key == "arguments" ? arguments_tab()
                                         : general_tab();
    auto* layout = static_cast<QVBoxLayout*>(_body->layout());
    // Inserts before the stretch that build_content() put at the end. The first body finds one
    // item and goes to index 0, the second finds two and goes to index 1, so the stretch stays
    // last and keeps the content at the top.
    layout->insertWidget(layout->count() - 1, body);
    _tab_bodies[key] = body;
    return body;
}

void VersionSettingsPage::build_content() {
    auto theme = current_theme();
    _tab_bar = tab_bar();

    auto* body = new QWidget;
    body->setObjectName("version_settings_body");
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);
    body_layout->addStretch(1);
    // Set before tab_body() is called below, which returns null without it.
    _body = body;
    // The controls of the tabs not shown yet wait here, hidden; a tab's sections are laid out
    // when it is first shown, which keeps the opening to one tab's worth of widgets.
    auto* waiting = new QWidget(body);
    waiting->setObjectName("version_settings_unplaced");
    waiting->hide();
    for (QWidget* control :
         Controls{_name_field, _loader_dropdown, _component_button, _image_button,
                  _server_host_field, _server_port_field, _java_dropdown, _gpu_dropdown,
                  _java_path_field, _ram_slider, _preset_dropdown, _custom_args_field}) {
        if (control) control->setParent(waiting);
    }
    // Must follow the loop above. Laying out the tab moves its controls out of the waiting widget;
    // run the other way round, the loop would pull them back out of the visible tab.
    tab_body(_active_tab);

    auto* column = new QWidget;
    column->setObjectName("version_settings_column");
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(16);
    column_layout->addWidget(_tab_bar);
    column_layout->addWidget(body, 1);
    // Kept so that show_tab() can swap the bar inside this layout. While it is null, show_tab()
    // only records which tab is wanted.
    _tab_bar_slot = column;

    auto* scroll = new QScrollArea;
    scroll->setObjectName("version_settings_scroll");
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(column);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column is resized to the width of the view, so the sections have to wrap; content wider
    // than the view cannot be scrolled to.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    _content =
        Container(scroll, {.padding = _embedded ? Insets::all(0) : theme->version_content_padding(),
                           .key = "version_settings",
                           .expand = true});
}

// Switches tabs by hiding bodies, not by destroying them, so unsaved edits survive a switch. An
// unknown key shows the general tab.
void VersionSettingsPage::show_tab(const std::string& key) {
    _active_tab = is_tab(key) ? key : "general";
    if (!_tab_bar_slot) return;
    // Comes before the visibility loop so that a body built just now is already in the map and is
    // shown or hidden with the others.
    tab_body(_active_tab);
    for (auto& [tab_key, body] : _tab_bodies) {
        if (body) body->setVisible(tab_key == _active_tab);
    }
    // The old bar may hold the button whose click got us here: it goes a turn later.
    auto* layout = static_cast<QVBoxLayout*>(_tab_bar_slot->layout());
    QWidget* fresh = tab_bar();
    if (_tab_bar) {
        layout->replaceWidget(_tab_bar, fresh);
        _tab_bar->hide();
        _tab_bar->deleteLater();
    } else {
        layout->insertWidget(0, fresh);
    }
    _tab_bar = fresh;
    // The tab that led here was rebuilt with the bar.
    focus_first_control(_tab_bodies[_active_tab]);
    repaint();
}

void VersionSettingsPage::start_loading() {
    if (!_tasks) return;
    // The worker gets its own copies of the service pointers and the version string and does not
    // capture the page, which may be gone before the listing ends.
    auto components = _components;
    const std::string game_version = _version->version().value_or("");
    // Listing sizes every component folder and the Java lookup may read version files: both
    // stay off the loop.
    _alive.run_blocking(
        [components, runtime = _java_runtime, game_version] {
            Loaded loaded;
            loaded.components = components->list_installed();
            loaded.auto_java_path = automatic_java_path(*runtime, game_version);
            return loaded;
        },
        [this](Outcome<Loaded>& outcome) {
            // On failure the dropdown keeps the single option from build_controls(), so the
            // record's component stays selected. The empty path marks the Java lookup as ended.
            if (!outcome.ok()) {
                Logger::warning("Unable to list installed components: " +
                                exception_text(outcome.error()));
                _components_loaded = true;
                _auto_java_path = std::string();
                on_java_change();
                return;
            }
            apply_loaded(std::move(outcome.value()));
        });
}

// Takes the worker's result into the form. The map serves save(), which looks components up by id,
// while the option list keeps the order the service returned.
void VersionSettingsPage::apply_loaded(Loaded loaded) {
    _installed_components.clear();
    for (const auto& component : loaded.components) {
        _installed_components[component.version_id] = component;
    }
    std::vector<DropdownOption> options = component_options(loaded.components);
    const std::string loader = _version->loader().value_or("");
    // The record may name a component that is not installed any more. Its bare id stays as an
    // option, so the selection is not lost and a save does not silently switch the component.
    if (!loader.empty() && !_installed_components.count(loader)) {
        options.push_back({loader, loader});
    }
    if (_loader_dropdown) {
        // Read before the options are replaced, and taken from the dropdown instead of the record,
        // so a choice made while the listing ran is kept. The blocker hides the refill from
        // listeners on the combo box.
        const auto selected = _loader_dropdown->value();
        QSignalBlocker block(_loader_dropdown->combo());
        _loader_dropdown->set_options(options);
        _loader_dropdown->set_value(selected);
    }
    _auto_java_path = loaded.auto_java_path;
    _components_loaded = true;
    on_java_change();
}

// Looks the automatic path up again for the record's game version. The old path is cleared and
// redrawn first, so the field shows the pending text and not a stale path while the worker runs.
void VersionSettingsPage::refresh_auto_java() {
    if (!_tasks) return;
    _auto_java_path.reset();
    on_java_change();
    const std::string game_version = _version->version().value_or("");
    _alive.run_blocking([runtime = _java_runtime,
                         game_version] { return automatic_java_path(*runtime, game_version); },
                        [this](Outcome<std::string>& outcome) {
                            // A failed lookup is stored as an empty string, not as no value, to
                            // mark that it has ended.
                            _auto_java_path = outcome.ok() ? outcome.value() : std::string();
                            on_java_change();
                        });
}

// Besides answering the dropdown, this is how the loading callbacks redraw the path field after
// they change _auto_java_path.
void VersionSettingsPage::on_java_change() {
    if (_java_path_field) _java_path_field->set_value(java_path_display());
    repaint();
}

void VersionSettingsPage::on_max_ram_change() {
    if (!_ram_slider) return;
    const int value = slider_value_gb();
    if (_ram_slider->value() != value) {
        // Moving the handle to the normalised value would emit valueChanged and enter this method
        // again; the blocker keeps it to one pass.
        QSignalBlocker block(_ram_slider);
        _ram_slider->setValue(value);
    }
    _ram_slider->setToolTip(
        QString::fromStdString(_app.trans("size_gb", {{"size", std::to_string(value)}})));
    if (_ram_value_text) _ram_value_text->setText(QString::fromStdString(ram_value_text(value)));
    repaint();
}

// A preset replaces the whole text, hand-typed arguments included, and does not add to it. "none"
// clears the field, "keep" and an empty key leave it alone, and a key without arguments in
// _preset_args changes nothing.
void VersionSettingsPage::on_preset_change(const std::string& key) {
    if (key.empty() || key == "keep" || !_custom_args_field) return;
    if (key == "none") {
        _custom_args_field->set_value("");
    } else if (auto it = _preset_args.find(key); it != _preset_args.end()) {
        std::string text;
        for (const auto& argument : it->second) {
            if (!text.empty()) text += "\n";
            text += argument;
        }
        _custom_args_field->set_value(text);
    }
    repaint();
}

void VersionSettingsPage::on_pick_image() {
    // before_hide() disposes the picker but keeps the object, so both states have to be checked.
    if (!_icon_picker || _icon_picker->disposed()) return;
    try {
        _icon_picker->pick_files({.allow_multiple = false,
                                  .file_type = "custom",
                                  .allowed_extensions = IMAGE_EXTENSIONS});
    } catch (const std::exception& e) {
        Logger::error("Unable to open the image picker: " + exception_text(e));
    }
}

// A result without files drops an earlier choice as well and resets the button, so the next save
// sends no image. The picked file is only remembered here; save() passes its path on.
void VersionSettingsPage::on_file_picker_result(const FilePickerResult& result) {
    if (!result.files.empty()) {
        _select_image = result.files.front();
        if (_image_button) _image_button->setText(QString::fromStdString(_select_image->name));
    } else {
        _select_image.reset();
        if (_image_button)
            _image_button->setText(QString::fromStdString(_app.trans("select_icon")));
    }
    repaint();
}

void VersionSettingsPage::open_component_dialog() {
    if (_disposed || !_version) return;
    // The dialog is created on first use and reused after that.
    if (!_component_modal) {
        // The dialog can outlive the page's interest in it, so the callback carries its own copy
        // of the guard and asks it before touching the page.
        _component_modal = _app.component_modal(
            {_version, _components, [this, alive = _alive](const InstalledComponent& component) {
                 if (alive.alive()) _on_component_installed(component);
             }});
    }
    if (_component_modal) _component_modal->show();
}

// Adds a freshly installed component to the list and selects it. The record's own component fields
// are not set here; they follow when the user saves.
void VersionSettingsPage::_on_component_installed(const InstalledComponent& component) {
    _installed_components[component.version_id] = component;
    std::vector<InstalledComponent> sorted;
    for (const auto& [id, entry] : _installed_components) sorted.push_back(entry);
    // Case is folded so that names sort as a reader expects: "fabric" comes before "Forge", while
    // plain byte order would put the capital first. Components with the same loader name are
    // ordered by id.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const std::string an = case_fold(a.loader_name), bn = case_fold(b.loader_name);
        if (an != bn) return an < bn;
        return case_fold(a.version_id) < case_fold(b.version_id);
    });
    if (_loader_dropdown) {
        QSignalBlocker block(_loader_dropdown->combo());
        _loader_dropdown->set_options(component_options(sorted));
        _loader_dropdown->set_value(component.version_id);
    }
    refresh_auto_java();
    if (_on_saved) _on_saved(_version);
    repaint();
}

void VersionSettingsPage::on_cancel() { _app.show_versions_page(); }

// Runs in three steps: collect the form, apply it to the record in memory, then write the store. A
// form that is rejected in the second step never reaches the disk, and the user stays on the page
// with the edits.
void VersionSettingsPage::save() {
    if (!_version) {
        on_cancel();
        return;
    }
    if (_saving) return;  // the save in flight shows its own result
    const std::string name = trim_blanks(_name_field ? _name_field->value() : std::string());
    const std::string loader_id =
        _loader_dropdown ? _loader_dropdown->value().value_or("") : std::string();
    // The component's fields go onto the record only once the whole form was accepted.
    std::optional<InstalledComponent> component;
    // Finds nothing while the listing is still running or when the component is not installed. The
    // record then keeps its game version, client and loader version, and only the id travels in
    // the payload.
    if (auto it = _installed_components.find(loader_id); it != _installed_components.end()) {
        component = it->second;
    }

    VersionOptionsPayload payload;
    payload.name = name;
    payload.java_path = selected_custom_java();
    payload.loader_id = loader_id;
    payload.max_ram = std::to_string(slider_value_gb());
    payload.custom_args_text = _custom_args_field ? _custom_args_field->value() : std::string();
    payload.server_host = _server_host_field ? _server_host_field->value() : std::string();
    payload.server_port = _server_port_field ? _server_port_field->value() : std::string();
    payload.gpu_mode = _gpu_dropdown ? _gpu_dropdown->value().value_or("") : std::string();
    if (payload.gpu_mode.empty()) payload.gpu_mode = "dgpu";
    // Set only when a file was picked in this session, so an untouched icon sends no path.
    if (_select_image) payload.image_path = std::filesystem::path(_select_image->path);

    // Has to be taken before apply() changes the record, otherwise a failed write would "restore"
    // the new values.
    const RecordFields before = RecordFields::of(*_version);
    try {
        auto service =
            _app.version_options ? _app.version_options : std::make_shared<VersionOptionsService>();
        service->apply(*_version, payload);
    } catch (const InvalidPortError&) {
        _app.feedback->warning(text_or("invalid_port", "The port must be a whole number."));
        return;
    } catch (const std::exception& e) {
        Logger::error("Unable to apply build settings for " + _version->version_id() + ": " +
                      exception_text(e));
        _app.feedback->warning(_app.trans("error_with_text", {{"error", e.what()}}));
        return;
    }
    // Copies the component's details next to the id that went through the payload. A component
    // without a separate game version uses its own id as the version.
    if (component) {
        _version->set_version(component->minecraft_version.value_or(component->version_id));
        _version->set_client(component->loader_name);
        _version->set_loader_version(component->loader_version);
    }
    // The save rewrites the whole build store: on a worker, and the page shows how it went
    // when that lands. A failed save puts the record back on the loop, where every reader
    // of it runs, shown or not: memory stays what "versions.json" holds, and the form keeps
    // the edits.
    auto write = [version = _version] { version->save(); };
    // Captures the snapshot by value and the record by its own handle, not the page, because it
    // may run after save() has returned and the page has been hidden.
    auto restore_on_failure = [version = _version, before](const Outcome<void>& outcome) {
        if (!outcome.ok()) before.restore(*version);
    };
    if (_on_save_started) _on_save_started();
    // Without tasks the write happens right here. Exceptions are packed into an Outcome, so this
    // path ends like the worker's: the record is restored first, then the result is reported.
    if (!_tasks) {
        Outcome<void> outcome = Outcome<void>::success();
        try {
            write();
        } catch (...) {
            outcome = Outcome<void>::failure(std::current_exception());
        }
        restore_on_failure(outcome);
        on_saved_result(outcome);
        return;
    }
    // Set before the job starts, so a second click returns early instead of changing the record
    // while the worker is writing it. The completion callback clears it on success and failure
    // alike.
    _saving = true;
    _alive.run_blocking(
        std::move(write),
        [this](Outcome<void>& outcome) {
            _saving = false;
            on_saved_result(outcome);
        },
        std::move(restore_on_failure));
}

// Reports how the write went. On failure the page stays open with the form as it was, so the user
// can try again.
void VersionSettingsPage::on_saved_result(Outcome<void>& outcome) {
    if (!outcome.ok()) {
        Logger::error("Unable to save build settings for " + _version->version_id() + ": " +
                      exception_text(outcome.error()));
        _app.feedback->warning(
            _app.trans("error_with_text", {{"error", exception_message(outcome.error())}}));
        return;
    }
    _app.feedback->info(_app.trans("version_updated"));
    // An embedded page stays where it is and tells its host through _on_saved; a standalone one
    // returns to the versions list.
    if (_embedded) {
        if (_on_saved) _on_saved(_version);
        return;
    }
    on_cancel();
}

}  // namespace zv::ui
