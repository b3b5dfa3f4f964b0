#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace mercavo {

// An error whose Spanish text is meant for the user (answered as 400 with that text). Every other
// exception is internal (500, cause logged).
struct BusinessError : std::runtime_error {
    explicit BusinessError(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

inline BusinessError bizErr(const std::string& message) { return BusinessError(message); }

bool IsBusinessError(const std::exception& e);

// Call inside a catch block for a storage failure: a duplicate-key failure becomes a
// BusinessError with the feature's "already exists" message; anything else is rethrown as is.
[[noreturn]] void mapStorageError(const std::exception& e, const std::string& message);

}  // namespace mercavo
