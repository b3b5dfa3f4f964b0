// The shop's settings: read and save (administrators only).
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/settings/settings.h"

namespace mercavo {

using http::Json;

void ShopSettings::registerRoutes(RouteTable& routes) {
    routes.permission("admin", "/api/settings", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"GET", "POST"})) return;
    if (req.method == "GET") return writeResponse(res, [&] { return GetSettings().toJSON(); });
    writeResponse(res, [&] {
        Settings in;
        std::optional<std::vector<std::string>> lines;
        JsonFields fields;
        fields.text("business_name", in.BusinessName)
            .text("business_address", in.BusinessAddress)
            .text("business_phone", in.BusinessPhone)
            .text("business_nit", in.BusinessNIT)
            .textList("business_ticket_messages", lines)
            .boolean("printer_enabled", in.PrinterEnabled)
            .text("printer_connection", in.PrinterConnection)
            .text("printer_name", in.PrinterName)
            .text("printer_host", in.PrinterHost)
            .integer("printer_port", in.PrinterPort)
            .text("printer_serial_port", in.PrinterSerialPort)
            .integer("printer_serial_baud", in.PrinterSerialBaud)
            .integer("printer_paper_width", in.PrinterPaperWidth)
            .text("drawer_command", in.DrawerCommand)
            .text("drawer_command_custom", in.DrawerCommandCustom)
            .boolean("print_ticket_on_charge", in.PrintTicketOnCharge)
            .boolean("open_drawer_on_charge", in.OpenDrawerOnCharge)
            .boolean("ticket_show_nit", in.TicketShowNIT)
            .boolean("ticket_show_address", in.TicketShowAddress)
            .boolean("ticket_show_phone", in.TicketShowPhone)
            .boolean("ticket_show_separators", in.TicketShowSeparators)
            .boolean("ticket_show_customer", in.TicketShowCustomer)
            .boolean("ticket_show_sale_number", in.TicketShowSaleNumber)
            .text("ticket_name_size", in.TicketNameSize)
            .text("ticket_item_layout", in.TicketItemLayout)
            .integer("ticket_footer_lines", in.TicketFooterLines)
            .boolean("help_enabled", in.HelpEnabled);
        decodeJSON(req, fields);
        if (lines) in.TicketMessageLines = *lines;
        return UpdateSettings(s.UserID, in).toJSON();
    });
    });

    routes.permission("admin", "/api/settings/help", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] {
        bool enabled = false;
        decodeJSON(req, JsonFields().boolean("help_enabled", enabled));
        return UpdateHelpSettings(enabled, s.UserID).toJSON();
    });
    });
}

}  // namespace mercavo
