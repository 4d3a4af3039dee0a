#pragma once

#include <functional>
#include <memory>

#include <QPointer>

namespace zv {
class Version;
}  // namespace zv

namespace zv::ui {

class App;
class Overlay;

// What a hook opened: its object, which the page keeps while `dialog` is open and drops once
// it closed (or never opened).
struct OpenedDialog {
    std::shared_ptr<void> object;
    QPointer<Overlay> dialog;
};

// The install dialogs the builds list opens (the CurseForge import, a build's copy). An empty
// hook leaves its button without an effect.
struct VersionsPageDialogs {
    std::function<OpenedDialog(App&)> curseforge_import;
    std::function<OpenedDialog(App&, const std::shared_ptr<Version>&)> copy_version;
};

}  // namespace zv::ui
