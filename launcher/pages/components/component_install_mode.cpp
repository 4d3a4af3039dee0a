#include "launcher/pages/components/component_install_mode.h"

#include <utility>

namespace zv::ui {

ComponentInstallMode::ComponentInstallMode(ComponentInstallHost host) : _host(std::move(host)) {}

ComponentInstallMode::~ComponentInstallMode() = default;

QWidget* ComponentInstallMode::tab_row() { return nullptr; }

int ComponentInstallMode::row_count() const { return 0; }

QWidget* ComponentInstallMode::build_row(int) { return nullptr; }

void ComponentInstallMode::load_active_tab() {}

void ComponentInstallMode::dispose() {}

}  // namespace zv::ui
