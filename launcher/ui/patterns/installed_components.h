#pragma once

#include <memory>

namespace zv {
class AppContext;
class InstalledComponentsService;
}  // namespace zv

namespace zv::ui {

// The components service a screen installs, verifies and deletes through: the shared game
// directory and the games folder in force, the application's builds and strategies, and its
// shared-resources coordinator (without it deletes would not wait for installs).
std::shared_ptr<InstalledComponentsService> make_installed_components(AppContext& app);

}  // namespace zv::ui
