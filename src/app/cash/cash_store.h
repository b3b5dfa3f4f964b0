#pragma once
// SQL of cashier shifts and of the shift report. Every function works in the connection it is
// given (the read pool or an open transaction) and never opens a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cash/cash.h"
#include "db/database.h"

namespace mercavo::cash_store {

// The user's active opening (the newest, should there ever be two). Usable inside an open
// transaction: a new opening checks through it before inserting.
std::optional<activeCashOpening> activeCashOpeningForUser(db::Conn& c, int64_t userId);
std::optional<activeCashOpening> activeCashOpeningByID(db::Conn& c, int64_t openingId);
// Every active opening, by business date, then owner's user name, then id.
std::vector<activeCashOpening> activeCashOpenings(db::Conn& c);

// Inserts an active opening; created_at takes the database's CURRENT_TIMESTAMP. A second active
// opening of the user throws the unique-index DbError.
int64_t insertCashOpening(db::Tx& tx, const std::string& businessDate, int64_t openingCash, int64_t userId);

// The shift's parts: the user's rows with created_at >= since (stored UTC text). Cancelled sales
// ("anulada") never count.
void shiftSalesTotals(db::Conn& c, int64_t userId, const std::string& since, DailyReport& out);
std::vector<MethodSum> shiftSalePaymentSums(db::Conn& c, int64_t userId, const std::string& since);
std::vector<MethodSum> shiftCustomerPaymentSums(db::Conn& c, int64_t userId, const std::string& since);
std::vector<MethodSum> shiftSupplierPaymentSums(db::Conn& c, int64_t userId, const std::string& since);

}  // namespace mercavo::cash_store
