// User accounts for administrators: list, create, update, delete.
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/users/users.h"

namespace mercavo {

using http::Json;

// The handlers capture `this`, so the Users object must outlive the route table. Each route asks
// for the `admin` permission.
void Users::registerRoutes(RouteTable& routes) {
    routes.permission("admin", "/api/users", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"GET", "POST"})) return;
    if (req.method == "GET")
        return writeResponse(res, [&] { return http::jsonArray(ListUsers()); });
    // Decoding and the operation both run inside the callback, so errors thrown by either pass
    // through writeResponse.
    writeResponse(res, [&] {
        CreateUserInput in;
        decodeJSON(req, JsonFields()
                            .text("username", in.Username)
                            .text("password", in.Password)
                            .text("role", in.Role)
                            .text("first_name", in.FirstName)
                            .text("last_name", in.LastName)
                            .text("document", in.Document));
        // The acting user comes from the session, not from the body, so the audit entry names
        // whoever is logged in.
        return CreateUser(s.UserID, in).toJSON();
    });
    });

    routes.permission("admin", "/api/users/update", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] {
        UpdateUserInput in;
        // Fields left at their defaults mean "not sent" to UpdateUser, and an `id` still at 0 is
        // refused there.
        decodeJSON(req, JsonFields()
                            .integer("id", in.ID)
                            .text("username", in.Username)
                            .text("first_name", in.FirstName)
                            .text("last_name", in.LastName)
                            .text("document", in.Document)
                            .text("role", in.Role)
                            .custom("active",
                                    [&](const Json& v) {
                                        // Only a JSON boolean is accepted; 1 or "true" is an
                                        // error. Assigning the optional marks the flag as sent,
                                        // which keeps an explicit false apart from an absent
                                        // field.
                                        if (!v.is_boolean()) throw JsonInvalid();
                                        in.Active = v.get<bool>();
                                    })
                            .text("password", in.Password)
                            .textList("permissions", in.Permissions));
        UpdateUser(s.UserID, in);
        return Json{{"ok", true}};
    });
    });

    routes.permission("admin", "/api/users/delete", [this](const http::Request& req, http::Response& res, const Session& s) {
    if (!allowMethods(req, res, {"POST"})) return;
    writeResponse(res, [&] {
        // DeleteUser refuses 0, so a request that sets no id deletes nothing.
        int64_t id = 0;
        decodeJSON(req, JsonFields().integer("id", id));
        // The target comes first and the actor second, the reverse of CreateUser and UpdateUser;
        // both are int64_t, so the compiler would not notice a swap. `deleted` is false when the
        // user was only deactivated.
        return Json{{"deleted", DeleteUser(id, s.UserID)}};
    });
    });
}

}  // namespace mercavo
