// The printer settings screen (options, save, preview, test) and the receipt after a sale.
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/printing/printing.h"
#include "log.h"
#include "platform/printer_port.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

namespace {

// The fields are bound to both `in` and `lines`, but only `in` is returned: whatever the body puts
// in `lines` is dropped here.
Settings decodeSettings(const http::Request& req) {
    Settings in;
    std::optional<std::vector<std::string>> lines;
    decodeJSON(req, settingsJsonFields(in, lines));
    return in;
}

}  // namespace

// Except for the options handler, the handlers capture `this`, so this Printing object must
// outlive every call the route table makes to them.
void Printing::registerRoutes(RouteTable& routes) {
    routes.permission("admin", "/api/printer/options", [](const http::Request& req, http::Response& res, const Session&) {
    if (!allowMethods(req, res, {"GET"})) return;
    writeResponse(res, [&] {
        std::vector<std::string> printers;
        // A failed listing is logged and leaves `printers` empty, so the screen still gets its
        // drawer presets and baud rates.
        try {
            printers = platform::listWindowsPrinters();
        } catch (const std::exception& e) {
            logf("impresoras: {}", e.what());
        }
        Json presets = Json::array();
        for (const auto& p : DrawerPresets()) presets.push_back(p.toJSON());
        return Json{{"printers", printers.empty() ? Json::array() : Json(printers)},
                    {"presets", std::move(presets)},
                    {"baud_rates", {9600, 19200, 38400, 57600, 115200}},
                    {"windows", true}};
    });
    });

    routes.permission("admin", "/api/printer/config", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] { return UpdatePrinterSettings(s.UserID, decodeSettings(req)).toJSON(); });
    });

    routes.permission("admin", "/api/printer/preview", [this](const http::Request& req, http::Response& res, const Session&) {
    if (!allowMethods(req, res, {"POST"})) return;
    // The draft goes through printerSettingsForTest, as in the test route, so the preview shows
    // normalised settings. Nothing is saved or sent to the printer.
    writeResponse(res, [&] { return BuildTicketPreview(printerSettingsForTest(decodeSettings(req))).toJSON(); });
    });

    routes.permission("admin", "/api/printer/test", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    respondLater(res, [&](const Reply& reply) {
        std::string action;
        Settings in;
        std::optional<std::vector<std::string>> lines;
        // Here the settings sit one level down, as in {"action": "drawer", "settings": {...}}, so
        // the field table is built apart and applied to the nested object.
        const JsonFields settingsFields = settingsJsonFields(in, lines);
        decodeJSON(req, JsonFields().text("action", action).custom("settings", [&](const Json& v) {
            settingsFields.apply(v);
        }));
        // A test works whether or not printing is switched on: it is how the setup is checked.
        PrintTest(s.UserID, action, printerSettingsForTest(in), [reply](std::exception_ptr failure) {
            // This runs after the printer's thread is done, when the handler's locals are gone, so
            // it captures only `reply`, by value. The failure is rethrown inside the callable so
            // that `reply` meets it while producing the answer.
            reply([&] {
                if (failure) std::rethrow_exception(failure);
                return Json{{"ok", true}};
            });
        });
    });
    });

    routes.session("/api/sales/print", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        // Either right is enough to get past this gate. Whether this caller may see this one sale
        // is decided later, in PrintSaleReceipt.
        if (!s_.permissions.CanUser(s.UserID, "sales") && !sales_.canViewAllSales(s.UserID, s.Role)) return forbidden(res);
        respondLater(res, [&](const Reply& reply) {
            int64_t saleId = 0;
            std::string mode;
            decodeJSON(req, JsonFields().integer("sale_id", saleId).text("mode", mode));
            PrintSaleReceipt(s, saleId, mode, [reply](const std::string& warning) {
                // `ok` stays true even with a warning, so a client learns of printer trouble only
                // from `print_warning`.
                reply([&] { return Json{{"ok", true}, {"print_warning", warning}}; });
            });
        });
    });
}

}  // namespace mercavo
