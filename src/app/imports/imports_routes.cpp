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
                    if (!v.is_boolean()) throw JsonInvalid();
                    row.Active = v.get<bool>();
                })
        .apply(value);
    return row;
}

std::vector<std::string> decodeTexts(const Json& value) {
    if (!value.is_array()) throw JsonInvalid();
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(jsonText(item));
    return out;
}

}  // namespace

void Imports::registerRoutes(RouteTable& routes) {
    routes.fileUpload("inventory_import", "/api/inventory/import/parse", [](const http::Request& req, http::Response& res, const Session&) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            Json rows = http::jsonArray(ParseCatalogFile(req.body));
            const size_t count = rows.size();
            return Json{{"rows", std::move(rows)}, {"count", count}};
        });
    });

    routes.permission(
        "inventory_import", "/api/inventory/import",
        [this](const http::Request& req, http::Response& res, const Session& s) {
            if (!allowMethods(req, res, {"POST"})) return;
            writeResponse(res, [&] {
                std::string mode;
                std::vector<ImportRow> rows;
                decodeJSONLimit(req,
                                JsonFields().text("mode", mode).custom("rows",
                                                                       [&](const Json& v) {
                                                                           if (!v.is_array()) throw JsonInvalid();
                                                                           rows.reserve(v.size());
                                                                           for (const auto& item : v)
                                                                               rows.push_back(decodeImportRow(item));
                                                                       }),
                                kLargeJSONBodyLimit);
                return ImportProducts(mode, rows, s.UserID).toJSON();
            });
        },
        http::kImportBodyLimit);

    routes.session(
        "/api/inventory/export-xlsx",
        [this](const http::Request& req, http::Response& res, const Session& s) {
            if (!allowMethods(req, res, {"POST"})) return;
            if (!s_.permissions.CanUserAny(s.UserID, {"inventory", "inventory_view", "inventory_create", "inventory_update",
                                                      "inventory_delete", "inventory_import"}))
                return forbidden(res);
            std::string sheet;
            std::vector<std::string> header;
            Grid rows;
            try {
                decodeJSONLimit(req,
                                JsonFields()
                                    .text("sheet", sheet)
                                    .custom("header", [&](const Json& v) { header = decodeTexts(v); })
                                    .custom("rows",
                                            [&](const Json& v) {
                                                if (!v.is_array()) throw JsonInvalid();
                                                for (const auto& row : v) rows.push_back(row.is_null() ? std::vector<std::string>{} : decodeTexts(row));
                                            }),
                                kLargeJSONBodyLimit);
            } catch (...) {
                return writeError(res, std::current_exception());
            }
            if (sheet.empty()) sheet = "Catalogo";
            std::ostringstream out;
            try {
                WriteCatalogXLSX(out, sheet, header, rows);
            } catch (const std::exception& e) {
                logf("error generando xlsx: {}", e.what());
                return writeError(res, std::current_exception());
            }
            res.status = 200;
            res.setHeader("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
            res.setHeader("Content-Disposition", "attachment; filename=\"catalogo-inventario.xlsx\"");
            res.body = std::move(out).str();
        },
        http::kImportBodyLimit);
}

}  // namespace mercavo
