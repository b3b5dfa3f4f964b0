// Cancelling a sale, whole or in part: units back to stock, unpaid credit removed first, then money
// handed back, the sale and its payments shrunk, and a reversing journal.
#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "app/cash/cash_store.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/sales/ledger.h"
#include "app/sales/sales.h"
#include "app/customers/customers_store.h"
#include "app/sales/sales_store.h"
#include "app/stock/stock_store.h"
#include "util/money.h"

namespace mercavo {

namespace {

constexpr double kQuantityTolerance = 0.0001;

// What a cancellation took off the sale's paid payment rows, by the rows' method.
struct TakenByMethod {
    int64_t cash = 0;
    int64_t transfer = 0;
    int64_t card = 0;

    void add(const std::string& method, int64_t amount) {
        if (method == "efectivo") cash += amount;
        else if (method == "transferencia") transfer += amount;
        else if (method == "tarjeta") card += amount;
    }
};

// Takes `amount` off the payments in the order given (each at most to 0, deleted at 0).
// Throws `shortMessage` when together they hold less, `leftMessage` if something remains.
TakenByMethod reducePayments(db::Tx& tx, const std::vector<sales_store::PaymentRow>& payments, int64_t amount,
                             const std::string& shortMessage, const std::string& leftMessage) {
    int64_t available = 0;
    for (const auto& p : payments) available = addPesos(available, p.amountPesos);
    if (available < amount) throw bizErr(shortMessage);
    TakenByMethod taken;
    int64_t left = amount;
    for (const auto& p : payments) {
        if (left <= 0) break;
        const int64_t take = std::min(p.amountPesos, left);
        if (take == p.amountPesos)
            sales_store::deletePayment(tx, p.id);
        else
            sales_store::setPaymentAmount(tx, p.id, p.amountPesos - take);
        taken.add(p.method, take);
        left -= take;
    }
    if (left > 0) throw bizErr(leftMessage);
    return taken;
}

// Credit first ("credito" payments, newest first), then the money handed back from the paid
// payments: the refund method's own first, then cash, transfer, card and any other. Answers what
// the refund took off the paid payments.
TakenByMethod adjustSalePaymentsForCancel(db::Tx& tx, int64_t saleId, const std::string& refundMethod, int64_t refunded,
                                          int64_t creditRemoved) {
    const auto payments = sales_store::paymentsNewestFirst(tx, saleId);
    if (creditRemoved > 0) {
        std::vector<sales_store::PaymentRow> credit;
        for (const auto& p : payments)
            if (p.method == "credito") credit.push_back(p);
        reducePayments(tx, credit, creditRemoved, "no hay suficiente pago en credito para registrar la devolucion",
                       "no se pudo ajustar el pago en credito");
    }
    if (refunded <= 0) return {};
    auto rank = [&](const std::string& method) {
        if (method == refundMethod) return 0;
        if (method == "efectivo") return 1;
        if (method == "transferencia") return 2;
        if (method == "tarjeta") return 3;
        return 4;
    };
    std::vector<sales_store::PaymentRow> paid;
    for (const auto& p : payments)
        if (p.method != "credito") paid.push_back(p);
    std::stable_sort(paid.begin(), paid.end(), [&](const auto& a, const auto& b) { return rank(a.method) < rank(b.method); });
    return reducePayments(tx, paid, refunded, "no hay suficiente pago de contado para registrar la devolucion",
                          "no se pudo ajustar el pago de contado");
}

// One line's part of a cancellation. Amounts come out of what the line still holds, in proportion
// to the units cancelled, and the part that empties the line takes exactly what is left: however
// many parts a line is cancelled in, they return its total and its cost, never more.
struct LinePart {
    double quantity = 0;  // units back to stock, at most what the line still holds
    int64_t value = 0;
    int64_t cost = 0;
    bool emptiesLine = false;
};

LinePart linePart(const sales_store::SaleLine& line, double requested) {
    LinePart part;
    const int64_t lineCost = subPesos(line.lineTotalPesos, line.profitPesos);
    part.emptiesLine = line.quantity - requested <= kQuantityTolerance;
    if (part.emptiesLine) {
        part.quantity = line.quantity;
        part.value = line.lineTotalPesos;
        part.cost = lineCost;
        return part;
    }
    const double share = requested / line.quantity;
    part.quantity = requested;
    part.value = std::min(line.lineTotalPesos, roundPesos(static_cast<double>(line.lineTotalPesos) * share));
    part.cost = std::min(lineCost, roundPesos(static_cast<double>(lineCost) * share));
    return part;
}

}  // namespace

http::Json CancelSaleResult::toJSON() const {
    return {{"sale_id", SaleID},
            {"cancelled_pesos", CancelledPesos},
            {"cash_refunded_pesos", CashRefundedPesos},
            {"credit_adjusted_pesos", CreditAdjustedPesos},
            {"new_total_pesos", NewTotalPesos},
            {"status", Status},
            {"fully_voided", FullyVoided}};
}

CancelSaleResult Sales::CancelSale(int64_t saleId, const std::vector<CancelSaleItemInput>& items,
                                   const std::string& refundMethod, int64_t userId, const std::string& role) {
    if (!CanCancelSales(userId)) throw bizErr("sin permiso para anular ventas");
    if (saleId < 1) throw bizErr("venta invalida");
    const bool viewAll = canViewAllSales(userId, role);

    // The sale and its lines are read inside the writing transaction: two cancellations of one
    // sale at the same moment run one after the other, the second seeing what the first left.
    CancelSaleResult result = s_.db.transaction([&](db::Tx& tx) {
        auto sale = sales_store::saleForCancel(tx, saleId);
        if (!sale) throw bizErr("la venta no existe");
        if (sale->status == "anulada") throw bizErr("la venta ya esta anulada");
        if (sale->userId != userId && !viewAll) throw bizErr("sin permiso para anular esta venta");
        const auto lines = sales_store::saleLines(tx, saleId);
        if (lines.empty()) throw bizErr("la venta no tiene productos");

        std::map<int64_t, double> toCancel;  // line id → quantity
        if (items.empty()) {
            for (const auto& line : lines) toCancel[line.id] = line.quantity;
        } else {
            for (const auto& item : items) {
                if (item.ItemID < 1 || !(item.Quantity > 0)) throw bizErr("producto o cantidad invalida para anular");
                auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.id == item.ItemID; });
                if (line == lines.end()) throw bizErr("el producto no pertenece a esta venta");
                toCancel[line->id] += item.Quantity;
                if (toCancel[line->id] > line->quantity + kQuantityTolerance)
                    throw bizErr("la cantidad a anular supera la vendida");
            }
        }
        std::map<int64_t, LinePart> parts;  // line id → its part
        int64_t value = 0, cost = 0;
        for (const auto& line : lines) {
            auto q = toCancel.find(line.id);
            if (q == toCancel.end()) continue;
            const LinePart part = linePart(line, q->second);
            value = addPesos(value, part.value);
            cost = addPesos(cost, part.cost);
            parts[line.id] = part;
        }
        if (toCancel.empty()) throw bizErr("indica al menos un producto para anular");
        if (value < 1) throw bizErr("monto a anular invalido");
        if (value > sale->totalPesos) throw bizErr("el monto a anular supera el total de la venta");
        const int64_t creditRemoved = std::min(sale->creditPesos, value);
        const int64_t refunded = value - creditRemoved;
        if (refunded >= 1 && refundMethod != "efectivo" && refundMethod != "transferencia")
            throw bizErr("indica si la devolucion es en efectivo o transferencia");
        // Credit the customer already paid off cannot be taken back off the balance.
        if (creditRemoved > 0 && sale->customerId) {
            if (customers_store::balance(tx, *sale->customerId).value_or(0) < creditRemoved) throw bizErr("no se puede anular: el cliente ya abono parte del credito de esta venta");
        }

        const std::string reference = fmt::format("anulacion venta {}", saleId);
        for (const auto& line : lines) {
            auto found = parts.find(line.id);
            if (found == parts.end()) continue;
            const LinePart& part = found->second;
            stock_store::changeStock(tx, line.productId, part.quantity);
            stock_store::insertMovement(
                tx, {line.productId, userId, "entrada", part.quantity, line.unitCostPesos, reference, part.cost});
            if (part.emptiesLine)
                sales_store::deleteSaleItem(tx, line.id);
            else
                sales_store::shrinkSaleItem(tx, line.id, line.quantity - part.quantity, line.lineTotalPesos - part.value,
                                            line.profitPesos - (part.value - part.cost));
        }
        if (creditRemoved > 0 && sale->customerId) customers_store::addBalance(tx, *sale->customerId, -creditRemoved);
        const TakenByMethod taken = adjustSalePaymentsForCancel(tx, saleId, refundMethod, refunded, creditRemoved);
        if (refunded > 0) {
            // The money leaves the drawer (or the account) of the shift of whoever hands it back; a
            // cancellation by someone without a shift takes it from the sale's own shift while that
            // is still open.
            sales_store::NewRefund refund{saleId, userId, std::nullopt, refundMethod, refunded,
                                          taken.cash, taken.transfer, taken.card};
            if (auto own = cash_store::activeCashOpeningForUser(tx, userId))
                refund.cashOpeningId = own->ID;
            else if (sale->cashOpeningId && cash_store::activeCashOpeningByID(tx, *sale->cashOpeningId))
                refund.cashOpeningId = sale->cashOpeningId;
            sales_store::insertRefund(tx, refund);
        }

        sales_store::SaleAmounts amounts;
        const int64_t newTotal = sale->totalPesos - value;
        if (newTotal > 0) {
            amounts.subtotalPesos = sale->subtotalPesos - value;
            amounts.totalPesos = newTotal;
            amounts.paidPesos = std::max<int64_t>(0, sale->paidPesos - refunded);
            amounts.creditPesos = sale->creditPesos - creditRemoved;
            amounts.costPesos = sale->costPesos - cost;
            amounts.profitPesos = sale->profitPesos - (value - cost);
            amounts.changePesos =
                amounts.creditPesos == 0 && amounts.paidPesos > newTotal ? amounts.paidPesos - newTotal : 0;
            amounts.status = amounts.creditPesos > 0 ? "credito" : "pagada";
        } else {
            amounts.status = "anulada";
        }
        sales_store::updateSaleAmounts(tx, saleId, amounts);
        writeSaleCancelLedger(tx, saleId, value, refunded, creditRemoved, cost, refundMethod);
        ensureBalancedLedger(tx, saleId);
        return CancelSaleResult{saleId, value, refunded, creditRemoved, std::max<int64_t>(newTotal, 0), amounts.status,
                                newTotal <= 0};
    });
    audit(s_.db, userId, "venta.anulada",
          fmt::format("venta={} monto={} devolucion={} total={}", saleId, result.CancelledPesos, refundMethod,
                      result.FullyVoided));
    return result;
}

}  // namespace mercavo
