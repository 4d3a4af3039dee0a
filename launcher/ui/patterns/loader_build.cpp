/*
 * Reads, stores and offers the loader build chosen for a version option. The choices live in a map
 * owned by the caller; the dropdown only reports a new key through its callback, and the caller
 * passes it to update_selected_loader_version.
 */
#include "launcher/ui/patterns/loader_build.h"

#include "base/text.h"
#include "launcher/ui/controls/controls.h"

namespace zv::ui {

std::optional<std::string> selected_loader_version(const VersionCreateOption& option,
                                                   const SelectedBuilds& selected_builds) {
    auto it = selected_builds.find(option.id);
    // An empty remembered entry counts as no choice.
    if (it != selected_builds.end() && !it->second.empty()) return it->second;
    return option.loader_version;
}

bool update_selected_loader_version(const VersionCreateOption& option,
                                    SelectedBuilds& selected_builds,
                                    const std::optional<std::string>& value) {
    std::string text = value ? trim_blanks(*value) : std::string();
    // A blank value leaves an earlier choice in place: after "1.2", an input of "  " returns false
    // and "1.2" stays.
    if (text.empty()) return false;
    selected_builds[option.id] = std::move(text);
    return true;
}

DropdownWidget* build_loader_build_dropdown(
    const std::string& label, const VersionCreateOption& option,
    const SelectedBuilds& selected_builds,
    std::function<void(const VersionCreateOption&, const std::string&)> on_change, int width) {
    if (option.loader_id == "minecraft" || option.loader_id == "didezuvivo" ||
        option.loader_versions.empty()) {
        return nullptr;
    }
    DropdownOptions dropdown;
    dropdown.label = label;
    dropdown.size = "sm";
    dropdown.width = width;
    for (const auto& build : option.loader_versions) dropdown.options.push_back({build, build});
    dropdown.value = selected_loader_version(option, selected_builds);
    dropdown.key = "loader_build." + option.id;
    // Holds its own copy of the option, since the dropdown can outlive the caller's reference.
    dropdown.on_change = [option, on_change = std::move(on_change)](const std::string& key) {
        if (on_change) on_change(option, key);
    };
    return Dropdown(dropdown);
}

}  // namespace zv::ui
