// Products, categories, stock adjustment, the barcode check and the test products.
#include "app/catalog/catalog.h"
#include "app/core/json_decode.h"
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "http/form.h"
#include "util/text.h"

namespace mercavo {

using http::Json;

namespace {

// Every key of the product record; keys outside it are refused.
JsonFields productFields(Product& p) {
    // The entries write straight into the members of p, so p has to outlive the returned object.
    // The handlers build it and use it up within one decodeJSON call.
    return JsonFields()
        .integer("id", p.ID)
        .text("barcode", p.Barcode)
        .text("name", p.Name)
        .integer("category_id", p.CategoryID)
        .text("category_name", p.CategoryName)
        .number("stock", p.Stock)
        .custom("stored_stock",
                [&p](const Json& v) {
                    // StoredStock is optional because 0 is a real starting stock: a body without
                    // the key leaves it empty, while a sent 0 is kept as a value to compare with.
                    if (!v.is_number()) throw JsonInvalid();
                    p.StoredStock = v.get<double>();
                })
        .number("min_stock", p.MinStock)
        .number("purchase_price", p.PurchasePrice)
        .number("sale_price", p.SalePrice)
        .integer("purchase_pesos", p.PurchasePesos)
        .integer("sale_pesos", p.SalePesos)
        .boolean("active", p.Active)
        .text("supplier", p.Supplier)
        .text("last_moved_at", p.LastMovedAt);
}

}  // namespace

// The handlers capture this and perms by reference, so the Catalog and its Services must outlive
// the route table. Session routes check their permission in the handler because it may differ
// between GET and POST; routes registered with `permission` name it up front. In each handler the
// method comes first, then the permission, and the body is decoded last, so a refused caller's
// body is not read here.
void Catalog::registerRoutes(RouteTable& routes) {
    Permissions& perms = s_.permissions;

    routes.session("/api/products", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET", "POST"})) return;
        if (req.method == "GET") {
            // Holding any one of these is enough to read the list, so the sales screen works
            // without inventory rights. Creating through the same path needs inventory_create
            // itself.
            if (!perms.CanUserAny(s.UserID, {"sales", "inventory", "inventory_view", "inventory_create", "inventory_update",
                                             "inventory_delete", "inventory_import"}))
                return forbidden(res);
            // Version and list are passed as two callables so that the version can be read before
            // the list. Read the other way round, a change between the two would tag an old list
            // with the new version.
            return writeListResponse(req, res, [&] { return ProductListVersion(); },
                                     [&] { return http::jsonArray(ListProducts()); });
        }
        if (!perms.CanUser(s.UserID, "inventory_create")) return forbidden(res);
        // Decoding runs inside the lambda, so a malformed body and a broken product rule both
        // reach writeResponse as exceptions.
        writeResponse(res, [&] {
            Product p;
            decodeJSON(req, productFields(p));
            // The shared field list accepts an id, but a new product gets its id from the insert,
            // so whatever was sent is dropped.
            p.ID = 0;
            return CreateProduct(s.UserID, p).toJSON();
        });
    });

    routes.session("/api/products/update", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        if (!perms.CanUser(s.UserID, "inventory_update")) return forbidden(res);
        writeResponse(res, [&] {
            // A body without `active` saves the product as inactive.
            Product p;
            // Here the id and stored_stock of the body do count: they say which row to rewrite and
            // which stock the edit started from. A key left out reaches UpdateProduct as the
            // default of Product, not as the stored value.
            decodeJSON(req, productFields(p));
            return UpdateProduct(s.UserID, p).toJSON();
        });
    });

    routes.session("/api/products/stock-adjust", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET", "POST"})) return;
        if (!perms.CanUser(s.UserID, "inventory_adjust")) return forbidden(res);
        if (req.method == "GET") return writeResponse(res, [&] { return http::jsonArray(ListProductsForStockAdjust()); });
        writeResponse(res, [&] {
            int64_t id = 0;
            double stock = 0;
            std::optional<double> startedFrom;
            decodeJSON(req, JsonFields().integer("id", id).number("stock", stock).custom("stored_stock", [&](const Json& v) {
                if (!v.is_number()) throw JsonInvalid();
                startedFrom = v.get<double>();
            }));
            return AdjustProductStock(id, s.UserID, stock, startedFrom).toJSON();
        });
    });

    routes.session("/api/products/delete", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        if (!perms.CanUser(s.UserID, "inventory_delete")) return forbidden(res);
        writeResponse(res, [&] {
            int64_t id = 0;
            decodeJSON(req, JsonFields().integer("id", id));
            // Both values are successful answers: false means the product has sales and was
            // deactivated instead of removed.
            return Json{{"deleted", DeleteProduct(id, s.UserID)}};
        });
    });

    routes.session("/api/products/check-barcode", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET"})) return;
        if (!perms.CanUserAny(s.UserID, {"sales", "inventory", "inventory_create", "inventory_update"})) return forbidden(res);
        writeResponse(res, [&] {
            // An edit form passes its own product here, so that keeping the barcode unchanged is
            // not reported as a clash.
            const int64_t exclude = http::queryInteger(req, "exclude_id");
            return Json{{"in_use", BarcodeInUse(trimSpace(http::queryValue(req, "barcode")), exclude)}};
        });
    });

    routes.permission("admin", "/api/products/seed", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            int64_t count = 0;
            // Only JsonInvalid is absorbed; other exceptions still leave the lambda for
            // writeResponse.
            try {
                decodeJSON(req, JsonFields().integer("count", count));
            } catch (const JsonInvalid&) {
                count = 0;  // a missing or unreadable body asks for the default
            }
            return Json{{"created", SeedTestProducts(s.UserID, count)}};
        });
    });

    routes.permission("admin", "/api/products/clear-test", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] { return Json{{"removed", ClearTestProducts(s.UserID)}}; });
    });

    routes.session("/api/categories", [this, &perms](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"GET", "POST"})) return;
        if (req.method == "GET") {
            // "admin" is enough to read because the same permission creates and deletes
            // categories.
            if (!perms.CanUserAny(s.UserID, {"sales", "inventory", "inventory_view", "inventory_create", "inventory_update", "admin"}))
                return forbidden(res);
            return writeResponse(res, [&] { return http::jsonArray(ListCategories()); });
        }
        if (!perms.CanUser(s.UserID, "admin")) return forbidden(res);
        writeResponse(res, [&] {
            std::string name;
            decodeJSON(req, JsonFields().text("name", name));
            return CreateCategory(name, s.UserID).toJSON();
        });
    });

    routes.permission("admin", "/api/categories/delete", [this](const http::Request& req, http::Response& res, const Session& s) {
        if (!allowMethods(req, res, {"POST"})) return;
        writeResponse(res, [&] {
            int64_t id = 0;
            decodeJSON(req, JsonFields().integer("id", id));
            // DeleteCategory returns nothing and can only refuse by throwing, so the ok answer is
            // built after the deletion went through.
            DeleteCategory(id, s.UserID);
            return Json{{"ok", true}};
        });
    });
}

}  // namespace mercavo
