#pragma once
#include <cmath>
#include <cstdint>

namespace mercavo {

// Whole pesos from an amount with a fraction, halves away from zero (1500.5 → 1501, -2.5 → -3).
inline int64_t roundPesos(double amount) { return static_cast<int64_t>(std::llround(amount)); }

}  // namespace mercavo
