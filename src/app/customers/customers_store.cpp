/*
 * Holds the SQL for customers, their payments and their credit sales, and maps rows to the
 * structs. It makes no business decisions: a missing row comes back as an empty optional or a
 * count of 0, and the caller turns that into an error. The functions that write take a
 * transaction, so a caller can join several of them, with the checks before them, into one change.
 */
#include "app/customers/customers_store.h"

#include "app/users/users_store.h"

namespace mercavo::customers_store {

namespace {

// The order must match the column numbers in readCustomer. The optional texts come back as empty
// strings instead of NULL.
const std::string kCustomerColumns =
    "id, name, COALESCE(document, ''), COALESCE(phone, ''), credit_limit_pesos, balance_pesos, active";

Customer readCustomer(const db::Stmt& st) {
    Customer c;
    c.ID = st.int64(0);
    c.Name = st.text(1);
    c.Document = st.text(2);
    c.Phone = st.text(3);
    c.CreditLimitPesos = st.int64(4);
    c.BalancePesos = st.int64(5);
    c.Active = st.int64(6) != 0;
    c.CreditLimit = static_cast<double>(c.CreditLimitPesos);
    c.Balance = static_cast<double>(c.BalancePesos);
    return c;
}

// Stores a missing document as NULL. SQLite lets NULL repeat under a unique constraint, so
// customers without a document do not clash with each other, as two empty strings would.
void bindDocument(db::Stmt& st, int index, const std::string& document) {
    if (document.empty())
        st.bind(index, nullptr);
    else
        st.bind(index, document);
}

}  // namespace

std::string customerListVersion(db::Conn& c) {
    // Without a row for this list the version reads as 0.
    return std::to_string(c.queryInt64("SELECT version FROM list_versions WHERE name = 'customers'").value_or(0));
}

std::vector<Customer> listCustomers(db::Conn& c, int limit) {
    // The id settles the order of customers with the same name, so the list and its cut-off stay
    // the same between calls.
    db::Stmt st = c.prepare("SELECT " + kCustomerColumns + " FROM customers ORDER BY name, id LIMIT ?");
    st.bindAll(limit);
    std::vector<Customer> out;
    while (st.step()) out.push_back(readCustomer(st));
    return out;
}

std::optional<Customer> customerByID(db::Conn& c, int64_t customerId) {
    db::Stmt st = c.prepare("SELECT " + kCustomerColumns + " FROM customers WHERE id = ?");
    st.bindAll(customerId);
    if (!st.step()) return std::nullopt;
    return readCustomer(st);
}

int64_t insertCustomer(db::Tx& tx, const Customer& c) {
    db::Stmt st = tx.prepare("INSERT INTO customers (name, document, phone, credit_limit_pesos) VALUES (?, ?, ?, ?)");
    st.bind(1, c.Name);
    bindDocument(st, 2, c.Document);
    st.bind(3, c.Phone).bind(4, c.CreditLimitPesos);
    // Binding alone does nothing: the insert runs when the statement is stepped.
    while (st.step()) {
    }
    // Must be read before another insert on this connection, which would replace the value.
    return tx.lastInsertId();
}

int updateCustomer(db::Tx& tx, const Customer& c) {
    // The balance is deliberately not in the SET list; it moves through addBalance.
    db::Stmt st = tx.prepare(
        "UPDATE customers SET name = ?, document = ?, phone = ?, credit_limit_pesos = ?, active = ? WHERE id = ?");
    st.bind(1, c.Name);
    bindDocument(st, 2, c.Document);
    st.bind(3, c.Phone).bind(4, c.CreditLimitPesos).bind(5, int64_t{c.Active ? 1 : 0}).bind(6, c.ID);
    while (st.step()) {
    }
    // SQLite counts the rows matched, even when the new values equal the old ones, so 0 means that
    // no customer has this id.
    return sqlite3_changes(tx.handle());
}

std::optional<int64_t> balance(db::Conn& c, int64_t customerId) {
    // Empty means no such customer, while 0 means one who owes nothing; callers must keep the two
    // apart.
    return c.queryInt64("SELECT balance_pesos FROM customers WHERE id = ?", customerId);
}

std::optional<Account> balanceAndActive(db::Tx& tx, int64_t customerId) {
    db::Stmt st = tx.prepare("SELECT balance_pesos, active FROM customers WHERE id = ?");
    st.bindAll(customerId);
    if (!st.step()) return std::nullopt;
    return Account{st.int64(0), st.int64(1) != 0};
}

// An inactive customer and a missing one both come back empty. Use balanceAndActive where the two
// need different messages.
std::optional<CustomerCredit> activeCustomerCredit(db::Tx& tx, int64_t customerId) {
    db::Stmt st = tx.prepare("SELECT credit_limit_pesos, balance_pesos FROM customers WHERE id = ? AND active = 1");
    st.bindAll(customerId);
    if (!st.step()) return std::nullopt;
    return CustomerCredit{st.int64(0), st.int64(1)};
}

// Adds to the stored value, so -20000 on 50000 leaves 30000. No limit is checked here: the caller
// must check the balance in the same transaction.
void addBalance(db::Tx& tx, int64_t customerId, int64_t deltaPesos) {
    tx.execute("UPDATE customers SET balance_pesos = balance_pesos + ? WHERE id = ?", deltaPesos, customerId);
}

// Sales of any status count, cancelled ones included.
bool hasSales(db::Tx& tx, int64_t customerId) {
    return tx.queryInt64("SELECT 1 FROM sales WHERE customer_id = ? LIMIT 1", customerId).has_value();
}

void deactivate(db::Tx& tx, int64_t customerId) {
    tx.execute("UPDATE customers SET active = 0 WHERE id = ?", customerId);
}

// The payments go first because they refer to the customer row. The count returned covers the
// customer row alone, not the payments.
int deleteWithPayments(db::Tx& tx, int64_t customerId) {
    tx.execute("DELETE FROM customer_payments WHERE customer_id = ?", customerId);
    return tx.execute("DELETE FROM customers WHERE id = ?", customerId);
}

void insertPayment(db::Tx& tx, int64_t customerId, int64_t userId, const std::string& method, int64_t pesos,
                   const std::string& note, int64_t cashOpeningId) {
    db::Stmt st = tx.prepare(
        "INSERT INTO customer_payments (customer_id, user_id, method, amount_pesos, note, cash_opening_id)"
        " VALUES (?, ?, ?, ?, ?, ?)");
    // Positions follow the placeholders, so the note at 5 can be bound after 6. An empty note is
    // stored as NULL and read back as empty text.
    st.bind(1, customerId).bind(2, userId).bind(3, method).bind(4, pesos).bind(6, cashOpeningId);
    if (note.empty())
        st.bind(5, nullptr);
    else
        st.bind(5, note);
    while (st.step()) {
    }
}

std::vector<CustomerPayment> payments(db::Conn& c, int64_t customerId) {
    // The left join keeps payments whose user row no longer exists. The time is read twice:
    // converted for display, and as stored for sorting the ledger.
    db::Stmt st = c.prepare(
        "SELECT p.id, p.method, p.amount_pesos, COALESCE(p.note, ''), " + users_store::sqlUserDisplayName("u") +
        ", COALESCE(pos_datetime(p.created_at), ''), p.created_at"
        " FROM customer_payments p LEFT JOIN users u ON u.id = p.user_id"
        " WHERE p.customer_id = ? ORDER BY p.created_at, p.id");
    st.bindAll(customerId);
    std::vector<CustomerPayment> out;
    while (st.step()) {
        CustomerPayment p;
        p.ID = st.int64(0);
        p.Method = st.text(1);
        p.AmountPesos = st.int64(2);
        p.Note = st.text(3);
        p.Cashier = st.text(4);
        p.CreatedAt = st.text(5);
        p.StoredAt = st.text(6);
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<CustomerCreditSale> creditSales(db::Conn& c, int64_t customerId) {
    // A sale counts as credit if its credit amount is above 0, or if a credit payment or a
    // receivables debit exists for it. The last two keep a sale listed when its credit amount is
    // 0; it then adds 0 to the ledger. EXISTS is used instead of a join so that a sale with
    // several matching rows is listed once.
    db::Stmt st = c.prepare(
        "SELECT s.id, COALESCE(pos_datetime(s.created_at), ''), s.total_pesos, s.credit_amount_pesos, s.status, " +
        users_store::sqlUserDisplayName("u") +
        ", s.created_at"
        " FROM sales s LEFT JOIN users u ON u.id = s.user_id"
        " WHERE s.customer_id = ? AND (s.credit_amount_pesos > 0"
        "   OR EXISTS (SELECT 1 FROM payments p WHERE p.sale_id = s.id AND p.method = 'credito')"
        "   OR EXISTS (SELECT 1 FROM ledger_entries l WHERE l.sale_id = s.id AND l.account_code = '1305'"
        "              AND l.debit_pesos > 0))"
        " ORDER BY s.created_at, s.id");
    st.bindAll(customerId);
    std::vector<CustomerCreditSale> out;
    while (st.step()) {
        CustomerCreditSale s;
        s.ID = st.int64(0);
        s.CreatedAt = st.text(1);
        s.TotalPesos = st.int64(2);
        s.CreditPesos = st.int64(3);
        s.Status = st.text(4);
        s.Cashier = st.text(5);
        s.StoredAt = st.text(6);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<CustomerSummaryRow> summaryRows(db::Conn& c) {
    // MAX with two arguments works per row in SQLite, not across rows. A limit of 100000 with
    // 130000 owed gives 0 available instead of -30000, so one customer over the limit does not
    // lower the total.
    db::Stmt st = c.prepare(
        "SELECT id, name, COALESCE(document, ''), COALESCE(phone, ''), credit_limit_pesos, balance_pesos,"
        " MAX(0, credit_limit_pesos - balance_pesos), active"
        " FROM customers ORDER BY balance_pesos DESC, name");
    std::vector<CustomerSummaryRow> out;
    while (st.step()) {
        CustomerSummaryRow r;
        r.ID = st.int64(0);
        r.Name = st.text(1);
        r.Document = st.text(2);
        r.Phone = st.text(3);
        r.CreditLimitPesos = st.int64(4);
        r.BalancePesos = st.int64(5);
        r.AvailablePesos = st.int64(6);
        r.Active = st.int64(7) != 0;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace mercavo::customers_store
