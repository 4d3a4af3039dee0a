#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPointer>

namespace zv {
class Version;
}  // namespace zv

namespace zv::ui {

class App;
class DropdownWidget;
class Overlay;
class TextFieldWidget;

// The dialog that makes a new build by copying an existing one's game directory under a new
// name. A maker-pack source can become a plain game or mod-loader build. The builds list makes
// one per click: `VersionCopyModal(app, version)`, then `show()`. Once the copy is accepted
// the dialog closes and the copy runs on its own; the object may then be dropped. GUI thread.
class VersionCopyModal {
public:
    VersionCopyModal(App& app, std::shared_ptr<Version> source_version);
    ~VersionCopyModal();
    VersionCopyModal(const VersionCopyModal&) = delete;
    VersionCopyModal& operator=(const VersionCopyModal&) = delete;

    // Refused with the notice "installation_already_running" while an operation runs.
    void show();
    void close();

    Overlay* dialog() const { return _dialog; }

private:
    void copy();

    App& _app;
    std::shared_ptr<Version> _source;
    bool _maker_pack = false;
    QPointer<TextFieldWidget> _name;
    QPointer<DropdownWidget> _client;
    QPointer<Overlay> _dialog;
};

}  // namespace zv::ui
