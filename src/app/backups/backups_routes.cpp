// Database copies: their state, a copy on request, the copy settings and downloads (administrators).
#include "app/backups/backups.h"
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "http/form.h"

namespace mercavo {

// The handlers keep this, so the Backups object must outlive the route table that holds them.
void Backups::registerRoutes(RouteTable& routes) {
    routes.permission("admin", "/api/backups", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET", "POST"})) return;
        writeResponse(res, [&] {
            // A POST just queues the copy and answers with the status at once; the outcome shows
            // up in a later GET.
            if (req.method == "POST") requestCopy(s.UserID);
            return status().toJSON();
        });
    });

    routes.permission("admin", "/api/backups/settings", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            // Starts from the struct's defaults, not from the stored settings.
            BackupSettings in;
            decodeJSON(req, JsonFields()
                                .text("second_folder", in.SecondFolder)
                                .integer("keep_daily", in.KeepDaily)
                                .integer("keep_monthly", in.KeepMonthly));
            return saveSettings(s.UserID, in).toJSON();
        });
    });

    routes.permission("admin", "/api/backups/download", [this](const http::Request& req, http::Response& res, const Session&) {
        if (!allowMethods(req, res, {"GET"})) return;
        const std::string name = http::queryValue(req, "name");
        std::string path;
        try {
            // The path is settled before the download headers are set, so an error answer does not
            // carry them.
            path = copyPath(name);
        } catch (...) {
            return writeError(res, std::current_exception());
        }
        res.status = 200;
        res.setHeader("Content-Type", "application/vnd.sqlite3");
        // The name can stand inside quotes unescaped because copyPath accepted nothing but the
        // exact pattern of fixed text and digits.
        res.setHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.setHeader("Cache-Control", "no-store");
        res.file = path;
    });
}

}  // namespace mercavo
