#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPixmap>
#include <QPointer>

#include "launcher/app.h"
#include "launcher/application/install/version_creation_catalog_service.h"
#include "launcher/ui/core/page_tasks.h"

class QLabel;

namespace zv {
class Version;
}

namespace zv::ui {

class LazyGridViewWidget;
class Overlay;

// The key a remote card's control carries, before the pack id.
inline constexpr std::string_view REMOTE_CARD_KEY_PREFIX = "didezuvivo:";

// The pack id a card stands for: its build's remote pack id, else its id, else its version.
std::string card_pack_id(const Version& version);

// The start screen: one card per local build and, when the setting allows, one per maker
// pack not installed yet, whose action installs the pack and starts it. The grid builds only
// the cards in view. GUI thread only.
class Home : public ShellPage {
public:
    explicit Home(App& app);
    ~Home() override;

    QWidget* view() override;
    void before_hide() override;
    std::string screen_name() const override { return "Home"; }

    QWidget* create_card(const std::shared_ptr<Version>& version);
    void start_version(const std::shared_ptr<Version>& version, bool allow_duplicate = false,
                       std::optional<std::string> profile_key = std::nullopt);
    void hide_pending_didezuvivo_pack(const std::string& pack_id);

    // What the grid shows, local builds first, for tests.
    const std::vector<std::shared_ptr<Version>>& cards() const { return _cards; }
    LazyGridViewWidget* grid() const;
    // Whether the pack list is being fetched (a placeholder card with a ring shows it).
    bool remote_loading() const { return _remote_loading; }

private:
    struct InstallTarget {
        std::string name;
        std::string pack_id;
    };

    QWidget* build_item(int index);
    QWidget* loading_card() const;
    void load_remote();
    void add_remote_cards(const nlohmann::ordered_json& packs);
    void set_item_count();
    void install_didezuvivo(const std::shared_ptr<Version>& card);
    void open_install_confirmation(const std::string& name, const std::string& pack_id,
                                   const std::string& description);
    void close_install_confirmation();
    void start_install(const std::string& name, const std::string& pack_id);

    App& _app;
    std::shared_ptr<PageSessionTasks> _tasks;
    QPointer<LazyGridViewWidget> _grid;
    std::vector<std::shared_ptr<Version>> _local;
    // Local cards, then remote ones in the list's order.
    std::vector<std::shared_ptr<Version>> _cards;
    std::set<std::string> _seen_pack_ids;
    bool _remote_loading = false;
    // Pictures carried as data, decoded once per build for this page's life.
    std::map<std::string, QPixmap> _pictures;

    QPointer<Overlay> _install_dialog;
    std::optional<InstallTarget> _install_target;
};

// The play-button sequence of a local build: the busy guard, the question before a second
// start of a running directory, the account choice when the settings ask for it, then the
// start on a worker and its answer. Needs no page: a later step runs after the page was left.
void play_version(App& app, const std::shared_ptr<Version>& version, bool allow_duplicate = false,
                  std::optional<std::string> profile_key = std::nullopt);

}  // namespace zv::ui
