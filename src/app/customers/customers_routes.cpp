// Customers, payments on account, the statement and the receivables summary.
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/customers/customers.h"
#include "app/printing/printing.h"
#include "http/form.h"
#include "log.h"

namespace mercavo {

namespace {

// Every key of the customer record; keys outside it are refused.
JsonFields customerFields(Customer& c) {
    // The field list writes straight into `c`, so `c` must outlive the decoding. Both balance keys
    // are accepted so that a client can send back a record as it received it, but create and
    // update store neither.
    return JsonFields()
        .integer("id", c.ID)
        .text("name", c.Name)
        .text("document", c.Document)
        .text("phone", c.Phone)
        .number("credit_limit", c.CreditLimit)
        .number("balance", c.Balance)
        .integer("credit_limit_pesos", c.CreditLimitPesos)
        .integer("balance_pesos", c.BalancePesos)
        .boolean("active", c.Active);
}

}  // namespace

// The handlers keep `this`, the permissions and the printing object by pointer or reference, so
// all of them must outlive the route table. Routes that need one fixed permission name it at
// registration; the session routes check inside the handler.
void Customers::registerRoutes(RouteTable& routes, Printing& printing) {
    Permissions& perms = s_.permissions;

    // Registered for any session because the two methods need different permissions: any one of
    // several to read, `customers_create` to add.
    routes.session("/api/customers", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET", "POST"})) return;
        if (req.method == "GET") {
            if (!perms.CanUserAny(s.UserID, {"sales", "customers", "customers_view", "customers_create", "customers_update",
                                             "customers_delete", "customers_payment"}))
                return forbidden(res);
            // A change that falls between the two reads leaves a newer list under an older
            // version, which costs one more fetch. In the opposite order an old list could carry
            // the new version and be taken as current.
            return writeListResponse(req, res, [&] { return CustomerListVersion(); },
                                     [&] { return http::jsonArray(ListCustomers()); });
        }
        if (!perms.CanUser(s.UserID, "customers_create")) return forbidden(res);
        writeResponse(res, [&] {
            Customer c;
            decodeJSON(req, customerFields(c));
            // An id sent by the client is dropped; the database assigns it.
            c.ID = 0;
            return CreateCustomer(s.UserID, c).toJSON();
        });
    });

    routes.permission("customers_update", "/api/customers/update",
                      [this](const http::Request& req, http::Response& res, const Session& s) {
                          if (!allowMethods(req, res, {"POST"})) return;
                          writeResponse(res, [&] {
                              // A body without `active` saves the customer as inactive.
                              Customer c;
                              // The update replaces the whole record, so a key left out is not
                              // kept as it was: without a limit the customer is saved with 0, and
                              // without a phone the stored one is emptied. A missing name is
                              // refused.
                              decodeJSON(req, customerFields(c));
                              return UpdateCustomer(s.UserID, c).toJSON();
                          });
                      });

    routes.permission("customers_delete", "/api/customers/delete",
                      [this](const http::Request& req, http::Response& res, const Session& s) {
                          if (!allowMethods(req, res, {"POST"})) return;
                          writeResponse(res, [&] {
                              int64_t id = 0;
                              decodeJSON(req, JsonFields().integer("id", id));
                              // A false here is no failure: the customer has sales and was made
                              // inactive instead.
                              return http::Json{{"deleted", DeleteCustomer(id, s.UserID)}};
                          });
                      });

    routes.permission("customers_payment", "/api/customers/payment",
                      [this, &printing](const http::Request& req, http::Response& res, const Session& s) {
                          if (!allowMethods(req, res, {"POST"})) return;
                          // The answer may be sent after this handler has returned, once the
                          // drawer attempt reports back. The callback therefore holds its own
                          // copies of `reply` and the result.
                          respondLater(res, [&](const Reply& reply) {
                              CustomerPaymentInput in;
                              // Both request shapes are decoded together;
                              // normalizeCustomerPaymentParts decides which one counts.
                              decodeJSON(req, JsonFields()
                                                  .integer("customer_id", in.CustomerID)
                                                  .text("method", in.Method)
                                                  .number("amount", in.Amount)
                                                  .integer("pesos", in.Pesos)
                                                  .number("cash_amount", in.CashAmount)
                                                  .integer("cash_pesos", in.CashPesos)
                                                  .number("transfer_amount", in.TransferAmount)
                                                  .integer("transfer_pesos", in.TransferPesos)
                                                  .text("note", in.Note)
                                                  .text("request_id", in.RequestID));
                              // Throws when the payment is refused, so the drawer is never tried
                              // for it. A payment by transfer alone is answered at once, without
                              // the drawer.
                              PaymentResult r = RegisterCustomerPayment(s.UserID, in);
                              // A retry answered again opens nothing.
                              if (r.CashPesos <= 0 || r.Replayed) return reply([&] { return r.toJSON(); });
                              // The payment is recorded; a drawer that does not open only warns.
                              printing.openCashDrawerIfConfigured(
                                  s.UserID, fmt::format("cliente={} motivo=abono", r.CustomerID),
                                  [reply, r](const std::string& warning) mutable {
                                      // Changes only the callback's copy. The answer saved for
                                      // retries was stored earlier, so a retry carries no warning.
                                      r.PrintWarning = warning;
                                      if (!warning.empty()) logf("abono cajon: {}", warning);
                                      reply([&] { return r.toJSON(); });
                                  });
                          });
                      });

    routes.session("/api/customers/detail", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET"})) return;
        // Narrower than the list: a user with only `sales`, `customers` or `customers_create` can
        // read the list but not a customer's statement.
        if (!perms.CanUserAny(s.UserID, {"customers_view", "customers_update", "customers_delete", "customers_payment"}))
            return forbidden(res);
        // GetCustomerDetail refuses an id below 1 and one that matches no customer.
        writeResponse(res, [&] { return GetCustomerDetail(http::queryInteger(req, "id")).toJSON(); });
    });

    routes.permission("customers_summary", "/api/customers/summary",
                      [this](const http::Request& req, http::Response& res, const Session&) {
                          if (!allowMethods(req, res, {"GET"})) return;
                          writeResponse(res, [&] { return CustomersSummaryReport().toJSON(); });
                      });
}

}  // namespace mercavo
