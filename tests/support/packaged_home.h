#pragma once

#include <filesystem>

#include "tests/support/temp_home.h"

namespace zv::testing {

// A TempHome standing in for a packaged build, so the default launcher-data and game
// directories are the ones in use.
struct PackagedHome {
    explicit PackagedHome(OsKind os = OsKind::linux);
    PackagedHome(const PackagedHome&) = delete;
    PackagedHome& operator=(const PackagedHome&) = delete;

    std::filesystem::path root() const { return home.root(); }

    TempHome home;
};

}  // namespace zv::testing
