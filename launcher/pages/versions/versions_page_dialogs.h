#pragma once

#include <functional>
#include <memory>

namespace zv {
class Version;
}  // namespace zv

namespace zv::ui {

class App;

// The install dialogs the builds list opens (the CurseForge import, a build's copy). Whatever a
// hook answers is kept while the page lives, so a dialog object may live with it. An empty hook
// leaves its button without an effect.
struct VersionsPageDialogs {
    std::function<std::shared_ptr<void>(App&)> curseforge_import;
    std::function<std::shared_ptr<void>(App&, const std::shared_ptr<Version>&)> copy_version;
};

}  // namespace zv::ui
