#pragma once
// Sales: charging a ticket (prices, stock, payments, credit and the sale's journal in one
// transaction), the seller's last sale, the sales history and detail, and cancellation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

class Stock;

struct SaleItemIn {
    int64_t ProductID = 0;
    double Quantity = 0;
};

struct PaymentInput {
    std::string Method;
    double Amount = 0;
    int64_t Pesos = 0;

    // `Pesos` when positive, else `Amount` rounded to whole pesos.
    int64_t amountPesos() const;
};

inline constexpr size_t kMaxSaleLines = 500;

struct SaleRequest {
    std::string RequestID;  // the client's name for this attempt; a retry answers the first
    int64_t TicketID = 0;
    std::optional<int64_t> CustomerID;
    std::vector<SaleItemIn> Items;
    std::vector<PaymentInput> Payments;
};

struct SaleResult {
    int64_t SaleID = 0;
    int64_t SubtotalPesos = 0;
    int64_t TotalPesos = 0;
    int64_t PaidPesos = 0;
    int64_t CreditPesos = 0;
    int64_t ChangePesos = 0;
    int64_t CostPesos = 0;
    int64_t ProfitPesos = 0;
    bool LedgerOK = false;
    bool Replayed = false;  // the answer of an earlier attempt with the same request id

    http::Json toJSON() const;
    static SaleResult fromJSON(const http::Json& j);
};

struct LastSaleSummary {
    int64_t ID = 0;
    int64_t TotalPesos = 0;
    int64_t ChangePesos = 0;
    std::string CreatedAt;
    std::string SaleTime;

    http::Json toJSON() const;
};

struct SaleHistoryRow {
    int64_t ID = 0;
    std::string CreatedAt;
    std::string SaleDate;
    std::string SaleTime;
    std::string Cashier;  // left out of the JSON when empty
    std::string Customer;
    int64_t TotalPesos = 0;
    int64_t PaidPesos = 0;
    int64_t CreditPesos = 0;
    int64_t ChangePesos = 0;
    std::string Status;

    http::Json toJSON() const;
};

struct SaleDetailItem {
    int64_t ID = 0;
    int64_t ProductID = 0;
    std::string Name;
    double Quantity = 0;
    int64_t UnitPricePesos = 0;
    int64_t LineTotalPesos = 0;
};

struct SaleDetailPayment {
    std::string Method;
    int64_t AmountPesos = 0;
};

struct SaleDetail {
    int64_t ID = 0;
    std::string CreatedAt;
    std::string SaleDate;
    std::string SaleTime;
    std::string Cashier;
    std::string Customer;
    int64_t TotalPesos = 0;
    int64_t PaidPesos = 0;
    int64_t CreditPesos = 0;
    int64_t ChangePesos = 0;
    std::string Status;
    std::vector<SaleDetailItem> Items;
    std::vector<SaleDetailPayment> Payments;
    int64_t CustomerID = 0;  // not answered: who may open the sale
    int64_t SellerID = 0;

    http::Json toJSON() const;
};

struct HistoryFilter {
    std::string Date;  // empty: today
    std::string TimeFrom;
    std::string TimeTo;
    int64_t CashierID = 0;
};

struct CancelSaleItemInput {
    int64_t ItemID = 0;
    double Quantity = 0;
};

struct CancelSaleResult {
    int64_t SaleID = 0;
    int64_t CancelledPesos = 0;
    int64_t CashRefundedPesos = 0;
    int64_t CreditAdjustedPesos = 0;
    int64_t NewTotalPesos = 0;
    std::string Status;
    bool FullyVoided = false;

    http::Json toJSON() const;
};

// Exactly HH:MM with an hour below 24 and a minute below 60.
bool isValidTime(std::string_view text);

class RouteTable;

class Sales {
public:
    explicit Sales(Services& s) : s_(s) {}

    SaleResult CreateSale(int64_t sellerId, const std::string& sessionToken, const SaleRequest& req);
    std::optional<LastSaleSummary> LastSaleToday(int64_t userId);
    std::vector<SaleHistoryRow> ListSalesHistory(int64_t userId, const std::string& role, const HistoryFilter& f);
    SaleDetail GetSaleDetail(int64_t userId, const std::string& role, int64_t saleId);
    CancelSaleResult CancelSale(int64_t saleId, const std::vector<CancelSaleItemInput>& items,
                                const std::string& refundMethod, int64_t userId, const std::string& role);

    bool canViewAllSales(int64_t userId, const std::string& role);
    bool CanCancelSales(int64_t userId);

    // A charged ticket gives its reservations back through `stock`.
    void registerRoutes(RouteTable& routes, Stock& stock);

private:
    Services& s_;
};

}  // namespace mercavo
