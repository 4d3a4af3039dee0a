#pragma once

#include <exception>
#include <string>

namespace zv {

// "Type: message" for an error, the form debug lines use to name what failed.
std::string exception_text(const std::exception& error);
std::string exception_text(std::exception_ptr error);
// Just the message: what() of a std::exception, "unknown error" for anything else.
std::string exception_message(std::exception_ptr error);

// Whether the error, or a cause nested in it at any depth, is an E.
template <class E>
bool nests_error(std::exception_ptr error) {
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (const std::nested_exception& nested) {
            error = nested.nested_ptr();
            continue;
        } catch (...) {
        }
        return false;
    }
    return false;
}

}  // namespace zv
