#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "launcher/application/install/version_create_option.h"

class QWidget;

namespace zv::ui {

class DropdownWidget;

// The loader build chosen per option id, owned by the page.
using SelectedBuilds = std::map<std::string, std::string>;

// The remembered, non-empty build of the option, else its own loader_version.
std::optional<std::string> selected_loader_version(const VersionCreateOption& option,
                                                   const SelectedBuilds& selected_builds);
// Remembers the value (trimmed) the control holds; a blank one changes nothing (false).
bool update_selected_loader_version(const VersionCreateOption& option,
                                    SelectedBuilds& selected_builds,
                                    const std::optional<std::string>& value);
// The build dropdown of an option, or null when the option offers no choice of build.
DropdownWidget* build_loader_build_dropdown(
    const std::string& label, const VersionCreateOption& option,
    const SelectedBuilds& selected_builds,
    std::function<void(const VersionCreateOption&, const std::string& value)> on_change,
    int width = 220);

}  // namespace zv::ui
