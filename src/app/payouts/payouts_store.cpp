/*
 * Inserts a supplier payment and reads back its creation time, both on the caller's connection.
 */
#include "app/payouts/payouts_store.h"

namespace mercavo::payouts_store {

int64_t insertSupplierPayment(db::Tx& tx, int64_t userId, const std::string& method, int64_t pesos,
                              const std::string& justification, int64_t cashOpeningId) {
    tx.execute(
        "INSERT INTO supplier_payments (user_id, method, amount_pesos, justification, cash_opening_id) VALUES (?, ?, ?, ?, ?)",
        userId, method, pesos, justification, cashOpeningId);
    // Must directly follow the insert, since another insert on this connection would change the id
    // it returns.
    return tx.lastInsertId();
}

std::string createdAt(db::Conn& c, int64_t paymentId) {
    return c.queryText("SELECT pos_datetime(created_at) FROM supplier_payments WHERE id = ?", paymentId).value_or("");
}

}  // namespace mercavo::payouts_store
