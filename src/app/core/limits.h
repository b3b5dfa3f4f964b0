#pragma once
// The range checks of amounts and quantities that come from outside (requests, imported files),
// with the message the user reads. See util/money.h for the bounds and why they exist.
#include <cstdint>
#include <string>

namespace mercavo {

inline constexpr const char* kAmountOutOfRange = "el monto supera el limite de 1000000000000 pesos";
inline constexpr const char* kQuantityOutOfRange = "la cantidad supera el limite de 1000000 por linea";
inline constexpr const char* kStockOutOfRange = "el stock supera el limite de 1000000000 unidades";

// The amount of a pair of request fields: `pesos` when above 0, else `amount` rounded to whole
// pesos. Throws kAmountOutOfRange when either counts beyond ±kMaxPesos.
int64_t pesosFromPair(int64_t pesos, double amount);
// Throws kAmountOutOfRange unless |pesos| <= kMaxPesos.
void requirePesosInRange(int64_t pesos);
// Throws kQuantityOutOfRange unless the quantity is a number with |q| <= kMaxLineQuantity.
void requireLineQuantityInRange(double quantity);
// Throws kStockOutOfRange unless the stock is a number with |s| <= kMaxStock.
void requireStockInRange(double stock);

}  // namespace mercavo
