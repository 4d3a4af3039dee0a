#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zv {

// The value or the error of work run on a worker thread; Outcome<void> carries only the error.
template <class T>
class Outcome {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    static Outcome success() requires std::is_void_v<T> { return Outcome(); }
    static Outcome success(Stored value) requires(!std::is_void_v<T>) {
        Outcome outcome;
        outcome._value.emplace(std::move(value));
        return outcome;
    }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome._error = std::move(error);
        return outcome;
    }
    bool ok() const noexcept { return !_error; }
    std::exception_ptr error() const noexcept { return _error; }
    // The value; rethrows the worker's error.
    Stored& value() requires(!std::is_void_v<T>) {
        if (_error) std::rethrow_exception(_error);
        return *_value;
    }
    void value() const requires std::is_void_v<T> {
        if (_error) std::rethrow_exception(_error);
    }

private:
    std::optional<Stored> _value;
    std::exception_ptr _error;
};

}  // namespace zv
