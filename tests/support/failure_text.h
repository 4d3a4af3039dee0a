#pragma once

#include <exception>
#include <functional>
#include <string>

namespace zv::testing {

// What the call raised, or "" when it returned.
inline std::string failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace zv::testing
