#include "launcher/pages/accounts/profiles_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <httplib.h>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include "base/scope_guard.h"
#include "launcher/storage/config.h"
#include "launcher/storage/profiles.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/core/overlay.h"
#include "launcher/ui/core/page.h"
#include "tests/launcher/core/auth/fake_auth_services.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/launcher/ui/keyboard.h"
#include "tests/support/file_events.h"
#include "tests/support/http_server.h"

namespace zv::ui {
namespace {

namespace fs = std::filesystem;
using zv::testing::pump_until;
using Json = nlohmann::ordered_json;

const Json OFFLINE_STEVE = {
    {"name", "Steve"}, {"access_token", "offline"}, {"refresh_token", "offline"}};

// Sign-in options whose redirect names a loopback port that nothing listens on any more, so
// the browser flow's receiver can take it; `port` receives that port.
AuthOptions loopback_auth_options(int* port_out = nullptr) {
    zv::testing::TestHttpServer probe;
    probe.start();
    const int port = probe.port();
    probe.stop();
    AuthOptions options;
    options.client_id = "test-client-id";
    options.redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
    if (port_out) *port_out = port;
    return options;
}

struct ProfilesPageTest : ::testing::Test {
    ProfilesPageTest() { world.preset(R"({"setup_wizard_completed": "yes"})"); }
    ProfilesPage* page(App& app) { return dynamic_cast<ProfilesPage*>(app.current_page()); }
    // Starts a Microsoft sign-in from the accounts page; the device code it shows, or "" when
    // none shows.
    std::string device_code_of_a_sign_in(App& app) {
        app.show_profiles_page();
        world.click(app, "microsoft_account");
        QLabel* code = zv::testing::pump_for(
            [&] { return world.shown<QLabel>(app, "microsoft_auth_device_code_user_code"); });
        return code ? code->text().toStdString() : "";
    }
    bool label_shown(App& app, const std::string& text) {
        for (auto* label : app.window()->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().toStdString() == text) return true;
        }
        return false;
    }
    // Every identity service of a sign-in at the fake, so no step leaves the machine.
    static void aim_sign_in_at(AppOptions& options, zv::testing::FakeAuthServices& services,
                               const zv::testing::TestCertificates& certificates) {
        const std::string base = services.base_url();
        options.endpoints->microsoft_login = base;
        options.endpoints->xbox_user_auth = base;
        options.endpoints->xbox_xsts = base;
        options.endpoints->minecraft_services = base;
        options.endpoints->ca_file = certificates.ca_file;
    }
    // The application with every sign-in step at the fake and no browser to open: a sign-in
    // offers the device code at once, and the fake answers its first polls "pending".
    std::unique_ptr<App> start_with_device_code_only(
        zv::testing::FakeAuthServices& services,
        const zv::testing::TestCertificates& certificates) {
        for (int i = 0; i < 20; ++i)
            services.script_token({400, R"({"error":"authorization_pending"})"});
        auto options = world.options();
        aim_sign_in_at(options, services, certificates);
        const fs::path empty = world.home.root() / "empty-bin";
        fs::create_directories(empty);
        world.home.set_env("PATH", empty.string());
        auto app = world.start(options);
        app->page()->set_url_opener([](const QUrl&) { return false; });
        app->auth = std::make_shared<Auth>(make_auth_host(*app), loopback_auth_options());
        return app;
    }
    int warnings_open(App& app) {
        int open = 0;
        for (auto* found : app.window()->findChildren<QWidget*>("warning_dialog")) {
            if (found->isVisible()) ++open;
        }
        return open;
    }
    // An avatar's answer builds its row again, and the new row shows a loop turn later: waited
    // for rather than read in that gap.
    QWidget* row(App& app, const std::string& key) {
        return zv::testing::pump_for([&] { return world.shown(app, "profile_row." + key); });
    }
    template <typename W>
    W* control(App& app, const std::string& key, const char* name) {
        QWidget* found = row(app, key);
        return found ? found->findChild<W*>(name) : nullptr;
    }
    std::string badge(App& app, const std::string& key) {
        QWidget* found = row(app, key);
        QWidget* holder = found ? found->findChild<QWidget*>("profile_badge") : nullptr;
        auto* label = holder ? holder->findChild<QLabel*>() : nullptr;
        return label ? label->text().toStdString() : "";
    }
    // Opens the offline form from the header and types the name into its focused field, once
    // the form is up.
    QLineEdit* open_offline_form(App& app, const std::string& name) {
        world.click(app, "offline_account");
        auto* edit = zv::testing::pump_for([&]() -> QLineEdit* {
            auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            if (focused && focused->isVisible()) return focused;
            for (auto* found : app.window()->findChildren<QLineEdit*>()) {
                if (found->isVisible() && found->hasFocus()) return found;
            }
            return nullptr;
        });
        if (edit) QTest::keyClicks(edit, QString::fromStdString(name));
        return edit;
    }

    zv::testing::PageWorld world;
};

// Each opening of the offline form makes a dialog; closing it frees it, so opening and closing
// it many times leaves nothing behind in the window.
TEST_F(ProfilesPageTest, ClosedOfflineFormsLeaveNoDialogBehind) {
    auto app = world.start();
    app->show_profiles_page();
    auto forms = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return app->window()->findChildren<Overlay*>("form_dialog").size();
    };
    for (int round = 0; round < 20; ++round) {
        QLineEdit* edit = open_offline_form(*app, "");
        ASSERT_NE(edit, nullptr) << round;
        if (round % 2 == 0) {
            QTest::keyClick(edit, Qt::Key_Escape);
        } else {
            world.click(*app, "cancel");
        }
        ASSERT_TRUE(pump_until([&] { return forms() == 0; })) << round << ": " << forms();
    }
    // The form still works after all that.
    QLineEdit* edit = open_offline_form(*app, "Alex");
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(pump_until([&] { return !app->profiles->get_all_profiles().empty(); }));
    EXPECT_TRUE(pump_until([&] { return forms() == 0; }));
}

TEST_F(ProfilesPageTest, AnOfflineProfileIsAddedWithEnterAndEscapeAddsNothing) {
    auto app = world.start();
    app->show_profiles_page();
    ASSERT_EQ(app->current_screen(), "ProfilesPage");
    for (const char* name : {"offline_account", "microsoft_account", "profiles_list"}) {
        EXPECT_NE(zv::testing::pump_for([&] { return world.shown(*app, name); }), nullptr) << name;
    }

    QLineEdit* edit = open_offline_form(*app, "Alex");
    ASSERT_NE(edit, nullptr) << "the form's field has the focus";
    QTest::keyClick(edit, Qt::Key_Escape);
    zv::testing::pump_events();
    EXPECT_EQ(world.shown(*app, "form_dialog"), nullptr);
    EXPECT_TRUE(app->profiles->get_all_profiles().empty());

    edit = open_offline_form(*app, " Steve ");
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    // The list is built again when the avatar answers, its new rows shown a loop turn later.
    EXPECT_TRUE(pump_until([&] { return badge(*app, " Steve ") == app->trans("offline"); }))
        << badge(*app, " Steve ");
    auto stored = app->profiles->get_profile(" Steve ");
    EXPECT_EQ(stored["access_token"], "offline");
    EXPECT_EQ(stored["default"], true);
    EXPECT_TRUE(zv::testing::pump_until(
        [&] { return world.notice_shown(*app, app->trans("profile_created")); }));
    QWidget* steve = nullptr;
    ASSERT_TRUE(pump_until([&] { return (steve = row(*app, " Steve ")) != nullptr; }));
    auto* reauth = steve->findChild<QWidget*>("reauthorize");
    EXPECT_EQ(reauth, nullptr) << "an offline profile is never signed in again";
    EXPECT_TRUE(world.screenshot(*app, "accounts_offline"));
}

// The offline form is titled as the program's other dialogs are: a question's title and the
// form's have one font.
TEST_F(ProfilesPageTest, TheOfflineFormsTitleLooksAsOtherDialogTitles) {
    auto app = world.start();
    app->show_profiles_page();
    auto label_with = [&](const std::string& text) -> QLabel* {
        for (auto* label : app->window()->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().toStdString() == text) return label;
        }
        return nullptr;
    };
    ASSERT_NE(open_offline_form(*app, "Alex"), nullptr);
    QLabel* title = label_with(app->trans("create_offline_profile"));
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(world.screenshot(*app, "accounts_offline_form"));
    const QFont form = title->font();
    world.click(*app, "cancel");
    app->feedback->confirm("Remove account", "Remove it?", [](bool) {});
    QLabel* question = nullptr;
    ASSERT_TRUE(pump_until([&] { return (question = label_with("Remove account")) != nullptr; }));
    EXPECT_EQ(form.weight(), question->font().weight());
    EXPECT_EQ(form.pixelSize(), question->font().pixelSize());
    EXPECT_GE(form.weight(), QFont::Bold);
}

TEST_F(ProfilesPageTest, TheInitialActionRunsOnceAfterTheFirstShow) {
    auto app = world.start();
    app->show_profiles_page("offline");
    auto forms = [&] {
        int open = 0;
        for (auto* found : app->window()->findChildren<QWidget*>("form_dialog")) {
            if (found->isVisible()) ++open;
        }
        return open;
    };
    EXPECT_EQ(forms(), 1);
    page(*app)->after_show();
    EXPECT_EQ(forms(), 1);
}

TEST_F(ProfilesPageTest, AnAccountThatMustSignInAgainShowsTheButton) {
    auto app = world.start();
    ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE).status);
    ASSERT_TRUE(app->profiles
                    ->create_profile("Notch", {{"name", "Notch"},
                                               {"id", "069a79f444e94726a5befca90e38aaf5"},
                                               {"access_token", "game-token"}})
                    .status);
    app->show_profiles_page();
    // An avatar's answer builds its row again whenever the loop turns (finding a row may turn
    // it), so each control is found afresh right where it is read or clicked.
    auto* button = control<QPushButton>(*app, "Notch", "reauthorize");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible()) << "no refresh token";
    EXPECT_EQ(badge(*app, "Notch"), app->trans("microsoft"));
    // Only the stored default's switch is on; turning it off stores nothing.
    auto* steve = control<SwitchWidget>(*app, "Steve", "set_as_default");
    ASSERT_NE(steve, nullptr);
    EXPECT_FALSE(steve->isChecked());
    auto* notch = control<SwitchWidget>(*app, "Notch", "set_as_default");
    ASSERT_NE(notch, nullptr);
    EXPECT_TRUE(notch->isChecked());
    EXPECT_TRUE(world.screenshot(*app, "accounts_needs_sign_in"));
    QPointer<QWidget> before = row(*app, "Notch");
    ASSERT_FALSE(before.isNull());
    notch = before->findChild<SwitchWidget*>("set_as_default");
    ASSERT_NE(notch, nullptr);
    QTest::mouseClick(notch, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return before.isNull() && row(*app, "Notch") != nullptr;
    }));
    notch = control<SwitchWidget>(*app, "Notch", "set_as_default");
    ASSERT_NE(notch, nullptr);
    EXPECT_TRUE(notch->isChecked());
    EXPECT_EQ(app->profiles->get_default_profile()->at("name"), "Notch");
}

// A Microsoft sign-in against the fake identity services on 127.0.0.1, then an offline
// profile typed with the same name: the account's tokens stay unless the user says yes.
TEST_F(ProfilesPageTest, AnOfflineNameOfASignedInAccountAsksBeforeReplacingIt) {
    zv::testing::TestCertificates certificates =
        zv::testing::make_test_certificates(world.home.root() / "tls");
    zv::testing::FakeAuthServices services(certificates);
    services.set_player("5f8eb73b25be4c5aa50fd27d65e30ca0", "Steve");
    auto options = world.options();
    aim_sign_in_at(options, services, certificates);
    // No system opener: the link reaches the display, where the test plays the browser.
    const fs::path empty = world.home.root() / "empty-bin";
    fs::create_directories(empty);
    world.home.set_env("PATH", empty.string());
    auto app = world.start(options);

    int port = 0;
    AuthOptions auth_options = loopback_auth_options(&port);
    auto display = std::make_shared<zv::testing::RecordingDeviceCodeDisplay>();
    std::promise<void> may_answer;
    std::shared_future<void> answer = may_answer.get_future().share();
    std::vector<std::thread> browsers;
    display->on_launch = [&](const std::string& url) {
        std::string state = url.substr(url.find("state=") + 6);
        state = state.substr(0, state.find('&'));
        browsers.emplace_back([port, state, answer] {
            answer.wait();
            httplib::Client client("127.0.0.1", port);
            client.Get("/callback?code=M.C507-code&state=" + state);
        });
    };
    app->device_code_display = display;
    app->auth = std::make_shared<Auth>(make_auth_host(*app), auth_options);

    app->show_profiles_page();
    world.click(*app, "microsoft_account");
    // The header may be built again meanwhile: its button is looked up each time.
    auto microsoft_enabled = [&] {
        auto* button = world.shown<QPushButton>(*app, "microsoft_account");
        return button && button->isEnabled();
    };
    ASSERT_NE(world.wait_shown<QPushButton>(*app, "microsoft_account"), nullptr);
    EXPECT_FALSE(microsoft_enabled()) << "one sign-in at a time";
    EXPECT_TRUE(page(*app)->microsoft_auth_in_progress());
    may_answer.set_value();
    ASSERT_TRUE(pump_until([&] { return row(*app, "Steve") != nullptr; }));
    EXPECT_TRUE(pump_until(microsoft_enabled));
    EXPECT_EQ(badge(*app, "Steve"), app->trans("microsoft"));
    const std::string refresh = app->profiles->get_profile("Steve")["refresh_token"];
    EXPECT_FALSE(refresh.empty());
    EXPECT_TRUE(world.screenshot(*app, "accounts_microsoft"));

    const std::string question =
        app->trans("profile_replace_account_confirm", {{"profile", "Steve"}});
    QLineEdit* edit = open_offline_form(*app, "Steve");
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return world.notice_shown(*app, question); }));
    auto* yes = zv::testing::pump_for([&] { return world.shown<QPushButton>(*app, "yes"); });
    ASSERT_NE(yes, nullptr);
    EXPECT_TRUE(world.screenshot(*app, "accounts_replace_question"));
    world.click(*app, "no");
    zv::testing::pump_events();
    EXPECT_EQ(app->profiles->get_profile("Steve")["refresh_token"], refresh);

    edit = open_offline_form(*app, "Steve");
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(pump_until([&] { return world.notice_shown(*app, question); }));
    world.click(*app, "yes");
    ASSERT_TRUE(pump_until([&] { return badge(*app, "Steve") == app->trans("offline"); }));
    EXPECT_EQ(app->profiles->get_profile("Steve")["access_token"], "offline");
    for (auto& browser : browsers) browser.join();
    app.reset();
}

// Whether the loopback port can be bound now, as the sign-in's receiver binds it.
bool port_free(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return false;
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return bound;
}

// The "state" of the sign-in page a browser was given.
std::string state_of(const std::string& url) {
    std::string state = url.substr(url.find("state=") + 6);
    return state.substr(0, state.find('&'));
}

// A restart (a new language, say) while a browser sign-in waits for its callback ends that
// sign-in: its port is free as the restart begins, a sign-in from the new page listens there
// and ends well, and nothing of the old one shows.
TEST_F(ProfilesPageTest, ARestartEndsTheBrowserSignInThatWaitsAndFreesItsPort) {
    zv::testing::TestCertificates certificates =
        zv::testing::make_test_certificates(world.home.root() / "tls");
    zv::testing::FakeAuthServices services(certificates);
    services.set_player("5f8eb73b25be4c5aa50fd27d65e30ca0", "Steve");
    auto options = world.options();
    aim_sign_in_at(options, services, certificates);
    const fs::path empty = world.home.root() / "empty-bin";
    fs::create_directories(empty);
    world.home.set_env("PATH", empty.string());
    auto app = world.start(options);

    int port = 0;
    AuthOptions auth_options = loopback_auth_options(&port);
    auto display = std::make_shared<zv::testing::RecordingDeviceCodeDisplay>();
    std::atomic<bool> page_opened{false};
    // The browser shows the page and the player does nothing yet.
    display->on_launch = [&](const std::string&) { page_opened = true; };
    app->device_code_display = display;
    app->auth = std::make_shared<Auth>(make_auth_host(*app), auth_options);
    app->show_profiles_page();
    world.click(*app, "microsoft_account");
    ASSERT_TRUE(pump_until([&] { return page_opened.load(); }));

    app->config->set("lang", "uk_UA");
    auto before = app->feedback;
    app->restart();
    EXPECT_TRUE(port_free(port)) << "the old sign-in keeps the port";
    ASSERT_TRUE(pump_until([&] { return app->feedback != before; }));

    std::mutex mutex;
    std::vector<std::thread> browsers;
    display->on_launch = [&](const std::string& url) {
        std::lock_guard lock(mutex);
        browsers.emplace_back([port, state = state_of(url)] {
            httplib::Client client("127.0.0.1", port);
            client.Get("/callback?code=M.C507-code&state=" + state);
        });
    };
    app->device_code_display = display;
    app->auth = std::make_shared<Auth>(make_auth_host(*app), auth_options);
    app->show_profiles_page();
    world.click(*app, "microsoft_account");
    EXPECT_TRUE(pump_until([&] { return row(*app, "Steve") != nullptr; }));
    EXPECT_TRUE(
        pump_until([&] { return world.notice_shown(*app, app->trans("profile_created")); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(browsers.size(), 1u) << "the new sign-in went to the code";
        for (auto& browser : browsers) browser.join();
    }
    zv::testing::pump_events();
    EXPECT_EQ(warnings_open(*app), 0) << "the old sign-in told its end";
    EXPECT_TRUE(display->shown().empty()) << "the new sign-in fell back to the code";
    app.reset();
}

// No system opener on the search path and a page whose browser takes nothing: the sign-in
// does not wait for a browser that never came, it offers the device code at once.
TEST_F(ProfilesPageTest, WithoutABrowserTheSignInOffersTheDeviceCodeAtOnce) {
    zv::testing::TestCertificates certificates =
        zv::testing::make_test_certificates(world.home.root() / "tls");
    zv::testing::FakeAuthServices services(certificates);
    // The player has not confirmed the code yet when they cancel: on a busy machine a first
    // poll that answered at once would end the sign-in before the click.
    auto app = start_with_device_code_only(services, certificates);
    std::vector<std::string> offered;
    app->page()->set_url_opener([&](const QUrl& url) {
        offered.push_back(url.toString().toStdString());
        return false;
    });

    EXPECT_EQ(device_code_of_a_sign_in(*app), "ABCD-EFGH");
    ASSERT_FALSE(offered.empty()) << "the sign-in page went to the browser first";
    EXPECT_NE(offered.front().find("code_challenge"), std::string::npos) << offered.front();
    EXPECT_TRUE(label_shown(*app, app->trans("microsoft_auth_device_code_manual_hint")));
    EXPECT_EQ(warnings_open(*app), 0) << "nothing waits under the dialog";

    world.click(*app, "microsoft_auth_device_code_cancel");
    EXPECT_TRUE(pump_until([&] { return !page(*app)->microsoft_auth_in_progress(); },
                           std::chrono::seconds(30)));
    app.reset();
}

// On a machine without a browser xdg-open is there and exits 3. The sign-in takes that for
// what it is: the device code shows at once (not after the browser's 180 s), the dialog says
// the page did not open and nothing waits under it, the page's own opener (the same xdg-open,
// unheard) is not tried, and after Cancel no warning is left to close: the player's own cancel
// is told in passing.
TEST_F(ProfilesPageTest, AnOpenerThatFailsOffersTheDeviceCodeAtOnceAndCancelLeavesNoWarning) {
    zv::testing::TestCertificates certificates =
        zv::testing::make_test_certificates(world.home.root() / "tls");
    zv::testing::FakeAuthServices services(certificates);
    // The player has not confirmed the code yet when they cancel.
    for (int i = 0; i < 20; ++i)
        services.script_token({400, R"({"error":"authorization_pending"})"});
    auto options = world.options();
    aim_sign_in_at(options, services, certificates);
    const fs::path bin = world.home.root() / "no-browser-bin";
    const fs::path opened = world.home.root() / "opened.txt";
    const fs::path opener =
        zv::testing::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                                      opened.string() + "'\nexit 3\n");
    fs::permissions(opener, fs::perms::owner_all);
    world.home.set_env("PATH", bin.string());
    auto app = world.start(options);
    std::vector<std::string> offered;
    app->page()->set_url_opener([&](const QUrl& url) {
        offered.push_back(url.toString().toStdString());
        return true;  // a page opener that cannot tell: it must not be asked
    });
    AuthOptions auth_options = loopback_auth_options();
    auth_options.auth_code_timeout = std::chrono::seconds(60);  // longer than the wait below
    app->auth = std::make_shared<Auth>(make_auth_host(*app), auth_options);

    EXPECT_EQ(device_code_of_a_sign_in(*app), "ABCD-EFGH");
    EXPECT_TRUE(label_shown(*app, app->trans("microsoft_auth_device_code_manual_hint")));
    EXPECT_FALSE(label_shown(*app, app->trans("microsoft_auth_device_code_browser_hint")));
    EXPECT_EQ(warnings_open(*app), 0) << "nothing waits under the dialog";
    EXPECT_TRUE(offered.empty()) << offered.front();
    const std::string tried = zv::testing::read_text(opened);
    EXPECT_NE(tried.find("code_challenge"), std::string::npos) << tried;
    EXPECT_NE(tried.find("https://www.microsoft.com/link?otc=ABCD-EFGH"), std::string::npos)
        << tried;
    EXPECT_TRUE(world.screenshot(*app, "accounts_device_code_not_opened"));

    world.click(*app, "microsoft_auth_device_code_cancel");
    ASSERT_TRUE(pump_until([&] { return !page(*app)->microsoft_auth_in_progress(); }));
    ASSERT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, app->trans("microsoft_auth_cancelled")); }));
    EXPECT_NE(world.shown(*app, "snackbar"), nullptr);
    EXPECT_EQ(warnings_open(*app), 0);
    EXPECT_FALSE(world.notice_shown(*app, app->trans("microsoft_auth_browser_fallback")));
    EXPECT_TRUE(world.screenshot(*app, "accounts_device_code_cancelled"));
    app.reset();
}

// The sign-in dialog takes the keys when it shows, and Escape in it cancels the sign-in: the
// player's own cancel is a short notice, not a warning to close.
TEST_F(ProfilesPageTest, EscapeInTheSignInDialogCancelsTheSignInWithANotice) {
    zv::testing::TestCertificates certificates =
        zv::testing::make_test_certificates(world.home.root() / "tls");
    zv::testing::FakeAuthServices services(certificates);
    auto app = start_with_device_code_only(services, certificates);
    // A sign-in the keys did not end ends before its application does.
    ScopeGuard end_sign_in([&] { app->auth->end_sign_in(); });

    EXPECT_EQ(device_code_of_a_sign_in(*app), "ABCD-EFGH");
    QWidget* dialog = world.shown(*app, "microsoft_auth_device_code_dialog");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << "the dialog has the keys";
    zv::testing::press_key(Qt::Key_Escape);
    EXPECT_TRUE(pump_until([&] { return !page(*app)->microsoft_auth_in_progress(); }));
    EXPECT_TRUE(pump_until(
        [&] { return world.notice_shown(*app, app->trans("microsoft_auth_cancelled")); }));
    EXPECT_NE(world.shown(*app, "snackbar"), nullptr);
    EXPECT_EQ(warnings_open(*app), 0);
    EXPECT_EQ(world.shown(*app, "microsoft_auth_device_code_dialog"), nullptr);
}

// "Microsoft account" pressed with Return is disabled while its sign-in runs, which goes on a
// while after Escape in its dialog (a poll of the service still out). Meanwhile the keys stay
// on its place: Return and Space press no profile's default switch behind it, and the focus is
// back on the button once the sign-in has ended.
TEST_F(ProfilesPageTest, KeysAfterEscapeInTheSignInDialogStayOnMicrosoftAccount) {
    using zv::testing::press_key;
    zv::testing::TestCertificates certificates =
        zv::testing::make_test_certificates(world.home.root() / "tls");
    zv::testing::FakeAuthServices services(certificates);
    std::promise<void> answer_polls;
    std::shared_future<void> polls_answered = answer_polls.get_future().share();
    auto poll_out = std::make_shared<std::atomic<bool>>(false);
    services.on_token_request = [polls_answered, poll_out](const std::string&) {
        poll_out->store(true);
        polls_answered.wait();
    };
    auto app = start_with_device_code_only(services, certificates);
    ScopeGuard end_sign_in([&] { app->auth->end_sign_in(); });
    bool released = false;
    auto release_polls = [&] {
        if (!std::exchange(released, true)) answer_polls.set_value();
    };
    ScopeGuard let_polls_go(release_polls);
    // Steve's switch, the first row's, is off: a press on it would make him the default.
    ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE).status);
    Json alex = OFFLINE_STEVE;
    alex["name"] = "Alex";
    ASSERT_TRUE(app->profiles->create_profile("Alex", alex).status);
    ASSERT_EQ(app->profiles->get_default_profile_with_key()->first, "Alex");
    app->window()->activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == app->window(); }));
    app->show_profiles_page();
    ASSERT_NE(row(*app, "Steve"), nullptr);
    ASSERT_NE(row(*app, "Alex"), nullptr);
    zv::testing::settle_events();

    QPointer<QPushButton> microsoft = world.shown<QPushButton>(*app, "microsoft_account");
    ASSERT_NE(microsoft, nullptr);
    microsoft->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == microsoft; }));
    press_key(Qt::Key_Return);
    QWidget* dialog = zv::testing::pump_for(
        [&] { return world.shown(*app, "microsoft_auth_device_code_dialog"); });
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pump_until([&] { return dialog->isAncestorOf(QApplication::focusWidget()); }))
        << "the dialog has the keys";
    // Escape once a poll is out, so the sign-in goes on after the dialog has closed.
    ASSERT_TRUE(pump_until([&] { return poll_out->load(); })) << "no poll of the service";
    press_key(Qt::Key_Escape);
    ASSERT_TRUE(pump_until(
        [&] { return world.shown(*app, "microsoft_auth_device_code_dialog") == nullptr; }));
    zv::testing::settle_events();
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_TRUE(microsoft && !microsoft->isEnabled()) << "the sign-in still runs";

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) press_key(key);
    zv::testing::settle_events();
    EXPECT_EQ(app->profiles->get_default_profile_with_key()->first, "Alex")
        << "a default switch took the keys meant for Microsoft account";
    for (const char* name : {"microsoft_auth_device_code_dialog", "form_dialog", "confirm_dialog"})
        EXPECT_EQ(world.shown(*app, name), nullptr) << name << " opened";
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(!focus || focus->focusPolicy() == Qt::NoFocus)
        << focus->objectName().toStdString() << " took the keys meant for Microsoft account";

    release_polls();
    ASSERT_TRUE(pump_until([&] { return !page(*app)->microsoft_auth_in_progress(); }));
    EXPECT_TRUE(pump_until([&] { return microsoft && QApplication::focusWidget() == microsoft; }))
        << "the focus did not come back to Microsoft account";
    EXPECT_EQ(app->profiles->get_default_profile_with_key()->first, "Alex");
}

// A delete question holds the keys: the Space that opened it, pressed again, answers No
// instead of asking a second time; Escape answers No; Yes is reached with Tab either way.
TEST_F(ProfilesPageTest, TheDeleteQuestionHoldsTheKeysAndAnswersThem) {
    using zv::testing::press_key;
    auto app = world.start();
    ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE, true).status);
    app->show_profiles_page();
    auto questions = [&] {
        int open = 0;
        for (auto* found : app->window()->findChildren<Overlay*>("confirm_dialog")) {
            if (found->is_open() && found->isVisible()) ++open;
        }
        return open;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        bool deleted;
    };
    const Case cases[] = {
        {"Space again", {{Qt::Key_Space, Qt::NoModifier}}, false},
        {"Escape", {{Qt::Key_Escape, Qt::NoModifier}}, false},
        {"Shift+Tab, Return", {{Qt::Key_Tab, Qt::ShiftModifier}, {Qt::Key_Return, {}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!app->profiles->get_all_profiles().contains("Steve")) {
            ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE, true).status);
        }
        app->show_profiles_page();
        auto* remove = control<QPushButton>(*app, "Steve", "delete");
        ASSERT_NE(remove, nullptr);
        remove->setFocus(Qt::TabFocusReason);
        press_key(Qt::Key_Space);
        ASSERT_TRUE(pump_until([&] { return questions() == 1; }));
        if (c.deleted) {
            EXPECT_TRUE(world.screenshot(*app, "accounts_delete_question_keys"));
        }
        for (const auto& [key, modifiers] : c.keys) press_key(key, modifiers);
        EXPECT_TRUE(pump_until([&] { return questions() == 0; })) << questions() << " open";
        EXPECT_TRUE(pump_until(
            [&] { return app->profiles->get_all_profiles().contains("Steve") != c.deleted; }));
    }
}

// The avatar fetch reports back even when the service failed, and each report builds the
// account's row again, which asks for the avatar again: one request, however often the rows
// are rebuilt.
struct FailingAvatars {
    FailingAvatars() {
        server.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++arrived;
            hold.wait();
            ++requests;
            res.status = 500;
            res.set_header("Connection", "close");
            res.set_content("down", "text/plain");
        });
        server.start();
    }
    ~FailingAvatars() {
        release();
        server.stop();
    }
    void release() {
        if (!released.exchange(true)) open.set_value();
    }
    // Only the first service is reachable: one fetch is one request.
    AppOptions aim(AppOptions options) {
        options.endpoints->avatar_bases[0] = server.url("/avatars");
        return options;
    }

    zv::testing::TestHttpServer server;
    std::atomic<int> arrived{0};
    std::atomic<int> requests{0};
    std::atomic<bool> released{false};
    std::promise<void> open;
    std::shared_future<void> hold = open.get_future().share();
};

TEST_F(ProfilesPageTest, TenRebuildsWithAFailingAvatarServiceMakeOneRequest) {
    FailingAvatars avatars;
    avatars.release();
    auto app = world.start(avatars.aim(world.options()));
    ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE).status);
    app->show_profiles_page();
    ProfilesPage* shown = page(*app);
    const int first = shown->rows_built();
    // The failed fetch's report builds the row once more.
    ASSERT_TRUE(pump_until([&] { return shown->rows_built() > first; }));
    for (int i = 0; i < 10; ++i) {
        shown->update_list_view();
        zv::testing::pump_events();
    }
    EXPECT_FALSE(
        pump_until([&] { return avatars.requests.load() > 1; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(avatars.requests.load(), 1);
    auto* avatar = control<IconWidget>(*app, "Steve", "profile_avatar");
    ASSERT_NE(avatar, nullptr) << "the account icon stands in";
}

TEST_F(ProfilesPageTest, AnAvatarThatArrivesAfterThePageWasLeftOnlyRefreshesTheShell) {
    FailingAvatars avatars;
    auto app = world.start(avatars.aim(world.options()));
    ASSERT_TRUE(app->profiles->create_profile("Steve", OFFLINE_STEVE).status);
    app->show_profiles_page();
    ProfilesPage* left = page(*app);
    ASSERT_TRUE(pump_until([&] { return avatars.arrived.load() > 0; }));
    app->show_home_page();
    const int rebuilds = left->rows_built();
    QPointer<QWidget> sidebar = world.shown(*app, "sidebar");
    ASSERT_FALSE(sidebar.isNull());
    avatars.release();
    ASSERT_TRUE(pump_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sidebar.isNull();
    }));
    EXPECT_EQ(left->rows_built(), rebuilds);
    EXPECT_EQ(app->current_screen(), "Home");
}

TEST_F(ProfilesPageTest, AnArrivingAvatarBuildsOnlyItsRowAndRebuildsDecodeNoAvatarAgain) {
    QByteArray png;
    {
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::darkGreen);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "PNG"));
    }
    zv::testing::TestHttpServer avatars;
    avatars.server().Get(".*", [&png](const httplib::Request&, httplib::Response& res) {
        res.set_content(png.toStdString(), "image/png");
    });
    avatars.start();
    auto options = world.options();
    options.endpoints->avatar_bases[0] = avatars.url("/avatars");
    auto app = world.start(options);
    const char* names[] = {"Alex", "Steve", "Zed"};
    for (const char* name : names) {
        Json profile = OFFLINE_STEVE;
        profile["name"] = name;
        ASSERT_TRUE(app->profiles->create_profile(name, profile).status);
    }
    app->show_profiles_page();
    ProfilesPage* shown = page(*app);
    auto pictured = [&] {
        for (const char* name : names) {
            QWidget* found = row(*app, name);
            if (!found || !found->findChild<ImageWidget*>("profile_avatar")) return false;
        }
        return true;
    };
    ASSERT_TRUE(pump_until(pictured));
    zv::testing::pump_events();
    EXPECT_EQ(shown->rows_built(), 3 + 3) << "each arrival builds its own row, not every row";

    zv::testing::FileEventCounter opened(app->paths->app_state_dir / "cache" / "avatars", IN_OPEN,
                                         [](const std::string& name) { return !name.empty(); });
    for (int i = 0; i < 3; ++i) shown->update_list_view();
    zv::testing::pump_events();
    EXPECT_TRUE(pictured());
    EXPECT_EQ(opened.count(), 0) << "the decoded avatars are kept";
}

}  // namespace
}  // namespace zv::ui
