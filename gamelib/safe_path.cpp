#include "gamelib/safe_path.h"

#include "gamelib/errors.h"

namespace zv::gamelib {

std::filesystem::path safe_join(const std::filesystem::path& root, const std::string& relative) {
    if (auto refusal = join_refusal(root, relative)) {
        if (*refusal == JoinRefusal::unsafe_text)
            throw UnsafePathError("Unsafe path in downloaded data: " + relative);
        throw UnsafePathError("Path leaves its folder: " + relative);
    }
    return root / std::filesystem::path(relative).relative_path();
}

}  // namespace zv::gamelib
