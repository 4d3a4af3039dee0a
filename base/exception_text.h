#pragma once

#include <exception>
#include <string>

namespace zv {

// "Type: message" for an error, the form debug lines use to name what failed.
std::string exception_text(const std::exception& error);
std::string exception_text(std::exception_ptr error);
// Just the message: what() of a std::exception, "unknown error" for anything else.
std::string exception_message(std::exception_ptr error);

}  // namespace zv
