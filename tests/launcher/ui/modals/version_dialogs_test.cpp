/*
 * Drives the build copy dialog and the component dialog in a real app window, pressing keys and
 * buttons and then checking notices, stored records, folders on disk and where the keyboard focus
 * is. Local HTTP servers stand in for the metadata and file services, and gates hold chosen
 * answers back so that a case can look at a dialog in mid-work. A case makes a build, opens a
 * modal from a small host page, acts on it and pumps events until the expected state appears. Work
 * ends on other threads, so results are polled for, and a held answer must be let go before the
 * fixture is torn down.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "base/scope_guard.h"
#include "launcher/application/foundation/build_copy.h"
#include "launcher/application/foundation/storage_preflight.h"
#include "launcher/application/options/version_options_service.h"
#include "launcher/domain/version.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/overlay_host.h"
#include "launcher/ui/core/page.h"
#include "launcher/ui/core/page_runtime.h"
#include "launcher/ui/feedback/dialog_keys.h"
#include "launcher/ui/feedback/overlays.h"
#include "launcher/ui/layout/layout.h"
#include "launcher/ui/modals/version_component_dialog.h"
#include "launcher/ui/modals/version_copy_dialog.h"
#include "tests/launcher/application/foundation/file_tree.h"
#include "tests/launcher/core/loaders/loader_world.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"
#include "tests/support/http_server.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using Json = Version::Json;
using zv::testing::pump_until;
using zv::testing::pump_events;

// The small page a dialog is opened from, as the builds list and the build settings page
// open theirs: one button.
class HostPage : public ShellPage {
public:
    explicit HostPage(std::function<void()> open) : _open(std::move(open)) {}
    QWidget* view() override {
        // The handler gets a copy of _open, and cases press host_open again to make a fresh
        // dialog, so whatever the function captures by reference must live as long as the page can
        // be pressed.
        return Column({Button({.text = "Open the dialog", .on_click = _open, .key = "host_open"})});
    }
    std::string screen_name() const override { return "HostPage"; }

private:
    std::function<void()> _open;
};

// Held until released: a request in flight for as long as a case needs to look at it.
struct Gate {
    // Guards open alone. The two counters are atomic because the test thread polls them without
    // taking the lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts arrivals and is never lowered, so a case that uses the gate a second time must
    // compare with a value read beforehand, not with zero.
    std::atomic<int> waiting{0};
    std::atomic<int> passed{0};

    void wait() {
        // Counted before the lock is taken, so a case may see the arrival a moment before the
        // thread sleeps. A release in that moment is not lost, because the wait checks open first.
        ++waiting;
        std::unique_lock lock(mutex);
        // The limit lets a thread go on after 20 seconds even if nobody opens the gate, so a case
        // that fails early cannot hang the run. Such a thread is counted in passed as well.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        ++passed;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Holds the next requests again.
    void close() {
        // A thread that was released but has not yet woken would find open false again and stay
        // held. Wait for passed to rise before closing the gate.
        std::lock_guard lock(mutex);
        open = false;
    }
};

// A volume whose free-space probe waits at the gate, so a copy stays in progress.
class GatedStorage : public StorageSystem {
public:
    // The gate is shared because a copy's worker may still be inside the probe when the case lets
    // go of its own pointer.
    explicit GatedStorage(std::shared_ptr<Gate> gate) : _gate(std::move(gate)) {}
    std::int64_t free_bytes(const fs::path& dir) const override {
        // Blocks the calling thread before the real probe runs. The answer itself is the true free
        // space, so the copy goes on normally after the release.
        _gate->wait();
        return StorageSystem::free_bytes(dir);
    }

private:
    std::shared_ptr<Gate> _gate;
};

// The shared fixture: a running app whose Quilt metadata requests end at a gated server, with
// helpers to make builds, open dialogs and read what is shown.
struct VersionDialogsTest : ::testing::Test {
    VersionDialogsTest() {
        // Quilt's metadata answers (503) only once the gate opens.
        held.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            // Runs on the server's own thread, so holding it here leaves the test thread free to
            // pump the window.
            gate.wait();
            res.status = 503;
        });
        // The server is started before its address is asked for below, and the endpoints are
        // complete before the app starts with them.
        held.start();
        world.preset(R"({"setup_wizard_completed": "yes"})");
        AppOptions options = world.options();
        net::Endpoints endpoints = loaders.endpoints;
        endpoints.quilt_meta = held.url("/quilt-meta");
        // With no report service and loopback avatar bases, these two kinds of request do not go
        // out to public services during a run.
        endpoints.report_service.clear();
        for (auto& base : endpoints.avatar_bases) base = "http://127.0.0.1:9";
        options.endpoints = endpoints;
        app = world.start(options);
    }
    ~VersionDialogsTest() override {
        // The gate opens first: a request still held would otherwise keep its thread waiting for
        // up to 20 seconds. The app then goes while the servers and the gate it may be using still
        // exist.
        gate.release();
        app.reset();
    }

    // Shows the host page whose button calls `open`, and presses it.
    void open_from_host(std::function<void()> open) {
        app->show_page(std::make_unique<HostPage>(std::move(open)));
        world.click(*app, "host_open");
        zv::testing::pump_events();
    }
    template <class W = QWidget>
    W* shown(const std::string& name) {
        // Gives null when no such widget is shown, which cases use both to poll for a widget and
        // to prove that one is absent.
        return world.shown<W>(*app, name);
    }
    bool notice(const std::string& key, const Placeholders& values = {}) {
        // The expected text is made by the app's own translation with the same values, so the
        // cases do not depend on the wording or the language.
        return world.notice_shown(*app, app->trans(key, values));
    }
    // Returns the inner line edit, as that is the widget that holds the focus and takes the keys.
    // It is null while the copy dialog is not shown.
    QLineEdit* name_field() {
        auto* field = shown<TextFieldWidget>("version_name");
        return field ? field->line_edit() : nullptr;
    }
    // Picks an entry by its data and, failing that, by its visible text. An ASSERT that fails in
    // here returns from this helper only, and the calling case runs on.
    static void choose(DropdownWidget* dropdown, const std::string& key) {
        ASSERT_NE(dropdown, nullptr);
        QComboBox* combo = dropdown->combo();
        int index = combo->findData(QString::fromStdString(key));
        if (index < 0) index = combo->findText(QString::fromStdString(key));
        ASSERT_GE(index, 0) << key;
        combo->setCurrentIndex(index);
        // Qt sends activated for a choice made by the user, not for setCurrentIndex, so it is sent
        // by hand to reach handlers that listen for a player's pick.
        emit combo->activated(index);
    }
    fs::path games() const { return app->paths->games_dir; }
    // Adds a build to the app's store and gives it a small folder to copy. The folder is named by
    // the build's key, not its name: "My Build" lives in my_build, and a copy named "Linked
    // (Copy)" gets linked__copy_, with the space and each bracket turned into an underscore.
    std::shared_ptr<Version> build(const std::string& name, Json data) {
        data["name"] = name;
        auto version = app->versions->add(Version::create(name, data));
        const fs::path dir = games() / version->version_id();
        zv::testing::write_file(dir / "options.txt", "fov:70");
        // One mebibyte of data (1 << 20 bytes), so the copy has more than a few bytes to move.
        zv::testing::write_file(dir / "mods" / "a.jar", std::string(1 << 20, 'j'));
        zv::testing::write_file(dir / "saves" / "World" / "level.dat", "level");
        // The folder is known only once the version has its key, so the path is set after the add
        // and the record is saved again.
        version->set_path(dir.string());
        version->save();
        return version;
    }
    bool dialog_open(const std::string& key) {
        auto* overlay = shown<Overlay>(key);
        // False both when the overlay is not shown at all and when it is still there but closed.
        return overlay && overlay->is_open();
    }

    zv::testing::LoaderWorld loaders;
    // Members are destroyed in reverse order, so the server below, whose handler waits on this
    // gate, goes before the gate does. Keep the gate declared first.
    Gate gate;
    zv::testing::TestHttpServer held;
    zv::testing::PageWorld world;
    std::unique_ptr<App> app;
};

TEST_F(VersionDialogsTest, ACopyHoldsNoLinkedTargetAndOpensTheBuildsList) {
    auto source = build("Linked", {{"version", "1.0-fake"}, {"client", "Fabric"}});
    const fs::path dir = games() / "linked";
    // Seen from mods, "../.." is the games folder, which holds this very build. A copy that
    // followed the link would walk into itself without end.
    fs::create_symlink("../..", dir / "mods" / "loop");
    // This one leads out of the build altogether, to the home folder. Following it would pull
    // foreign files into the copy.
    fs::create_symlink(world.home.home(), dir / "home");
    // From saves this resolves to the build's own options.txt, so the target is inside the build
    // and the link is expected to survive as a link.
    fs::create_symlink("../options.txt", dir / "saves" / "options");
    std::unique_ptr<VersionCopyModal> modal;
    open_from_host([&] {
        modal = std::make_unique<VersionCopyModal>(*app, source);
        modal->show();
    });
    ASSERT_TRUE(dialog_open("version_copy_dialog"));
    ASSERT_NE(name_field(), nullptr);
    EXPECT_TRUE(name_field()->hasFocus());
    EXPECT_EQ(name_field()->text(), "Linked (Copy)");
    EXPECT_EQ(shown("copy_client"), nullptr) << "only a maker pack picks a loader type";
    EXPECT_TRUE(zv::testing::checked_screenshot(*app->window(), "version_copy_dialog.png"));

    // Escape closes; Enter in the name field copies.
    QTest::keyClick(name_field(), Qt::Key_Escape);
    EXPECT_FALSE(modal->dialog()->is_open());
    // The same modal is shown a second time, which also proves that closing by Escape leaves it
    // usable.
    modal->show();
    QTest::keyClick(name_field(), Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return app->current_screen() == "VersionsPage"; }));
    auto copy = app->versions->get("linked__copy_");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "Linked (Copy)");
    // The expectation is the source's own tree less the two links that lead out of the build, so a
    // missing file and an extra one both fail.
    auto expected = zv::testing::file_tree(dir);
    expected.erase("mods/loop");
    expected.erase("home");
    EXPECT_EQ(zv::testing::file_tree(games() / "linked__copy_"), expected);
    // Asks about the link itself and does not follow it: a plain copy of options.txt in its place
    // would fail here.
    EXPECT_TRUE(fs::is_symlink(games() / "linked__copy_" / "saves" / "options"));
    EXPECT_TRUE(pump_until([&] {
        return notice("version_copy_success", {{"version", "Linked (Copy)"}});
    }));
}

// A copy made by keys from the builds list: the list that opens once it is made has the
// keyboard on the copy's row, not on the first stop of the page.
TEST_F(VersionDialogsTest, ACopyMadeByKeysLeavesTheKeyboardOnTheCopysRow) {
    using zv::testing::press_key_times;
    using namespace std::chrono_literals;
    // Two builds, so the list has other rows on which the focus could wrongly land.
    build("Alpha", {{"version", "1.0-fake"}, {"client", "Fabric"}});
    build("Beta", {{"version", "1.0-fake"}, {"client", "Fabric"}});
    app->window()->activateWindow();
    // A widget has the keyboard focus only in an active window, so the focus checks below mean
    // nothing before this holds.
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    app->show_versions_page();
    QToolButton* copy = zv::testing::pump_for([&]() -> QToolButton* {
        QWidget* row = shown("version_row.alpha");
        if (!row) return nullptr;
        // The row's buttons share the build's key as their object name. The action property is
        // what tells the copy button from its neighbours.
        for (auto* button : row->findChildren<QToolButton*>("alpha")) {
            if (button->property("action").toString() == "copy") return button;
        }
        return nullptr;
    });
    ASSERT_NE(copy, nullptr);
    copy->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pump_until([&] { return copy->hasFocus(); }));

    press_key_times(app->window(), Qt::Key_Return, 1, 100ms);
    ASSERT_TRUE(pump_until([&] { return name_field() && name_field()->hasFocus(); }));
    press_key_times(app->window(), Qt::Key_Return, 1, 100ms);
    ASSERT_TRUE(pump_until([&] { return app->versions->get("alpha__copy_") != nullptr; }));
    // The record exists before the reopened list shows its row, and the focus comes last, so the
    // three are waited for one after another.
    ASSERT_TRUE(pump_until([&] { return shown("version_row.alpha__copy_") != nullptr; }));
    EXPECT_TRUE(pump_until([&] {
        QWidget* row = shown("version_row.alpha__copy_");
        return row && QApplication::focusWidget() == row;
    })) << "the focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
}

// A form that disables the one field the player is in (the field alone: the dialog around it
// stays enabled, its Save too) keeps the keyboard at that field's place in the dialog: the
// dialog itself does not take it, so a Return there saves nothing, and the field has it back
// once enabled again.
TEST_F(VersionDialogsTest, OneFieldDisabledInADialogKeepsItsPlaceAndReturnSavesNothing) {
    using namespace std::chrono_literals;
    int saved = 0;
    // The widget tree owns the field and the dialog. These pointers turn null if either is
    // deleted, which the checks below can then see.
    QPointer<TextFieldWidget> field;
    QPointer<Overlay> dialog;
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    open_from_host([&] {
        field = TextField({.value = "Name", .key = "form_name"});
        // The handler captures the dialog variable by reference and reads it when pressed, as the
        // dialog is created only after its buttons.
        QPushButton* cancel = Button({.text = "Cancel",
                                      .on_click = [&] { close_dialog(*app->page(), dialog); },
                                      .key = "form_cancel"});
        QPushButton* save =
            Button({.text = "Save", .on_click = [&] { ++saved; }, .key = "form_save"});
        dialog = AlertDialog("Form", {.modal = true,
                                      .content = Column({field}),
                                      .actions = {cancel, save},
                                      .key = "form_dialog"});
        bind_dialog_keys(dialog, save, cancel);
        show_dialog(*app->page(), dialog);
    });
    ASSERT_TRUE(dialog && field);
    ASSERT_TRUE(pump_until([&] { return field->line_edit()->hasFocus(); }));

    field->setEnabled(false);
    pump_events();
    // The second round proves that the first Return did not move the focus or change the dialog in
    // a way that lets the next one through.
    for (int i = 0; i < 2; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "nothing holds the keys";
        EXPECT_NE(focus, dialog.data()) << "the dialog took the focus from the field's place";
        EXPECT_TRUE(dialog->isAncestorOf(focus)) << "the keys left the dialog";
        zv::testing::press_key_times(app->window(), Qt::Key_Return, 1, 100ms);
        EXPECT_EQ(saved, 0) << "a Return reached Save";
        EXPECT_TRUE(dialog_open("form_dialog"));
    }
    // The case never sets the focus itself, so its return to the field must come from the dialog's
    // own handling.
    field->setEnabled(true);
    EXPECT_TRUE(pump_until([&] { return field->line_edit()->hasFocus(); }));
    zv::testing::press_key_times(app->window(), Qt::Key_Return, 1, 100ms);
    EXPECT_EQ(saved, 1) << "Return in the field saves once it is enabled again";
    close_dialog(*app->page(), dialog);
}

TEST_F(VersionDialogsTest, ATakenKeyOrAFailedCopyLeavesNothingAndCanBeTriedAgain) {
    auto source = build("My Build", {{"version", "1.0-fake"}, {"client", "Minecraft"}});
    std::unique_ptr<VersionCopyModal> modal;
    auto open = [&] {
        open_from_host([&] {
            modal = std::make_unique<VersionCopyModal>(*app, source);
            modal->show();
        });
    };
    open();
    // "my build" and "My Build" both lead to the key my_build, which the source already holds, so
    // a change of case does not make a new name. A lone space counts as an empty field.
    const std::pair<const char*, std::string> refusals[] = {
        {"my build", app->trans("version_exists", {{"name", "my build"}})},
        {"My Build", app->trans("version_exists", {{"name", "My Build"}})},
        {" ", app->trans("fill_all_fields")},
    };
    for (const auto& [name, text] : refusals) {
        SCOPED_TRACE(name);
        name_field()->setText(name);
        world.click(*app, "copy");
        EXPECT_TRUE(pump_until([&] { return world.notice_shown(*app, text); }));
        EXPECT_TRUE(dialog_open("version_copy_dialog")) << "a refusal keeps the dialog";
    }

    // Something of someone else's in the staging folder's place: the copy fails.
    const fs::path staging = build_copy_staging_path(games() / "other");
    zv::testing::write_file(staging, "not the copy's");
    name_field()->setText("Other");
    world.click(*app, "copy");
    // With the error left empty, this is the start of the message. It is compared as a prefix
    // because the reason that follows depends on the system.
    const std::string failure =
        app->trans("version_copy_error", {{"version", "My Build"}, {"error", ""}});
    ASSERT_TRUE(pump_until([&] {
        for (auto* label : app->window()->findChildren<QLabel*>("warning_text")) {
            // findChildren also returns hidden labels, so visibility is checked before the text
            // counts as shown.
            if (label->isVisible() && label->text().startsWith(QString::fromStdString(failure)))
                return true;
        }
        return false;
    }));
    EXPECT_FALSE(app->feedback->is_busy());
    EXPECT_TRUE(zv::testing::checked_screenshot(*app->window(), "version_copy_failed.png"));
    EXPECT_FALSE(fs::exists(games() / "other"));
    EXPECT_EQ(app->versions->get("other"), nullptr);
    // The failed copy must clean up after itself without touching a file it did not make.
    EXPECT_EQ(zv::testing::read_text(staging), "not the copy's");

    // Once the way is clear the same copy goes through; the progress shows meanwhile.
    fs::remove(staging);
    app->page()->overlays()->pop_top();  // the warning read
    auto storage_gate = std::make_shared<Gate>();
    // The replacement stays in force beyond this case unless it is undone, so the previous system
    // is kept and the guard puts it back.
    auto previous = set_storage_system(std::make_shared<GatedStorage>(storage_gate));
    ScopeGuard restore([&] {
        // The release comes first, so a copy waiting at the probe is let go even when an ASSERT
        // leaves the case early.
        storage_gate->release();
        set_storage_system(previous);
    });
    open();
    name_field()->setText("Other");
    world.click(*app, "copy");
    // Once the probe is waiting, the copy has surely begun and cannot finish, so the busy state
    // and the screenshot do not depend on timing.
    ASSERT_TRUE(pump_until([&] { return storage_gate->waiting > 0; }));
    EXPECT_TRUE(app->feedback->is_busy());
    EXPECT_TRUE(zv::testing::checked_screenshot(*app->window(), "version_copy_in_progress.png"));
    storage_gate->release();
    ASSERT_TRUE(pump_until([&] { return app->versions->get("other") != nullptr; }));
    EXPECT_EQ(zv::testing::file_tree(games() / "other"),
              zv::testing::file_tree(games() / "my_build"));
}

// A name whose key can never be a folder name is refused at once, saying why, and not as a
// build that exists.
TEST_F(VersionDialogsTest, ACopyNamedWhatNoFolderCanBeIsRefusedAtOnce) {
    auto source = build("Source", {{"version", "1.0-fake"}, {"client", "Minecraft"}});
    std::unique_ptr<VersionCopyModal> modal;
    open_from_host([&] {
        modal = std::make_unique<VersionCopyModal>(*app, source);
        modal->show();
    });
    // Taken with the dialog already open, so the comparison at the end covers just what the
    // refused attempts might write.
    const auto before = zv::testing::file_tree(games());
    // "con" and "Aux" are device names that Windows reserves whatever their case, and the long
    // name is 200 letters. None of them is taken here, so "already exists" would be the wrong
    // answer.
    for (const std::string& name :
         {std::string("con"), std::string(200, 'b'), std::string("Aux")}) {
        SCOPED_TRACE(name);
        name_field()->setText(QString::fromStdString(name));
        world.click(*app, "copy");
        EXPECT_TRUE(pump_until([&] { return notice("version_name_unusable", {{"name", name}}); }));
        EXPECT_FALSE(notice("version_exists", {{"name", name}}));
        EXPECT_TRUE(dialog_open("version_copy_dialog"));
    }
    EXPECT_FALSE(app->feedback->is_busy());
    EXPECT_EQ(app->versions->all().size(), 1u);
    EXPECT_EQ(zv::testing::file_tree(games()), before);
}

TEST_F(VersionDialogsTest, AMakerPackCopyIsManualAndCarriesItsSnapshot) {
    // The source is set up with the opposite of what the copy should have: forced updates on and
    // syncMode "auto". The checks at the end would otherwise pass without the copy changing
    // anything.
    auto source = build("Maker Pack", {{"version", "1.0-fake"},
                                       {"client", "DidezUvivo"},
                                       {"loader", "fabric-loader-0.17.3-1.0-fake"},
                                       {"loader_version", "0.17.3"},
                                       {"force_update", true},
                                       {"options", {{"syncMode", "auto"}}}});
    std::unique_ptr<VersionCopyModal> modal;
    open_from_host([&] {
        modal = std::make_unique<VersionCopyModal>(*app, source);
        modal->show();
    });
    auto* types = zv::testing::pump_for([&] { return shown<DropdownWidget>("copy_client"); });
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->value(), "fabric");
    std::vector<std::string> offered;
    // The item data holds the loader keys, not the visible names. The vectors are compared whole,
    // so the order of the entries is checked too.
    for (int i = 0; i < types->combo()->count(); ++i)
        offered.push_back(types->combo()->itemData(i).toString().toStdString());
    EXPECT_EQ(offered,
              (std::vector<std::string>{"minecraft", "fabric", "forge", "neoforge", "quilt"}));
    EXPECT_TRUE(zv::testing::checked_screenshot(*app->window(), "version_copy_maker_pack.png"));
    choose(types, "quilt");
    world.click(*app, "copy");
    ASSERT_TRUE(pump_until([&] { return app->versions->get("maker_pack__copy_") != nullptr; }));
    auto copy = app->versions->get("maker_pack__copy_");
    EXPECT_EQ(copy->client(), "Quilt");
    // The loader id is put together anew for the chosen type: "quilt" with loader version 0.17.3
    // and game 1.0-fake gives quilt-loader-0.17.3-1.0-fake in place of the fabric id.
    EXPECT_EQ(copy->loader(), "quilt-loader-0.17.3-1.0-fake");
    EXPECT_FALSE(copy->force_update());
    EXPECT_EQ(copy->option("syncMode"), "manual");
    EXPECT_EQ(copy->option("managedByApi"), false);
    EXPECT_TRUE(fs::exists(games() / "maker_pack__copy_" /
                           std::string(VersionOptionsService::COPY_SNAPSHOT_FILE)));
}

// Adds the loader world's Fabric data and components service, which the component dialog loads its
// choices from and installs through.
struct ComponentDialogTest : VersionDialogsTest {
    ComponentDialogTest() {
        loaders.serve_family(zv::testing::FABRIC);
        loaders.secure.put("/fabric-meta/v2/versions/game",
                           R"([{"version": "1.0-fake", "stable": true}])");
        // The loader world owns the service, so this pointer's deleter does nothing. A normal
        // deleter would free the service twice.
        components = std::shared_ptr<InstalledComponentsService>(
            loaders.components.get(), [](InstalledComponentsService*) {});
    }
    std::shared_ptr<Version> stored_build(const std::string& name) {
        // The build lives in the loader world's store, whose components service installs it.
        return loaders.store->add(Version::create(name, Json{{"name", name},
                                                             {"version", "1.0-fake"},
                                                             {"client", "Minecraft"},
                                                             {"loader", "1.0-fake"}}));
    }
    // The store file as raw text: comparing it before and after an action shows a change to any
    // field of any record.
    std::string stored_text() { return zv::testing::read_text(loaders.store->path()); }
    std::string status() {
        auto* label = shown<QLabel>("version_component_status");
        // Empty while the line is not shown, so ready() is simply false until the dialog is up and
        // can be polled from the start.
        return label ? label->text().toStdString() : "";
    }
    bool ready() { return status() == app->trans("version_component_ready"); }
    // The component dialog of the build, opened from the host page.
    std::unique_ptr<VersionComponentModal> open_dialog(const std::shared_ptr<Version>& version) {
        std::unique_ptr<VersionComponentModal> modal;
        open_from_host([&] {
            modal = std::make_unique<VersionComponentModal>(*app, version, components);
            modal->show();
        });
        return modal;
    }

    std::shared_ptr<InstalledComponentsService> components;
};

TEST_F(ComponentDialogTest, ASwitchChangesTheRecordOnceAndAFailedOneNotAtAll) {
    auto version = stored_build("Switch");
    std::vector<std::string> installed;
    std::unique_ptr<VersionComponentModal> modal;
    open_from_host([&] {
        modal = std::make_unique<VersionComponentModal>(
            *app, version, components, [&](const InstalledComponent& component) {
                installed.push_back(component.version_id);
            });
        modal->show();
    });
    ASSERT_TRUE(dialog_open("version_component_dialog"));
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    auto* game = shown<DropdownWidget>("component_minecraft_version");
    EXPECT_EQ(game->value(), "1.0-fake") << "the build's own game version";
    EXPECT_EQ(shown("component_loader_build"), nullptr) << "no builds for the plain game";
    EXPECT_TRUE(zv::testing::checked_screenshot(*app->window(), "version_component_loaded.png"));

    // A game version whose files the service cannot give: the install fails, nothing changes.
    loaders.files.put("/v1/packages/1.21.1.json", "not json");
    const std::string before = stored_text();
    choose(game, "1.21.1");
    world.click(*app, "version_component_install_action");
    EXPECT_FALSE(dialog_open("version_component_dialog"));
    // This wait works because the click has already opened the operation. If that happened later,
    // the wait could end before the install began.
    ASSERT_TRUE(pump_until([&] { return !app->feedback->is_busy(); }));
    EXPECT_EQ(stored_text(), before);
    EXPECT_EQ(version->loader(), "1.0-fake");
    EXPECT_TRUE(installed.empty());

    modal->show();
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    choose(shown<DropdownWidget>("component_loader"), "fabric");
    // Both conditions are needed: the build list proves that the Fabric choice took effect, and
    // ready proves that its load is over.
    ASSERT_TRUE(pump_until([&] { return shown("component_loader_build") != nullptr && ready(); }));
    EXPECT_EQ(shown<DropdownWidget>("component_loader_build")->value(), "0.17.3");
    // Enter confirms from any control of the dialog.
    QTest::keyClick(shown<DropdownWidget>("component_loader")->combo(), Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return !installed.empty() && !app->feedback->is_busy(); }));
    // The whole list is compared, so a callback that came twice would fail as well.
    EXPECT_EQ(installed, std::vector<std::string>{"fabric-loader-0.17.3-1.0-fake"});
    EXPECT_EQ(version->loader(), "fabric-loader-0.17.3-1.0-fake");
    // A second store reads the file afresh, so these checks prove what was written to disk and not
    // just the object in memory.
    Versions reread(loaders.home.root() / "data", loaders.game);
    auto stored = reread.get("switch");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->loader(), "fabric-loader-0.17.3-1.0-fake");
    EXPECT_EQ(stored->client(), "Fabric");
    EXPECT_EQ(stored->version(), "1.0-fake");
    EXPECT_TRUE(pump_until([&] {
        return notice("version_component_install_complete",
                      {{"loader", "Fabric"}, {"version", "1.0-fake"}});
    }));
}

// A switch whose game files the service no longer has tells the service's answer with its
// address; the log keeps the transfer's words.
TEST_F(ComponentDialogTest, AFailedSwitchTellsTheServicesAnswer) {
    auto version = stored_build("Gone");
    auto modal = open_dialog(version);
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    loaders.files.fail("/v1/packages/1.21.1.json", 404);
    choose(shown<DropdownWidget>("component_minecraft_version"), "1.21.1");
    world.click(*app, "version_component_install_action");
    const std::string reason =
        app->trans("network_error_status", {{"address", loaders.files.url("")}, {"status", "404"}});
    EXPECT_TRUE(pump_until([&] {
        return notice("version_component_install_failed", {{"error", reason}});
    })) << world.log.text();
    EXPECT_NE(world.log.text().find("HTTP status 404 for"), std::string::npos);
    EXPECT_EQ(version->loader(), "1.0-fake");
}

TEST_F(ComponentDialogTest, OnlyTheLastLoadOfAnOpenDialogIsShown) {
    auto version = stored_build("Late");
    std::unique_ptr<VersionComponentModal> modal;
    open_from_host([&] {
        modal = std::make_unique<VersionComponentModal>(*app, version, components);
        modal->show();
    });
    ASSERT_TRUE(pump_until([&] { return ready(); }));

    // Quilt hangs: the dialog shows its loading state.
    choose(shown<DropdownWidget>("component_loader"), "quilt");
    // The request has reached the gate, so the load is under way and cannot end while the loading
    // state is checked.
    ASSERT_TRUE(pump_until([&] { return gate.waiting > 0; }));
    EXPECT_EQ(status(), app->trans("version_component_loading"));
    EXPECT_FALSE(shown<DropdownWidget>("component_minecraft_version")->isEnabled());
    EXPECT_FALSE(shown<QPushButton>("version_component_install_action")->isEnabled());
    EXPECT_TRUE(zv::testing::checked_screenshot(*app->window(), "version_component_loading.png"));

    // Closed before it ends: its answer is dropped; a new show loads afresh.
    QTest::keyClick(shown<DropdownWidget>("component_loader")->combo(), Qt::Key_Escape);
    EXPECT_FALSE(modal->dialog()->is_open());
    gate.release();
    ASSERT_TRUE(pump_until([&] { return gate.passed > 0; }));
    // Passing the gate only means that the server may answer. The answer must also have come back
    // to the window before its lack of effect can be judged.
    ASSERT_TRUE(zv::testing::pump_until_workers_answered()) << "the answer came back";
    // The dialog is closed, so the label is searched for in the window's widgets, visible or not,
    // instead of through shown.
    auto* line = app->window()->findChild<QLabel*>("version_component_status");
    ASSERT_NE(line, nullptr);
    // The text is still the loading one: had the dropped answer been applied, the line would tell
    // of a failure.
    EXPECT_EQ(line->text().toStdString(), app->trans("version_component_loading"));

    // The answer of a load started later wins over an earlier one still on its way: Quilt's
    // load (shown again, the dialog loads afresh) is held until Fabric's has been shown.
    gate.close();
    // The count still includes the first held request, so a new arrival is known by a rise over
    // this value.
    const int held_before = gate.waiting;
    modal->show();
    ASSERT_TRUE(pump_until([&] { return gate.waiting > held_before; }));
    choose(shown<DropdownWidget>("component_loader"), "fabric");
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    const int passed_before = gate.passed;
    gate.release();
    ASSERT_TRUE(pump_until([&] { return gate.passed > passed_before; }));
    ASSERT_TRUE(zv::testing::pump_until_workers_answered()) << "Quilt's late answer came back";
    // Quilt's answer is a 503, so had it replaced Fabric's, the status would be the failure text
    // and the build list would be gone.
    EXPECT_TRUE(ready()) << status();
    EXPECT_NE(shown("component_loader_build"), nullptr);

    // A failed load says why, in the error colour, and nothing can be installed.
    choose(shown<DropdownWidget>("component_loader"), "quilt");
    const std::string failed = app->trans("version_component_load_failed", {{"error", ""}});
    // rfind with position 0 matches at the start of the text only, which leaves the reason after
    // it free.
    ASSERT_TRUE(pump_until([&] { return status().rfind(failed, 0) == 0; }));
    EXPECT_FALSE(shown<QPushButton>("version_component_install_action")->isEnabled());
    EXPECT_EQ(shown("component_loader_build"), nullptr);
    EXPECT_TRUE(zv::testing::checked_screenshot(*app->window(), "version_component_failed.png"));

    // A dialog dropped while it installs: the install's operation still ends.
    choose(shown<DropdownWidget>("component_loader"), "fabric");
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    loaders.files.hold();
    loaders.secure.hold();
    // Either server may get the install's first request, so the two counts are added and a rise in
    // the sum is enough.
    const int requests = loaders.files.requests() + loaders.secure.requests();
    world.click(*app, "version_component_install_action");
    ASSERT_TRUE(app->feedback->is_busy()) << "the install opened its operation";
    ASSERT_TRUE(pump_until(
        [&] { return loaders.files.requests() + loaders.secure.requests() > requests; }));
    // Dropped while its request is known to be in flight, so the end of the operation cannot
    // depend on the modal being alive.
    modal.reset();
    loaders.files.release();
    loaders.secure.release();
    EXPECT_TRUE(pump_until([&] { return !app->feedback->is_busy(); }))
        << "no operation is left open";

    // A dialog dropped while a load runs is left alone by its late answer: the load is held,
    // the dialog given up as its page gives it up, and the answer changes nothing of it.
    loaders.files.hold();
    loaders.secure.hold();
    const int asked = loaders.files.requests() + loaders.secure.requests();
    // The modal was reset above, so this click builds a new one whose first load runs into the
    // held servers.
    world.click(*app, "host_open");
    ASSERT_TRUE(
        pump_until([&] { return loaders.files.requests() + loaders.secure.requests() > asked; }));
    QPointer<QLabel> status_line = shown<QLabel>("version_component_status");
    QPointer<DropdownWidget> games = shown<DropdownWidget>("component_minecraft_version");
    ASSERT_TRUE(status_line && games);
    // A late answer that was applied would refill this list or change the status line, so both are
    // compared with their state from before.
    const int games_before = games->combo()->count();
    modal->dispose();
    loaders.files.release();
    loaders.secure.release();
    ASSERT_TRUE(zv::testing::pump_until_workers_answered()) << "the late answer came back";
    // Disposing of the modal leaves its widgets in place. The guarded pointers confirm that before
    // the two lines below read them.
    ASSERT_TRUE(status_line && games);
    EXPECT_EQ(status_line->text().toStdString(), app->trans("version_component_loading"));
    EXPECT_EQ(games->combo()->count(), games_before);
    modal.reset();
    EXPECT_TRUE(zv::testing::pump_until_workers_answered());
    EXPECT_FALSE(app->feedback->is_busy());
}

// A dialog that disables the control the player is on while it loads keeps the keyboard on
// that control's place: Return there presses nothing (Cancel, next in line, least of all), and
// the control has the focus again once the load is over.
TEST_F(ComponentDialogTest, AControlDisabledWhileItLoadsKeepsTheKeyboardInItsPlace) {
    auto version = stored_build("Holds");
    auto modal = open_dialog(version);
    ASSERT_TRUE(pump_until([&] { return ready(); }));
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return app->window()->isActiveWindow(); }));
    auto* dialog = shown<Overlay>("version_component_dialog");
    ASSERT_NE(dialog, nullptr);
    QComboBox* loader = shown<DropdownWidget>("component_loader")->combo();
    loader->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == loader; }));

    // Quilt's versions are held: the dialog disables its fields and its Install meanwhile.
    choose(shown<DropdownWidget>("component_loader"), "quilt");
    ASSERT_TRUE(pump_until([&] { return gate.waiting > 0; }));
    ASSERT_FALSE(loader->isEnabled());
    // Space presses a focused button just as Return does, so both are tried, and Return once more
    // after it. The focus is read anew each time because a key might have moved it.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Return}) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "nothing holds the keys";
        EXPECT_TRUE(dialog->isAncestorOf(focus)) << "the keys left the dialog";
        QTest::keyClick(focus, key);
        pump_events();
        EXPECT_TRUE(dialog_open("version_component_dialog")) << "a key pressed Cancel";
    }
    // The answer let through is a 503, so the load ends in failure, and the control must be
    // enabled and focused again all the same.
    gate.release();
    EXPECT_TRUE(pump_until([&] { return loader->isEnabled(); }));
    EXPECT_TRUE(pump_until([&] { return QApplication::focusWidget() == loader; }))
        << "the focus is on "
        << (QApplication::focusWidget()
                ? QApplication::focusWidget()->objectName().toStdString()
                : std::string("nothing"));
    app->page()->overlays()->pop_top();
}

// The keys of the two build dialogs as the player meets them: Return presses the focused
// button, so Close or Cancel does nothing more than close; in an open list Return picks the
// highlighted entry and Escape closes the list, and the dialog stays.
TEST_F(ComponentDialogTest, ReturnPressesTheFocusedButtonAndAnOpenListOnlyPicksOrCloses) {
    using zv::testing::open_list;
    using zv::testing::press_key;
    auto maker = build("Maker Pack", {{"version", "1.0-fake"},
                                      {"client", "DidezUvivo"},
                                      {"loader", "fabric-loader-0.17.3-1.0-fake"},
                                      {"loader_version", "0.17.3"}});
    auto version = stored_build("Keys");
    std::vector<std::string> installed;
    std::unique_ptr<VersionCopyModal> copy;
    std::unique_ptr<VersionComponentModal> component;
    // One row for each dialog: the names of its overlay, closing button and dropdown, how to open
    // it, and when it can be used. The same keys are then run over both.
    struct Case {
        const char* dialog;
        const char* dismiss;
        const char* dropdown;
        std::function<void()> open;
        std::function<bool()> ready;
    };
    const Case cases[] = {
        {"version_copy_dialog", "close", "copy_client",
         [&] {
             copy = std::make_unique<VersionCopyModal>(*app, maker);
             copy->show();
         },
         [] { return true; }},
        {"version_component_dialog", "cancel", "component_loader",
         [&] {
             component = std::make_unique<VersionComponentModal>(
                 *app, version, components,
                 [&](const InstalledComponent& c) { installed.push_back(c.version_id); });
             component->show();
         },
         [&] { return ready(); }},
    };
    // Checks both dialogs' effects at once: no running operation, no installed component and no
    // copied build.
    auto nothing_done = [&] {
        return !app->feedback->is_busy() && installed.empty() &&
               app->versions->get("maker_pack__copy_") == nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        open_from_host(c.open);
        ASSERT_TRUE(dialog_open(c.dialog));
        ASSERT_TRUE(pump_until(c.ready));
        auto* dialog = shown<Overlay>(c.dialog);
        ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << "the dialog has the keys";

        ASSERT_TRUE(zv::testing::tab_to(c.dismiss));
        press_key(Qt::Key_Return);
        EXPECT_FALSE(dialog_open(c.dialog));
        // Lets late answers arrive first, so that an action started by the key by mistake has a
        // chance to show.
        zv::testing::pump_until_workers_answered();
        EXPECT_TRUE(nothing_done());

        world.click(*app, "host_open");
        ASSERT_TRUE(pump_until(c.ready));
        QComboBox* combo = shown<DropdownWidget>(c.dropdown)->combo();
        const int before = combo->currentIndex();
        // Moves one entry down, or up when the last one is selected. The copy dialog starts on
        // fabric, entry 1 of 5, so the step is 1 and Return should leave forge, entry 2.
        const int step = before + 1 < combo->count() ? 1 : -1;
        ASSERT_TRUE(open_list(combo));
        press_key(step > 0 ? Qt::Key_Down : Qt::Key_Up);
        press_key(Qt::Key_Return);
        EXPECT_FALSE(combo->view()->isVisible());
        EXPECT_EQ(combo->currentIndex(), before + step) << "the highlighted entry is picked";
        EXPECT_TRUE(dialog_open(c.dialog)) << "and nothing more";
        ASSERT_TRUE(pump_until(c.ready));  // a new loader loads its versions
        ASSERT_TRUE(open_list(combo));
        press_key(Qt::Key_Escape);
        EXPECT_FALSE(combo->view()->isVisible());
        EXPECT_TRUE(dialog_open(c.dialog)) << "Escape closes the list only";
        // Escape must keep the entry picked before and not go back to the one the dialog opened
        // with.
        EXPECT_EQ(combo->currentIndex(), before + step);
        zv::testing::pump_until_workers_answered();
        EXPECT_TRUE(nothing_done());
        // Takes the dialog away so that the next row starts from the bare host page.
        app->page()->overlays()->pop_top();
    }
}

}  // namespace
}  // namespace zv::ui
