/*
 * Gives the Modrinth tests a scripted service and a running application pointed at it. The
 * catalogue half registers projects, files, icons and search answers with the fake; the world half
 * starts the application with the fake's addresses, adds builds and drives the page by object
 * name. A test first calls start(), since builds and clicks need the application, then scripts the
 * answers, opens the page for a build and enters the Modrinth tab. Helpers that wait do so by
 * pumping the event loop, so the application goes on working meanwhile. What the tab sent is read
 * back from the requests the fake recorded.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/digest.h"
#include "launcher/application/content/modrinth_content_installer.h"
#include "launcher/application/content/version_content_service.h"
#include "launcher/core/launch/game.h"
#include "launcher/domain/version.h"
#include "launcher/pages/mods_manager/modrinth_search_tab.h"
#include "launcher/pages/mods_manager/mods_manager_page.h"
#include "launcher/storage/versions.h"
#include "launcher/ui/controls/controls.h"
#include "launcher/ui/layout/lazy_view.h"
#include "tests/launcher/pages/page_fixture.h"
#include "tests/support/fake_modrinth.h"
#include "tests/support/png_image.h"

namespace zv::testing {

// The Modrinth fake's catalogue for a Forge 1.20.1 build: search answers, projects with their
// versions and files. Built before the application's home, so the application's is current.
struct ModrinthCatalogue {
    using Json = nlohmann::json;

    // A search hit of the shape the service sends.
    static Json hit(const std::string& id, const std::string& title, Json extra = Json::object()) {
        // The slug equals the id unless `extra` says otherwise. update() replaces or adds
        // top-level keys but cannot remove one, so a test that needs a field missing erases it
        // afterwards.
        Json out = {{"project_id", id},        {"slug", id},
                    {"title", title},          {"author", "Maker"},
                    {"description", "A mod."}, {"downloads", 1234},
                    {"project_type", "mod"}};
        out.update(extra);
        return out;
    }
    // The total is independent of the hits given, so a page can claim 17 results while carrying
    // 16.
    static Json results_page(const std::vector<Json>& hits, int total) {
        return {{"hits", hits}, {"total_hits", total}};
    }
    // Search answers in turn; the last one stays.
    void search(const std::vector<Json>& answers,
                std::vector<std::chrono::milliseconds> delays = {}) {
        std::vector<FakeMakerService::Answer> scripted;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // Answers beyond the end of `delays` are sent at once, so a single delay slows the
            // first answer only.
            scripted.push_back({200, answers[i].dump(),
                                i < delays.size() ? delays[i] : std::chrono::milliseconds{}});
        }
        fake.service.script("/v2/search", scripted);
    }
    std::vector<std::string> search_targets() const {
        std::vector<std::string> out;
        // The fake records every request, so those for projects, versions and files are left out
        // here. Indexes into the result count searches alone.
        for (const auto& target : fake.service.targets())
            if (target.rfind("/v2/search", 0) == 0) out.push_back(target);
        return out;
    }

    // A project whose one version, published at `published`, fits the build and whose jar the
    // fake serves.
    Json project(const std::string& id, const std::string& version_id, const std::string& bytes,
                 Json dependencies = Json::array(),
                 const std::string& published = "2024-01-01T00:00:00Z",
                 const std::string& type = "mod") {
        const std::string name = id + "-" + version_id + (type == "mod" ? ".jar" : ".zip");
        fake.file(name, bytes);
        // A pack's file is a .zip, or the pack scan passes it over.
        Json version = version_record(version_id, id, published, std::move(dependencies),
                                      fake.file_url(name), digest_hex(DigestAlgorithm::sha1, bytes),
                                      static_cast<std::int64_t>(bytes.size()), name);
        version["loaders"] = type == "mod" ? Json::array({"forge"}) : Json::array({"minecraft"});
        // The same version is served three ways: the project itself, its list of versions, and the
        // version by its own id. The replies have to agree, so they are built from the same
        // values.
        fake.json("/project/" + id,
                  {{"id", id}, {"slug", id}, {"title", title_of(id)}, {"project_type", type}});
        fake.json("/project/" + id + "/version", Json::array({version}));
        fake.json("/version/" + version_id, version);
        return version;
    }
    // "owned" gives "Owned". The empty check keeps title[0] from touching a string without
    // characters.
    static std::string title_of(const std::string& id) {
        std::string title = id;
        if (!title.empty()) title[0] = static_cast<char>(std::toupper(title[0]));
        return title;
    }
    // A small PNG served at `name`, answered after `delay`.
    std::string icon(const std::string& name, std::chrono::milliseconds delay = {}) {
        fake.file(name, png_bytes(8, 8, Qt::darkCyan), delay);
        return fake.file_url(name);
    }
    int hits(const std::string& path) const { return fake.service.hits(path); }

    FakeModrinth fake;
};

// The real application aimed at the Modrinth fake, with a Forge build and the ways a test
// drives the content manager's Modrinth tab.
struct ModrinthWorld : ModrinthCatalogue {
    // The registry is shared by the whole process, so builds of an earlier test are dropped first.
    // The preset must be in place before start(), or the application would open its setup wizard.
    ModrinthWorld() {
        Game::reset_registry();
        world.preset(R"({"setup_wizard_completed": "yes"})");
    }
    ~ModrinthWorld() {
        // The application goes first, while the home and the fake it uses still exist, and the
        // registry is emptied once nothing of the application is left.
        app.reset();
        Game::reset_registry();
    }

    // The addresses of a real application, aimed at the fake.
    ui::AppOptions options() const {
        ui::AppOptions out = world.options();
        // Just these three endpoints are replaced; the rest stay as the page world set them. The
        // fake speaks TLS with its own certificate authority, so without ca_file the connection
        // would be refused.
        out.endpoints->modrinth_api = fake.endpoints.modrinth_api;
        out.endpoints->modrinth_site = fake.endpoints.modrinth_site;
        out.endpoints->ca_file = fake.endpoints.ca_file;
        return out;
    }
    void start() { app = world.start(options()); }

    std::shared_ptr<Version> add_build(const std::string& name,
                                       const std::string& client = "forge") {
        auto build = Version::create(name);
        build->set_name(name);
        build->set_version("1.20.1");
        // The loader carries a version and the client does not: "forge" becomes "forge-47.2.0".
        // Other clients use their name for both.
        build->set_loader(client == "forge" ? "forge-47.2.0" : client);
        build->set_client(client);
        build->set_path((app->paths->games_dir / build->version_id()).string());
        // The build returned by the store replaces the local one, so tests work with the object
        // the application holds.
        build = app->versions->add(build);
        std::filesystem::create_directories(*build->path());
        return build;
    }
    static std::filesystem::path mods_dir(const std::shared_ptr<Version>& build) {
        return std::filesystem::path(*build->path()) / "mods";
    }
    // Installs projects as the content manager would, before the page is open.
    void preinstall(const std::shared_ptr<Version>& build, const std::string& id,
                    const std::string& key = "mods") {
        // "mods" is planned as a mod and any other key as a resource pack.
        const std::string type = key == "mods" ? "mod" : "resourcepack";
        const auto folder = std::filesystem::path(*build->path()) / (key == "mods" ? "mods" : key);
        std::filesystem::create_directories(folder);
        auto plan = app->modrinth_mods->build_dependency_plan(
            hit(id, title_of(id), {{"project_type", type}}), *build, type, std::nullopt, {});
        // A fatal assertion leaves this method only; the calling test goes on, without the
        // installed project.
        ASSERT_TRUE(plan.can_install()) << id;
        ModrinthContentInstaller installer(app->content, app->modrinth_mods,
                                           app->instance_operations, app->http);
        installer.install(*build, plan.install_order_with_optional(), key, folder);
    }

    // Null while another page is shown, which tests use to notice that the page was left.
    ui::ModsManagerPage* page() { return dynamic_cast<ui::ModsManagerPage*>(app->current_page()); }
    ui::ModrinthSearchTab* tab() { return page() ? page()->modrinth_tab() : nullptr; }
    // As the builds list's manage-content action opens it.
    ui::ModsManagerPage* open(const std::shared_ptr<Version>& build) {
        app->show_versions_page();
        app->show_mods_manager_page(build);
        ui::ModsManagerPage* shown = page();
        if (shown) {
            // The page loads the build's content after it is shown. Waiting here keeps clicks from
            // landing on a page that is still loading.
            EXPECT_TRUE(pump_until([&] { return !shown->is_loading(); }));
        }
        return shown;
    }
    void click(const std::string& name) {
        QWidget* target = zv::testing::pump_for([&] { return world.shown(*app, name); });
        // A missing control ends the case, so the click below never gets a null widget.
        if (!target) PageWorld::end_case("no control " + name + " on screen");
        QTest::mouseClick(target, Qt::LeftButton);
        pump_events();
    }
    // Opens the Modrinth inner tab and waits for its first page.
    void to_modrinth() {
        click("inner_tab.modrinth");
        ASSERT_TRUE(settled());
    }
    bool settled() {
        // The tab is looked up again on every round, because it may not exist yet. The wait ends
        // at once if nothing is loading, so call this after the action that starts the search.
        return pump_until([&] { return tab() && !tab()->state().loading(); });
    }
    QLineEdit* search_field() {
        auto* field = world.shown<ui::TextFieldWidget>(*app, "modrinth_search_field");
        return field ? field->line_edit() : nullptr;
    }
    // The result cards in view, by their object names.
    std::vector<std::string> cards() {
        std::vector<std::string> out;
        ui::LazyListViewWidget* list = tab() ? tab()->results() : nullptr;
        if (!list) return out;
        // Pending layout work runs first, so rows that are about to be built are counted.
        pump_events();
        // The list builds rows lazily, so this covers the built ones only; item_count() gives the
        // number of all results.
        for (int index : list->built_indices()) {
            QWidget* row = list->item_widget(index);
            // Other rows, such as the empty or error row, are skipped. The prefix has 12
            // characters, so "search_card.z0" gives "z0".
            if (row && row->objectName().startsWith("search_card."))
                out.push_back(row->objectName().mid(12).toStdString());
        }
        return out;
    }
    QWidget* card(const std::string& id) { return world.shown(*app, "search_card." + id); }
    QPushButton* install_button(const std::string& id) {
        QWidget* found = card(id);
        return found ? found->findChild<QPushButton*>("card_install") : nullptr;
    }
    bool notice(const std::string& text) {
        return pump_until([&] { return world.notice_shown(*app, text); });
    }

    // Declared before `app`, so it is destroyed after it: the application runs inside the home
    // this member owns.
    PageWorld world;
    std::unique_ptr<ui::App> app;
};

}  // namespace zv::testing
