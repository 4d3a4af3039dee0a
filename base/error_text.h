#pragma once

#include <exception>
#include <string>

namespace zv {

// The debugging form of an error for log lines: its type name and its message.
std::string describe_error(const std::exception_ptr& error);
std::string describe_error(const std::exception& error);

}  // namespace zv
