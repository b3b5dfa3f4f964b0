/*
 * Stores the printer and ticket settings as key and text rows, and lets a sale's drawer be taken
 * once through a conditional update. Both functions work in the caller's transaction and do not
 * commit, so their writes stand or fall with whatever else the caller does in it.
 */
#include "app/printing/printing_store.h"

#include <string>

#include "app/settings/settings_store.h"

namespace mercavo::printing_store {

void savePrinterSettings(db::Tx& tx, const Settings& s) {
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    const std::pair<const char*, std::string> rows[] = {
        {"printer_enabled", flag(s.PrinterEnabled)},
        {"printer_connection", s.PrinterConnection},
        {"printer_name", s.PrinterName},
        {"printer_host", s.PrinterHost},
        {"printer_port", std::to_string(s.PrinterPort)},
        {"printer_serial_port", s.PrinterSerialPort},
        {"printer_serial_baud", std::to_string(s.PrinterSerialBaud)},
        {"printer_paper_width", std::to_string(s.PrinterPaperWidth)},
        {"drawer_command", s.DrawerCommand},
        {"drawer_command_custom", s.DrawerCommandCustom},
        {"print_ticket_on_charge", flag(s.PrintTicketOnCharge)},
        {"open_drawer_on_charge", flag(s.OpenDrawerOnCharge)},
        {"ticket_show_nit", flag(s.TicketShowNIT)},
        {"ticket_show_address", flag(s.TicketShowAddress)},
        {"ticket_show_phone", flag(s.TicketShowPhone)},
        {"ticket_show_separators", flag(s.TicketShowSeparators)},
        {"ticket_show_customer", flag(s.TicketShowCustomer)},
        {"ticket_show_sale_number", flag(s.TicketShowSaleNumber)},
        {"ticket_name_size", s.TicketNameSize},
        {"ticket_item_layout", s.TicketItemLayout},
        {"ticket_footer_lines", std::to_string(s.TicketFooterLines)},
        // No longer read; kept empty so an old build never prints a stale header.
        {"ticket_header", ""},
    };
    for (const auto& [key, value] : rows) settings_store::save(tx, key, value);
}

bool claimSaleDrawer(db::Tx& tx, int64_t saleId, int64_t sellerId, int windowSeconds) {
    // Test and mark are one statement: a second call finds drawer_opened_at set, changes no row
    // and returns false. A window of 120 gives the modifier "-120 seconds"; datetime('now') is
    // UTC, so created_at must be stored in UTC and in the same text format for the comparison to
    // hold.
    return tx.execute("UPDATE sales SET drawer_opened_at = CURRENT_TIMESTAMP"
                      " WHERE id = ? AND user_id = ? AND drawer_opened_at IS NULL AND status <> 'anulada'"
                      " AND created_at >= datetime('now', ?)",
                      saleId, sellerId, "-" + std::to_string(windowSeconds) + " seconds") > 0;
}

}  // namespace mercavo::printing_store
