/*
 * Checks printer settings and sends tickets and drawer pulses through one queue of jobs. The
 * operations validate their input and build the ticket on the caller's thread, then submit a job
 * that holds copies of what it needs, because it may run after the caller has returned. On the
 * queue's thread, sendToPrinter picks the port from the settings and turns an error text into an
 * exception, and pulseDrawer uses it and then records the pulse. The outcome reaches the caller
 * through done: an exception pointer for a test, a warning text, empty when there is nothing to
 * tell, for drawers and receipts.
 */
#include "app/printing/printing.h"

#include <algorithm>

#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/printing/printing_store.h"
#include "log.h"
#include "platform/printer_port.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

namespace {

// The bytes are a view with an explicit length because some commands contain a zero byte, where a
// plain C string would end.
struct PresetBytes {
    const char* id;
    const char* label;
    std::string_view bytes;
};

// "custom" has no bytes of its own: they come from `drawer_command_custom`.
const PresetBytes kPresets[] = {
    {"esc_p_m0", "ESC p 0 (pin 2) — estandar", {"\x1B\x70\x00\x19\xFA", 5}},
    {"esc_p_m1", "ESC p 1 (pin 5)", {"\x1B\x70\x01\x19\xFA", 5}},
    {"esc_p_m0_long", "ESC p 0 (pin 2) — pulso largo", {"\x1B\x70\x00\x64\x64", 5}},
    {"esc_p_m1_long", "ESC p 1 (pin 5) — pulso largo", {"\x1B\x70\x01\x64\x64", 5}},
    {"custom", "Personalizado (hexadecimal)", {}},
};

std::string hexUpper(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char so that a byte above 0x7F does not turn into a negative index: 0xFA
    // gives indexes 15 and 10, "FA".
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Knows lowercase digits only, since parseHexCommand lowers its text first; any other character
// gives -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void eraseAll(std::string& s, std::string_view what) {
    // The search resumes where the text was cut, so repeats that follow directly are found. An
    // empty what would never end the loop.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

}  // namespace

Json DrawerPreset::toJSON() const { return {{"id", ID}, {"label", Label}, {"hex", Hex}}; }

std::vector<DrawerPreset> DrawerPresets() {
    std::vector<DrawerPreset> out;
    for (const auto& p : kPresets) out.push_back({p.id, p.label, hexUpper(p.bytes)});
    return out;
}

// Accepts hex in the usual notations: "0x1B, 0x70" is lowered, loses its prefixes and separators
// to become "1b70", and yields the two bytes 1B 70.
std::string parseHexCommand(const std::string& text) {
    std::string s = toLowerAscii(text);
    for (std::string_view sep : {"0x", ",", " ", "\t", "\n", "\r", "-", ";"}) eraseAll(s, sep);
    s = std::string(trimSpace(s));
    // Nothing written is not an error here; resolveDrawerCommand, which needs a command, turns the
    // empty result into one.
    if (s.empty()) return "";
    if (s.size() % 2 != 0) throw bizErr("el comando hexadecimal debe tener un numero par de digitos");
    std::string bytes;
    for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0) throw bizErr("el comando de apertura no es hexadecimal valido");
        // Two digits make one byte: "1b" is 1 * 16 + 11 = 27, that is 0x1B.
        bytes += static_cast<char>(hi * 16 + lo);
    }
    // The limit counts bytes, not digits, so up to 128 hex digits pass.
    if (bytes.size() > 64) throw bizErr("el comando de apertura es demasiado largo");
    return bytes;
}

// Preset ids are matched exactly after trimming, case included. The custom text is read only when
// the command is "custom"; with a preset it is ignored, even if it is not valid hex.
std::string resolveDrawerCommand(const std::string& commandIn, const std::string& custom) {
    const std::string command(trimSpace(commandIn));
    if (command == "custom") {
        std::string bytes = parseHexCommand(custom);
        if (bytes.empty()) throw bizErr("escribe el comando de apertura en hexadecimal");
        return bytes;
    }
    for (const auto& p : kPresets)
        if (command == p.id && !p.bytes.empty()) return std::string(p.bytes);
    throw bizErr("comando de apertura de caja invalido");
}

// Changes the settings in place: empty choices get a default and unknown ones throw. A throw can
// leave the object half normalised, so pass a copy, as printerSettingsForTest does.
void normalizePrinterSettings(Settings& s) {
    s.PrinterConnection = toLowerAscii(trimSpace(s.PrinterConnection));
    if (s.PrinterConnection.empty()) s.PrinterConnection = "windows";
    if (s.PrinterConnection != "windows" && s.PrinterConnection != "network" && s.PrinterConnection != "serial")
        throw bizErr("tipo de conexion de impresora invalido");
    s.PrinterName = trimSpace(s.PrinterName);
    s.PrinterHost = trimSpace(s.PrinterHost);
    s.PrinterSerialPort = trimSpace(s.PrinterSerialPort);
    // Zero or a negative port means "not given" and takes the default, while 70000 is refused
    // below rather than replaced.
    if (s.PrinterPort <= 0) s.PrinterPort = 9100;
    if (s.PrinterPort > 65535) throw bizErr("el puerto de la impresora es invalido");
    if (s.PrinterSerialBaud <= 0) s.PrinterSerialBaud = 9600;
    // Any other speed would make every print fail with "Invalid argument".
    if (std::find(std::begin(platform::kSerialBaudRates), std::end(platform::kSerialBaudRates), s.PrinterSerialBaud) ==
        std::end(platform::kSerialBaudRates))
        throw bizErr("velocidad del puerto serie no soportada (use 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 o 230400)");
    // Unlike the choices around it, an unknown width falls back to 80 without an error.
    if (s.PrinterPaperWidth != 58 && s.PrinterPaperWidth != 80) s.PrinterPaperWidth = 80;
    s.TicketNameSize = toLowerAscii(trimSpace(s.TicketNameSize));
    if (s.TicketNameSize.empty()) s.TicketNameSize = "auto";
    if (s.TicketNameSize != "auto" && s.TicketNameSize != "large" && s.TicketNameSize != "normal")
        throw bizErr("tamano del nombre en ticket invalido");
    s.TicketItemLayout = toLowerAscii(trimSpace(s.TicketItemLayout));
    if (s.TicketItemLayout.empty()) s.TicketItemLayout = "stacked";
    if (s.TicketItemLayout != "stacked" && s.TicketItemLayout != "inline")
        throw bizErr("formato de productos en ticket invalido");
    // Out of range values are pulled to the nearest limit: 0 becomes 2 and 9 becomes 6.
    s.TicketFooterLines = std::clamp<int64_t>(s.TicketFooterLines, 2, 6);
    s.DrawerCommand = trimSpace(s.DrawerCommand);
    if (s.DrawerCommand.empty()) s.DrawerCommand = "esc_p_m0";
    // Called only for its exceptions; the bytes are resolved again when a pulse is sent. It comes
    // before the enabled check, so a bad command is refused even with the printer off.
    resolveDrawerCommand(s.DrawerCommand, s.DrawerCommandCustom);
    // A disabled printer may be saved without a destination; the checks below apply once it is
    // enabled.
    if (!s.PrinterEnabled) return;
    if (s.PrinterConnection == "serial" && s.PrinterSerialPort.empty())
        throw bizErr("escribe el puerto serial (por ejemplo COM1)");
    if (s.PrinterConnection == "network" && s.PrinterHost.empty())
        throw bizErr("escribe la IP o host de la impresora de red");
    if (s.PrinterConnection == "windows" && s.PrinterName.empty()) throw bizErr("selecciona la impresora de Windows");
}

// Expects normalised settings: whatever is not "serial" or "network" goes to the Windows printer.
void sendToPrinter(const std::string& bytes, const Settings& s) {
    std::string error;
    if (s.PrinterConnection == "serial")
        error = platform::sendToSerialPrinter(s.PrinterSerialPort, s.PrinterSerialBaud, bytes);
    else if (s.PrinterConnection == "network")
        error = platform::sendToNetworkPrinter(s.PrinterHost, s.PrinterPort, bytes);
    else
        error = platform::sendToWindowsPrinter(s.PrinterName, bytes);
    if (!error.empty()) throw bizErr(error);
}

bool hasCashPayment(const std::vector<std::string>& methods) {
    // One cash part is enough, so a sale paid partly by transfer counts; an empty list gives
    // false.
    return std::any_of(methods.begin(), methods.end(),
                       [](const std::string& m) { return toLowerAscii(trimSpace(m)) == "efectivo"; });
}

// ---- operations ----

Settings Printing::printerSettingsForTest(const Settings& in) {
    // Starts from the stored settings and takes over just the printer, drawer and ticket fields,
    // so the rest of what the caller sends in is ignored. UpdatePrinterSettings saves this same
    // checked result.
    Settings s = settings_.GetSettings();
    s.PrinterEnabled = in.PrinterEnabled;
    s.PrinterConnection = in.PrinterConnection;
    s.PrinterName = in.PrinterName;
    s.PrinterHost = in.PrinterHost;
    s.PrinterPort = in.PrinterPort;
    s.PrinterSerialPort = in.PrinterSerialPort;
    s.PrinterSerialBaud = in.PrinterSerialBaud;
    s.PrinterPaperWidth = in.PrinterPaperWidth;
    s.DrawerCommand = in.DrawerCommand;
    s.DrawerCommandCustom = in.DrawerCommandCustom;
    s.PrintTicketOnCharge = in.PrintTicketOnCharge;
    s.OpenDrawerOnCharge = in.OpenDrawerOnCharge;
    s.TicketShowNIT = in.TicketShowNIT;
    s.TicketShowAddress = in.TicketShowAddress;
    s.TicketShowPhone = in.TicketShowPhone;
    s.TicketShowSeparators = in.TicketShowSeparators;
    s.TicketShowCustomer = in.TicketShowCustomer;
    s.TicketShowSaleNumber = in.TicketShowSaleNumber;
    s.TicketNameSize = in.TicketNameSize;
    s.TicketItemLayout = in.TicketItemLayout;
    s.TicketFooterLines = in.TicketFooterLines;
    normalizePrinterSettings(s);
    return s;
}

Settings Printing::UpdatePrinterSettings(int64_t userId, const Settings& in) {
    Settings s = printerSettingsForTest(in);
    // All keys or none: a failure never leaves a connection half switched.
    s_.db.transaction([&](db::Tx& tx) { printing_store::savePrinterSettings(tx, s); });
    // Reached only after the transaction succeeded, so a failed save leaves no audit entry.
    audit(s_.db, userId, "config.impresora", s.PrinterConnection);
    return s;
}

void Printing::pulseDrawer(const Settings& s, int64_t userId, const std::string& why) {
    // Throws when the command is invalid or the printer fails, which skips the audit entry: only a
    // pulse that was sent is recorded.
    sendToPrinter(resolveDrawerCommand(s.DrawerCommand, s.DrawerCommandCustom), s);
    audit(s_.db, userId, "caja.cajon", why);
}

bool Printing::claimSaleDrawer(int64_t sellerId, int64_t saleId) {
    // One write: two prints of the same sale at the same moment cannot both take it.
    return s_.db.transaction(
        [&](db::Tx& tx) { return printing_store::claimSaleDrawer(tx, saleId, sellerId, kDrawerWindowSeconds); });
}

void Printing::PrintTest(int64_t userId, const std::string& action, const Settings& s,
                         std::function<void(std::exception_ptr)> done) {
    // Thrown on the caller's thread before anything is queued; done is not called in that case.
    if (action != "ticket" && action != "drawer") throw bizErr("accion de prueba invalida");
    const bool drawer = action == "drawer";
    const std::string ticket = drawer ? "" : buildSaleTicket(sampleTicketSale(), s);
    jobs_.submit({
        .send =
            [this, userId, s, drawer, ticket, done] {
                std::exception_ptr failure;
                try {
                    if (drawer)
                        pulseDrawer(s, userId, "motivo=prueba");
                    else
                        sendToPrinter(ticket, s);
                } catch (...) {
                    // Carried to done as a pointer, because an exception leaving the job would
                    // only be logged by the queue and the caller would get no answer. It stays
                    // null on success.
                    failure = std::current_exception();
                }
                done(failure);
            },
        .skipped = [done] { done(std::make_exception_ptr(bizErr(PrinterJobs::kBusy))); },
    });
}

void Printing::openCashDrawerIfConfigured(int64_t userId, const std::string& why, PrintDone done) {
    Settings st;
    try {
        st = settings_.GetSettings();
    } catch (const std::exception& e) {
        logf("cajon: no se pudo leer la configuracion: {}", e.what());
        // Unreadable settings are logged but give no warning, just as when the drawer is switched
        // off. In these early exits done runs on the caller's thread, before this method returns.
        return done("");
    }
    if (!st.PrinterEnabled || !st.OpenDrawerOnCharge) return done("");
    // Whatever goes wrong here, the money is already recorded: it can only become a warning.
    const std::string failed = "No se pudo abrir la caja: ";
    jobs_.submit({
        .send =
            [this, st, userId, why, done, failed] {
                std::string warning;
                try {
                    pulseDrawer(st, userId, why);
                } catch (const std::exception& e) {
                    warning = failed + e.what();
                }
                done(warning);
            },
        .skipped = [done, failed] { done(failed + PrinterJobs::kBusy); },
    });
}

void Printing::PrintSaleReceipt(const Session& caller, int64_t saleId, const std::string& mode, PrintDone done) {
    // This check and the sale lookup throw to the caller; from there on, printing trouble is
    // reported through done.
    if (saleId <= 0) throw bizErr("venta invalida");
    // Who may see the sale may print it; the same errors as opening its detail.
    const SaleDetail sale = sales_.GetSaleDetail(caller.UserID, caller.Role, saleId);
    // Any other mode, including an empty one, is treated as the print that follows a charge.
    const bool reprint = toLowerAscii(trimSpace(mode)) == "reprint";
    const char* inactive = "La impresora no esta activa en la configuracion";
    Settings st;
    try {
        st = settings_.GetSettings();
    } catch (const std::exception& e) {
        logf("ticket venta {}: no se pudo leer la configuracion: {}", saleId, e.what());
        // Someone who asked for a reprint is told why no paper comes out; after a charge the lack
        // of a printer is passed over in silence.
        return done(reprint ? inactive : "");
    }
    if (!st.PrinterEnabled) return done(reprint ? inactive : "");

    std::vector<std::string> methods;
    for (const auto& p : sale.Payments) methods.push_back(p.Method);
    const bool print = reprint || st.PrintTicketOnCharge;
    // The drawer opens for the cash the seller just took, not whenever a receipt is asked for.
    const bool drawer =
        !reprint && st.OpenDrawerOnCharge && hasCashPayment(methods) && claimSaleDrawer(caller.UserID, saleId);
    // The claim stands last in the condition above because it writes: a reprint, or a sale without
    // cash, must not use up the one opening the sale has.
    if (!print && !drawer) return done("");

    const std::string ticket = print ? buildSaleTicket(sale, st) : "";
    const std::string ticketFailed = "No se pudo imprimir el ticket: ", drawerFailed = "No se pudo abrir la caja: ";
    // Both outcomes of the job end here. If ticket and drawer both fail, the two warnings are
    // joined with a space into one text, which is logged and handed to done.
    auto finish = [saleId, done](const std::vector<std::string>& warnings) {
        std::string joined;
        for (const auto& w : warnings) joined += (joined.empty() ? "" : " ") + w;
        if (!joined.empty()) logf("ticket venta {}: {}", saleId, joined);
        done(joined);
    };
    // Taken out so that the job copies just the id and not the whole session.
    const int64_t userId = caller.UserID;
    jobs_.submit({
        .send =
            [=, this] {
                std::vector<std::string> warnings;
                if (print) {
                    // Ticket and drawer have separate try blocks, so a ticket that fails adds its
                    // warning and the drawer is still attempted.
                    try {
                        sendToPrinter(ticket, st);
                    } catch (const std::exception& e) {
                        warnings.push_back(ticketFailed + e.what());
                    }
                }
                // The drawer follows the ticket, so the cashier tears off the receipt as it opens.
                if (drawer) {
                    try {
                        pulseDrawer(st, userId, "venta=" + std::to_string(saleId) + " motivo=cobro");
                    } catch (const std::exception& e) {
                        warnings.push_back(drawerFailed + e.what());
                    }
                }
                finish(warnings);
            },
        .skipped =
            [=] {
                std::vector<std::string> warnings;
                // Neither was attempted, so each part that was wanted gets its own warning with
                // the same reason.
                if (print) warnings.push_back(ticketFailed + PrinterJobs::kBusy);
                if (drawer) warnings.push_back(drawerFailed + PrinterJobs::kBusy);
                finish(warnings);
            },
    });
}

}  // namespace mercavo
