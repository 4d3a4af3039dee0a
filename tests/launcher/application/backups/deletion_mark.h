#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace zv::testing {

// A mark as a deletion writes it before it moves the build's backups from `backups` to
// `set_aside`; `record` is the build's record as it stood.
inline void write_deletion_mark(const std::filesystem::path& file, const std::string& key,
                                const nlohmann::ordered_json& record,
                                const std::filesystem::path& backups,
                                const std::filesystem::path& set_aside,
                                const std::filesystem::path& lease_dir) {
    nlohmann::ordered_json mark = {{"schema_version", 1},
                                   {"version_id", key},
                                   {"record", record},
                                   {"backups", backups.string()},
                                   {"set_aside", set_aside.string()},
                                   {"lease_dir", lease_dir.string()}};
    write_file(file, mark.dump(2));
}

}  // namespace zv::testing
