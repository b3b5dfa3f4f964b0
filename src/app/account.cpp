// The logged-in user's own endpoints: password change and session information.
#include "app/app.h"
#include "app/json_decode.h"
#include "app/respond.h"

namespace mercavo {

using http::Json;

// The account is taken from the session and not from the body, so a request cannot name another
// user. The answer {"ok": true} is reached only when ChangeOwnPassword returns without throwing.
void App::changePasswordHandler(const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] {
        std::string current, next;
        decodeJSON(req, JsonFields().text("current", current).text("new", next));
        ChangeOwnPassword(s.UserID, current, next);
        return Json{{"ok", true}};
    });
}

void App::sessionHandler(const http::Request&, http::Response& res, const Session& s) {
    writeResponse(res, [&] {
        // These defaults carry the same keys as the filled version below, so the client finds the
        // same fields when the settings cannot be read.
        Json settings = {{"business_name", ""},          {"business_address", ""}, {"business_phone", ""},
                         {"business_nit", ""},           {"business_ticket_messages", nullptr},
                         {"help_enabled", false}};
        try {
            Settings st = GetSettings();
            // The new object is built completely before it is assigned, so an exception on the way
            // leaves the defaults whole and never a mixture.
            settings = {{"business_name", st.BusinessName},   {"business_address", st.BusinessAddress},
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
        // The settings are merged into the top level of the answer. A setting named like one of
        // the user fields above would overwrite it, so the keys must stay distinct.
        for (auto& [key, value] : settings.items()) out[key] = value;
        // This stands outside the inner try: unlike missing shop data, a failure to read the
        // permissions is not replaced by an empty value.
        out["permissions"] = permissionCodesForUser(s.UserID);
        out["timezone"] = cfg_.TimeZone;
        out["mobile_https_url"] = cfg_.MobileURL();
        out["https_port"] = cfg_.TLSPort;
        return out;
    });
}

}  // namespace mercavo
