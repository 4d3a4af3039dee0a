#pragma once

#include <string_view>

namespace zv {

inline constexpr std::string_view LAUNCHER_VERSION = "4.3.0";
inline constexpr std::string_view APP_NAME = "ZaruvAvivediz";
inline constexpr std::string_view PRODUCT_NAME = "ZaruvAvivediz";
inline constexpr std::string_view MACOS_BUNDLE_ID = "com.zaruvavivediz.launcher";

// Environment variable naming a folder whose assets win over the packaged ones.
inline constexpr std::string_view ASSETS_DIR_ENV = "ZARUVAVIVEDIZ_ASSETS_DIR";

}  // namespace zv
