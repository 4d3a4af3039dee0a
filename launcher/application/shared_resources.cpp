/*
 * Keeps one entry per held directory in a map shared by the coordinator and its scopes, backed by
 * an OS file lock that shuts out other processes. Entering a directory takes the file lock and
 * adds an entry, deepens the entry the same thread already holds, or throws. Each scope that ends
 * takes one level off, and the last one releases the lock. One mutex guards the map.
 */
#include "launcher/application/shared_resources.h"

#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "launcher/application/operation_identity.h"
#include "launcher/platform/logger.h"

namespace zv {

namespace detail {

struct SharedOperation {
    std::thread::id owner_thread;
    std::string kind;  // the outermost scope's kind
    OSFileLock file_lock;
    // Live scopes on this entry; the one that creates it counts as the first.
    int depth = 1;
};

struct SharedCoordinatorState {
    std::mutex mutex;
    // Keyed by operation_target's key; an entry stays only while its depth is above zero.
    std::map<std::string, SharedOperation> operations;
};

}  // namespace detail

SharedResourceBusy::SharedResourceBusy(std::filesystem::path path, std::string active_kind,
                                       std::optional<FileLockOwner> owner)
    : OperationBusy(fmt::format("Shared resource is busy with operation '{}': {}", active_kind,
                                path.string()),
                    path, active_kind, std::move(owner)) {}

// A moved-from shared_ptr is null, which the destructor reads as nothing to release, so the entry
// is still counted down once.
SharedResourceScope::SharedResourceScope(SharedResourceScope&& other) noexcept
    : _state(std::move(other._state)), _key(std::move(other._key)) {}

SharedResourceScope::~SharedResourceScope() {
    if (!_state) return;
    std::lock_guard guard(_state->mutex);
    auto it = _state->operations.find(_key);
    if (it == _state->operations.end() || it->second.owner_thread != std::this_thread::get_id()) {
        // Only misuse gets here (a scope ended on another thread); a destructor cannot raise it.
        Logger::error("Shared resource operation ownership was lost");
        return;
    }
    if (--it->second.depth == 0) {
        it->second.file_lock.release();
        _state->operations.erase(it);
    }
}

SharedResourceCoordinator::SharedResourceCoordinator()
    : _state(std::make_shared<detail::SharedCoordinatorState>()) {}

SharedResourceScope SharedResourceCoordinator::operation(const std::filesystem::path& path,
                                                         const std::string& kind) {
    detail::OperationTarget target = detail::operation_target(path);
    std::string op_kind = detail::operation_kind(kind);
    auto self = std::this_thread::get_id();
    // Held over the file lock attempt too, so two threads cannot both find the key missing and
    // race for the lock.
    std::lock_guard guard(_state->mutex);
    auto it = _state->operations.find(target.key);
    if (it == _state->operations.end()) {
        OSFileLock lock;
        try {
            lock = OSFileLock::try_acquire(target.path, LockNamespace::shared, op_kind);
        } catch (const OSFileLockBusy& busy) {
            throw SharedResourceBusy(target.path, busy.holder_kind(), busy.owner());
        }
        _state->operations.emplace(target.key,
                                   detail::SharedOperation{self, op_kind, std::move(lock), 1});
    } else if (it->second.owner_thread == self) {
        // A nested entry takes no second file lock: entering twice gives depth 2, and the lock
        // goes when both scopes have ended. The outermost kind stays.
        ++it->second.depth;
    } else {
        throw SharedResourceBusy(target.path, it->second.kind, it->second.file_lock.owner());
    }
    return SharedResourceScope(_state, target.key);
}

std::optional<std::string> SharedResourceCoordinator::active_kind(
    const std::filesystem::path& path) const {
    std::string key = detail::operation_target(path).key;
    std::lock_guard guard(_state->mutex);
    auto it = _state->operations.find(key);
    if (it == _state->operations.end()) return std::nullopt;
    return it->second.kind;
}

}  // namespace zv
