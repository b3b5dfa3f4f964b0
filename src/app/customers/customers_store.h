#pragma once
// SQL of customers, their payments on account and their statement. Every function works in the
// connection it is given (the read pool or an open transaction) and never opens a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/customers/customers.h"
#include "db/database.h"

namespace mercavo::customers_store {

// Ordered by name, at most `limit`.
std::vector<Customer> listCustomers(db::Conn& c, int limit);
// The customer list's version, bumped by triggers on every write to `customers`.
std::string customerListVersion(db::Conn& c);
std::optional<Customer> customerByID(db::Conn& c, int64_t customerId);

// Inserts name, document (NULL when empty), phone and limit; balance 0, active. A document
// already in use throws the unique-index DbError.
int64_t insertCustomer(db::Tx& tx, const Customer& c);
// Name, document, phone, limit and active of that id (never the balance); rows changed.
int updateCustomer(db::Tx& tx, const Customer& c);

// The stored balance, or nothing when there is no such customer.
std::optional<int64_t> balance(db::Conn& c, int64_t customerId);
struct Account {
    int64_t balancePesos = 0;
    bool active = false;
};
std::optional<Account> balanceAndActive(db::Tx& tx, int64_t customerId);
// Limit and balance of an active customer, for a sale on credit.
struct CustomerCredit {
    int64_t limitPesos = 0;
    int64_t balancePesos = 0;
};
std::optional<CustomerCredit> activeCustomerCredit(db::Tx& tx, int64_t customerId);
void addBalance(db::Tx& tx, int64_t customerId, int64_t deltaPesos);

bool hasSales(db::Tx& tx, int64_t customerId);
void deactivate(db::Tx& tx, int64_t customerId);
// Deletes the customer's payments, then the customer; rows of customers deleted.
int deleteWithPayments(db::Tx& tx, int64_t customerId);

// One payment row; an empty note is stored as NULL.
void insertPayment(db::Tx& tx, int64_t customerId, int64_t userId, const std::string& method, int64_t pesos,
                   const std::string& note, int64_t cashOpeningId);

// The statement's sources, each in stored time order then id, with the stored time kept.
std::vector<CustomerPayment> payments(db::Conn& c, int64_t customerId);
// The customer's sales that were granted credit: those still owing, those with a "credito"
// payment, and those whose journal booked credit when sold (a wholly cancelled credit sale has
// neither of the first two left).
std::vector<CustomerCreditSale> creditSales(db::Conn& c, int64_t customerId);

// Every customer by balance (highest first), then name, with the credit still available.
std::vector<CustomerSummaryRow> summaryRows(db::Conn& c);

}  // namespace mercavo::customers_store
