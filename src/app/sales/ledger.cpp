/*
 * Turns the peso amounts of a sale, or of a cancellation, into debit and credit rows through
 * sales_store. The two writers only place amounts on their sides and do no arithmetic;
 * ensureBalancedLedger reads the sums back, so it must run after the rows are written and in the
 * same transaction.
 */
#include "app/sales/ledger.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/sales/sales_store.h"

namespace mercavo {

// Balances only if cashKept + credit equals total, since cost sits on both sides. With total
// 50000, cashKept 20000, credit 30000 and cost 35000, each side adds up to 85000.
void writeSaleLedger(db::Tx& tx, int64_t saleId, int64_t total, int64_t cashKept, int64_t credit, int64_t cost) {
    sales_store::insertLedgerEntry(tx, saleId, "1105", "Caja y bancos", cashKept, 0);
    sales_store::insertLedgerEntry(tx, saleId, "1305", "Clientes por cobrar", credit, 0);
    sales_store::insertLedgerEntry(tx, saleId, "4135", "Ingresos por ventas", 0, total);
    sales_store::insertLedgerEntry(tx, saleId, "6135", "Costo de mercancia vendida", cost, 0);
    sales_store::insertLedgerEntry(tx, saleId, "1435", "Inventario", 0, cost);
}

void writeSaleCancelLedger(db::Tx& tx, int64_t saleId, int64_t cancelled, int64_t refunded, int64_t creditRemoved,
                           int64_t costReturned, const std::string& refundMethod) {
    sales_store::insertLedgerEntry(tx, saleId, "4135", "Reverso ingresos por anulacion", cancelled, 0);
    sales_store::insertLedgerEntry(tx, saleId, "1105",
                                   refundMethod == "transferencia" ? "Devolucion por transferencia" : "Devolucion en caja",
                                   0, refunded);
    sales_store::insertLedgerEntry(tx, saleId, "1305", "Reverso clientes por cobrar", 0, creditRemoved);
    sales_store::insertLedgerEntry(tx, saleId, "1435", "Reingreso a inventario", costReturned, 0);
    sales_store::insertLedgerEntry(tx, saleId, "6135", "Reverso costo de venta", 0, costReturned);
}

void ensureBalancedLedger(db::Tx& tx, int64_t saleId) {
    const auto sums = sales_store::ledgerSums(tx, saleId);
    // Whole pesos are compared exactly, with no tolerance for rounding.
    if (sums.debit != sums.credit)
        throw std::runtime_error(fmt::format("asiento descuadrado: debitos={} creditos={}", sums.debit, sums.credit));
}

}  // namespace mercavo
