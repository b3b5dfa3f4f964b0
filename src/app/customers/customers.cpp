/*
 * Applies the rules for customers who buy on credit and turns the results into JSON. A change is
 * checked first, then run through customers_store in one transaction, and its audit line is
 * written after that transaction. A payment on account moves the stored balance, the payment rows
 * and the accounting entries together, and saves its answer under the request id for retries. The
 * statement does not use the stored balance: buildCustomerLedger works its running balance out
 * again from the payments and credit sales.
 */
#include "app/customers/customers.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "app/cash/cash.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "app/core/request_replay.h"
#include "app/customers/customers_store.h"
#include "app/sales/sales_store.h"
#include "util/money.h"
#include "util/text.h"

namespace mercavo {

namespace {

// ListCustomers returns at most this many rows; the store sorts by name, so the cut falls at the
// end of the alphabet.
constexpr int kListLimit = 10000;

// A limit or payment value: the whole-peso field when positive, else the amount rounded.
int64_t pesosOr(int64_t pesos, double amount) { return pesosFromPair(pesos, amount); }

// Only the ASCII digits count, so "300 123 4567" and "+573001234567" are both refused: separators
// and country prefixes are not stripped first.
bool isTenDigitPhone(std::string_view phone) {
    return phone.size() == 10 && std::all_of(phone.begin(), phone.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

// The limit and the balance go out twice, as a general number and as whole pesos, both taken from
// the peso fields. The double fields CreditLimit and Balance are not read here.
http::Json Customer::toJSON() const {
    return {{"id", ID},
            {"name", Name},
            {"document", Document},
            {"phone", Phone},
            {"credit_limit", http::jsonNumber(static_cast<double>(CreditLimitPesos))},
            {"balance", http::jsonNumber(static_cast<double>(BalancePesos))},
            {"credit_limit_pesos", CreditLimitPesos},
            {"balance_pesos", BalancePesos},
            {"active", Active}};
}

http::Json PaymentResult::toJSON() const {
    http::Json j = {{"customer_id", CustomerID},
                    {"amount_pesos", AmountPesos},
                    {"balance_pesos", BalancePesos},
                    {"cash_pesos", CashPesos},
                    {"transfer_pesos", TransferPesos}};
    if (!PrintWarning.empty()) j["print_warning"] = PrintWarning;
    return j;
}

// Rebuilds the answer that RegisterCustomerPayment saved, so the keys here must stay in step with
// toJSON. The print warning is not restored, because the answer is saved before the cash drawer is
// tried.
PaymentResult PaymentResult::fromJSON(const http::Json& j) {
    PaymentResult r;
    r.CustomerID = j.at("customer_id");
    r.AmountPesos = j.at("amount_pesos");
    r.BalancePesos = j.at("balance_pesos");
    r.CashPesos = j.at("cash_pesos");
    r.TransferPesos = j.at("transfer_pesos");
    r.Replayed = true;
    return r;
}

http::Json CustomerPayment::toJSON() const {
    return {{"id", ID},           {"method", Method},   {"amount_pesos", AmountPesos},
            {"balance_after_pesos", BalanceAfterPesos}, {"note", Note}, {"cashier", Cashier},
            {"created_at", CreatedAt}};
}

http::Json CustomerCreditSale::toJSON() const {
    return {{"id", ID},          {"created_at", CreatedAt}, {"total_pesos", TotalPesos}, {"credit_pesos", CreditPesos},
            {"status", Status}, {"cashier", Cashier}};
}

// One row type serves both kinds, so fields that are empty or 0 are left out. A cancelled sale
// therefore has no credit_pesos key, while amount_pesos is still sent as 0.
http::Json CustomerLedgerRow::toJSON() const {
    http::Json j = {{"kind", Kind},
                    {"id", ID},
                    {"created_at", CreatedAt},
                    {"amount_pesos", AmountPesos},
                    {"balance_after_pesos", BalanceAfterPesos}};
    auto textIfAny = [&](const char* key, const std::string& v) {
        if (!v.empty()) j[key] = v;
    };
    auto numberIfAny = [&](const char* key, int64_t v) {
        if (v != 0) j[key] = v;
    };
    textIfAny("method", Method);
    textIfAny("note", Note);
    numberIfAny("sale_id", SaleID);
    numberIfAny("total_pesos", TotalPesos);
    numberIfAny("credit_pesos", CreditPesos);
    textIfAny("status", Status);
    textIfAny("cashier", Cashier);
    return j;
}

http::Json CustomerDetail::toJSON() const {
    return {{"customer", customer.toJSON()},
            {"ledger", http::jsonArray(Ledger)},
            {"payments", http::jsonArray(Payments)},
            {"sales", http::jsonArray(Sales)}};
}

http::Json CustomerSummaryRow::toJSON() const {
    return {{"id", ID},
            {"name", Name},
            {"document", Document},
            {"phone", Phone},
            {"credit_limit_pesos", CreditLimitPesos},
            {"balance_pesos", BalancePesos},
            {"available_pesos", AvailablePesos},
            {"active", Active}};
}

http::Json CustomersSummary::toJSON() const {
    return {{"active_customers", ActiveCustomers},
            {"with_balance", WithBalance},
            {"total_balance_pesos", TotalBalancePesos},
            {"total_credit_limit_pesos", TotalCreditLimitPesos},
            {"total_available_pesos", TotalAvailablePesos},
            {"customers", http::jsonArray(Customers)}};
}

std::string normalizeCustomerName(std::string_view name) { return upperCaseText(trimSpace(name)); }

void validateCustomer(Customer& c) {
    c.Name = normalizeCustomerName(c.Name);
    c.Document = std::string(trimSpace(c.Document));
    c.Phone = std::string(trimSpace(c.Phone));
    // A negative whole-peso limit is refused like a negative amount, not read as "no value".
    c.CreditLimitPesos = c.CreditLimitPesos < 0 ? c.CreditLimitPesos : pesosOr(c.CreditLimitPesos, c.CreditLimit);
    // The checks see the trimmed values, so a name made only of spaces counts as empty.
    if (c.Name.empty()) throw bizErr("el nombre del cliente es obligatorio");
    if (codePoints(c.Name) > kMaxCustomerNameChars)
        throw bizErr("el nombre del cliente es demasiado largo (maximo 120 caracteres)");
    if (codePoints(c.Document) > kMaxCustomerDocumentChars)
        throw bizErr("el documento del cliente es demasiado largo (maximo 30 caracteres)");
    // The phone is optional; only one that was given must have the ten digits.
    if (!c.Phone.empty() && !isTenDigitPhone(c.Phone)) throw bizErr("el telefono debe tener exactamente 10 numeros");
    if (c.CreditLimitPesos < 0) throw bizErr("el cupo de credito no puede ser negativo");
    requirePesosInRange(c.CreditLimitPesos);
}

// Accepts two request shapes. The separate cash and transfer fields win; the single amount with
// its method is read only when both of those come to 0. For example, 5000 in CashPesos together
// with method "transferencia" and 9000 in Pesos gives one cash part of 5000.
std::vector<PaymentPart> normalizeCustomerPaymentParts(const CustomerPaymentInput& in) {
    int64_t cash = pesosOr(in.CashPesos, in.CashAmount);
    int64_t transfer = pesosOr(in.TransferPesos, in.TransferAmount);
    if (cash == 0 && transfer == 0) {
        const int64_t amount = pesosOr(in.Pesos, in.Amount);
        if (in.Method.empty()) throw bizErr("debes ingresar efectivo o transferencia");
        if (in.Method == "efectivo")
            cash = amount;
        else if (in.Method == "transferencia")
            transfer = amount;
        else
            throw bizErr("metodo de pago invalido (solo efectivo o transferencia)");
    }
    if (cash < 0 || transfer < 0) throw bizErr("los valores de abono no pueden ser negativos");
    std::vector<PaymentPart> parts;
    if (cash > 0) parts.push_back({"efectivo", cash});
    if (transfer > 0) parts.push_back({"transferencia", transfer});
    // Reached when a valid method came with an amount of 0: neither part was added.
    if (parts.empty()) throw bizErr("debes ingresar efectivo o transferencia");
    return parts;
}

// Puts both lists in one time order, runs the balance from 0 and turns the result round. A sale on
// credit of 50000, a payment of 20000 and another sale of 10000 give balances of 50000, 30000 and
// 40000; the caller receives them as 40000, 30000, 50000.
std::vector<CustomerLedgerRow> buildCustomerLedger(const std::vector<CustomerPayment>& payments,
                                                   const std::vector<CustomerCreditSale>& sales) {
    struct Event {
        // Points into the caller's vectors, which stay unchanged during the call, so sorting can
        // move the events without copying the time text.
        const std::string* storedAt;
        bool isCredit;
        CustomerLedgerRow row;
    };
    std::vector<Event> events;
    events.reserve(payments.size() + sales.size());
    for (const auto& p : payments) {
        CustomerLedgerRow r;
        r.Kind = "abono";
        r.ID = p.ID;
        r.CreatedAt = p.CreatedAt;
        r.AmountPesos = p.AmountPesos;
        r.Method = p.Method;
        r.Note = p.Note;
        r.Cashier = p.Cashier;
        events.push_back({&p.StoredAt, false, std::move(r)});
    }
    for (const auto& s : sales) {
        CustomerLedgerRow r;
        r.Kind = "credito";
        r.ID = s.ID;
        r.CreatedAt = s.CreatedAt;
        // A cancelled sale stays visible in the statement but with amount 0, so its row repeats
        // the balance of the row before it.
        r.AmountPesos = s.Status == "anulada" ? 0 : s.CreditPesos;
        r.SaleID = s.ID;
        r.TotalPesos = s.TotalPesos;
        r.CreditPesos = r.AmountPesos;
        r.Status = s.Status;
        r.Cashier = s.Cashier;
        events.push_back({&s.StoredAt, true, std::move(r)});
    }
    // Stored time, then a sale before a payment of the same instant, then id.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        // The times are compared as text, which gives time order only while they are all stored in
        // the same fixed-width format.
        if (*a.storedAt != *b.storedAt) return *a.storedAt < *b.storedAt;
        // With a sale and a payment of 30000 at the same stored time, this order shows 30000 and
        // then 0; the other way round the statement would dip to -30000.
        if (a.isCredit != b.isCredit) return a.isCredit;
        return a.row.ID < b.row.ID;
    });
    int64_t balance = 0;
    std::vector<CustomerLedgerRow> rows;
    rows.reserve(events.size());
    for (auto& e : events) {
        if (!e.isCredit)
            balance -= e.row.AmountPesos;
        else if (e.row.Status != "anulada" && e.row.AmountPesos > 0)
            balance += e.row.AmountPesos;
        e.row.BalanceAfterPesos = balance;
        rows.push_back(std::move(e.row));
    }
    // Must come after the loop, since each balance builds on the older rows.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

std::vector<Customer> Customers::ListCustomers() {
    return s_.db.read([](db::Conn& c) { return customers_store::listCustomers(c, kListLimit); });
}

std::string Customers::CustomerListVersion() {
    return s_.db.read([](db::Conn& c) { return customers_store::customerListVersion(c); });
}

Customer Customers::CreateCustomer(int64_t userId, Customer c) {
    validateCustomer(c);
    try {
        c.ID = s_.db.transaction([&](db::Tx& tx) { return customers_store::insertCustomer(tx, c); });
    } catch (const db::DbError& e) {
        mapStorageError(e, "ya existe un cliente con ese documento");
    }
    audit(s_.db, userId, "cliente.creado", c.Name);
    // The insert names neither the active flag nor the balance, so the answer fills them in
    // without reading the row back. Whatever the request sent for either is dropped.
    c.Active = true;
    c.BalancePesos = 0;
    return c;
}

Customer Customers::UpdateCustomer(int64_t userId, Customer c) {
    if (c.ID <= 0) throw bizErr("cliente invalido");
    validateCustomer(c);
    try {
        // The balance in the answer is the one stored in the row, replacing any value from the
        // request. The update does not write it, so editing a customer cannot change the debt.
        c.BalancePesos = s_.db.transaction([&](db::Tx& tx) {
            auto balance = customers_store::balance(tx, c.ID);
            if (!balance) throw bizErr("el cliente no existe");
            if (customers_store::updateCustomer(tx, c) == 0) throw bizErr("el cliente no existe");
            return *balance;
        });
    } catch (const db::DbError& e) {
        mapStorageError(e, "ya existe un cliente con ese documento");
    }
    audit(s_.db, userId, "cliente.actualizado", c.Name);
    return c;
}

bool Customers::DeleteCustomer(int64_t customerId, int64_t userId) {
    if (customerId <= 0) throw bizErr("cliente invalido");
    // The checks and the change are one transaction, so a credit sale cannot slip in between
    // the balance check and the delete.
    const bool deleted = s_.db.transaction([&](db::Tx& tx) {
        auto balance = customers_store::balance(tx, customerId);
        if (!balance) throw bizErr("el cliente no existe");
        // Tests for anything other than 0, so a balance below 0 would block the delete too.
        if (*balance != 0) throw bizErr("no puedes eliminar un cliente con saldo pendiente");
        // A customer with a sale of any status keeps the row and only becomes inactive, so the
        // sale still has its customer. Without sales, the row goes together with its payments.
        if (customers_store::hasSales(tx, customerId)) {
            customers_store::deactivate(tx, customerId);
            return false;
        }
        if (customers_store::deleteWithPayments(tx, customerId) == 0) throw bizErr("el cliente no existe");
        return true;
    });
    if (deleted)
        audit(s_.db, userId, "cliente.eliminado", fmt::format("id={}", customerId));
    else
        audit(s_.db, userId, "cliente.desactivado", fmt::format("id={} (tiene ventas)", customerId));
    return deleted;
}

PaymentResult Customers::RegisterCustomerPayment(int64_t userId, const CustomerPaymentInput& in) {
    const auto parts = normalizeCustomerPaymentParts(in);
    PaymentResult r;
    r.CustomerID = in.CustomerID;
    // There is at most one part per method, so plain assignment loses nothing; a method not used
    // keeps its 0.
    for (const auto& p : parts) (p.Method == "efectivo" ? r.CashPesos : r.TransferPesos) = p.Pesos;
    // Two huge parts could pass the int64 range when added. The builtin reports that instead of
    // leaving a wrapped sum to be checked against the balance.
    const bool overflow = __builtin_add_overflow(r.CashPesos, r.TransferPesos, &r.AmountPesos);
    if (in.CustomerID < 1 || overflow || r.AmountPesos < 1) throw bizErr("abono invalido");
    requireValidRequestId(in.RequestID);
    const std::string note(trimSpace(in.Note));
    if (codePoints(note) > kMaxPaymentNoteChars) throw bizErr("la nota del abono es demasiado larga (maximo 200 caracteres)");

    // The shift is checked and the balance read and lowered under the write lock: two payments at
    // once cannot take it below 0 (the second one sees what the first left), and a close cannot
    // slip in between the check and the payment row.
    r = s_.db.transaction([&](db::Tx& tx) {
        // The replay lookup comes before every other check. If a payment of 20000 cleared a
        // balance of 20000 and its answer was lost, the retry would otherwise be refused for
        // having no balance, or because the shift has closed since.
        if (auto first = findReplay(tx, userId, "abono", in.RequestID)) return PaymentResult::fromJSON(*first);
        const activeCashOpening shift = requireCashOpened(tx, userId);
        auto account = customers_store::balanceAndActive(tx, in.CustomerID);
        if (!account) throw bizErr("el cliente no existe");
        if (!account->active) throw bizErr("el cliente esta inactivo");
        if (account->balancePesos < 1) throw bizErr("el cliente no tiene saldo pendiente");
        // The whole balance may be paid but no more: with 30000 owed, 30000 leaves 0 and 30001 is
        // refused.
        if (account->balancePesos < r.AmountPesos) throw bizErr("el abono supera el saldo del cliente");
        // A mixed payment makes one row per method, both tied to the same shift, so a payment of
        // 12000 in cash and 8000 by transfer appears as two rows in the statement.
        for (const auto& p : parts) customers_store::insertPayment(tx, in.CustomerID, userId, p.Method, p.Pesos, note, shift.ID);
        customers_store::addBalance(tx, in.CustomerID, -r.AmountPesos);
        // The two money entries stand against one receivables entry for their sum: 12000 and 8000
        // on one side, 20000 on the other. Changing one amount without the others would unbalance
        // the books.
        sales_store::insertLedgerEntry(tx, std::nullopt, "1105", "Abono de cliente en efectivo", r.CashPesos, 0);
        sales_store::insertLedgerEntry(tx, std::nullopt, "1105", "Abono de cliente por transferencia", r.TransferPesos, 0);
        sales_store::insertLedgerEntry(tx, std::nullopt, "1305", "Recaudo de cartera", 0, r.AmountPesos);
        PaymentResult out = r;
        out.BalancePesos = account->balancePesos - r.AmountPesos;
        // Saved in the same transaction as the payment, so a stored answer and the payment it
        // describes exist together or not at all.
        saveReplay(tx, userId, "abono", in.RequestID, out.toJSON());
        return out;
    });
    // A replay changed nothing, so it returns before the audit line; the payment is audited once.
    if (r.Replayed) return r;
    audit(s_.db, userId, "cliente.abono",
          fmt::format("cliente={} efectivo={} transferencia={} saldo={}", in.CustomerID, r.CashPesos, r.TransferPesos,
                      r.BalancePesos));
    return r;
}

CustomerDetail Customers::GetCustomerDetail(int64_t customerId) {
    if (customerId < 1) throw bizErr("cliente invalido");
    CustomerDetail d = s_.db.read([&](db::Conn& c) {
        CustomerDetail out;
        auto customer = customers_store::customerByID(c, customerId);
        if (!customer) throw bizErr("el cliente no existe");
        out.customer = std::move(*customer);
        out.Payments = customers_store::payments(c, customerId);
        out.Sales = customers_store::creditSales(c, customerId);
        return out;
    });
    d.Ledger = buildCustomerLedger(d.Payments, d.Sales);
    // Payments and sales are numbered separately, so a payment 7 and a sale 7 can both be in the
    // ledger. Taking only the "abono" rows keeps a sale's balance from landing on a payment.
    std::unordered_map<int64_t, int64_t> balanceAfterPayment;
    for (const auto& row : d.Ledger)
        if (row.Kind == "abono") balanceAfterPayment[row.ID] = row.BalanceAfterPesos;
    // The ledger has a row for each payment, so the lookup finds an entry for all of them.
    for (auto& p : d.Payments) p.BalanceAfterPesos = balanceAfterPayment[p.ID];
    return d;
}

CustomersSummary Customers::CustomersSummaryReport() {
    CustomersSummary s;
    s.Customers = s_.db.read([](db::Conn& c) { return customers_store::summaryRows(c); });
    for (const auto& row : s.Customers) {
        if (row.BalancePesos > 0) {
            ++s.WithBalance;
            s.TotalBalancePesos = addPesos(s.TotalBalancePesos, row.BalancePesos);
        }
        // Inactive customers still count in what is owed but not in the limits. An active one with
        // limit 100000 and debt 30000 plus an inactive one owing 20000 give a total balance of
        // 50000, one active customer, a total limit of 100000 and 70000 available.
        if (!row.Active) continue;
        ++s.ActiveCustomers;
        s.TotalCreditLimitPesos = addPesos(s.TotalCreditLimitPesos, row.CreditLimitPesos);
        s.TotalAvailablePesos = addPesos(s.TotalAvailablePesos, row.AvailablePesos);
    }
    return s;
}

}  // namespace mercavo
