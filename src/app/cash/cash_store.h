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

// The scope's parts. Cancelled sales ("anulada") never count.
void salesTotals(db::Conn& c, const MoneyScope& scope, DailyReport& out);
std::vector<MethodSum> salePaymentSums(db::Conn& c, const MoneyScope& scope);
std::vector<MethodSum> customerPaymentSums(db::Conn& c, const MoneyScope& scope);
std::vector<MethodSum> supplierPaymentSums(db::Conn& c, const MoneyScope& scope);
// Refunds of cancellations: handed out in the scope (by method), and taken off the payment rows of
// the scope's sales, cancelled ones included.
void refundFigures(db::Conn& c, const MoneyScope& scope, DailyReport& out);
// The scope's best-selling products by amount sold, at most `limit` rows.
std::vector<TopProduct> topProducts(db::Conn& c, const MoneyScope& scope, int64_t limit);

// The opening amount of the date's first opening (the lowest id), 0 when there is none.
int64_t firstOpeningCashOfDate(db::Conn& c, const std::string& businessDate);

// The WHERE conditions of the scope on the rows aliased `alias` (numbered parameters ?1..?4), and
// their binding. Other parameters of a statement that uses them start at ?5.
std::string scopeCondition(const std::string& alias, const MoneyScope& scope);
void bindScope(db::Stmt& st, const MoneyScope& scope);

}  // namespace mercavo::cash_store
