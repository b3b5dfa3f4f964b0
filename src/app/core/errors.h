#pragma once
#include <chrono>
#include <cstdint>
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

// The login throttle has locked the client's address: answered as 429 with Retry-After.
struct TooManyAttempts : BusinessError {
    explicit TooManyAttempts(std::chrono::steady_clock::duration left)
        : BusinessError("Demasiados intentos. Espera unos minutos antes de reintentar."), retryAfter(left) {}
    std::chrono::steady_clock::duration retryAfter;
    // Whole seconds of the time left, truncated, plus one.
    int64_t retryAfterSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(retryAfter).count() + 1;
    }
};

inline BusinessError bizErr(const std::string& message) { return BusinessError(message); }

bool IsBusinessError(const std::exception& e);

// Call inside a catch block for a storage failure: a duplicate-key failure becomes a
// BusinessError with the feature's "already exists" message; anything else is rethrown as is.
[[noreturn]] void mapStorageError(const std::exception& e, const std::string& message);

}  // namespace mercavo
