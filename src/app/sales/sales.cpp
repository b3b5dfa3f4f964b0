/*
 * Charges sales and answers queries about them. CreateSale runs its work in one transaction: the
 * items are priced and taken out of stock, the payments are summed, and then the sale, its items,
 * stock movements, payments and ledger rows are written under one sale id. The helpers in the
 * unnamed namespace share that transaction and report bad input by throwing, so none of them
 * undoes its own writes. The query methods decide what the user may see before they return rows,
 * and the toJSON methods shape the answers.
 */
#include "app/sales/sales.h"

#include <cmath>

#include <fmt/format.h>

#include "app/cash/cash.h"
#include "app/core/audit.h"
#include "app/core/dates.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "app/core/request_replay.h"
#include "app/core/sessions.h"
#include "app/sales/ledger.h"
#include "app/customers/customers_store.h"
#include "app/sales/sales_store.h"
#include "app/stock/stock_store.h"
#include "util/money.h"

namespace mercavo {

using http::Json;

int64_t PaymentInput::amountPesos() const { return pesosFromPair(Pesos, Amount); }

// CreateSale also hands this JSON to saveReplay, so it is a stored format as well as an answer.
// fromJSON reads the same nine keys, and a key renamed here must be renamed there too.
Json SaleResult::toJSON() const {
    return {{"sale_id", SaleID},         {"subtotal_pesos", SubtotalPesos}, {"total_pesos", TotalPesos},
            {"paid_pesos", PaidPesos},   {"credit_pesos", CreditPesos},     {"change_pesos", ChangePesos},
            {"cost_pesos", CostPesos},   {"profit_pesos", ProfitPesos},     {"ledger_ok", LedgerOK}};
}

// Values are matched to fields by position, so the order must follow the declaration of
// SaleResult. The last value sets Replayed, which toJSON does not write. A missing key makes at()
// throw.
SaleResult SaleResult::fromJSON(const Json& j) {
    return {j.at("sale_id"),        j.at("subtotal_pesos"), j.at("total_pesos"), j.at("paid_pesos"),
            j.at("credit_pesos"),   j.at("change_pesos"),   j.at("cost_pesos"),  j.at("profit_pesos"),
            j.at("ledger_ok"),      true};
}

Json LastSaleSummary::toJSON() const {
    return {{"id", ID}, {"total_pesos", TotalPesos}, {"change_pesos", ChangePesos}, {"created_at", CreatedAt},
            {"sale_time", SaleTime}};
}

Json SaleHistoryRow::toJSON() const {
    Json out = {{"id", ID}, {"created_at", CreatedAt}, {"sale_date", SaleDate}, {"sale_time", SaleTime}};
    if (!Cashier.empty()) out["cashier"] = Cashier;
    out["customer"] = Customer;
    out["total_pesos"] = TotalPesos;
    out["paid_pesos"] = PaidPesos;
    out["credit_pesos"] = CreditPesos;
    out["change_pesos"] = ChangePesos;
    out["status"] = Status;
    return out;
}

Json SaleDetail::toJSON() const {
    Json items = Json::array();
    for (const auto& i : Items)
        items.push_back({{"id", i.ID}, {"product_id", i.ProductID}, {"name", i.Name}, {"quantity", http::jsonNumber(i.Quantity)},
                         {"unit_price_pesos", i.UnitPricePesos}, {"line_total_pesos", i.LineTotalPesos}});
    Json payments = Json::array();
    for (const auto& p : Payments) payments.push_back({{"method", p.Method}, {"amount_pesos", p.AmountPesos}});
    return {{"id", ID},
            {"created_at", CreatedAt},
            {"sale_date", SaleDate},
            {"sale_time", SaleTime},
            {"cashier", Cashier},
            {"customer", Customer},
            {"total_pesos", TotalPesos},
            {"paid_pesos", PaidPesos},
            {"credit_pesos", CreditPesos},
            {"change_pesos", ChangePesos},
            {"status", Status},
            {"items", std::move(items)},
            {"payments", std::move(payments)}};
}

// The length test comes first so that the fixed indexes stay inside the text. "23:59" passes,
// "24:00" fails on the hour, and "9:30" fails because it has four characters.
bool isValidTime(std::string_view t) {
    if (t.size() != 5 || t[2] != ':') return false;
    for (size_t i : {0, 1, 3, 4})
        if (t[i] < '0' || t[i] > '9') return false;
    return (t[0] - '0') * 10 + (t[1] - '0') < 24 && (t[3] - '0') * 10 + (t[4] - '0') < 60;
}

namespace {

// The priced lines with their running sums. profit adds up each line's total minus its cost, so it
// goes below zero when goods are sold under cost.
struct PricedSale {
    std::vector<sales_store::SaleLine> lines;
    int64_t total = 0;
    int64_t cost = 0;
    int64_t profit = 0;
};

// Prices each line from the catalogue and takes its units out of stock. Units held by other open
// tickets are not for sale; the seller's own ticket does not count against itself.
PricedSale priceAndReserveItems(db::Tx& tx, const std::vector<SaleItemIn>& items, const std::string& sessionKey,
                                int64_t ticketId) {
    PricedSale out;
    for (const auto& item : items) {
        // Written as !(Quantity > 0) rather than Quantity <= 0 so that a NaN is refused too, since
        // each comparison with NaN is false.
        if (item.ProductID <= 0 || !(item.Quantity > 0)) throw bizErr("producto o cantidad invalida");
        requireLineQuantityInRange(item.Quantity);
        auto product = sales_store::activeProductForSale(tx, item.ProductID);
        if (!product) throw bizErr("producto no encontrado");
        // With 10 in stock and 3 reserved by others, 7 are free: a line of 7 passes and a line of
        // 8 is refused. The message drops the fraction, so 2.5 free units are shown as 2.
        const double free = product->stock - stock_store::reservedByOthers(tx, item.ProductID, sessionKey, ticketId);
        if (item.Quantity > free)
            throw bizErr(fmt::format("stock insuficiente para {} (disponible: {})", product->name,
                                     static_cast<int64_t>(std::trunc(free))));
        sales_store::SaleLine line;
        line.productId = item.ProductID;
        line.quantity = item.Quantity;
        // Cost and price come from the product just read, not from the request, so a client cannot
        // choose its own price.
        line.unitCostPesos = product->costPesos;
        line.unitPricePesos = product->pricePesos;
        line.lineTotalPesos = pesosTimes(product->pricePesos, item.Quantity);
        // A sliver of a unit that rounds to no money would sell goods for nothing and hand the whole
        // payment back as change. Products priced 0 stay sellable.
        if (product->pricePesos > 0 && line.lineTotalPesos == 0)
            throw bizErr(fmt::format("la cantidad de {} es demasiado pequena: la linea daria 0 pesos", product->name));
        // Cost is computed for each line from its own quantity, and the ticket's cost is the sum
        // of these line amounts. Multiplying at ticket level instead could differ by the rounding
        // of each line.
        const int64_t lineCost = pesosTimes(product->costPesos, item.Quantity);
        line.profitPesos = subPesos(line.lineTotalPesos, lineCost);
        // Stock is reduced inside the loop so that a product repeated on a later line is checked
        // against what is left. With 5 in stock and two lines of 3, the second finds 2 and is
        // refused. Lines handled before a throw have already changed stock, so the caller's
        // transaction has to cover the whole loop.
        stock_store::changeStock(tx, item.ProductID, -item.Quantity);
        out.total = addPesos(out.total, line.lineTotalPesos);
        requirePesosInRange(out.total);
        out.cost = addPesos(out.cost, lineCost);
        out.profit = addPesos(out.profit, line.profitPesos);
        out.lines.push_back(line);
    }
    return out;
}

// nonCash is a part of paid, not an addition to it: the cash handed over is paid - nonCash. credit
// is kept apart because no money has come in for it.
struct PaymentSums {
    int64_t paid = 0;
    int64_t credit = 0;
    int64_t nonCash = 0;  // transfer and card: money that cannot give change
};

// Methods may repeat and their amounts add up. Cash 20000, card 10000 and credit 20000 give paid
// 30000, nonCash 10000 and credit 20000. An unknown method or an amount of zero or less stops the
// sale.
PaymentSums normalizePayments(const std::vector<PaymentInput>& payments) {
    PaymentSums sums;
    for (const auto& p : payments) {
        const int64_t amount = p.amountPesos();
        if (amount <= 0) throw bizErr("pago invalido");
        if (p.Method == "efectivo") {
            sums.paid = addPesos(sums.paid, amount);
        } else if (p.Method == "transferencia" || p.Method == "tarjeta") {
            sums.paid = addPesos(sums.paid, amount);
            sums.nonCash = addPesos(sums.nonCash, amount);
        } else if (p.Method == "credito") {
            sums.credit = addPesos(sums.credit, amount);
        } else {
            throw bizErr("metodo de pago invalido");
        }
        // Checked after each payment on the combined sum, which lets CreateSale add paid and
        // credit with a plain + afterwards.
        requirePesosInRange(addPesos(sums.paid, sums.credit));
    }
    return sums;
}

// The new credit counts on top of what the customer already owes, and reaching the limit exactly
// is allowed. With a limit of 100000 and a balance of 80000, a credit of 20000 passes and 20001 is
// refused.
void validateCustomerCredit(db::Tx& tx, int64_t customerId, int64_t credit) {
    auto customer = customers_store::activeCustomerCredit(tx, customerId);
    if (!customer) throw bizErr("cliente no encontrado");
    if (customer->limitPesos < addPesos(customer->balancePesos, credit)) throw bizErr("el cliente supera el cupo de credito");
}

}  // namespace

// The checks that need no database come before the transaction, so a malformed request never opens
// one. Inside it, prices must be known before the payments can be judged, and the sale row must
// exist before the rows that carry its id. The audit entry follows once the transaction has
// returned.
SaleResult Sales::CreateSale(int64_t sellerId, const std::string& sessionToken, const SaleRequest& req) {
    if (req.Items.empty() || req.Payments.empty()) throw bizErr("la venta necesita productos y pagos");
    // A ticket is what one customer carries to the counter; a bound keeps one sale from holding
    // the write lock (and its cancellation) for seconds.
    if (req.Items.size() > kMaxSaleLines) throw bizErr("la venta tiene demasiadas lineas (maximo 500)");
    requireValidRequestId(req.RequestID);
    const std::string key = sessionToken.empty() ? "" : sessionKey(sessionToken);

    SaleResult result = s_.db.transaction([&](db::Tx& tx) {
        // Looked up before anything else in the transaction, so a stored answer is returned
        // without checking the shift, taking stock or charging again.
        if (auto first = findReplay(tx, sellerId, "venta", req.RequestID)) return SaleResult::fromJSON(*first);
        const activeCashOpening shift = requireCashOpened(tx, sellerId);
        PricedSale priced = priceAndReserveItems(tx, req.Items, key, req.TicketID);
        const PaymentSums pay = normalizePayments(req.Payments);
        if (pay.paid + pay.credit < priced.total) throw bizErr("pago incompleto");
        // Change comes out of the drawer: only cash handed over beyond the total can make it.
        if (pay.nonCash > priced.total) throw bizErr("el pago con tarjeta o transferencia no puede superar el total");
        sales_store::NewSale sale;
        sale.cashOpeningId = shift.ID;
        sale.customerId = req.CustomerID;
        sale.userId = sellerId;
        sale.totalPesos = priced.total;
        sale.paidPesos = pay.paid;
        sale.creditPesos = pay.credit;
        sale.costPesos = priced.cost;
        sale.profitPesos = priced.profit;
        if (pay.credit > 0) {
            if (!req.CustomerID) throw bizErr("la venta a credito requiere cliente");
            validateCustomerCredit(tx, *req.CustomerID, pay.credit);
            // Credit has to close the total exactly, because a surplus would become change paid
            // out of borrowed money. For a total of 50000, paid 20000 with credit 30000 passes,
            // while credit 35000 is refused. Here paid covers transfer and card as well as cash.
            if (priced.total != pay.paid + pay.credit)
                throw bizErr("en venta a credito el efectivo mas el credito debe ser igual al total");
            sale.changePesos = 0;
            sale.status = "credito";
        } else {
            // The sale row refers to the customer it names.
            if (req.CustomerID && !customers_store::balance(tx, *req.CustomerID)) throw bizErr("cliente no encontrado");
            // Never negative, as paid has already been found to cover the total, and never more
            // than the cash received, as nonCash is at most the total. Cash 20000 and a transfer
            // of 40000 for a total of 50000 give 10000 in change.
            sale.changePesos = pay.paid - priced.total;
            sale.status = "pagada";
        }
        const int64_t saleId = sales_store::insertSale(tx, sale);
        const std::string reference = fmt::format("venta {}", saleId);
        for (const auto& line : priced.lines) {
            sales_store::insertSaleItem(tx, saleId, line);
            // Goods going out are recorded with negative quantity and value: 2 units costing 7000
            // each give -2 and -14000. The stock itself was already reduced in
            // priceAndReserveItems, so it must not be changed again here.
            stock_store::insertMovement(tx, {line.productId, sellerId, "salida", -line.quantity, line.unitCostPesos, reference,
                                             -pesosTimes(line.unitCostPesos, line.quantity)});
        }
        // Payments are stored as handed over, before change. A 60000 note for a sale of 50000 is
        // kept as 60000 here, while the ledger call below books 60000 - 10000 = 50000.
        for (const auto& p : req.Payments) sales_store::insertPayment(tx, saleId, p.Method, p.amountPesos());
        if (pay.credit > 0) customers_store::addBalance(tx, *req.CustomerID, pay.credit);
        writeSaleLedger(tx, saleId, priced.total, subPesos(pay.paid, sale.changePesos), pay.credit, priced.cost);
        ensureBalancedLedger(tx, saleId);
        const SaleResult out{saleId,           priced.total, priced.total,  pay.paid, pay.credit,
                             sale.changePesos, priced.cost,  priced.profit, true};
        // Saved in the same transaction as the sale, so that the answer and the sale it describes
        // are stored together.
        saveReplay(tx, sellerId, "venta", req.RequestID, out.toJSON());
        return out;
    });
    // A replayed answer created no new sale, so it gets no second audit entry.
    if (result.Replayed) return result;
    audit(s_.db, sellerId, "venta.creada",
          fmt::format("venta={} total={} utilidad={}", result.SaleID, result.TotalPesos, result.ProfitPesos));
    return result;
}

std::optional<LastSaleSummary> Sales::LastSaleToday(int64_t userId) {
    if (!s_.permissions.CanUser(userId, "sales")) throw bizErr("sin permiso");
    // The day is taken from todayDate and turned into UTC bounds for the query, so the start and
    // end of the day need not fall at midnight UTC.
    const std::string today = todayDate();
    const db::UtcRange day = DateRange{today, today}.utc();
    return s_.db.read([&](db::Conn& c) { return sales_store::lastSale(c, userId, day.start, day.end); });
}

bool Sales::canViewAllSales(int64_t userId, const std::string& role) {
    return role == "admin" || s_.permissions.CanUser(userId, "admin");
}

bool Sales::CanCancelSales(int64_t userId) { return s_.permissions.CanUser(userId, "sales_cancel"); }

std::vector<SaleHistoryRow> Sales::ListSalesHistory(int64_t userId, const std::string& role, const HistoryFilter& f) {
    const bool viewAll = canViewAllSales(userId, role);
    if (!viewAll && !s_.permissions.CanUser(userId, "sales")) throw bizErr("sin permiso");
    const std::string date = f.Date.empty() ? todayDate() : f.Date;
    if (!isValidDate(date)) throw bizErr("fecha invalida (use AAAA-MM-DD)");
    if (!f.TimeFrom.empty() && !isValidTime(f.TimeFrom)) throw bizErr("hora inicial invalida (use HH:MM)");
    if (!f.TimeTo.empty() && !isValidTime(f.TimeTo)) throw bizErr("hora final invalida (use HH:MM)");
    // Without the right to view all sales, the user's own id is forced and a requested CashierID
    // is ignored. With it, a positive CashierID narrows the list and anything else becomes 0.
    const int64_t seller = !viewAll ? userId : f.CashierID > 0 ? f.CashierID : 0;
    const db::UtcRange day = DateRange{date, date}.utc();
    return s_.db.read([&](db::Conn& c) { return sales_store::history(c, day.start, day.end, seller, f.TimeFrom, f.TimeTo); });
}

// The header is read first because the decision needs its SellerID and CustomerID; items and
// payments are loaded only after both permission checks. A user with "sales" may open their own
// sales, a user who views all may open any, and a user with one of the customer permissions may
// open those that name a customer.
SaleDetail Sales::GetSaleDetail(int64_t userId, const std::string& role, int64_t saleId) {
    if (saleId < 1) throw bizErr("venta invalida");
    const bool viewAll = canViewAllSales(userId, role);
    const bool seller = s_.permissions.CanUser(userId, "sales");
    const bool customerViewer = s_.permissions.CanUserAny(userId, {"customers_view", "customers_payment", "customers_summary"});
    auto detail = s_.db.read([&](db::Conn& c) { return sales_store::saleHeader(c, saleId); });
    if (!detail) throw bizErr("la venta no existe");
    // Customer screens open the sales of a statement: those have a customer.
    if (!seller && !viewAll && !(detail->CustomerID > 0 && customerViewer)) throw bizErr("sin permiso");
    if (!viewAll && detail->SellerID != userId && !(detail->CustomerID > 0 && customerViewer))
        throw bizErr("sin permiso para ver esta venta");
    s_.db.read([&](db::Conn& c) {
        detail->Items = sales_store::saleDetailItems(c, saleId);
        detail->Payments = sales_store::salePayments(c, saleId);
    });
    return *detail;
}

}  // namespace mercavo
