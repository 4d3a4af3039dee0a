#pragma once

#include <exception>
#include <optional>
#include <utility>

namespace zv {

// The value or the error of work run on a worker thread.
template <class T>
class Outcome {
public:
    static Outcome success(T value) {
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
    T& value() {
        if (_error) std::rethrow_exception(_error);
        return *_value;
    }

private:
    std::optional<T> _value;
    std::exception_ptr _error;
};

template <>
class Outcome<void> {
public:
    static Outcome success() { return Outcome(); }
    static Outcome failure(std::exception_ptr error) {
        Outcome outcome;
        outcome._error = std::move(error);
        return outcome;
    }
    bool ok() const noexcept { return !_error; }
    std::exception_ptr error() const noexcept { return _error; }
    void value() const {
        if (_error) std::rethrow_exception(_error);
    }

private:
    std::exception_ptr _error;
};

}  // namespace zv
