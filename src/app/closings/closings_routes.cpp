// The daily close, the closings history and detail, the review (confirm, edit, reopen), the
// adjustment log and the discrepancy report.
#include <charconv>

#include "app/closings/closings.h"
#include "app/core/dates.h"
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "http/form.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

namespace {

// Strips blanks around the value because parseInteger accepts none: " 12 " would otherwise be
// refused.
std::string trimmedQuery(const http::Request& req, std::string_view name) {
    return std::string(trimSpace(http::queryValue(req, name)));
}

// A whole base-10 number and nothing else.
std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that is no digit and still reports success, so
    // "12abc" gives 12 with the end short of the text; comparing the end refuses it. Overflow and
    // text without digits come back as an error code. A leading minus is accepted, so callers
    // check the sign themselves.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// Reads the one-field body shared by confirm and reopen. The id starts at 0 and is returned
// without a range check, so the method that receives it has to cope with an id that matches no
// closing.
int64_t decodeClosingId(const http::Request& req) {
    int64_t id = 0;
    decodeJSON(req, JsonFields().integer("id", id));
    return id;
}

}  // namespace

// The handlers capture this, so the Closings object must outlive the route table. Refusals for
// access or method are answered first; the decoding and the service call run inside the callback
// given to writeResponse, which is also where bizErr is thrown.
void Closings::registerRoutes(RouteTable& routes) {
    routes.session("/api/accounting/close", [this](const http::Request& req, http::Response& res, const Session& s) {
        // The admin flag is looked up once per request and used for both the access check and the
        // report or close, so the two cannot disagree. Access is checked before the method, so a
        // user without it gets the same refusal whatever the method.
        const bool admin = s_.permissions.CanUser(s.UserID, "admin");
        if (!cash_.CanAccessDailyClose(s.UserID, admin)) return forbidden(res);
        if (!allowMethods(req, res, {"GET", "POST"})) return;
        if (req.method == "GET")
            return writeResponse(
                res, [&] { return DailyCloseReport(s.UserID, admin, http::queryInteger(req, "opening_id")).toJSON(); });
        // The body carries only what was counted and which shift is meant. Expected amounts and
        // differences are not taken from the client, and the cashier's identity comes from the
        // session.
        writeResponse(res, [&] {
            CountedAmounts counted;
            int64_t openingId = 0;
            decodeJSON(req, JsonFields()
                                .integer("counted_cash", counted.Cash)
                                .integer("counted_transfer", counted.Transfer)
                                .integer("counted_card", counted.Card)
                                .integer("opening_id", openingId));
            return RecordClose(counted, s.UserID, admin, openingId).toJSON();
        });
    });

    routes.dashboard("dashboard_closings", "/api/accounting/closings",
                     [this](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         writeResponse(res, [&] {
                             const DateRange r = parseDateRange(req);
                             // Here the flag decides whose closings are listed: ClosingsByRange
                             // passes it on as allCashiers, so anyone else gets only closings
                             // where they are the cashier. It also passes limit 0, so the whole
                             // date range is returned.
                             const bool admin = s_.permissions.CanUser(s.UserID, "admin");
                             return http::jsonArray(ClosingsByRange(r.from, r.to, s.UserID, admin));
                         });
                     });

    routes.dashboard("dashboard_closings", "/api/accounting/closing",
                     [this](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         writeResponse(res, [&] {
                             // An absent id arrives as empty text, which parseInteger refuses, so
                             // missing, malformed, zero and negative ids all end in the same
                             // business error.
                             auto id = parseInteger(trimmedQuery(req, "id"));
                             if (!id || *id <= 0) throw bizErr("Id invalido");
                             const bool admin = s_.permissions.CanUser(s.UserID, "admin");
                             return ClosingByID(*id, s.UserID, admin).toJSON();
                         });
                     });

    routes.permission("admin", "/api/accounting/closing/edit",
                      [this](const http::Request& req, http::Response& res, const Session& s) {
                          if (!allowMethods(req, res, {"POST"})) return;
                          writeResponse(res, [&] {
                              int64_t id = 0, openingCash = 0;
                              CountedAmounts counted;
                              // An edit sends the full set of amounts, opening cash included, not
                              // just the changed ones: each starts at 0 and all four are handed to
                              // UpdateClosing. The actor is the session's user, never a body
                              // field.
                              decodeJSON(req, JsonFields()
                                                  .integer("id", id)
                                                  .integer("opening_cash", openingCash)
                                                  .integer("counted_cash", counted.Cash)
                                                  .integer("counted_transfer", counted.Transfer)
                                                  .integer("counted_card", counted.Card));
                              return UpdateClosing(id, openingCash, counted, s.UserID).toJSON();
                          });
                      });

    routes.permission("admin", "/api/accounting/closing/review",
                      [this](const http::Request& req, http::Response& res, const Session& s) {
                          if (!allowMethods(req, res, {"GET", "POST"})) return;
                          // One path serves both halves of the review: GET lists the waiting
                          // closings, capped at 50, and POST confirms one of them.
                          if (req.method == "GET")
                              return writeResponse(res, [&] { return http::jsonArray(PendingClosingReviews(50)); });
                          writeResponse(res, [&] { return ConfirmClosingReview(decodeClosingId(req), s.UserID).toJSON(); });
                      });

    routes.permission("admin", "/api/accounting/closing/reopen",
                      [this](const http::Request& req, http::Response& res, const Session& s) {
                          if (!allowMethods(req, res, {"POST"})) return;
                          writeResponse(res, [&] { return ReopenClosingReview(decodeClosingId(req), s.UserID).toJSON(); });
                      });

    routes.dashboard("dashboard_closing_adjustments", "/api/accounting/closing/adjustments",
                     [this](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         const int64_t closingId = http::queryInteger(req, "closing_id");
                         const int64_t cashierId = http::queryInteger(req, "cashier_id");
                         const std::string from = http::queryValue(req, "from"), to = http::queryValue(req, "to");
                         // The dates matter only when no closing is chosen: closing_id=7 passes
                         // without dates, while closing_id=0 needs both to be valid.
                         if (closingId <= 0 && (!isValidDate(from) || !isValidDate(to)))
                             return res.text(400, "Rango de fechas invalido");
                         // Only the cashier filter needs an administrator; the same request
                         // without cashier_id goes through.
                         if (cashierId > 0 && !s_.permissions.CanUser(s.UserID, "admin"))
                             return res.text(403, "Sin permiso para filtrar por cajero");
                         writeResponse(res, [&] { return ClosingAdjustmentHistory(from, to, closingId, cashierId).toJSON(); });
                     });

    routes.dashboard("dashboard_discrepancies", "/api/accounting/discrepancies",
                     [this](const http::Request& req, http::Response& res, const Session& s) {
                         if (!allowMethods(req, res, {"GET"})) return;
                         if (!s_.permissions.CanUserDashboard(s.UserID, "dashboard_discrepancies"))
                             return res.text(403, "Sin permiso para ver descuadres");
                         writeResponse(res, [&] {
                             const ReportFilters f = accountingReportFilters(req);
                             return CashDiscrepancies(f.cashierId, f.range.from, f.range.to).toJSON();
                         });
                     });
}

}  // namespace mercavo
