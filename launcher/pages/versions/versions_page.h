#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QPixmap>
#include <QPointer>

#include "launcher/app.h"
#include "launcher/pages/versions/versions_page_dialogs.h"
#include "launcher/ui/core/page_tasks.h"

class QPushButton;

namespace zv {
class Version;
}  // namespace zv

namespace zv::ui {

class LazyListViewWidget;

// The builds list: one row per build in store order, with play, copy, content and folder
// actions, and the header's ways to new builds. Rows are built as they scroll into view; a
// build's picture is decoded once per page, not per row build. GUI thread only.
class VersionsPage : public ShellPage {
public:
    VersionsPage(App& app, VersionsPageDialogs dialogs = {});
    ~VersionsPage() override;

    QWidget* view() override;
    void before_hide() override;
    std::string screen_name() const override { return "VersionsPage"; }

    void rebuild_versions_list();
    // Once the list is shown, gives the build's row the keyboard focus.
    void focus_build(const std::string& key);
    void handle_play(const std::shared_ptr<Version>& version, bool allow_duplicate = false,
                     const std::optional<std::string>& profile_key = std::nullopt);
    void copy_version(const std::shared_ptr<Version>& version);
    void manage_mods(const std::shared_ptr<Version>& version);
    void open_directory(const std::shared_ptr<Version>& version);
    // The icon of a build without a picture, by its client text.
    static std::string_view get_version_icon(const std::optional<std::string>& client);

    LazyListViewWidget* list() const;
    const std::vector<std::shared_ptr<Version>>& versions() const { return _versions; }
    // Whether a build's play button waits for its launch response.
    bool launch_pending(const std::string& version_id) const {
        return _launching.count(version_id) > 0;
    }
    // How many pictures were decoded from the builds' own data, for tests.
    int images_decoded() const { return _images_decoded; }

private:
    struct CachedImage {
        std::string source;
        QPixmap pixmap;  // null: the source was refused or did not decode
    };

    QWidget* version_row(int index);
    QWidget* visual(const Version& version);
    // The picture of a build's own image data, decoded at the size shown once per source.
    const CachedImage& own_image(const Version& version, const std::string& source, int side);
    QWidget* default_image(const Version& version, int side);
    QWidget* icon_box(const Version& version, int side);
    void set_play_enabled(const std::string& version_id, bool enabled);
    void keep(OpenedDialog opened);
    // Lets go of the dialog objects whose dialog closed.
    void drop_closed_dialogs();

    App& _app;
    VersionsPageDialogs _dialogs;
    std::shared_ptr<PageSessionTasks> _tasks;
    PageGuard _shown;
    std::vector<std::shared_ptr<Version>> _versions;
    QPointer<LazyListViewWidget> _lv;
    std::vector<QPointer<QPushButton>> _header_actions;
    std::set<std::string> _launching;
    std::map<std::string, CachedImage> _images;  // by build key
    std::optional<QPixmap> _default_pixmap;
    int _images_decoded = 0;
    std::vector<OpenedDialog> _dialog_objects;
    // The receiver of the dialogs' close signals: none reaches a page that is gone.
    QObject _dialog_watch;
};

}  // namespace zv::ui
