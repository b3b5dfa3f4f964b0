#pragma once
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace mercavo {

// The bounds every amount and quantity is held to at the door. They keep any sum a shop can make
// (a million lines of the largest amount) far inside 64 bits, so no stored figure can wrap.
inline constexpr int64_t kMaxPesos = 1'000'000'000'000;  // one amount, in absolute value
inline constexpr double kMaxLineQuantity = 1'000'000;   // units of one product on one line
inline constexpr double kMaxStock = 1'000'000'000;      // units of one product in stock

// Whole pesos from an amount with a fraction, halves away from zero (1500.5 → 1501, -2.5 → -3).
// Callers pass amounts already within the bounds (llround of a value beyond 64 bits is undefined).
inline int64_t roundPesos(double amount) { return static_cast<int64_t>(std::llround(amount)); }

// Whether an amount with a fraction rounds to a peso figure within ±kMaxPesos (NaN and infinities do not).
inline bool pesosInRange(double amount) {
    return std::isfinite(amount) && std::fabs(amount) <= static_cast<double>(kMaxPesos) + 0.5;
}

// Checked peso arithmetic for sums the program makes: an overflow is a fault, never a wrapped figure.
inline int64_t addPesos(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_add_overflow(a, b, &out)) throw std::overflow_error("suma de pesos fuera de rango");
    return out;
}
inline int64_t subPesos(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) throw std::overflow_error("resta de pesos fuera de rango");
    return out;
}

// Whole pesos of a unit price times a quantity, with the product checked before it is rounded.
inline int64_t pesosTimes(int64_t unitPesos, double quantity) {
    const double product = static_cast<double>(unitPesos) * quantity;
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) throw std::overflow_error("importe fuera de rango");
    return roundPesos(product);
}

}  // namespace mercavo
