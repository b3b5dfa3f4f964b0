// Cash openings (the caller's shift and registering one) and the shifts pending close.
#include "app/cash/cash.h"
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"

namespace mercavo {

using http::Json;

// The handlers capture this object by pointer, so it must outlive the route table. Each one tests
// the method first, then the permission, and only then does its work inside writeResponse.
void Cash::registerRoutes(RouteTable& routes) {
    routes.session("/api/accounting/open", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET", "POST"})) return;
        if (req.method == "GET") return writeResponse(res, [&] { return CashOpeningStatus(s.UserID).toJSON(); });
        // GET has returned by now without a permission check, so a session can read its own shift
        // with none of these four; registering an opening needs at least one.
        if (!s_.permissions.CanUserAny(s.UserID, {"sales", "customers_payment", "dashboard", "dashboard_today"}))
            return forbidden(res);
        writeResponse(res, [&] {
            int64_t openingCash = 0;
            decodeJSON(req, JsonFields().integer("opening_cash", openingCash));
            return OpenCashRegister(openingCash, s.UserID).toJSON();
        });
    });

    routes.session("/api/accounting/pending", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET"})) return;
        if (!s_.permissions.CanUserDashboard(s.UserID, "dashboard_pending")) return forbidden(res);
        // The viewer's id goes along because expected cash is filled in only for those allowed to
        // see it.
        writeResponse(res, [&] { return http::jsonArray(ListPendingCashOpenings(s.UserID)); });
    });
}

}  // namespace mercavo
