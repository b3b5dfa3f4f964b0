#pragma once
// SQL of supplier payments. Functions work in the connection given and never open a transaction.
#include <cstdint>
#include <string>

#include "db/database.h"

namespace mercavo::payouts_store {

int64_t insertSupplierPayment(db::Tx& tx, int64_t userId, const std::string& method, int64_t pesos,
                              const std::string& justification, int64_t cashOpeningId);
// The payment's time in the business zone, "" when there is none.
std::string createdAt(db::Conn& c, int64_t paymentId);

}  // namespace mercavo::payouts_store
