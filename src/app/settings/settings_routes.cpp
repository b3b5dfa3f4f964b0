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
        // The table holds references to in and lines, so both are declared before it and must
        // outlive decodeJSON, which fills them.
        const JsonFields fields = settingsJsonFields(in, lines);
        decodeJSON(req, fields);
        // The message lines arrive in a separate optional, so a list that was not filled leaves
        // the default of TicketMessageLines in place instead of overwriting it.
        if (lines) in.TicketMessageLines = *lines;
        return UpdateSettings(s.UserID, in).toJSON();
    });
    });

    routes.permission("admin", "/api/settings/help", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] {
        // Saved as false unless decoding writes another value; the actor id goes second here, but
        // first in UpdateSettings.
        bool enabled = false;
        decodeJSON(req, JsonFields().boolean("help_enabled", enabled));
        return UpdateHelpSettings(enabled, s.UserID).toJSON();
    });
    });
}

}  // namespace mercavo
