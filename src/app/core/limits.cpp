/*
 * Range checks that throw a BusinessError; values exactly at a bound pass.
 */
#include "app/core/limits.h"

#include <cmath>

#include "app/core/errors.h"
#include "util/money.h"

namespace mercavo {

int64_t pesosFromPair(int64_t pesos, double amount) {
    // Zero or negative pesos gives way to amount: pesos -5 with amount 1200.0 yields 1200.
    if (pesos > 0) {
        requirePesosInRange(pesos);
        return pesos;
    }
    if (!pesosInRange(amount)) throw bizErr(kAmountOutOfRange);
    const int64_t rounded = roundPesos(amount);
    requirePesosInRange(rounded);
    return rounded;
}

void requirePesosInRange(int64_t pesos) {
    if (pesos > kMaxPesos || pesos < -kMaxPesos) throw bizErr(kAmountOutOfRange);
}

void requireLineQuantityInRange(double quantity) {
    // NaN compares false with any bound, so the magnitude test alone would let it through.
    if (!std::isfinite(quantity) || std::fabs(quantity) > kMaxLineQuantity) throw bizErr(kQuantityOutOfRange);
}

void requireStockInRange(double stock) {
    if (!std::isfinite(stock) || std::fabs(stock) > kMaxStock) throw bizErr(kStockOutOfRange);
}

}  // namespace mercavo
