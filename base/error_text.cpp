/*
 * Turns an error into its demangled dynamic type name followed by its message in quotes and
 * brackets. A stored exception is rethrown and caught again, because an exception_ptr gives no
 * direct access to the object it holds.
 */
#include "base/error_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zv {

namespace {

std::string type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string describe_error(const std::exception& error) {
    return type_name(typeid(error)) + "('" + error.what() + "')";
}

std::string describe_error(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe_error(e);
    } catch (...) {
        // A thrown int, which has no what(), comes out as "int()".
        if (auto* type = abi::__cxa_current_exception_type()) return type_name(*type) + "()";
        return "unknown error";
    }
}

}  // namespace zv
