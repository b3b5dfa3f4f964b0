#pragma once
// Receipts, the ticket printer and the cash drawer: the printer settings, the receipt after a sale
// and its reprint, the test ticket and the drawer pulse. Printer trouble never undoes a sale or a
// payment; it comes back as a warning text for the client.
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "app/core/sessions.h"
#include "app/printing/ticket.h"
#include "app/sales/sales.h"
#include "app/settings/settings.h"
#include "http/json.h"

namespace mercavo {

class RouteTable;

struct DrawerPreset {
    std::string ID;
    std::string Label;
    std::string Hex;  // upper-case, no separators; empty for "custom"

    http::Json toJSON() const;
};

// The presets in the order the settings screen lists them, `Hex` filled in.
std::vector<DrawerPreset> DrawerPresets();
// The bytes of a drawer command: a preset id, or "custom" with its hexadecimal text.
std::string resolveDrawerCommand(const std::string& command, const std::string& custom);
// "1B 70 00 19 FA", "0x1B,0x70,0x00,0x19,0xFA" and "1b700019fa" are the same five bytes.
std::string parseHexCommand(const std::string& text);

// Validates the printer and ticket fields and puts them in their stored form, or throws the
// business error of the first bad field.
void normalizePrinterSettings(Settings& s);

// Sends raw bytes by the configured connection; a failure is a BusinessError with its text.
void sendToPrinter(const std::string& bytes, const Settings& s);

// Some method, trimmed and lower-cased, is "efectivo".
bool hasCashPayment(const std::vector<std::string>& methods);

class Printing {
public:
    Printing(Services& s, ShopSettings& settings, Sales& sales) : s_(s), settings_(settings), sales_(sales) {}

    // The stored settings with the request's printer and ticket fields, normalised; the business
    // data, message lines and help flag stay as stored.
    Settings printerSettingsForTest(const Settings& in);
    Settings UpdatePrinterSettings(int64_t userId, const Settings& in);

    void OpenCashDrawer(const Settings& s);
    // Opens the drawer when the stored settings have the printer enabled and the drawer set to
    // open on charge. Returns "" when it opened or was not asked to, else the warning text
    // ("No se pudo abrir la caja: " and the cause).
    std::string openCashDrawerIfConfigured();

    void PrintTestTicket(const Settings& s);
    // The receipt of a sale the caller may see (the sales history's visibility rules and errors):
    // "reprint" prints the ticket again, any other mode is the receipt right after charging.
    // Returns the printer's warnings, "" when all went well; the sale is never touched.
    std::string PrintSaleReceipt(const Session& caller, int64_t saleId, const std::string& mode);
    // The receipt after a charge (ticket when asked, drawer for cash) or a reprint (ticket only).
    // Returns the warnings joined by a space, "" when all went well or nothing was asked.
    std::string handleSaleReceipt(const SaleDetail& sale, const std::vector<PaymentInput>& payments, bool reprint);

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
    ShopSettings& settings_;
    Sales& sales_;
};

}  // namespace mercavo
