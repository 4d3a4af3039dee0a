#pragma once

#include <exception>
#include <string>

namespace zv::testing {

// What `f` throws, or "no error" when it returns.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace zv::testing
