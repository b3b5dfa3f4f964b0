#pragma once
// SQL of sales: the sale rows, lines, payments and journal. Functions work in the connection they
// are given and never open a transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/sales/sales.h"
#include "db/database.h"

namespace mercavo::sales_store {

struct ProductForSale {
    std::string name;
    double stock = 0;
    int64_t costPesos = 0;
    int64_t pricePesos = 0;
};
std::optional<ProductForSale> activeProductForSale(db::Tx& tx, int64_t productId);


struct NewSale {
    std::optional<int64_t> customerId;
    int64_t userId = 0;
    int64_t totalPesos = 0;
    int64_t paidPesos = 0;
    int64_t creditPesos = 0;
    int64_t changePesos = 0;
    int64_t costPesos = 0;
    int64_t profitPesos = 0;
    std::string status;
    int64_t cashOpeningId = 0;  // the seller's shift
};
int64_t insertSale(db::Tx& tx, const NewSale& s);

struct SaleLine {
    int64_t id = 0;
    int64_t productId = 0;
    double quantity = 0;
    int64_t unitCostPesos = 0;
    int64_t unitPricePesos = 0;
    int64_t lineTotalPesos = 0;
    int64_t profitPesos = 0;
};
void insertSaleItem(db::Tx& tx, int64_t saleId, const SaleLine& line);
void insertPayment(db::Tx& tx, int64_t saleId, const std::string& method, int64_t amountPesos);

// One journal row, of a sale or (saleId empty) of money that moved outside a sale; rows with both
// amounts 0 are not written.
void insertLedgerEntry(db::Tx& tx, std::optional<int64_t> saleId, std::string_view account, std::string_view description,
                       int64_t debit, int64_t credit);
struct LedgerSums {
    int64_t debit = 0;
    int64_t credit = 0;
};
LedgerSums ledgerSums(db::Tx& tx, int64_t saleId);

// The seller's newest sale in [start, end) that is not cancelled.
std::optional<LastSaleSummary> lastSale(db::Conn& c, int64_t userId, const std::string& start, const std::string& end);

// Sales in [start, end) that are not cancelled, newest first; sellerId 0 means every seller.
std::vector<SaleHistoryRow> history(db::Conn& c, const std::string& start, const std::string& end, int64_t sellerId,
                                    const std::string& timeFrom, const std::string& timeTo);
std::optional<SaleDetail> saleHeader(db::Conn& c, int64_t saleId);
std::vector<SaleDetailItem> saleDetailItems(db::Conn& c, int64_t saleId);
std::vector<SaleDetailPayment> salePayments(db::Conn& c, int64_t saleId);

// ---- Cancellation ----
struct SaleForCancel {
    int64_t userId = 0;
    std::optional<int64_t> customerId;
    std::string status;
    int64_t subtotalPesos = 0;
    int64_t totalPesos = 0;
    int64_t paidPesos = 0;
    int64_t creditPesos = 0;
    int64_t costPesos = 0;
    int64_t profitPesos = 0;
    std::optional<int64_t> cashOpeningId;
};
std::optional<SaleForCancel> saleForCancel(db::Tx& tx, int64_t saleId);
std::vector<SaleLine> saleLines(db::Tx& tx, int64_t saleId);
void deleteSaleItem(db::Tx& tx, int64_t itemId);
void shrinkSaleItem(db::Tx& tx, int64_t itemId, double quantity, int64_t lineTotalPesos, int64_t profitPesos);

struct PaymentRow {
    int64_t id = 0;
    std::string method;
    int64_t amountPesos = 0;
};
// The sale's payments, newest first.
std::vector<PaymentRow> paymentsNewestFirst(db::Tx& tx, int64_t saleId);
void setPaymentAmount(db::Tx& tx, int64_t paymentId, int64_t amountPesos);
void deletePayment(db::Tx& tx, int64_t paymentId);

struct SaleAmounts {
    int64_t subtotalPesos = 0;
    int64_t totalPesos = 0;
    int64_t paidPesos = 0;
    int64_t creditPesos = 0;
    int64_t changePesos = 0;
    int64_t costPesos = 0;
    int64_t profitPesos = 0;
    std::string status;
};
void updateSaleAmounts(db::Tx& tx, int64_t saleId, const SaleAmounts& a);

// Money a cancellation hands back, and what it took off the sale's payment rows by their method.
struct NewRefund {
    int64_t saleId = 0;
    int64_t userId = 0;
    std::optional<int64_t> cashOpeningId;  // the shift it leaves from, when there is one
    std::string method;
    int64_t amountPesos = 0;
    int64_t fromCashPesos = 0;
    int64_t fromTransferPesos = 0;
    int64_t fromCardPesos = 0;
};
void insertRefund(db::Tx& tx, const NewRefund& r);

}  // namespace mercavo::sales_store
