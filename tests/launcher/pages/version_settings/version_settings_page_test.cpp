/*
 * Drives the version settings page through a running App and its real widgets, then checks the
 * outcome on screen, in the in-memory record and in the versions file. The base fixture presets
 * the configuration, starts the App, writes two component manifests and offers helpers that find,
 * choose and type by widget name. Two derived fixtures add a mods folder to scan and a local
 * report server. Listing, saving, scanning and sending run on workers, so a test turns the loop
 * with a pump helper before it checks their results. Tests that hold a write open share a promise
 * and atomics with the worker.
 */
#include "launcher/pages/version_settings/version_settings_page.h"

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include <httplib.h>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include "base/error.h"
#include "launcher/application/foundation/error_reports.h"
#include "launcher/domain/version.h"
#include "launcher/pages/version_settings/mod_diagnostics_controller.h"
#include "launcher/storage/config.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/layout/lazy_view.h"
#include "launcher/ui/navigation/header.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"
#include "tests/launcher/ui/wheel_roads.h"
#include "tests/support/http_server.h"
#include "tests/support/zip_builder.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;
using Json = nlohmann::ordered_json;

// Serves as manifest id, folder name, the record's loader and the dropdown key, so these places
// have to agree for the build's component to be found in the list.
const std::string FABRIC_ID = "fabric-loader-0.15.11-1.20.1";
// No test creates this file: it is a value that the form shows and the save stores.
const std::string CUSTOM_JAVA = "/opt/jdk-21/bin/java";

// Waits, without turning the loop, until the thread has ended: all it did is then done.
bool thread_ended(pid_t tid) {
    // Linux lists each live thread of the process here by its kernel id and removes the entry when
    // the thread ends. The id must come from gettid, as a std::thread::id does not match these
    // names.
    const fs::path task = fs::path("/proc/self/task") / std::to_string(tid);
    // The limit turns a worker thread that stays alive into a false answer instead of a test that
    // hangs.
    const auto end = std::chrono::steady_clock::now() + zv::testing::PATIENCE;
    while (fs::exists(task)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Stands in for the component dialog: records its use and installs on show when asked.
struct FakeDialogLog {
    int shown = 0;
    int disposed = 0;
    // While empty, show() only counts. When set, show() reports this component as installed before
    // it returns.
    std::optional<InstalledComponent> install_on_show;
};

// The log is shared because the dialog is handed over as a unique_ptr: the test can still read the
// counts after the dialog is gone.
class FakeComponentDialog : public ComponentDialog {
public:
    FakeComponentDialog(std::shared_ptr<FakeDialogLog> log, ComponentDialogRequest request)
        : _log(std::move(log)), _request(std::move(request)) {}
    void show() override {
        ++_log->shown;
        // Calls the page back from inside show(), so a test can check the effect of the install
        // right after the click that opened the dialog.
        if (_log->install_on_show) _request.on_installed(*_log->install_on_show);
    }
    void dispose() override { ++_log->disposed; }

private:
    std::shared_ptr<FakeDialogLog> _log;
    ComponentDialogRequest _request;
};

// What the content manager does with the page: its form and diagnostics on one screen, its
// Save button in the footer.
class EmbeddingPage : public ShellPage {
public:
    // Tests that never press Save pass nullptr as on_saved.
    EmbeddingPage(App& app, const std::string& key, VersionSettingsPage::OnSaved on_saved,
                  const std::string& tab)
        : settings(app, key, true, std::move(on_saved), tab) {
        FooterParams footer;
        // The button belongs to the embedded settings, which the initializer list has already
        // built. A click on footer_save_button therefore reaches the nested page although the host
        // owns the footer.
        footer.center_control = settings.footer_save_button();
        app.footer()->set_params(std::move(footer));
        app.header()->set_params({.title = "Content"});
    }
    QWidget* view() override {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        // Adding a widget to the layout makes it a child of box, so the settings and diagnostics
        // views are destroyed together with the box.
        layout->addWidget(settings.view());
        diagnostics = settings.diagnostics_view();
        layout->addWidget(diagnostics);
        layout->addStretch(1);
        // The host starts on its settings tab; show_diagnostics swaps the two views.
        diagnostics->hide();
        return box;
    }
    // The content manager's tabs: the settings or the diagnostics.
    void show_diagnostics(bool shown) {
        // Asks for settings.view() again after view() has placed it, and so relies on getting the
        // same widget back and not a new one.
        settings.view()->setVisible(!shown);
        diagnostics->setVisible(shown);
        // Lets the change of visibility take effect before a test looks up or clicks a widget in
        // the view.
        zv::testing::pump_events();
    }
    // The App is given this outer page, so the leave notice has to be passed on for the nested
    // page to act on it.
    void before_hide() override { settings.before_hide(); }
    std::string screen_name() const override { return "EmbeddingPage"; }

    VersionSettingsPage settings;
    // A QPointer because the widget belongs to the box: it becomes null when the box is destroyed.
    QPointer<QWidget> diagnostics;
};

// A test calls start() before anything else: it sets mc, and both component() and the paths the
// tests build depend on it.
struct VersionSettingsPageTest : ::testing::Test {
    VersionSettingsPageTest() {
        // Written before an App exists, so that the App finds these values when it starts. The
        // custom Java entry supplies the "JDK 21" choice of the java dropdown.
        world.preset(Json{{"setup_wizard_completed", "yes"},
                          {"custom_java_versions", Json::array({{{"JDK 21", CUSTOM_JAVA}}})}}
                         .dump());
    }

    // The order matters: endpoints and the dialog factory go into the options before these are
    // moved into the App, while the manifests have to wait until the App tells where its Minecraft
    // folder is. They are in place before a page lists them.
    std::unique_ptr<App> start(AppOptions options, bool fake_dialog = true) {
        // The automatic Java lookup reads the version files; a version list is never fetched.
        options.endpoints->version_manifest = "http://127.0.0.1:9/version_manifest_v2.json";
        // A loopback address on a port where nothing is expected to listen: a request fails
        // quickly and never leaves the machine.
        options.endpoints->java_runtime_index = "http://127.0.0.1:9/all.json";
        if (fake_dialog) {
            // Captures its own copy of the log pointer and not the fixture, so the factory does
            // not depend on the fixture's lifetime.
            options.component_dialog = [log = dialogs](App&, ComponentDialogRequest request) {
                return std::make_unique<FakeComponentDialog>(log, std::move(request));
            };
        }
        auto app = world.start(std::move(options));
        mc = app->paths->minecraft_dir;
        component("1.20.1",
                  {{"id", "1.20.1"},
                   {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}}});
        // Has no javaVersion of its own and names 1.20.1 as its parent, whose manifest asks for
        // Java 17.
        component(FABRIC_ID, {{"id", FABRIC_ID}, {"inheritsFrom", "1.20.1"}});
        return app;
    }
    std::unique_ptr<App> start() { return start(world.options()); }
    // The id names both the folder and the file, for example versions/1.20.1/1.20.1.json.
    void component(const std::string& id, const nlohmann::json& manifest) {
        zv::testing::write_file(mc / "versions" / id / (id + ".json"), manifest.dump());
    }
    // Adds a Fabric build, changed by data under JSON merge patch rules: objects merge key by key,
    // arrays are replaced whole and null removes a key. So {"options": {"jvmArguments": []}}
    // empties the arguments but keeps homePinned, and {"loader_version": null} drops that key.
    std::shared_ptr<Version> add_build(App& app, Json data) {
        Json record = {{"name", "Fabric Build"},
                       {"version", "1.20.1"},
                       {"loader", FABRIC_ID},
                       {"client", "Fabric"},
                       {"loader_version", "0.15.11"},
                       {"options",
                        {{"jvmArguments", {"-Xmx2048m", "-XX:+UseG1GC"}},
                         {"homePinned", true},
                         {"graphicsPreset", "high"}}}};
        // An argument of {} arrives as null, not as an empty object. Merging null would replace
        // the whole record with null, hence the check.
        if (data.is_object()) record.merge_patch(data);
        // The tests look the build up by an id made from its name: "Fabric Build" is found as
        // fabric_build, "Forge Build" as forge_build.
        return app.versions->add(Version::create(record["name"].get<std::string>(), record));
    }
    // Null when the current page is of another type, which includes EmbeddingPage: there the
    // settings are reached through its member.
    VersionSettingsPage* page(App& app) {
        return dynamic_cast<VersionSettingsPage*>(app.current_page());
    }
    // Shows the page and turns the loop until the worker's component list has arrived, as the
    // loader dropdown is not complete before that. Answers null without waiting when another page
    // came up.
    VersionSettingsPage* open(App& app, const std::string& key) {
        app.show_version_settings_page(key);
        auto* shown = page(app);
        if (shown) pump_until([&] { return shown->components_loaded(); });
        return shown;
    }
    // Answers null when no such widget is shown, so tests also use it to check that something is
    // absent.
    template <class W>
    W* find(App& app, const std::string& name) {
        return world.shown<W>(app, name);
    }
    // Chooses a dropdown entry as a user does: the combo box reports an activation.
    void choose(App& app, const std::string& dropdown, const std::string& key) {
        auto* widget = find<DropdownWidget>(app, dropdown);
        // A failed ASSERT leaves this helper only; the calling test goes on and reports its own
        // failures as well.
        ASSERT_NE(widget, nullptr) << dropdown;
        // Looks up the stored key, such as a version id or a Java path, and not the visible text.
        const int index = widget->combo()->findData(QString::fromStdString(key));
        ASSERT_GE(index, 0) << dropdown << " has no " << key;
        widget->combo()->setCurrentIndex(index);
        // Qt sends activated only for a user's choice and not for setCurrentIndex, so the signal
        // is sent by hand after the index has changed.
        emit widget->combo()->activated(index);
    }
    // Replaces the field's content with single key presses, so that the field's own input rules
    // apply: "25a570" typed into the port leaves 25570.
    void type(App& app, const std::string& field, const std::string& text) {
        auto* widget = find<TextFieldWidget>(app, field);
        ASSERT_NE(widget, nullptr) << field;
        // A multi-line field has no line edit and takes the other branch.
        if (auto* line = widget->line_edit()) {
            line->clear();
            QTest::keyClicks(line, QString::fromStdString(text));
        } else {
            widget->text_edit()->clear();
            const QStringList lines = QString::fromStdString(text).split('\n');
            for (int i = 0; i < lines.size(); ++i) {
                // A line break is sent as the Return key before each line but the first. Empty
                // parts count too, so "a\n\nb" leaves a blank line in between.
                if (i) QTest::keyClick(widget->text_edit(), Qt::Key_Return);
                QTest::keyClicks(widget->text_edit(), lines[i]);
            }
        }
    }
    // Texts in display order. The dropdown has to be shown, since the lookup result is used
    // directly.
    std::vector<std::string> option_texts(App& app, const std::string& dropdown) {
        std::vector<std::string> out;
        auto* combo = find<DropdownWidget>(app, dropdown)->combo();
        for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
        return out;
    }
    // Reads the file on disk, not the App's memory, to show what was really written. Accepts an
    // object keyed by build id or an array of records with a version_id. If neither matches, the
    // whole document comes back, and the caller's comparisons on fields then fail.
    Json stored(App& app, const std::string& key) {
        Json doc = Json::parse(zv::testing::read_text(app.versions->path()));
        // For an array, items() gives the indices "0", "1" and so on as keys; these do not match a
        // build id, so the array falls through to the search below.
        for (const auto& entry : doc.items()) {
            if (entry.key() == key) return entry.value();
        }
        if (doc.is_array()) {
            for (const auto& entry : doc) {
                if (entry.value("version_id", "") == key) return entry;
            }
        }
        return doc;
    }
    // Turns the loop first so that a warning just requested can appear, then gives the first
    // visible one, or an empty string when there is none. Callers poll on that empty string.
    std::string warning_text(App& app) {
        zv::testing::pump_events();
        for (auto* label : app.window()->findChildren<QLabel*>("warning_text")) {
            // A closed dialog's label can still be among the window's children, so only visible
            // ones count.
            if (label->isVisible()) return label->text().toStdString();
        }
        return "";
    }
    // Called between steps, as warning_text would otherwise report an earlier warning for a later
    // action.
    void close_warnings(App& app) {
        for (auto* dialog : app.window()->findChildren<QWidget*>("warning_dialog")) {
            if (!dialog->isVisible()) continue;
            if (auto* close = dialog->findChild<QPushButton*>("close")) close->click();
        }
        zv::testing::pump_events();
    }

    // First member, so it is built before the derived fixtures' members that use its home folder,
    // and destroyed after them.
    zv::testing::PageWorld world;
    std::shared_ptr<FakeDialogLog> dialogs = std::make_shared<FakeDialogLog>();
    // Empty until start() has run.
    fs::path mc;
};

TEST_F(VersionSettingsPageTest, SavesHeapJavaGpuAndServerAndReturnsToTheBuildsList) {
    auto app = start();
    add_build(*app, {});
    VersionSettingsPage* settings = open(*app, "fabric_build");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(app->header()->params().title,
              app->trans("version_settings_title", {{"version", "Fabric Build"}}));
    // The loader list is keyed by version id but shows a readable name, with the loader's own
    // version in brackets.
    EXPECT_EQ(option_texts(*app, "loader"),
              (std::vector<std::string>{"Minecraft 1.20.1", "Fabric 1.20.1 (0.15.11)"}));
    EXPECT_EQ(find<DropdownWidget>(*app, "loader")->value(), FABRIC_ID);
    EXPECT_TRUE(world.screenshot(*app, "version_settings_general"));

    // Edits on one tab survive a visit to the others; Save stays in the footer throughout.
    type(*app, "version_name", "  Renamed  ");
    type(*app, "server_host", "mc.example.org");
    type(*app, "server_port", "25a570");  // the field takes digits only
    world.click(*app, "tab.runtime");
    ASSERT_EQ(settings->active_tab(), "runtime");
    EXPECT_NE(find<QWidget>(*app, "footer_save_button"), nullptr);
    // The preset custom Java follows the automatic choice; at() throws if the list is shorter than
    // two.
    EXPECT_EQ(option_texts(*app, "java").at(1), "JDK 21");
    EXPECT_EQ(find<TextFieldWidget>(*app, "java_path")->value(),
              app->trans("java_path_auto_pending"))
        << "the version's runtime is not installed";
    choose(*app, "java", CUSTOM_JAVA);
    EXPECT_EQ(find<TextFieldWidget>(*app, "java_path")->value(), CUSTOM_JAVA);
    choose(*app, "gpu_mode", "igpu");
    auto* slider = find<QSlider>(*app, "max_ram_slider");
    ASSERT_NE(slider, nullptr);
    // The build's -Xmx2048m is 2 GB, raised to the smallest heap the page allows: a minimum of 1
    // shows 2, a minimum of 4 shows 4.
    EXPECT_EQ(slider->value(), std::max(2, settings->memory_limits().min_heap_gb));
    // Taken from the page and not fixed here, so the test does not assume how much memory the
    // machine has.
    const int heap = settings->memory_limits().max_heap_gb;
    slider->setValue(heap);
    EXPECT_EQ(find<QLabel>(*app, "ram_slider_value")->text().toStdString(),
              app->trans("ram_slider_value",
                         {{"value", std::to_string(heap)}, {"max", std::to_string(heap)}}));
    EXPECT_TRUE(world.screenshot(*app, "version_settings_runtime"));
    world.click(*app, "tab.arguments");
    choose(*app, "jvm_preset", "performance");
    // The preset keeps the build's G1 flag and adds three more. The heap limit is not among these
    // lines, as the slider holds it; the save puts it in front of them.
    EXPECT_EQ(find<TextFieldWidget>(*app, "custom_args")->value(),
              "-XX:+UseG1GC\n-XX:+UseStringDeduplication\n-XX:MaxGCPauseMillis=80\n"
              "-XX:+ParallelRefProcEnabled");
    EXPECT_TRUE(world.screenshot(*app, "version_settings_arguments"));
    world.click(*app, "tab.general");
    EXPECT_EQ(find<TextFieldWidget>(*app, "version_name")->value(), "  Renamed  ");
    // Turns the Fabric build into a vanilla one. The checks on client and loader_version below
    // follow from this one choice, as neither is edited directly.
    choose(*app, "loader", "1.20.1");

    world.click(*app, "footer_save_button");
    pump_until([&] { return app->current_screen() == "VersionsPage"; });  // saved on a worker
    EXPECT_EQ(app->current_screen(), "VersionsPage");
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice_shown(*app, app->trans("version_updated")); }));
    Json saved = stored(*app, "fabric_build");
    // The field kept its spaces across the tab change, as checked above; the save is what trims
    // them.
    EXPECT_EQ(saved["name"], "Renamed");
    EXPECT_EQ(saved["version"], "1.20.1");
    EXPECT_EQ(saved["loader"], "1.20.1");
    EXPECT_EQ(saved["client"], "Minecraft");
    // Both forms mean that a vanilla build has no loader version: the key left out, or present as
    // null.
    EXPECT_TRUE(!saved.contains("loader_version") || saved["loader_version"].is_null());
    // Bound as const so that a lookup cannot insert a missing key, which would disturb the
    // contains() check below.
    const Json& options = saved["options"];
    // The slider's value replaces the old -Xmx2048m and stands first, written in whole gigabytes:
    // a heap of 8 gives -Xmx8G. The preset's flags follow in the order shown in the field.
    EXPECT_EQ(
        options["jvmArguments"],
        Json({"-Xmx" + std::to_string(heap) + "G", "-XX:+UseG1GC", "-XX:+UseStringDeduplication",
              "-XX:MaxGCPauseMillis=80", "-XX:+ParallelRefProcEnabled"}));
    EXPECT_EQ(options["executablePath"], CUSTOM_JAVA);
    EXPECT_EQ(options["gpuMode"], "igpu");
    // The port typed as "25a570" is stored as the number 25570, not as text.
    EXPECT_EQ(options["server"], Json({{"host", "mc.example.org"}, {"port", 25570}}));
    EXPECT_EQ(options["homePinned"], true) << "keys the form does not know stay";
    // add_build put this key into the record, and the save drops it, unlike homePinned above.
    EXPECT_FALSE(options.contains("graphicsPreset"));
}

// The wheel over a build's dropdowns and heap slider while the player scrolls past them moves
// the page and chooses nothing: a vanilla build is still vanilla after a later Save.
TEST_F(VersionSettingsPageTest, TheWheelScrollsThePagePastControlsThePlayerDidNotTouch) {
    auto app = start();
    // Small enough that at least one tab overflows; otherwise there would be no scrolling to
    // observe, which the check after the loop guards against.
    app->window()->resize(800, 600);
    // The player's window is the active one: focus events reach its controls.
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    // The null removes loader_version from the default Fabric record, which leaves a plain vanilla
    // build.
    add_build(*app, {{"loader", "1.20.1"}, {"client", "Minecraft"}, {"loader_version", nullptr}});
    VersionSettingsPage* settings = open(*app, "fabric_build");
    ASSERT_NE(settings, nullptr);
    auto* area = find<QScrollArea>(*app, "version_settings_scroll");
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    // Pairs a tab with a control on it that would normally react to the wheel: four dropdowns and
    // a slider.
    const std::pair<const char*, const char*> cases[] = {
        {"general", "loader"},         {"runtime", "java"},         {"runtime", "gpu_mode"},
        {"runtime", "max_ram_slider"}, {"arguments", "jvm_preset"},
    };
    bool page_scrolled = false;
    for (const auto& [tab, name] : cases) {
        SCOPED_TRACE(name);
        world.click(*app, std::string("tab.") + tab);
        // Polls while turning the loop, as the control need not be ready right after the click on
        // its tab.
        QWidget* control = zv::testing::pump_for([&] { return find<QWidget>(*app, name); });
        ASSERT_NE(control, nullptr);
        // The wheel event has to go to the combo box itself, not to the widget wrapped around it.
        if (auto* dropdown = qobject_cast<DropdownWidget*>(control)) control = dropdown->combo();
        // Reads through the control variable, so it sees the combo box put there above: the index
        // of a combo box, or the position of a slider.
        auto value = [&] {
            if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentIndex();
            return qobject_cast<QSlider*>(control)->value();
        };
        zv::testing::settle_events();
        // May move the scroll bar, so it comes before the bar's position is noted.
        area->ensureWidgetVisible(control);
        // Picks a direction in which the page still has room. With the bar at 0 of 120 the step is
        // -1 and scrolls down; at 120 of 120 it is 1 and scrolls up. So an unchanged bar cannot be
        // explained by its being at the end.
        const int steps = bar->value() < bar->maximum() ? -1 : 1;
        const int scrolled = bar->value();
        const int before = value();
        zv::testing::wheel(control, steps);
        zv::testing::pump_events();
        EXPECT_EQ(value(), before);
        // A tab that fits the window has a maximum of 0 and cannot move, so only the control's
        // value is checked there.
        if (bar->maximum() > 0) {
            EXPECT_NE(bar->value(), scrolled) << "the page scrolled";
            page_scrolled = true;
        }
    }
    EXPECT_TRUE(page_scrolled) << "no tab scrolls at 800x600";
    EXPECT_EQ(find<DropdownWidget>(*app, "jvm_preset")->value(), "keep");

    world.click(*app, "tab.general");
    type(*app, "server_host", "mc.example.org");
    world.click(*app, "footer_save_button");
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "VersionsPage"; }));
    Json saved = stored(*app, "fabric_build");
    EXPECT_EQ(saved["loader"], "1.20.1");
    EXPECT_EQ(saved["client"], "Minecraft");
    EXPECT_EQ(saved["version"], "1.20.1");
    // With the port field left empty the save writes no port key at all.
    EXPECT_EQ(saved["options"]["server"], Json({{"host", "mc.example.org"}}));
}

// A vanilla build's loader dropdown clicked and left with Escape: once the player scrolled
// elsewhere or clicked the page's background, a step back over it picks no loader, and the
// next Save keeps the build vanilla.
TEST_F(VersionSettingsPageTest, ALoaderDropdownClickedOnceLosesTheWheelOnceThePlayerMovesOn) {
    using zv::testing::MoveOn;
    // Each round starts its own App on the same home folder. The build is added in the
    // scroll_elsewhere round alone, so that round has to come first.
    for (const MoveOn road : zv::testing::EVERY_MOVE_ON) {
        SCOPED_TRACE(zv::testing::name_of(road));
        auto app = start();
        QWidget* window = app->window();
        window->resize(800, 600);
        window->activateWindow();
        ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == window; }));
        // The second round meets the build the first one saved.
        if (road == MoveOn::scroll_elsewhere)
            add_build(*app,
                      {{"loader", "1.20.1"}, {"client", "Minecraft"}, {"loader_version", nullptr}});
        ASSERT_NE(open(*app, "fabric_build"), nullptr);
        world.click(*app, "tab.general");
        auto* area = find<QScrollArea>(*app, "version_settings_scroll");
        auto* loader = zv::testing::pump_for([&] { return find<DropdownWidget>(*app, "loader"); });
        ASSERT_NE(area, nullptr);
        ASSERT_NE(loader, nullptr);
        QComboBox* combo = loader->combo();
        // With a single entry the wheel could not change the choice, and the check below would
        // pass without showing anything.
        ASSERT_GE(combo->count(), 2) << "a loader to step to";
        zv::testing::settle_events();
        area->ensureWidgetVisible(combo);
        // Noted before the click, so a choice changed by the click itself would be noticed too.
        const int chosen = combo->currentIndex();
        ASSERT_TRUE(zv::testing::click_then_move_on(window, area, combo, road, 2));
        // Steps towards an entry that exists: from index 0 the wheel goes down to the next one,
        // from a later index up to the previous one. If the combo box still took the wheel, its
        // index would change.
        zv::testing::wheel(combo, chosen > 0 ? 1 : -1);
        zv::testing::pump_events();
        EXPECT_EQ(combo->currentIndex(), chosen);

        world.click(*app, "footer_save_button");
        ASSERT_TRUE(pump_until([&] { return app->current_screen() == "VersionsPage"; }));
        Json saved = stored(*app, "fabric_build");
        EXPECT_EQ(saved["loader"], "1.20.1");
        EXPECT_EQ(saved["client"], "Minecraft");
    }
}

TEST_F(VersionSettingsPageTest, ARefusedPortLeavesTheFileAndTheRecordUnchanged) {
    auto app = start();
    // The port is put straight into the record, past the field's digits-only typing rule. The
    // merge adds server and keeps the other options.
    auto build = add_build(
        *app, {{"options", {{"server", {{"host", "mc.example.org"}, {"port", "12ab"}}}}}});
    // Both snapshots are taken before the page opens, so a change made merely by opening it would
    // show as well.
    const std::string file_before = zv::testing::read_text(app->versions->path());
    const std::string record_before = build->to_dict().dump();
    ASSERT_NE(open(*app, "fabric_build"), nullptr);
    EXPECT_EQ(find<TextFieldWidget>(*app, "server_port")->value(), "12ab");
    // An accepted save would turn this choice into a new client and loader version as well, so a
    // form applied half way would show in the record.
    choose(*app, "loader", "1.20.1");
    type(*app, "version_name", "Other");
    world.click(*app, "footer_save_button");

    EXPECT_EQ(warning_text(*app), app->trans("invalid_port"));
    EXPECT_EQ(app->current_screen(), "VersionSettingsPage");
    EXPECT_EQ(zv::testing::read_text(app->versions->path()), file_before);
    EXPECT_EQ(build->to_dict().dump(), record_before)
        << "the component's version, client and loader build wait for an accepted form";
    close_warnings(*app);

    // A store that cannot be written: the warning names the error and memory keeps the file's
    // state, so no later save or launch picks the refused values up.
    type(*app, "server_port", "25565");
    // A non-empty folder now stands at the store's path. It can be neither opened as a file for
    // writing nor replaced by renaming a file onto it, so the write fails.
    fs::remove(app->versions->path());
    fs::create_directories(app->versions->path() / "in-the-way");
    world.click(*app, "footer_save_button");
    pump_until([&] { return !warning_text(*app).empty(); });
    // rfind with start 0 looks at the beginning only, so the result is 0 exactly when the text
    // starts with "Error: ".
    EXPECT_EQ(warning_text(*app).rfind("Error: ", 0), 0u) << warning_text(*app);
    EXPECT_EQ(app->current_screen(), "VersionSettingsPage");
    EXPECT_EQ(build->to_dict().dump(), record_before);
    EXPECT_EQ(find<TextFieldWidget>(*app, "version_name")->value(), "Other") << "edits stay";
}

TEST_F(VersionSettingsPageTest, TheSaveRunsOffTheLoopAndItsResultShowsWhenItLands) {
    auto app = start();
    auto build = add_build(*app, {});
    ASSERT_NE(open(*app, "fabric_build"), nullptr);
    int saves_begun = 0;
    // Counts on the page's side, apart from the writes counted in the store hook below.
    page(*app)->set_on_save_started([&] { ++saves_begun; });
    type(*app, "version_name", "Slow");
    // The store's write, held until the test has looked at the page meanwhile.
    std::promise<void> release;
    // The hook may have to be copied, which a plain future does not allow; a shared_future does.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<bool> on_loop{false};
    std::atomic<int> writes{0};
    const auto loop_thread = std::this_thread::get_id();
    // Takes the place of the record's writer and ends in the real store, so the file is still
    // written. The counters are captured by reference, which holds because the test waits for the
    // workers before it returns.
    build->bind_persistence([&, released, store = app->versions](const auto& record) {
        on_loop = std::this_thread::get_id() == loop_thread;
        ++writes;
        // Set after on_loop and the count, since the test reads on_loop as soon as this becomes
        // true.
        entered = true;
        // Gives up after five seconds, so a save that ran on the loop would end in a failed check
        // and not in a hang.
        released.wait_for(std::chrono::seconds(5));  // a save on the loop would block it here
        store->add(record);
    });
    world.click(*app, "footer_save_button");
    ASSERT_TRUE(pump_until([&] { return entered.load(); }));
    EXPECT_FALSE(on_loop.load());
    EXPECT_EQ(app->current_screen(), "VersionSettingsPage") << "the result waits for the write";
    world.click(*app, "footer_save_button");  // a second press while it runs adds nothing
    release.set_value();
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "VersionsPage"; }));
    EXPECT_TRUE(world.notice_shown(*app, app->trans("version_updated")));
    EXPECT_EQ(stored(*app, "fabric_build")["name"], "Slow");
    // The first write binds the record to the store again, so the count of saves begun is
    // what shows a second write for certain.
    EXPECT_EQ(saves_begun, 1) << "the second press while the save ran was ignored";
    // A second write could still be on its way, so the count is read after the workers have
    // answered.
    ASSERT_TRUE(zv::testing::pump_until_workers_answered());
    EXPECT_EQ(writes.load(), 1);
}

// The record is read on the loop (the page, the builds list, a launch): a failed save puts it
// back there, whether the page is still shown or was left while the write ran.
TEST_F(VersionSettingsPageTest, AFailedSaveRestoresTheRecordOnTheLoop) {
    auto app = start();
    auto build = add_build(*app, {});
    // One snapshot serves both rounds, as the first round has to leave the record as it was.
    const std::string record_before = build->to_dict().dump();
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "the page was left" : "the page is shown");
        ASSERT_NE(open(*app, "fabric_build"), nullptr);
        type(*app, "version_name", "Refused");
        // A promise can be fulfilled once, so each round makes its own.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<pid_t> worker{0};
        std::atomic<int> writes{0};
        // Bound anew in each round: the hook refers to that round's locals, and the previous
        // round's are gone.
        build->bind_persistence([&, released](const auto&) {
            // Does two jobs: the kernel id is what thread_ended looks for, and a value other than
            // 0 tells the test that the write has begun.
            worker = static_cast<pid_t>(::syscall(SYS_gettid));
            ++writes;
            released.wait_for(std::chrono::seconds(5));
            // Thrown on the worker, so the save has to carry the failure over to the loop, where
            // the record is put back.
            throw Error("the disk went away");
        });
        world.click(*app, "footer_save_button");
        ASSERT_TRUE(pump_until([&] { return worker.load() != 0; }));
        EXPECT_EQ(build->name(), "Refused") << "the edits are on the record while it is written";
        // Leaves while the write is still held, so the failure arrives when its page is no longer
        // shown.
        if (leave) app->show_versions_page();
        release.set_value();
        // The write failed and its thread is gone, and the loop has not turned since.
        ASSERT_TRUE(thread_ended(worker.load()));
        EXPECT_EQ(build->name(), "Refused") << "the record changed off the loop";
        // Turns the loop for the first time since the failure, which lets the restore take place.
        ASSERT_TRUE(zv::testing::pump_until_workers_answered());
        EXPECT_EQ(build->to_dict().dump(), record_before);
        EXPECT_EQ(writes.load(), 1);
        if (!leave) {
            EXPECT_EQ(warning_text(*app).rfind("Error: ", 0), 0u) << warning_text(*app);
            EXPECT_EQ(app->current_screen(), "VersionSettingsPage");
            EXPECT_EQ(find<TextFieldWidget>(*app, "version_name")->value(), "Refused")
                << "edits stay";
            close_warnings(*app);
        } else {
            EXPECT_EQ(app->current_screen(), "VersionsPage");
        }
    }
}

TEST_F(VersionSettingsPageTest, EmbeddedSaveTellsTheHostAndStays) {
    auto app = start();
    // Starts from an empty argument list, so the stored result below comes from the typed lines
    // and the heap limit alone.
    add_build(*app, {{"options", {{"jvmArguments", Json::array()}}}});
    int saved = 0;
    std::shared_ptr<Version> heard;
    app->show_page(std::make_unique<EmbeddingPage>(
        *app, "fabric_build",
        [&](const std::shared_ptr<Version>& version) {
            ++saved;
            heard = version;
        },
        "diagnostics"));
    // The App took ownership of the page, so this is a borrowed pointer, used while the page is
    // shown.
    auto* host = dynamic_cast<EmbeddingPage*>(app->current_page());
    ASSERT_TRUE(pump_until([&] { return host->settings.components_loaded(); }));
    EXPECT_EQ(host->settings.active_tab(), "general") << "an unknown tab opens the first";
    host->show_diagnostics(true);
    EXPECT_NE(find<QWidget>(*app, "version_diagnostics"), nullptr);
    EXPECT_TRUE(world.screenshot(*app, "version_diagnostics"));
    // The settings have to be visible again before their tabs and fields can be clicked.
    host->show_diagnostics(false);

    world.click(*app, "tab.arguments");
    // Covers each cleaning rule at once. With a limit of 12 GB the outcome is ["-Xmx12G",
    // "-Dfoo=1"]: the blank line, the repeat and -Xms1G go, and 64G is cut to the limit.
    type(*app, "custom_args", "-Dfoo=1\n\n-Dfoo=1\n-Xms1G\n-Xmx64G");
    world.click(*app, "footer_save_button");
    pump_until([&] { return saved == 1; });
    EXPECT_EQ(app->current_screen(), "EmbeddingPage");
    EXPECT_EQ(saved, 1);
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->version_id(), "fabric_build");
    const int max = host->settings.memory_limits().max_heap_gb;
    EXPECT_EQ(stored(*app, "fabric_build")["options"]["jvmArguments"],
              Json({"-Xmx" + std::to_string(max) + "G", "-Dfoo=1"}))
        << "a typed -Xmx wins, clamped; -Xms and repeats go";

    // The component dialog is the App's; the page hears of an install and lists it sorted.
    InstalledComponent quilt;
    // The test writes no folder for this component, so the page can learn of it only through the
    // dialog's callback.
    quilt.version_id = "quilt-loader-0.26.0-1.20.1";
    quilt.kind = "quilt";
    quilt.loader_name = "Quilt";
    quilt.minecraft_version = "1.20.1";
    quilt.loader_version = "0.26.0";
    // The fake reads this when it is shown, so it has to be set before the click.
    dialogs->install_on_show = quilt;
    world.click(*app, "tab.general");
    world.click(*app, "version_component_change_action");
    EXPECT_EQ(dialogs->shown, 1);
    // The install reaches the host through the same callback as a save, without a press of Save:
    // one call from the footer button, one from here.
    EXPECT_EQ(saved, 2);
    // Sorted by the visible text, so Fabric now stands before Minecraft.
    EXPECT_EQ(option_texts(*app, "loader"),
              (std::vector<std::string>{"Fabric 1.20.1 (0.15.11)", "Minecraft 1.20.1",
                                        "Quilt 1.20.1 (0.26.0)"}));
    // The new component is also selected, not merely listed.
    EXPECT_EQ(find<DropdownWidget>(*app, "loader")->value(), quilt.version_id);
    app->show_versions_page();
    // Leaving the page disposes of the dialog it had opened, and does so once.
    EXPECT_EQ(dialogs->disposed, 1);
}

TEST_F(VersionSettingsPageTest, TheChangeButtonOpensTheApplicationsComponentDialog) {
    // False leaves the dialog factory unset, so the App's own dialog is used and not the fake.
    auto app = start(world.options(), false);
    add_build(*app, {});
    ASSERT_NE(open(*app, "fabric_build"), nullptr);
    world.click(*app, "version_component_change_action");
    EXPECT_NE(find<QWidget>(*app, "version_component_dialog"), nullptr);
    app->show_versions_page();
    EXPECT_EQ(find<QWidget>(*app, "version_component_dialog"), nullptr);
}

TEST_F(VersionSettingsPageTest, AnUnknownBuildShowsTheNotFoundText) {
    auto app = start();
    // Goes to the App directly and not through open(), as there is no build whose components could
    // be waited for.
    app->show_version_settings_page("nothing_here");
    ASSERT_NE(page(*app), nullptr);
    EXPECT_NE(find<QLabel>(*app, "version_not_found"), nullptr);
    EXPECT_EQ(warning_text(*app), app->trans("version_not_found"));
    close_warnings(*app);
    page(*app)->before_hide();  // nothing to release
    // With no build to save, the button only leads back to the list.
    world.click(*app, "footer_save_button");
    pump_until([&] { return app->current_screen() == "VersionsPage"; });
    EXPECT_EQ(app->current_screen(), "VersionsPage");
}

// Listing the installed components sizes every component folder: the page lists them on a
// worker, never on the UI loop.
TEST_F(VersionSettingsPageTest, TheComponentsAreListedOffTheUiLoop) {
    // The hook can run on any thread while the test reads, so the list is guarded by a mutex. It
    // is held by shared_ptr so that the hook has its own share.
    struct Listings {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    auto listings = std::make_shared<Listings>();
    AppOptions options = world.options();
    options.components_listed = [listings] {
        std::lock_guard lock(listings->mutex);
        listings->threads.push_back(std::this_thread::get_id());
    };
    auto app = start(std::move(options));
    add_build(*app, {});
    VersionSettingsPage* settings = open(*app, "fabric_build");
    ASSERT_NE(settings, nullptr);
    // Checked again because open() does not report whether its wait succeeded.
    ASSERT_TRUE(pump_until([&] { return settings->components_loaded(); }));
    EXPECT_EQ(option_texts(*app, "loader"),
              (std::vector<std::string>{"Minecraft 1.20.1", "Fabric 1.20.1 (0.15.11)"}));
    std::lock_guard lock(listings->mutex);
    // Without a recorded listing the loop below would have nothing to compare and would pass.
    ASSERT_FALSE(listings->threads.empty()) << "the page listed its components";
    for (std::thread::id thread : listings->threads)
        EXPECT_NE(thread, std::this_thread::get_id()) << "a listing ran on the UI loop";
}

struct ModScanTest : VersionSettingsPageTest {
    // Depends on mc, so it is valid only after start(). It matches the path that forge_build()
    // stores.
    fs::path mods() { return mc / "games" / "forge_build" / "mods"; }
    void forge_build(App& app) {
        add_build(app, {{"name", "Forge Build"},
                        {"loader", "1.20.1-forge-47.2.0"},
                        {"client", "Forge"},
                        {"path", (mc / "games" / "forge_build").string()}});
    }
    // Gives the visible rows only. The list builds rows as needed, so with many findings this is a
    // part of them and not the total.
    std::vector<std::string> issue_lines(App& app) {
        std::vector<std::string> out;
        for (auto* label : app.window()->findChildren<QLabel*>("mod_issue_text")) {
            if (label->isVisible()) out.push_back(label->text().toStdString());
        }
        return out;
    }
};

TEST_F(ModScanTest, ListsWrongLoaderAndMissingDependencyJars) {
    auto app = start();
    forge_build(*app);
    zv::testing::write_zip(mods() / "sodium-fabric.jar",
                           {{"fabric.mod.json", R"({"id": "sodium"})"}});
    // The raw string needs the ~ delimiter because the version range "[1.0,)" contains a bracket
    // followed by a quote, which would end a plain raw string early.
    zv::testing::write_zip(mods() / "needs-lib.jar", {{"META-INF/mods.toml", R"~(
modLoader="javafml"
[[mods]]
modId="needslib"
version="1.0"
[[dependencies.needslib]]
modId="absentlib"
mandatory=true
versionRange="[1.0,)"
)~"}});
    VersionSettingsPage* settings = open(*app, "forge_build");
    ASSERT_NE(settings, nullptr);
    ModDiagnosticsController* scan = settings->mod_diagnostics();
    // No manifest is written for this loader, so the answer has to come from the build's record.
    EXPECT_EQ(scan->_loader(), "forge");
    QPushButton* button = scan->button();
    scan->scan();
    // Checked without turning the loop, so scan() itself has to disable the button before any
    // worker answers.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text().toStdString(), app->trans("mod_diagnostics_scanning"));
    scan->scan();  // ignored while one runs
    ASSERT_TRUE(pump_until([&] { return scan->dialog() != nullptr; }));
    // The dialog can exist before its rows are built, so the rows get a wait of their own.
    ASSERT_TRUE(pump_until([&] { return issue_lines(*app).size() == 2; }));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(find<QLabel>(*app, "mod_diagnostics_summary")->text().toStdString(),
              app->trans("mod_diagnostics_summary", {{"mods", "2"}, {"issues", "2"}}));
    const auto lines = issue_lines(*app);
    EXPECT_EQ(lines[0], app->trans("mod_diagnostics_missing_dependency", {{"mod", "needslib"},
                                                                          {"related", "absentlib"},
                                                                          {"expected", "[1.0,)"},
                                                                          {"actual", ""}}));
    EXPECT_EQ(lines[1], app->trans("mod_diagnostics_wrong_loader", {{"mod", "sodium"},
                                                                    {"related", ""},
                                                                    {"expected", "forge"},
                                                                    {"actual", "fabric"}}));
    EXPECT_TRUE(world.screenshot(*app, "mod_scan_report"));
    world.click(*app, "close");
    // Has to be null before the next scan, or the wait for the new dialog would end at once on the
    // old one.
    EXPECT_EQ(scan->dialog(), nullptr);

    // Hundreds of findings: the list builds only its visible rows and scrolls inside a dialog
    // that fits the window.
    for (int i = 0; i < 300; ++i) {
        // Each file has the ending of a jar but is not a zip archive, and counts as one finding.
        // Numbers from 1000 to 1299 keep the names equally long. With the two jars above this
        // makes 302.
        zv::testing::write_file(mods() / ("broken-" + std::to_string(1000 + i) + ".jar"), "no");
    }
    scan->scan();
    ASSERT_TRUE(pump_until([&] { return scan->dialog() != nullptr; }));
    auto* list = find<LazyListViewWidget>(*app, "mod_issue_list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->item_count(), 302);
    // A bound well below 302 shows that rows out of view are not built.
    EXPECT_LT(list->built_indices().size(), 40u);
    EXPECT_LE(scan->dialog()->geometry().height(), app->window()->height());
    // 301 is the last index of the 302 rows; its widget exists only once the list has scrolled
    // there.
    list->scroll_to_index(301);
    zv::testing::pump_events();
    EXPECT_NE(list->item_widget(301), nullptr);
    EXPECT_TRUE(world.screenshot(*app, "mod_scan_report_many"));

    // Leaving the page while a scan runs: nothing appears afterwards.
    world.click(*app, "close");
    scan->scan();
    app->show_versions_page();
    // Leaving resets the label at once, without waiting for the scan to finish.
    EXPECT_EQ(button->text().toStdString(), app->trans("mod_diagnostics_scan"));
    // Without this wait the check below could pass merely because the answer had not come yet.
    EXPECT_TRUE(zv::testing::pump_until_workers_answered()) << "the scan's answer came back";
    EXPECT_TRUE(app->window()->findChildren<QWidget*>("mod_diagnostics_dialog").empty() ||
                !find<QWidget>(*app, "mod_diagnostics_dialog"));
}

// The maker's report service over TLS on 127.0.0.1, recording what is posted.
struct VersionReportTest : VersionSettingsPageTest {
    VersionReportTest() {
        // Registered before the server starts. The handler runs on the server's threads, hence the
        // lock around bodies and the atomic status. The body is the same for each status, so only
        // the status code separates a failed send from an accepted one.
        server.server().Post(std::string(LauncherReportService::ENDPOINT_PATH),
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 std::lock_guard lock(mutex);
                                 bodies.push_back(req.body);
                                 res.status = status;
                                 res.set_content(R"({"ok": true, "report_id": "R-42"})",
                                                 "application/json");
                             });
        server.start();
    }
    // The endpoint and the certificate authority go in before the App starts; with the latter, the
    // client can verify the server's test certificate.
    AppOptions options() {
        AppOptions options = world.options();
        options.endpoints->report_service = server.url();
        options.endpoints->ca_file = certificates.ca_file;
        return options;
    }
    std::size_t posts() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }

    // Declared before server, which is constructed from it. The base fixture's world already
    // exists at this point.
    zv::testing::TestCertificates certificates =
        zv::testing::make_test_certificates(world.home.root() / "certs");
    zv::testing::TestHttpServer server{certificates};
    std::mutex mutex;
    std::vector<std::string> bodies;
    // Starts at 500, so a send fails until a test changes it.
    std::atomic<int> status{500};
};

TEST_F(VersionReportTest, PostsTheFormAndOnlyFilesInsideTheBuild) {
    auto app = start(options());
    const fs::path root = mc / "games" / "fabric_build";
    add_build(*app, {{"path", root.string()}});
    zv::testing::write_file(root / "logs" / "latest.log", "LATEST-LINE game started");
    // A relative link resolves from its own folder, so this is a second name for latest.log inside
    // the build.
    fs::create_symlink("latest.log", root / "logs" / "zaruvavivediz-launch.log");
    const fs::path secret = zv::testing::write_file(world.home.root() / "secret.txt", "TOP-SECRET");
    fs::create_directories(root / "crash-reports");
    // The link lies inside the build but its target does not, so a check of the link's own path
    // would let it through.
    fs::create_symlink(secret, root / "crash-reports" / "crash-2024.txt");
    zv::testing::write_file(root / "hs_err_pid77.log", "JVM-CRASH-LINE");
    // Set on the running App's configuration before the dialog opens, which fills its contact
    // field from it.
    app->config->set("report_contact", "old@example.org");

    app->show_page(std::make_unique<EmbeddingPage>(*app, "fabric_build", nullptr, "runtime"));
    auto* host = dynamic_cast<EmbeddingPage*>(app->current_page());
    ASSERT_TRUE(pump_until([&] { return host->settings.components_loaded(); }));
    // Not saved: the report tells the form's value.
    const int heap = host->settings.memory_limits().min_heap_gb;
    find<QSlider>(*app, "max_ram_slider")->setValue(heap);
    host->show_diagnostics(true);

    world.click(*app, "send_version_report_button");
    ASSERT_NE(find<QWidget>(*app, "version_report_dialog"), nullptr);
    EXPECT_EQ(find<TextFieldWidget>(*app, "version_report_contact")->value(), "old@example.org");
    world.click(*app, "version_report_send_button");
    EXPECT_EQ(warning_text(*app), app->trans("version_report_message_required"));
    close_warnings(*app);
    // The form is refused before a request goes out, not by the server.
    EXPECT_EQ(posts(), 0u);

    type(*app, "version_report_contact", "  me@example.org ");
    type(*app, "version_report_message", "The game freezes on load");
    EXPECT_TRUE(world.screenshot(*app, "version_report_dialog"));
    world.click(*app, "version_report_send_button");
    auto* send = find<QPushButton>(*app, "version_report_send_button");
    EXPECT_EQ(send->text().toStdString(), app->trans("error_report_sending"));
    EXPECT_FALSE(send->isEnabled());
    // The loop turns here until the 500 has come back. The dialog stays open, so the pointer to
    // the button remains usable.
    ASSERT_TRUE(
        pump_until([&] { return send->text().toStdString() == app->trans("error_report_retry"); }));
    EXPECT_TRUE(send->isEnabled());
    // An empty error leaves just the fixed beginning of the message, so the check does not depend
    // on the reason that follows it.
    EXPECT_EQ(warning_text(*app).rfind(app->trans("error_report_failed", {{"error", ""}}), 0), 0u);
    close_warnings(*app);
    EXPECT_EQ(find<TextFieldWidget>(*app, "version_report_message")->value(),
              "The game freezes on load")
        << "a failed send keeps the texts";
    // The contact is stored trimmed even though the send failed.
    EXPECT_EQ(app->config->get_string("report_contact", ""), "me@example.org");

    status = 200;
    world.click(*app, "version_report_send_button");
    ASSERT_TRUE(
        pump_until([&] { return find<QWidget>(*app, "version_report_dialog") == nullptr; }));
    EXPECT_TRUE(zv::testing::pump_until([&] {
        return world.notice_shown(*app, app->trans("version_report_sent", {{"report_id", "R-42"}}));
    }));
    // One refused and one accepted send. ASSERT, because index 1 is read next.
    ASSERT_EQ(posts(), 2u);

    auto posted = nlohmann::json::parse(bodies[1]);
    EXPECT_EQ(posted["title"], app->trans("version_report_title", {{"version", "Fabric Build"}}));
    EXPECT_EQ(posted["message"], "The game freezes on load");
    const auto& meta = posted["metadata"];
    EXPECT_EQ(meta["action"], "manual_version_report");
    EXPECT_EQ(meta["version_id"], "fabric_build");
    EXPECT_EQ(meta["version_name"], "Fabric Build");
    EXPECT_EQ(meta["client"], "Fabric");
    EXPECT_EQ(meta["loader"], FABRIC_ID);
    EXPECT_EQ(meta["minecraft"], "1.20.1");
    EXPECT_EQ(meta["java_mode"], "launcher_auto");
    EXPECT_EQ(meta["java_path"], app->trans("java_path_auto_pending"));
    EXPECT_EQ(meta["gpu_mode"], "dgpu");
    // The slider's unsaved value, not the 2048 MB of the stored record.
    EXPECT_EQ(meta["max_ram_gb"], heap);
    // The report gives empty strings for an unset server, whereas the saved file leaves an empty
    // port out.
    EXPECT_EQ(meta["server"], nlohmann::json({{"host", ""}, {"port", ""}}));
    // The record's -Xmx2048m is left out here, as the heap is reported in max_ram_gb.
    EXPECT_EQ(meta["jvm_arguments"], nlohmann::json({"-XX:+UseG1GC"}));
    EXPECT_EQ(meta["force_update"], false);
    EXPECT_EQ(meta["is_didezuvivo"], false);
    EXPECT_EQ(meta["contact"], "me@example.org");
    // Four names exist but two files count: the launch log link leads to latest.log again, and the
    // crash report link leads out of the build.
    ASSERT_EQ(meta["attachments"].size(), 2u) << meta["attachments"].dump();
    EXPECT_NE(meta["attachments"][0].get<std::string>().find("latest.log"), std::string::npos);
    EXPECT_NE(meta["attachments"][1].get<std::string>().find("hs_err_pid77.log"),
              std::string::npos);
    const std::string log = posted["log"].get<std::string>();
    EXPECT_EQ(log.find("TOP-SECRET"), std::string::npos) << "the link out of the build is not sent";
    const auto first = log.find("LATEST-LINE");
    // ASSERT, because with npos the search from first + 1 below would wrap round to 0.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("LATEST-LINE", first + 1), std::string::npos) << "the linked log once";
    EXPECT_NE(log.find("JVM-CRASH-LINE"), std::string::npos);
}

TEST_F(VersionReportTest, MissingTargetsWarnWithTheirPath) {
    auto app = start(options());
    add_build(*app, {});
    app->show_page(std::make_unique<EmbeddingPage>(*app, "fabric_build", nullptr, "general"));
    dynamic_cast<EmbeddingPage*>(app->current_page())->show_diagnostics(true);
    // The targets are looked for on a worker: the warning follows a loop turn or more later.
    world.click(*app, "open_latest_crash_button");
    // There is no file to name, so the path's place in the message is taken by a translated
    // phrase.
    const std::string no_crash =
        app->trans("diagnostic_path_missing", {{"path", app->trans("latest_crash_not_found")}});
    EXPECT_TRUE(pump_until([&] { return warning_text(*app) == no_crash; })) << warning_text(*app);
    // Closed so that the next check cannot read this warning in place of the new one.
    close_warnings(*app);
    world.click(*app, "open_crash_reports_button");
    auto build = app->versions->get("fabric_build");
    // Works out the folder as the warning is expected to name it: the build's own path or else its
    // id, taken from the Minecraft folder when relative. An id of fabric_build gives
    // mc/fabric_build.
    fs::path root = build->path().value_or(build->version_id());
    if (root.is_relative()) root = mc / root;
    const std::string no_folder =
        app->trans("diagnostic_path_missing", {{"path", (root / "crash-reports").string()}});
    EXPECT_TRUE(pump_until([&] { return warning_text(*app) == no_folder; })) << warning_text(*app);
}

// The system's opener is there but cannot show the file (xdg-open exits 3): the player is told.
TEST_F(VersionReportTest, AnOpenerThatFailsIsToldOnScreen) {
    // Put in place before the App starts, so the App finds this opener when the button is clicked.
    world.home.put_failing_opener();
    auto app = start(options());
    const fs::path root = mc / "games" / "fabric_build";
    add_build(*app, {{"path", root.string()}});
    const fs::path latest = zv::testing::write_file(root / "logs" / "latest.log", "game started");
    app->show_page(std::make_unique<EmbeddingPage>(*app, "fabric_build", nullptr, "general"));
    dynamic_cast<EmbeddingPage*>(app->current_page())->show_diagnostics(true);
    world.click(*app, "open_latest_log_button");
    const std::string told = app->trans("open_path_failed", {{"path", latest.string()}});
    EXPECT_TRUE(pump_until([&] { return warning_text(*app) == told; })) << warning_text(*app);
}

// A build on a FAT, exFAT or NTFS drive: every file there carries execute bits, and the logs
// and crash reports the launcher names are still opened; a program in their place is not.
TEST_F(VersionReportTest, LogsWithExecuteBitsOpenAsOnAWindowsDrive) {
    const fs::path bin = world.home.root() / "opener";
    const fs::path trace = world.home.root() / "opened.txt";
    // Stands in for the system's opener: it appends the path it was given to the trace file, one
    // per line, and opens nothing.
    zv::testing::write_file(bin / "xdg-open",
                            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + trace.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // PATH now holds this folder alone, so no real opener can be found. The script still runs, as
    // it names /bin/sh in full and uses the shell's own printf.
    world.home.set_env("PATH", bin.string());
    auto app = start(options());
    const fs::path root = mc / "games" / "fabric_build";
    add_build(*app, {{"path", root.string()}});
    // In the same order as the buttons clicked below, as the loop pairs the two by index.
    const std::vector<fs::path> files = {
        zv::testing::write_file(root / "logs" / "latest.log", "game started"),
        zv::testing::write_file(root / "crash-reports" / "crash-2024-01-01_10.00.00-client.txt",
                                "boom"),
        zv::testing::write_file(root / "logs" / "zaruvavivediz-launch.log", "launch")};
    // Sets the bits by hand to get the state of such a drive on an ordinary file system.
    for (const auto& file : files) fs::permissions(file, fs::perms::all);
    app->show_page(std::make_unique<EmbeddingPage>(*app, "fabric_build", nullptr, "general"));
    dynamic_cast<EmbeddingPage*>(app->current_page())->show_diagnostics(true);
    // Reads the trace afresh on each call; before the first opening there is no file and the list
    // is empty.
    auto opened = [&] {
        std::vector<std::string> lines;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    std::vector<std::string> expected;
    for (const char* button :
         {"open_latest_log_button", "open_latest_crash_button", "open_launch_log_button"}) {
        world.click(*app, button);
        // The size before the push is the index of the current button's file: 0, then 1, then 2.
        expected.push_back(files[expected.size()].string());
        // Waits for each opening before the next click, so the trace lines come in a known order.
        EXPECT_TRUE(pump_until([&] { return opened().size() == expected.size(); }))
            << button << ": " << warning_text(*app);
        EXPECT_EQ(warning_text(*app), "") << button;
    }
    EXPECT_EQ(opened(), expected);

    // The newest crash report is a script: refused by its name, whatever the drive.
    const fs::path script =
        zv::testing::write_file(root / "crash-reports" / "zz-run.sh", "#!/bin/sh");
    // Made an hour newer than the real report, since files written moments apart might share a
    // time and leave the choice of the latest open.
    fs::last_write_time(script, fs::last_write_time(files[1]) + std::chrono::hours(1));
    world.click(*app, "open_latest_crash_button");
    EXPECT_TRUE(pump_until([&] { return !warning_text(*app).empty(); }));
    EXPECT_NE(warning_text(*app).find("zz-run.sh"), std::string::npos) << warning_text(*app);
    // The trace has not grown, so the opener was not called for the script.
    EXPECT_EQ(opened(), expected);
}

}  // namespace
}  // namespace zv::ui
