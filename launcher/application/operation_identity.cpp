#include "launcher/application/operation_identity.h"

#include "base/path_util.h"
#include "launcher/application/os_file_lock.h"

namespace zv::detail {

OperationTarget operation_target(const std::filesystem::path& path) {
    OperationTarget target;
    target.path = resolve_resource_path(path);
    target.key = path_identity(target.path);
    return target;
}

std::string operation_kind(const std::string& kind) {
    constexpr const char* blanks = " \t\r\n\v\f";
    auto begin = kind.find_first_not_of(blanks);
    if (begin == std::string::npos) return "operation";
    auto end = kind.find_last_not_of(blanks);
    return kind.substr(begin, end - begin + 1);
}

}  // namespace zv::detail
