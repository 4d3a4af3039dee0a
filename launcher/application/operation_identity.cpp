/*
 * Resolves a path before taking its identity key, so that both fields of a target describe the
 * same directory, and gives each operation a non-blank kind.
 */
#include "launcher/application/operation_identity.h"

#include "base/path_util.h"
#include "base/text.h"
#include "base/os_file_lock.h"

namespace zv::detail {

OperationTarget operation_target(const std::filesystem::path& path) {
    OperationTarget target;
    target.path = resolve_resource_path(path);
    target.key = path_identity(target.path);
    return target;
}

std::string operation_kind(const std::string& kind) {
    std::string trimmed = trim_blanks(kind);
    return trimmed.empty() ? "operation" : trimmed;
}

}  // namespace zv::detail
