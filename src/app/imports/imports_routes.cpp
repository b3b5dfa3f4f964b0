// The catalogue import (file preview, then apply) and the catalogue workbook export.
#include <sstream>

#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/imports/imports.h"
#include "app/imports/xlsx.h"
#include "log.h"

namespace mercavo {

using http::Json;

namespace {

// Decodes one row of the import body into a fresh ImportRow; it checks types only, and whether the
// values are acceptable is left to ImportProducts.
ImportRow decodeImportRow(const Json& value) {
    ImportRow row;
    JsonFields()
        .text("barcode", row.Barcode)
        .text("name", row.Name)
        .text("category", row.Category)
        .text("supplier", row.Supplier)
        .number("stock", row.Stock)
        .number("min_stock", row.MinStock)
        .integer("purchase", row.Purchase)
        .integer("sale", row.Sale)
        .custom("active",
                [&](const Json& v) {
                    // A JSON true or false is required: 1 or "true" throws instead of being
                    // converted.
                    if (!v.is_boolean()) throw JsonInvalid();
                    row.Active = v.get<bool>();
                })
        .apply(value);
    return row;
}

// Anything but an array is refused, null included, so the export's rows handler swaps a null row
// for an empty one before calling this.
std::vector<std::string> decodeTexts(const Json& value) {
    if (!value.is_array()) throw JsonInvalid();
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(jsonText(item));
    return out;
}

}  // namespace

void Imports::registerRoutes(RouteTable& routes) {
    // At admission, before the body is read: the method, then the one turn for imports and exports.
    auto postInTurn = [this](const http::Request& head, const Session&, http::Admission& a) {
        http::Response refused;
        // A refused method leaves before TakeTurn, so it can't keep a real import or export
        // waiting.
        if (!allowMethods(head, refused, {"POST"})) return void(a.early = std::move(refused));
        // TakeTurn throws when the turn is taken, so hold is set only for the request that got it.
        a.hold = TakeTurn();
    };

    routes.fileUpload(
        "inventory_import", "/api/inventory/import/parse",
        [](const http::Request& req, http::Response& res, const Session&) {
            if (!allowMethods(req, res, {"POST"})) return;
            writeEncodedResponse(res, [&] { return encodePreview(ParseCatalogFile(req.body)); });
        },
        postInTurn);

    routes.permission(
        "inventory_import", "/api/inventory/import",
        [this](const http::Request& req, http::Response& res, const Session& s) {
            if (!allowMethods(req, res, {"POST"})) return;
            writeResponse(res, [&] {
                std::string mode;
                std::vector<ImportRow> rows;
                decodeJSONLimit(req,
                                JsonFields().text("mode", mode).list("rows",
                                                                     [&](const Json& item) {
                                                                         // Counts the row about to be added and runs before
                                                                         // it is decoded, so an oversized list stops at its
                                                                         // first excess row: with 10 rows held, the check is
                                                                         // made for 11.
                                                                         checkImportRowCount(rows.size() + 1);
                                                                         rows.push_back(decodeImportRow(item));
                                                                     }),
                                kLargeJSONBodyLimit);
                // Reached only once the whole body has decoded, so a malformed last row fails
                // before any product is touched. The user comes from the session, not from the
                // body.
                return ImportProducts(mode, rows, s.UserID).toJSON();
            });
        },
        http::kImportBodyLimit, postInTurn);

    // The method and the permission, checked at admission (before the 32 MiB body) and again by the
    // handler.
    auto exportAllowed = [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return false;
        // Any one of these permissions is enough. On false the response is already filled in, so
        // callers just return or pass it on.
        if (s_.permissions.CanUserAny(s.UserID, {"inventory", "inventory_view", "inventory_create", "inventory_update",
                                                  "inventory_delete", "inventory_import"}))
            return true;
        forbidden(res);
        return false;
    };
    // Registered for any session, unlike the import routes that name a permission, so
    // exportAllowed is what restricts it.
    routes.session(
        "/api/inventory/export-xlsx",
        [exportAllowed](const http::Request& req, http::Response& res, const Session& s) {
            if (!exportAllowed(req, res, s)) return;
            ExportSheet sheet;
            try {
                // The header and each row pass through ExportSheet's methods as they are decoded,
                // so its limits can stop the request midway.
                decodeJSONLimit(req,
                                JsonFields()
                                    .text("sheet", sheet.name)
                                    .custom("header", [&](const Json& v) { sheet.setHeader(decodeTexts(v)); })
                                    .list("rows",
                                          [&](const Json& row) {
                                              // A null row becomes an empty row.
                                              sheet.addRow(row.is_null() ? std::vector<std::string>{} : decodeTexts(row));
                                          }),
                                kLargeJSONBodyLimit);
            } catch (...) {
                // Kept apart from the writer's catch below, so a bad request is answered without
                // being logged as a workbook failure.
                return writeError(res, std::current_exception());
            }
            // Only a truly empty name gets this default: a name of spaces passes here, is trimmed
            // to nothing by sanitizeSheetName and comes out as "Hoja1".
            if (sheet.name.empty()) sheet.name = "Catalogo";
            // The workbook is built whole in memory before the status and headers are set, so a
            // failure halfway can still be answered as an error.
            std::ostringstream out;
            try {
                WriteCatalogXLSX(out, sheet.name, sheet.header, sheet.rows);
            } catch (const std::exception& e) {
                logf("error generando xlsx: {}", e.what());
                return writeError(res, std::current_exception());
            }
            res.status = 200;
            res.setHeader("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
            res.setHeader("Content-Disposition", "attachment; filename=\"catalogo-inventario.xlsx\"");
            // Calling str() on the moved stream hands over its buffer instead of copying the whole
            // workbook.
            res.body = std::move(out).str();
        },
        http::kImportBodyLimit,
        [this, exportAllowed](const http::Request& head, const Session& s, http::Admission& a) {
            http::Response refused;
            // Method and permission come before the turn, so a user without rights can't occupy
            // it.
            if (!exportAllowed(head, refused, s)) return void(a.early = std::move(refused));
            a.hold = TakeTurn();
        });
}

}  // namespace mercavo
