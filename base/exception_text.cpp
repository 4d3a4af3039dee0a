/*
 * Renders an error as its type and message, or as the message alone. A null pointer is answered
 * before the rethrow, because rethrowing null is undefined; after that the catch clause that takes
 * the error decides its wording.
 */
#include "base/exception_text.h"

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

std::string exception_text(const std::exception& error) {
    return type_name(typeid(error)) + ": " + error.what();
}

std::string exception_text(std::exception_ptr error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return exception_text(e);
    } catch (...) {
        // The running handler still knows the thrown type, so a thrown int gives "int: unknown
        // error"; without a type just the fallback text remains.
        std::type_info* type = abi::__cxa_current_exception_type();
        return type ? type_name(*type) + ": unknown error" : std::string("unknown error");
    }
}

std::string exception_message(std::exception_ptr error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace zv
