#pragma once
// Customers who buy on credit up to a limit (the "cupo"), their payments on account ("abonos")
// in cash, by transfer or both, the statement of one customer with its running balance, and the
// receivables summary.
//
// The stored balance_pesos is what the customer owes: credit sales raise it, payments and
// cancellations of credit lower it, and it never goes below 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {


struct Customer {
    int64_t ID = 0;
    std::string Name;
    std::string Document;
    std::string Phone;
    double CreditLimit = 0;  // in requests, used when CreditLimitPesos is 0
    double Balance = 0;      // ignored in requests
    int64_t CreditLimitPesos = 0;
    int64_t BalancePesos = 0;
    bool Active = false;

    http::Json toJSON() const;
};

struct CustomerPaymentInput {
    int64_t CustomerID = 0;
    std::string Method;
    double Amount = 0;
    int64_t Pesos = 0;
    double CashAmount = 0;
    int64_t CashPesos = 0;
    double TransferAmount = 0;
    int64_t TransferPesos = 0;
    std::string Note;
    std::string RequestID;  // the client's name for this attempt; a retry answers the first
};

struct PaymentResult {
    int64_t CustomerID = 0;
    int64_t AmountPesos = 0;
    int64_t BalancePesos = 0;
    int64_t CashPesos = 0;
    int64_t TransferPesos = 0;
    std::string PrintWarning;  // left out of the JSON when empty
    bool Replayed = false;     // the answer of an earlier attempt with the same request id

    http::Json toJSON() const;
    static PaymentResult fromJSON(const http::Json& j);
};

// One part of a payment: "efectivo" or "transferencia" and its amount.
struct PaymentPart {
    std::string Method;
    int64_t Pesos = 0;
};

struct CustomerPayment {
    int64_t ID = 0;
    std::string Method;
    int64_t AmountPesos = 0;
    int64_t BalanceAfterPesos = 0;
    std::string Note;
    std::string Cashier;
    std::string CreatedAt;     // business-zone time
    std::string StoredAt;      // as stored (UTC text): the ledger's sort key, not in the JSON

    http::Json toJSON() const;
};

struct CustomerCreditSale {
    int64_t ID = 0;
    std::string CreatedAt;
    int64_t TotalPesos = 0;
    int64_t CreditPesos = 0;
    std::string Status;
    std::string Cashier;
    std::string StoredAt;

    http::Json toJSON() const;
};

struct CustomerLedgerRow {
    std::string Kind;  // "abono" or "credito"
    int64_t ID = 0;
    std::string CreatedAt;
    int64_t AmountPesos = 0;
    int64_t BalanceAfterPesos = 0;
    std::string Method;
    std::string Note;
    int64_t SaleID = 0;
    int64_t TotalPesos = 0;
    int64_t CreditPesos = 0;
    std::string Status;
    std::string Cashier;

    http::Json toJSON() const;
};

struct CustomerDetail {
    Customer customer;
    std::vector<CustomerLedgerRow> Ledger;
    std::vector<CustomerPayment> Payments;
    std::vector<CustomerCreditSale> Sales;

    http::Json toJSON() const;
};

struct CustomerSummaryRow {
    int64_t ID = 0;
    std::string Name;
    std::string Document;
    std::string Phone;
    int64_t CreditLimitPesos = 0;
    int64_t BalancePesos = 0;
    int64_t AvailablePesos = 0;
    bool Active = false;

    http::Json toJSON() const;
};

struct CustomersSummary {
    int64_t ActiveCustomers = 0;
    int64_t WithBalance = 0;
    int64_t TotalBalancePesos = 0;
    int64_t TotalCreditLimitPesos = 0;
    int64_t TotalAvailablePesos = 0;
    std::vector<CustomerSummaryRow> Customers;

    http::Json toJSON() const;
};

std::string normalizeCustomerName(std::string_view name);

// The longest texts a customer and a payment on account take, in characters.
inline constexpr size_t kMaxCustomerNameChars = 120;
inline constexpr size_t kMaxCustomerDocumentChars = 30;
inline constexpr size_t kMaxPaymentNoteChars = 200;
// Trims and upper-cases in place, takes the limit from the request's fields, and throws the
// first rule broken.
void validateCustomer(Customer& c);
// The parts of a payment, cash first; throws when they make no valid payment.
std::vector<PaymentPart> normalizeCustomerPaymentParts(const CustomerPaymentInput& in);
// The running-balance statement from the customer's payments and credit sales (each in stored
// time order), newest first.
std::vector<CustomerLedgerRow> buildCustomerLedger(const std::vector<CustomerPayment>& payments,
                                                   const std::vector<CustomerCreditSale>& sales);

class RouteTable;
class Printing;

class Customers {
public:
    explicit Customers(Services& s) : s_(s) {}

    std::vector<Customer> ListCustomers();

    // Changes whenever any value of ListCustomers may have; read before the list it tags.

    std::string CustomerListVersion();
    Customer CreateCustomer(int64_t userId, Customer c);
    Customer UpdateCustomer(int64_t userId, Customer c);
    // True when the row was deleted, false when it was only deactivated (it has sales).
    bool DeleteCustomer(int64_t customerId, int64_t userId);
    PaymentResult RegisterCustomerPayment(int64_t userId, const CustomerPaymentInput& in);

    CustomerDetail GetCustomerDetail(int64_t customerId);
    CustomersSummary CustomersSummaryReport();

    void registerRoutes(RouteTable& routes, Printing& printing);

private:
    Services& s_;
};

}  // namespace mercavo
