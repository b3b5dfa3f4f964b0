// Money taken out of the drawer during a shift.
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/payouts/payouts.h"
#include "app/printing/printing.h"
#include "log.h"

namespace mercavo {

// Registers the route that records a payment and then, for cash, pulses the drawer. The answer
// goes out through reply, either at once or when the printer job reports back.
void Payouts::registerRoutes(RouteTable& routes, Printing& printing) {
    routes.permission("sales", "/api/supplier-payments",
                      [this, &printing](const http::Request& req, http::Response& res, const Session& s) {
                          if (!allowMethods(req, res, {"POST"})) return;
                          respondLater(res, [&](const Reply& reply) {
                              SupplierPaymentInput in;
                              decodeJSON(req, JsonFields()
                                                  .text("method", in.Method)
                                                  .number("amount", in.Amount)
                                                  .integer("pesos", in.Pesos)
                                                  .text("justification", in.Justification)
                                                  .text("request_id", in.RequestID));
                              // Comes before any drawer work: a refused payment throws here, so no
                              // pulse is queued for money that was not recorded.
                              SupplierPaymentResult r = RegisterSupplierPayment(s.UserID, in);
                              // A retry answered again opens nothing.
                              if (!hasCashPayment({in.Method}) || r.Replayed) return reply([&] { return r.toJSON(); });
                              // The payment is recorded; a drawer that does not open only warns.
                              printing.openCashDrawerIfConfigured(
                                  s.UserID, fmt::format("salida={} motivo=pago_proveedor", r.ID),
                                  [reply, r](const std::string& warning) mutable {
                                      // This may run on the printer's thread after the handler has
                                      // returned, so it owns copies of reply and r. The warning
                                      // goes into that copy only: the replay was saved earlier,
                                      // without it, so a retry does not repeat the warning.
                                      r.PrintWarning = warning;
                                      if (!warning.empty()) logf("salida dinero cajon: {}", warning);
                                      reply([&] { return r.toJSON(); });
                                  });
                          });
                      });
}

}  // namespace mercavo
