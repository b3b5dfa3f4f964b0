#pragma once
// Receipts and the cash drawer: what other areas call after their money is recorded. Printer
// trouble never undoes a sale or a payment; it comes back as a warning text for the client.
#include <string>

#include "app/core/services.h"
#include "app/settings/settings.h"

namespace mercavo {

class RouteTable;

class Printing {
public:
    Printing(Services& s, ShopSettings& settings) : s_(s), settings_(settings) {}

    // Opens the drawer when the stored settings have the printer enabled and the drawer set to
    // open on charge. Returns "" when it opened or was not asked to, else the warning text
    // ("No se pudo abrir la caja: " and the cause).
    std::string openCashDrawerIfConfigured();

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
    ShopSettings& settings_;
};

}  // namespace mercavo
