// The logged-in user's own endpoints: password change and session information.
#include "app/auth/auth.h"
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/settings/settings.h"

namespace mercavo {

using http::Json;

// The handlers keep this and a reference to settings, so both objects must outlive the service
// built from the routes.
void Auth::registerRoutes(RouteTable& routes, ShopSettings& settings) {
    routes.session("/api/account/password", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            std::string current, next;
            decodeJSON(req, JsonFields().text("current", current).text("new", next));
            // The token tells ChangeOwnPassword which session survives the change, and the address
            // is where a wrong current password is counted.
            ChangeOwnPassword(s.UserID, sessionToken(req), clientIP(req), current, next);
            return Json{{"ok", true}};
        });
    });

    routes.session("/api/session", [this, &settings](const http::Request&, http::Response& res, const Session& s) {
        writeResponse(res, [&] {
            // Defaults with the same keys as the real data, so the answer keeps its shape when the
            // settings cannot be read.
            Json shop = {{"business_name", ""},          {"business_address", ""}, {"business_phone", ""},
                         {"business_nit", ""},           {"business_ticket_messages", nullptr},
                         {"help_enabled", false}};
            try {
                Settings st = settings.GetSettings();
                // The right side is built completely before it is assigned. If GetSettings or
                // toJSON throws, shop still holds all its defaults, never a mixture.
                shop = {{"business_name", st.BusinessName},   {"business_address", st.BusinessAddress},
                        {"business_phone", st.BusinessPhone}, {"business_nit", st.BusinessNIT},
                        {"business_ticket_messages", st.toJSON()["business_ticket_messages"]},
                        {"help_enabled", st.HelpEnabled}};
            } catch (const std::exception&) {
                // The session still answers; the shop's data is just left empty.
            }
            Json out = {
                {"user_id", s.UserID},
                {"username", s.Username},
                {"role", s.Role},
                {"must_change_password", s.MustChangePassword},
            };
            // Lifts the shop's fields to the top level, beside user_id and role, instead of
            // nesting them.
            for (auto& [key, value] : shop.items()) out[key] = value;
            // Asked for on each request rather than taken from the session, which holds only the
            // role name.
            out["permissions"] = s_.permissions.codesForUser(s.UserID);
            out["timezone"] = s_.cfg.TimeZone;
            out["mobile_https_url"] = s_.cfg.MobileURL();
            out["https_port"] = s_.cfg.TLSPort;
            return out;
        });
    });
}

}  // namespace mercavo
