// The sales and accounting reports and the dashboard summary.
#include "app/core/dates.h"
#include "app/core/errors.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/reports/reports.h"
#include "http/form.h"
#include "util/text.h"

namespace mercavo {

// Binds each report to its path. The handlers keep `this`, so the Reports object has to outlive
// the routes. Each one passes the session's user and administrator right down, and the report
// methods narrow the sales by them.
void Reports::registerRoutes(RouteTable& routes) {
    // Asked anew on each request, so the answer is not fixed when the routes are registered.
    auto isAdmin = [this](const Session& s) { return s_.permissions.CanUser(s.UserID, "admin"); };

    routes.dashboard("dashboard_sales_date", "/api/accounting/sales",
                     [this, isAdmin](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         // Dates are parsed and checked inside the operation so that a thrown
                         // error reaches writeResponse, which turns it into the reply.
                         writeResponse(res, [&] {
                             std::string date(trimSpace(http::queryValue(req, "date")));
                             // Only a missing or blank date means today; a malformed one is
                             // refused below and not replaced.
                             if (date.empty()) date = cash_.today();
                             if (!isValidDate(date)) throw bizErr("Fecha invalida (use AAAA-MM-DD)");
                             return SalesByDate(date, s.UserID, isAdmin(s)).toJSON();
                         });
                     });

    routes.dashboard("dashboard_period", "/api/accounting/period",
                     [this, isAdmin](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         // SalesByPeriod takes no cashier from the request: the caller and their
                         // right alone decide the scope.
                         writeResponse(res, [&] { return SalesByPeriod(parseDateRange(req), s.UserID, isAdmin(s)).toJSON(); });
                     });

    routes.dashboard("dashboard_products", "/api/accounting/products",
                     [this, isAdmin](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         writeResponse(res, [&] {
                             // The filter's cashierId is passed on as requested;
                             // accountingCashierScope decides whether it counts.
                             const ReportFilters f = accountingReportFilters(req);
                             return ProductsSoldReport(f.range, s.UserID, isAdmin(s), f.cashierId).toJSON();
                         });
                     });

    routes.dashboard("dashboard_categories", "/api/accounting/categories",
                     [this, isAdmin](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         writeResponse(res, [&] {
                             // Same filters and same cashier rule as the products report.
                             const ReportFilters f = accountingReportFilters(req);
                             return CategorySalesReport(f.range, s.UserID, isAdmin(s), f.cashierId).toJSON();
                         });
                     });

    // The client polls it with GET; every method gets the same answer.
    routes.session("/api/summary", [this, isAdmin](const http::Request&, http::Response& res, const Session& s) {
        // Any one dashboard permission is enough here, while the routes above each name their own
        // code.
        if (!s_.permissions.CanUserAnyDashboard(s.UserID)) return forbidden(res);
        writeResponse(res, [&] { return Summary(s.UserID, isAdmin(s)).toJSON(); });
    });
}

}  // namespace mercavo
