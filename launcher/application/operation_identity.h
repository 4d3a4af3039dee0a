#pragma once

#include <filesystem>
#include <string>

namespace zv::detail {

// The resolved directory and its identity key, as the coordinators and lock files use them.
struct OperationTarget {
    std::filesystem::path path;
    std::string key;
};
OperationTarget operation_target(const std::filesystem::path& path);

// The kind trimmed; blank becomes "operation".
std::string operation_kind(const std::string& kind);

}  // namespace zv::detail
