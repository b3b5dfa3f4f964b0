#pragma once
// SQL of the sales and accounting reports and of the dashboard summary. Every function reads on
// the connection it is given. Sales are selected by a MoneyScope (a range of the stored UTC
// created_at, one user or everyone), so a report costs what its range holds, not the history.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/reports/reports.h"
#include "db/database.h"

namespace mercavo::reports_store {

// The scope's counted sales with seller and customer names, newest first.
std::vector<SaleRow> saleRows(db::Conn& c, const MoneyScope& scope);
// One row per seller of the scope's counted sales, by the seller's user name.
std::vector<DateCashierSummary> cashierSummaries(db::Conn& c, const MoneyScope& scope);
// The items of the scope's counted sales by product, and by category, the largest amount first.
std::vector<ProductSalesRow> productSales(db::Conn& c, const MoneyScope& scope);
std::vector<CategorySalesRow> categorySales(db::Conn& c, const MoneyScope& scope);

// Active products and customers, every customer's balance (active or not), and the counted sales
// of [dayStart, dayEnd) over every user.
Summary globalSummary(db::Conn& c, const std::string& dayStart, const std::string& dayEnd);

}  // namespace mercavo::reports_store
