/*
 * Checks how forms are described, built and answered: JSON maps become field specs and props,
 * specs become widgets, and dialogs hand their values back as one JSON object. File pickers are
 * covered too, both with a service the test answers by hand and with the real Qt dialog. The
 * conversion tests call the functions directly and compare exact error texts. The dialog and
 * picker tests share the fixture's shown window and attached page, and pump the event loop
 * wherever a result arrives on a later turn.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <set>

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <set>

#include "base/error.h"
#include "launcher/application/foundation/feedback_service.h"
#include "launcher/storage/config.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/ui_app_context.h"
#include "launcher/ui/forms/field_spec.h"
#include "launcher/ui/forms/file_picker.h"
#include "launcher/ui/forms/form_dialog.h"
#include "launcher/ui/forms/form_section.h"
#include "launcher/ui/theme/ui_theme.h"
#include "tests/launcher/ui/layout_check.h"
#include "tests/launcher/ui/qt_env.h"
#include "tests/support/temp_home.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::testing::pump_until;

struct FormsTest : ::testing::Test {
    FormsTest() {
        window.resize(900, 640);
        window.show();
        app.attach_page(page);
    }
    // Detaches the page while it is still alive; the window owns it and is destroyed after the app
    // context.
    ~FormsTest() override { app.attach_page(nullptr); }
    ::testing::AssertionResult save(const std::string& name) {
        return zv::testing::checked_screenshot(window, name);
    }

    zv::testing::TempHome home;
    QWidget window;
    Page* page = new Page(&window);
    UiAppContext app;
};

// Each row pairs an option name with a valid value and a predicate that reads the matching member,
// so a name wired to the wrong member fails under its own name.
TEST_F(FormsTest, EveryPropNameSetsItsOwnOptionOfItsOwnType) {
    struct Case {
        std::string name;
        json value;
        std::function<bool(const FieldProps&)> set;
    };
    const std::vector<Case> cases = {
        {"key", "k", [](const FieldProps& p) { return p.key == "k"; }},
        {"width", 120, [](const FieldProps& p) { return p.width == 120; }},
        {"height", 30, [](const FieldProps& p) { return p.height == 30; }},
        {"expand", true, [](const FieldProps& p) { return p.expand == true; }},
        {"read_only", true, [](const FieldProps& p) { return p.read_only == true; }},
        {"multiline", true, [](const FieldProps& p) { return p.multiline == true; }},
        {"min_lines", 2, [](const FieldProps& p) { return p.min_lines == 2; }},
        {"max_lines", 5, [](const FieldProps& p) { return p.max_lines == 5; }},
        {"password", true, [](const FieldProps& p) { return p.password == true; }},
        {"digits_only", true, [](const FieldProps& p) { return p.digits_only == true; }},
        {"dense", true, [](const FieldProps& p) { return p.dense == true; }},
        {"disabled", true, [](const FieldProps& p) { return p.disabled == true; }},
        {"hint_text", "h", [](const FieldProps& p) { return p.hint_text == "h"; }},
        {"tooltip", "t", [](const FieldProps& p) { return p.tooltip == "t"; }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.set(field_props_from_json({{c.name, c.value}}))) << c.name;
        // A text where a number or a flag belongs (and a flag where a text does) is refused.
        const json wrong = c.value.is_string() ? json(true) : json("x");
        // A try block instead of EXPECT_THROW, because the message matters too: width given "x"
        // must say "Field option width has the wrong type". ADD_FAILURE throws nothing of this
        // type, so the catch cannot hide a value that was accepted.
        try {
            field_props_from_json({{c.name, wrong}});
            ADD_FAILURE() << c.name << " took " << wrong;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "Field option " + c.name + " has the wrong type");
        }
    }
}

TEST_F(FormsTest, FieldMapsAreCheckedWhenTheyBecomeFields) {
    struct Case {
        json map;
        std::string error;
    };
    // Three kinds of bad map: a missing label or type, an unknown option at the top level, and a
    // bad name inside props. Within props, label and on_change are refused as reserved, while glow
    // is refused as unknown, so the two cases have different messages.
    const std::vector<Case> cases = {
        {{{"type", "textfield"}, {"key", "a"}}, "A form field needs a label"},
        {{{"key", "a"}, {"label", "A"}}, "A form field needs a type"},
        {{{"type", "textfield"}, {"key", "a"}, {"label", "A"}, {"colour", "red"}},
         "Unknown form field option: colour"},
        {{{"type", "textfield"}, {"key", "a"}, {"label", "A"}, {"props", {{"label", "B"}}}},
         "Field props may not set label"},
        {{{"type", "textfield"}, {"key", "a"}, {"label", "A"}, {"props", {{"on_change", 1}}}},
         "Field props may not set on_change"},
        {{{"type", "textfield"}, {"key", "a"}, {"label", "A"}, {"props", {{"glow", true}}}},
         "Unsupported field prop: glow"},
    };
    for (const auto& c : cases) {
        try {
            field_spec_from_json(c.map);
            ADD_FAILURE() << c.map;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // The map lacks a label, and the dialog must refuse it in its constructor, before anything is
    // opened.
    EXPECT_THROW(FormDialog(app, "T", {json{{"type", "textfield"}, {"key", "a"}}}, nullptr),
                 InvalidArgument);
    // Built directly, this spec skips the JSON conversion, so it is build_field that has to reject
    // the type.
    FieldSpec slider{"slider", "s", "S"};
    try {
        build_field(slider);
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported field spec type: slider");
    }
}

TEST_F(FormsTest, FieldsTakeTheirValuesSizesAndProps) {
    auto field = field_spec_from_json({{"type", "textfield"},
                                       {"key", "port"},
                                       {"label", "Port"},
                                       {"value", 25565},
                                       {"width", 100},
                                       {"props", {{"width", 240}, {"read_only", true}}}});
    // qobject_cast gives null for any other widget class, so the assertion below also proves which
    // control a textfield becomes.
    auto* text = qobject_cast<TextFieldWidget*>(build_field(field));
    ASSERT_NE(text, nullptr);
    // The number 25565 from the map comes back as text.
    EXPECT_EQ(text->value(), "25565");
    EXPECT_EQ(text->objectName(), "port");
    EXPECT_EQ(text->maximumWidth(), 240) << "a props width replaces the field's";
    EXPECT_TRUE(text->line_edit()->isReadOnly());
    EXPECT_EQ(text->field_height(), current_theme()->input_height());

    // Options: a map with only a text keys by it; a plain number is its own text and key.
    auto options =
        convert_options({DropdownOption{"ready", "Ready"}, json{{"text", "Only text"}}, json(3),
                         json{{"text", "Fabric"}, {"key", "fabric"}}, json{{"key", "k"}}});
    ASSERT_EQ(options.size(), 5u);
    EXPECT_EQ(options[0].key, "ready");
    EXPECT_EQ(options[1].key, "Only text");
    EXPECT_EQ(options[1].text, "Only text");
    EXPECT_EQ(options[2].key, "3");
    EXPECT_EQ(options[2].text, "3");
    EXPECT_EQ(options[3].key, "fabric");
    // The reverse of the text-only map does not hold: a key alone leaves the text empty instead of
    // being copied into it.
    EXPECT_EQ(options[4].text, "");

    // A check box takes its props alone, and a falsy value clears it.
    for (const json& value : {json(0), json(""), json(nullptr), json(false)}) {
        // The key "agree" and the width 300 are given here only to show that they do not reach the
        // control's object name or maximum width.
        FieldSpec box{"checkbox", "agree", "Agree", value, {}, 300, 90, true};
        QWidget* control = build_field(box);
        EXPECT_EQ(field_value(control), false) << value;
        EXPECT_NE(control->objectName(), "agree");
        EXPECT_NE(control->maximumWidth(), 300);
    }
    FieldSpec ticked{"checkbox", "agree", "Agree", json(1)};
    EXPECT_EQ(field_value(build_field(ticked)), true);
}

TEST_F(FormsTest, DoneClosesFirstAndSubmitsOneTurnLaterCancelOnlyCloses) {
    // Both callbacks write to this one list, so it records their order as well as how often they
    // ran.
    std::vector<std::string> trace;
    json submitted;
    FormDialogOptions options;
    options.on_close = [&] { trace.push_back("close"); };
    FormDialog dialog(
        app, "Offline profile",
        {json{{"type", "textfield"}, {"key", "username"}, {"label", "Name"}},
         json{{"type", "dropdown"},
              {"key", "loader"},
              {"label", "Loader"},
              {"options", {"fabric", "forge"}},
              {"value", "forge"}},
         json{{"type", "checkbox"}, {"key", "default"}, {"label", "Default"}}},
        [&](json values) {
            trace.push_back("submit");
            submitted = values;
        },
        options);
    dialog.open();
    // Gives the freshly opened dialog a chance to settle its layout before the sizes are read.
    zv::testing::pump_events();
    // At least half the modal height, and room for every field.
    EXPECT_GE(dialog.content()->height(), current_theme()->modal_height() / 2);
    EXPECT_EQ(dialog.content()->width(), current_theme()->modal_width());
    auto* name = dialog.dialog()->findChild<TextFieldWidget*>("username");
    ASSERT_NE(name, nullptr);
    name->line_edit()->setFocus();
    name->line_edit()->insert("Steve");
    EXPECT_TRUE(save("form_dialog.png"));
    dialog.dialog()->findChild<QPushButton*>("done")->click();
    // Checked straight after the click, with no pumping: the close callback has run inside the
    // click, and the submit must still be waiting for a later turn.
    EXPECT_EQ(trace, std::vector<std::string>{"close"});
    ASSERT_TRUE(pump_until([&] { return trace.size() == 2; }));
    EXPECT_EQ(trace, (std::vector<std::string>{"close", "submit"}));
    // Untouched fields are submitted too: the dropdown keeps its preset forge and the checkbox,
    // given no value, reports false.
    EXPECT_EQ(submitted, (json{{"username", "Steve"}, {"loader", "forge"}, {"default", false}}));
    EXPECT_FALSE(dialog.dialog()->is_open());

    trace.clear();
    FormDialogOptions sized;
    // An explicit height replaces the usual minimum, even when it is far smaller than half the
    // modal height.
    sized.modal_height = 60;
    sized.on_close = [&] { trace.push_back("close"); };
    FormDialog other(
        app, "T", {json{{"type", "textfield"}, {"key", "a"}, {"label", "A"}}},
        [&](json) { trace.push_back("submit"); }, sized);
    EXPECT_EQ(other.content()->height(), 60);
    // A null submit handler is accepted at construction. With a single field the content needs
    // little room, so its height rests at the minimum of half the modal height.
    FormDialog plain(app, "T", {json{{"type", "textfield"}, {"key", "a"}, {"label", "A"}}},
                     nullptr);
    EXPECT_EQ(plain.content()->height(), current_theme()->modal_height() / 2);
    other.open();
    other.dialog()->findChild<QPushButton*>("cancel")->click();
    // Gives a wrongly queued submit its turn to run; without this the check below would pass too
    // early to notice one.
    zv::testing::pump_events();
    EXPECT_EQ(trace, std::vector<std::string>{"close"});
}

TEST_F(FormsTest, SectionsAndTogglesDraw) {
    FormSection form;
    bool toggled = false;
    QWidget* section = form.section(
        "Java",
        {form.wrap_control(build_field({"textfield", "java", "Java path", json("/usr")})),
         form.wrap_control(form.toggle_field("Auto", false, [&](bool v) { toggled = v; }))},
        "Where the game's Java lives");
    section->setParent(&window);
    // The section is placed by hand, outside a layout, so it takes its own size hint for height
    // but never less than 220.
    section->setGeometry(20, 20, 600, std::max(220, section->sizeHint().height()));
    section->show();
    EXPECT_TRUE(save("form_section.png"));
    auto parts = build_search_field("Search mods", {.value = "sodium"});
    // The label becomes the placeholder, while the given value is the text actually in the field.
    EXPECT_EQ(parts.field->value(), "sodium");
    EXPECT_EQ(parts.field->line_edit()->placeholderText(), "Search mods");
}

TEST_F(FormsTest, InitialDirectoryFromAPath) {
    const fs::path file = zv::testing::write_file(home.root() / "dir" / "a.txt", "x");
    // A path to a file yields the folder that holds it; the next check passes the folder itself,
    // with outer spaces that must be trimmed.
    EXPECT_EQ(initial_directory_from_path(file.string()), file.parent_path().string());
    EXPECT_EQ(initial_directory_from_path("  " + file.parent_path().string() + " "),
              file.parent_path().string());
    // The parent of this missing path does exist, yet the result is empty: the lookup does not
    // climb to the nearest existing folder.
    EXPECT_EQ(initial_directory_from_path((home.root() / "missing").string()), std::nullopt);
    EXPECT_EQ(initial_directory_from_path("   "), std::nullopt);
    EXPECT_EQ(initial_directory_from_path(std::nullopt), std::nullopt);
    // The folder is created first because a path that does not exist gives no result. The tilde
    // stands for the temporary home's home(), not its root().
    fs::create_directories(home.home() / "games");
    EXPECT_EQ(initial_directory_from_path("~/games"), (home.home() / "games").string());
}

// A dialog service that answers when the test says.
class HeldService : public FileDialogService {
public:
    // Keeps the callback instead of answering, and a second request overwrites the first, so a
    // test has to answer or copy one before asking again.
    void pick_files(const FilePickerOptions&, FilesDone done) override { files = done; }
    void get_directory_path(const FilePickerOptions&, PathDone done) override { path = done; }
    FilesDone files;
    PathDone path;
};

TEST_F(FormsTest, APickerDeliversUntilDisposedAndLeavesThePageOnce) {
    std::vector<FilePickerResult> results;
    // Filled in by the factory lambda, which has run by the time the picker is constructed, as the
    // services check relies on.
    HeldService* held = nullptr;
    FilePicker picker(
        *page, [&](const FilePickerResult& r) { results.push_back(r); },
        [&](Page&) { return held = new HeldService; });
    EXPECT_EQ(page->services(), std::vector<QObject*>{held});
    picker.get_directory_path();
    held->path(std::string("/games"));
    // Read without pumping: the picker passes the answer to the handler within the service's
    // callback.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].path, "/games");
    EXPECT_TRUE(results[0].files.empty());
    picker.pick_files();
    // An answer without a file list still reaches the handler, as a result with no files and no
    // path, so the caller learns that the request ended.
    held->files(std::nullopt);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].files.empty());
    EXPECT_FALSE(results[1].path);

    picker.pick_files();
    // Copied before the disposal, since the service held points to should not be relied on
    // afterwards. The copy plays an answer that arrives too late.
    auto late = held->files;
    picker.dispose();
    // The second call must be harmless: the service has already left the page and must not be
    // removed twice.
    picker.dispose();
    EXPECT_TRUE(page->services().empty());
    late(std::vector<PickedFile>{{"/x.zip", "x.zip"}});
    EXPECT_EQ(results.size(), 2u) << "a result after disposal reaches no handler";
}

TEST_F(FormsTest, TheQtDialogHandsOverOneFileWithoutMultipleSelection) {
    const fs::path file = zv::testing::write_file(home.root() / "packs" / "pack.mrpack", "zip");
    std::vector<FilePickerResult> results;
    FilePicker picker(
        *page, [&](const FilePickerResult& r) { results.push_back(r); },
        [](Page& p) { return new QtFileDialogService(p.window(), false); });
    FilePickerOptions options;
    options.initial_directory = file.parent_path().string();
    options.file_type = "custom";
    // The extension is given without its dot and goes together with the "custom" file type set
    // above.
    options.allowed_extensions = {"mrpack"};
    picker.pick_files(options);
    QFileDialog* dialog = nullptr;
    // The dialog may appear on a later turn, so each try looks it up again and also waits until it
    // is visible.
    ASSERT_TRUE(pump_until([&] {
        dialog = window.findChild<QFileDialog*>("file_picker_dialog");
        return dialog && dialog->isVisible();
    }));
    dialog->selectFile(QString::fromStdString(file.string()));
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
    // virtual, so QFileDialog's own version still runs and reports the selected file.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(pump_until([&] { return results.size() == 1; }));
    ASSERT_EQ(results[0].files.size(), 1u);
    EXPECT_EQ(results[0].files[0].name, "pack.mrpack");
    EXPECT_EQ(fs::path(results[0].files[0].path), file);
}

TEST_F(FormsTest, TheQtDialogSpeaksTheLauncherLanguage) {
    // The config lives under the temporary home, so changing the language here leaves the user's
    // own settings alone.
    app.config = std::make_shared<Config>(Config::in_dir(home.root() / "state"));
    // Opens a folder dialog under the given language, collects its button texts and closes it
    // again. The language is set before the picker exists, so the dialog is built with it.
    auto buttons_of = [&](const std::string& lang) {
        app.config->set("lang", lang);
        FilePicker picker(
            *page, [](const FilePickerResult&) {},
            [](Page& p) { return new QtFileDialogService(p.window(), false); });
        FilePickerOptions options;
        options.initial_directory = home.root().string();
        picker.get_directory_path(options);
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(pump_until([&] {
            dialog = window.findChild<QFileDialog*>("file_picker_dialog");
            return dialog && dialog->isVisible();
        }));
        std::set<std::string> texts;
        // The failed wait above does not stop the lambda, so this return keeps a null dialog from
        // being used below.
        if (!dialog) return texts;
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            // Qt marks a button's keyboard shortcut with an ampersand, so "&Cancel" has to be
            // compared as "Cancel".
            texts.insert(button->text().remove('&').toStdString());
        }
        if (lang == "uk_UA") {
            // Qt's dialog is a window of its own: its picture for review.
            const auto shot = zv::testing::screenshot_dir() / "file_picker_uk_UA.png";
            EXPECT_TRUE(dialog->grab().save(QString::fromStdString(shot.string())));
        }
        dialog->reject();
        // Waits until the rejected dialog is gone; otherwise the next call could find this one by
        // the same object name and read the previous language's buttons.
        EXPECT_TRUE(
            pump_until([&] { return !window.findChild<QFileDialog*>("file_picker_dialog"); }));
        return texts;
    };
    // English comes first as the baseline: it proves that "Cancel" is really found, which gives
    // meaning to its absence in the Ukrainian run.
    EXPECT_TRUE(buttons_of("en_US").count("Cancel"));
    const auto uk = buttons_of("uk_UA");
    EXPECT_FALSE(uk.count("Cancel")) << "Qt's own words follow the launcher's language";
    EXPECT_TRUE(uk.count("Скасувати"));
    // And back: the translation is dropped again.
    EXPECT_TRUE(buttons_of("en_US").count("Cancel"));
}

}  // namespace
}  // namespace zv::ui
