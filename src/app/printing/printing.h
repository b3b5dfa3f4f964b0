#pragma once
// Receipts, the ticket printer and the cash drawer: the printer settings, the receipt after a sale
// and its reprint, the test ticket and the drawer pulse. Everything that talks to the printer runs
// on the printer's own thread (PrinterJobs), off the request workers; the request's answer waits
// for it without a thread. Printer trouble never undoes a sale or a payment; it comes back as a
// warning text for the client. Every drawer pulse leaves an audit row "caja.cajon" with who and
// why.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "app/core/sessions.h"
#include "app/printing/printer_jobs.h"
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

// What a print or drawer job tells its caller once it is done: the warnings for the client, ""
// when all went well or nothing was asked.
using PrintDone = std::function<void(const std::string& warning)>;

class Printing {
public:
    // A receipt's drawer opens only this soon after the sale: later, the receipt is a reprint.
    static constexpr int kDrawerWindowSeconds = 120;

    Printing(Services& s, ShopSettings& settings, Sales& sales) : s_(s), settings_(settings), sales_(sales) {}

    // The stored settings with the request's printer and ticket fields, normalised; the business
    // data, message lines and help flag stay as stored.
    Settings printerSettingsForTest(const Settings& in);
    Settings UpdatePrinterSettings(int64_t userId, const Settings& in);

    // The settings screen's check: "ticket" prints the sample ticket, "drawer" opens the drawer,
    // whether or not printing is switched on. An unknown action throws at once; the printer's
    // failure reaches `done` as the BusinessError it raised (null when all went well).
    void PrintTest(int64_t userId, const std::string& action, const Settings& s,
                   std::function<void(std::exception_ptr)> done);

    // After money came in or went out: opens the drawer when the stored settings have the printer
    // enabled and the drawer set to open on charge. `why` goes into the drawer's audit row. `done`
    // gets "" when it opened or was not asked to, else "No se pudo abrir la caja: " and the cause.
    // Never throws: the money is already recorded.
    void openCashDrawerIfConfigured(int64_t userId, const std::string& why, PrintDone done);

    // The receipt of a sale the caller may see (the sales history's visibility rules and errors,
    // thrown at once): "reprint" prints the ticket again, any other mode is the receipt right
    // after charging, which prints when the settings ask and opens the drawer for cash. The
    // drawer opens once per sale, for its seller, within kDrawerWindowSeconds of the sale.
    // `done` gets the printer's warnings; the sale is never touched.
    void PrintSaleReceipt(const Session& caller, int64_t saleId, const std::string& mode, PrintDone done);

    void registerRoutes(RouteTable& routes);

private:
    // On the printer's thread: sends the drawer command and writes its audit row. Throws the
    // printer's BusinessError.
    void pulseDrawer(const Settings& s, int64_t userId, const std::string& why);
    // Takes the drawer of a sale for its one opening; false when it is not the seller's to open
    // now (another seller, too late, cancelled, or opened already).
    bool claimSaleDrawer(int64_t sellerId, int64_t saleId);

    Services& s_;
    ShopSettings& settings_;
    Sales& sales_;
    PrinterJobs jobs_;  // last: its thread stops before the rest goes
};

}  // namespace mercavo
