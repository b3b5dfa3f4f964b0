#include "app/printing/printing.h"

#include "app/core/route_table.h"

namespace mercavo {

std::string Printing::openCashDrawerIfConfigured() {
    Settings st = settings_.GetSettings();
    if (!st.PrinterEnabled || !st.OpenDrawerOnCharge) return "";
    // The transports to the printer are not wired yet: say so instead of pretending it opened.
    return "No se pudo abrir la caja: impresora no disponible";
}

void Printing::registerRoutes(RouteTable&) {}

}  // namespace mercavo
