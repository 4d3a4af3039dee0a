#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/os_file_lock.h"

namespace zv {

// The shared game directory is held by another operation, here or in another process.
class SharedResourceBusy : public OperationBusy {
public:
    SharedResourceBusy(std::filesystem::path path, std::string active_kind,
                       std::optional<FileLockOwner> owner);
};

namespace detail {
struct SharedCoordinatorState;
}

// The scope of a shared operation; it must end on the thread that entered it.
class [[nodiscard]] SharedResourceScope {
public:
    SharedResourceScope(SharedResourceScope&& other) noexcept;
    SharedResourceScope& operator=(SharedResourceScope&&) = delete;
    SharedResourceScope(const SharedResourceScope&) = delete;
    ~SharedResourceScope();

private:
    friend class SharedResourceCoordinator;
    SharedResourceScope(std::shared_ptr<detail::SharedCoordinatorState> state, std::string key)
        : _state(std::move(state)), _key(std::move(key)) {}

    std::shared_ptr<detail::SharedCoordinatorState> _state;
    std::string _key;
};

// One writer at a time on the shared game directory, across threads and launcher processes;
// scopes nest on the thread that holds it, every other thread is refused at once.
// Thread-safe.
class SharedResourceCoordinator {
public:
    SharedResourceCoordinator();

    // Enters the directory for `kind` or raises SharedResourceBusy.
    SharedResourceScope operation(const std::filesystem::path& path, const std::string& kind);
    // The outermost kind held by this coordinator for the directory, or nothing.
    std::optional<std::string> active_kind(const std::filesystem::path& path) const;

private:
    std::shared_ptr<detail::SharedCoordinatorState> _state;
};

}  // namespace zv
