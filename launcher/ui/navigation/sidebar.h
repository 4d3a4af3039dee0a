#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPixmap>

class QWidget;

namespace zv {
class Config;
}

namespace zv::ui {

// One entry of the sidebar.
struct Destination {
    std::string icon;
    std::string selected_icon;
    std::string label;
    std::function<void()> on_click;
    std::string section = "main";
    // The label's translation key: when given, the label is looked up at every view, so a
    // new language shows in the sidebar as soon as it is rebuilt.
    std::string label_key{};
};

struct SidebarAccount {
    std::string avatar_key;  // the player id, else the name
    std::string name;
};

// What the sidebar reads of the application.
struct SidebarSources {
    std::shared_ptr<Config> config{};
    std::string product_name{};  // empty: APP_NAME
    // The packaged logo file, when there is one; else the rocket icon stands in.
    std::optional<std::string> logo_path{};
    // The logo already being decoded at the size it is drawn (started with the window); when
    // given, the file is not read here.
    std::shared_future<QImage> logo_picture{};
    // The text of a translation key ("profile_empty"); empty: the key itself.
    std::function<std::string(const std::string& key)> trans{};
    // Opens the accounts page (the account block's click).
    std::function<void()> open_profiles{};
    // Stores the choice and rebuilds the sidebar (App.set_sidebar_collapsed).
    std::function<void(bool collapsed)> set_collapsed{};
    // The default account, if any.
    std::function<std::optional<SidebarAccount>()> account{};
    // The cached avatar file of a key, stale copies allowed.
    std::function<std::optional<std::string>(const std::string& key)> cached_avatar{};
    // Fetches an avatar in the background; `on_ready` runs when it reports back, either way.
    // Asked on every build: the avatar cache keeps a failing key from being fetched again soon.
    std::function<void(const std::string& key, std::function<void()> on_ready)> prefetch{};
};

// The sidebar: the logo and product name, the main destinations, the default account and the
// collapse switch. It keeps no controls between calls: view() builds a new one each time. GUI
// thread only.
class Sidebar {
public:
    static constexpr int EXPANDED_WIDTH = 220;
    static constexpr int COLLAPSED_WIDTH = 72;

    explicit Sidebar(SidebarSources sources);

    // Starts decoding the logo file on a worker at the size the sidebar draws it, for
    // `SidebarSources::logo_picture`.
    static std::shared_future<QImage> decode_logo(const std::string& path);

    void set_destinations(std::vector<Destination> destinations);
    void set_selected_index(int index) { _selected_index = index; }
    int selected_index() const { return _selected_index; }
    // The setting "compact_sidebar"; absent counts as collapsed.
    bool is_collapsed() const;
    int current_width() const;
    QWidget* view();

private:
    static constexpr int LOGO_SIZE = 40;
    static constexpr int BRAND_INSET = 16;
    static constexpr int BRAND_GAP = 12;

    QWidget* brand(bool collapsed);
    QWidget* destination_button(std::size_t position, bool collapsed);
    std::string label_of(const Destination& destination) const;
    QWidget* account_row(bool collapsed);

    SidebarSources _sources;
    // The logo as first decoded, drawn again by every later view; null when it did not decode.
    std::optional<QPixmap> _logo;
    std::vector<Destination> _destinations;
    int _selected_index = 0;
};

}  // namespace zv::ui
