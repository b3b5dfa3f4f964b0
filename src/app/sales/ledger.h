#pragma once
// The double-entry journal of a sale in ledger_entries: the rows a sale writes, the rows a
// cancellation writes to reverse part of it, and the check that the sale's rows balance.
#include <cstdint>
#include <string>

#include "db/database.h"

namespace mercavo {

// Cash kept is what was paid minus the change; rows whose amounts are both 0 are left out.
void writeSaleLedger(db::Tx& tx, int64_t saleId, int64_t total, int64_t cashKept, int64_t credit, int64_t cost);
void writeSaleCancelLedger(db::Tx& tx, int64_t saleId, int64_t cancelled, int64_t refunded, int64_t creditRemoved,
                           int64_t costReturned, const std::string& refundMethod);
// Throws the internal error "asiento descuadrado: debitos=%d creditos=%d" when the sale's rows
// (its own and every reversal) do not balance.
void ensureBalancedLedger(db::Tx& tx, int64_t saleId);

}  // namespace mercavo
