// Migrations 7 onwards. Each one runs when first applied and again at every start, so each is
// written to reach the same result however often it runs: tables and indexes only if absent,
// columns only if missing, catalogue rows and grants only if absent, repairs only on the rows
// that still need them.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "db/migration_steps.h"
#include "db/migrations.h"

namespace mercavo::db::steps {
namespace {

using Codes = std::initializer_list<const char*>;

// Not INSERT OR IGNORE: on a table with AUTOINCREMENT an ignored insert still advances the
// sequence, and this runs at every start.
void ensurePermission(Conn& c, const char* code, const char* description) {
    c.execute(
        "INSERT INTO permissions (code, description) SELECT ?1, ?2"
        " WHERE NOT EXISTS (SELECT 1 FROM permissions WHERE code = ?1)",
        code, description);
}

// Every user holding `holder` also holds `code`.
void grantToHoldersOf(Conn& c, const char* code, const char* holder) {
    c.execute(
        "INSERT OR IGNORE INTO user_permissions (user_id, permission_id)"
        " SELECT up.user_id, p.id FROM user_permissions up"
        " JOIN permissions q ON q.id = up.permission_id AND q.code = ?2"
        " JOIN permissions p ON p.code = ?1",
        code, holder);
}

void grantToHoldersOf(Conn& c, Codes codes, Codes holders) {
    for (const char* code : codes)
        for (const char* holder : holders) grantToHoldersOf(c, code, holder);
}

// The role's defaults include each code.
void grantToRole(Conn& c, const char* role, Codes codes) {
    for (const char* code : codes)
        c.execute(
            "INSERT OR IGNORE INTO role_permissions (role_id, permission_id)"
            " SELECT r.id, p.id FROM roles r JOIN permissions p ON p.code = ?2 WHERE r.name = ?1",
            role, code);
}

// Every user whose role is `role` holds `code`.
void grantToUsersOfRole(Conn& c, const char* role, const char* code) {
    c.execute(
        "INSERT OR IGNORE INTO user_permissions (user_id, permission_id)"
        " SELECT u.id, p.id FROM users u JOIN roles r ON r.id = u.role_id AND r.name = ?1"
        " JOIN permissions p ON p.code = ?2",
        role, code);
}

// The final form of the cashier shifts: several per day, one per user open at a time.
std::string cashOpeningsTable(const std::string& name) {
    return "CREATE TABLE " + name +
           " (\n"
           "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
           "    business_date TEXT NOT NULL,\n"
           "    opening_cash_pesos INTEGER NOT NULL DEFAULT 0 CHECK(opening_cash_pesos >= 0),\n"
           "    user_id INTEGER REFERENCES users(id),\n"
           "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
           "    closed_at TEXT\n"
           ")";
}

// Moves the shifts into a table of the final form, keeping every row, its id and the id
// sequence (ids of deleted shifts are not handed out again).
void rebuildCashOpenings(Conn& c, bool hadClosedAt) {
    auto sequence = c.queryInt64("SELECT seq FROM sqlite_sequence WHERE name = 'cash_openings'");
    c.exec(cashOpeningsTable("cash_openings_new"));
    c.exec(std::string("INSERT INTO cash_openings_new"
                       " (id, business_date, opening_cash_pesos, user_id, created_at, closed_at)"
                       " SELECT id, business_date, opening_cash_pesos, user_id, created_at, ") +
           (hadClosedAt ? "closed_at" : "NULL") + " FROM cash_openings");
    c.exec("DROP TABLE cash_openings");
    c.exec("ALTER TABLE cash_openings_new RENAME TO cash_openings");
    if (sequence) {
        c.execute(
            "INSERT INTO sqlite_sequence (name, seq) SELECT 'cash_openings', ?1"
            " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'cash_openings')",
            *sequence);
        c.execute("UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'cash_openings' AND seq < ?1", *sequence);
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

const Codes kInventoryCodesV9 = {"inventory_view", "inventory_create", "inventory_update", "inventory_delete"};
const Codes kCustomerCodesV9 = {"customers_view", "customers_create", "customers_update", "customers_delete",
                                "customers_payment"};
const Codes kCashRegisterCodes = {"dashboard_today",      "dashboard_pending",  "dashboard_closings",
                                  "dashboard_sales_date", "dashboard_period",   "dashboard_products",
                                  "dashboard_categories", "dashboard_discrepancies"};

// Versions 16 and 17 give a new inventory code the same way.
void inventoryRolePermission(Conn& c, const char* code, const char* description) {
    ensurePermission(c, code, description);
    grantToRole(c, "inventario", {code});
    grantToUsersOfRole(c, "inventario", code);
    grantToHoldersOf(c, code, "inventory");
}

}  // namespace

void cashOpeningsAndCloseAbonos(Conn& c) {
    // The first form of the shifts: one per business date. Version 10 rebuilds it.
    c.exec(
        "CREATE TABLE IF NOT EXISTS cash_openings (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    business_date TEXT NOT NULL UNIQUE,\n"
        "    opening_cash_pesos INTEGER NOT NULL DEFAULT 0 CHECK(opening_cash_pesos >= 0),\n"
        "    user_id INTEGER REFERENCES users(id),\n"
        "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
        ")");
    for (const char* column : {"opening_cash_pesos", "abono_cash_pesos", "abono_transfer_pesos"})
        addColumnIfMissing(c, "cash_closings", column, "INTEGER NOT NULL DEFAULT 0");
    c.exec("CREATE INDEX IF NOT EXISTS idx_customer_payments_created ON customer_payments(created_at)");
}

void productCategories(Conn& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS categories (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    name TEXT NOT NULL UNIQUE,\n"
        "    active INTEGER NOT NULL DEFAULT 1,\n"
        "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
        ")");
    c.execute(
        "INSERT INTO categories (name) SELECT 'GENERAL'"
        " WHERE NOT EXISTS (SELECT 1 FROM categories WHERE name = 'GENERAL')");
    addColumnIfMissing(c, "products", "category_id", "INTEGER");
    c.execute(
        "UPDATE products SET category_id = (SELECT id FROM categories WHERE name = 'GENERAL')"
        " WHERE category_id IS NULL");
    c.exec("CREATE INDEX IF NOT EXISTS idx_products_category ON products(category_id)");
}

void granularPermissionsAndUserData(Conn& c) {
    for (const char* column : {"first_name", "last_name", "document"})
        addColumnIfMissing(c, "users", column, "TEXT NOT NULL DEFAULT ''");
    c.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_users_document ON users(document) WHERE document <> ''");

    ensurePermission(c, "inventory_view", "Ver catalogo de inventario");
    ensurePermission(c, "inventory_create", "Crear productos");
    ensurePermission(c, "inventory_update", "Editar productos y actualizar inventario");
    ensurePermission(c, "inventory_delete", "Eliminar o desactivar productos");
    ensurePermission(c, "customers_view", "Ver clientes");
    ensurePermission(c, "customers_create", "Crear clientes");
    ensurePermission(c, "customers_update", "Editar clientes");
    ensurePermission(c, "customers_delete", "Eliminar o desactivar clientes");
    ensurePermission(c, "customers_payment", "Registrar abonos de clientes");

    grantToHoldersOf(c, kInventoryCodesV9, {"inventory"});
    grantToHoldersOf(c, kCustomerCodesV9, {"customers"});

    // The inventory role no longer sees the accounts nor manages the whole inventory by default.
    c.execute(
        "DELETE FROM role_permissions"
        " WHERE role_id IN (SELECT id FROM roles WHERE name = 'inventario')"
        " AND permission_id IN (SELECT id FROM permissions WHERE code IN ('dashboard', 'inventory'))");
    grantToRole(c, "inventario", kInventoryCodesV9);
    grantToRole(c, "cajero", {"sales", "customers_view", "customers_payment"});
    grantToRole(c, "admin", kInventoryCodesV9);
    grantToRole(c, "admin", kCustomerCodesV9);

    c.execute(
        "DELETE FROM user_permissions"
        " WHERE permission_id IN (SELECT id FROM permissions WHERE code = 'dashboard')"
        " AND user_id IN (SELECT u.id FROM users u JOIN roles r ON r.id = u.role_id WHERE r.name = 'inventario')");
}

void shiftsPerCashier(Conn& c) {
    if (tableExists(c, "cash_openings")) {
        bool hasClosedAt = columnExists(c, "cash_openings", "closed_at");
        bool uniqueDate = lower(tableSQL(c, "cash_openings")).find("business_date text not null unique") != std::string::npos;
        if (!hasClosedAt || uniqueDate) rebuildCashOpenings(c, hasClosedAt);
    } else {
        c.exec(cashOpeningsTable("cash_openings"));
    }
    c.exec("CREATE INDEX IF NOT EXISTS idx_cash_openings_active ON cash_openings(closed_at, created_at)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_cash_openings_date ON cash_openings(business_date)");
    addColumnIfMissing(c, "cash_closings", "opening_id", "INTEGER REFERENCES cash_openings(id)");
    addColumnIfMissing(c, "cash_closings", "cashier_user_id", "INTEGER REFERENCES users(id)");
    // Closes without a user stay as they are: there is nothing to copy.
    c.execute(
        "UPDATE cash_closings SET cashier_user_id = user_id"
        " WHERE cashier_user_id IS NULL AND user_id IS NOT NULL");
}

void cartReservations(Conn& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS cart_reservations (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    session_id TEXT NOT NULL,\n"
        "    ticket_id INTEGER NOT NULL DEFAULT 0,\n"
        "    user_id INTEGER REFERENCES users(id),\n"
        "    product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,\n"
        "    quantity REAL NOT NULL CHECK(quantity > 0),\n"
        "    expires_at TEXT NOT NULL,\n"
        "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    UNIQUE (session_id, ticket_id, product_id)\n"
        ")");
    c.exec("CREATE INDEX IF NOT EXISTS idx_cart_reservations_product ON cart_reservations(product_id, expires_at)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_cart_reservations_session ON cart_reservations(session_id, ticket_id)");
}

void salesByCashierIndex(Conn& c) {
    c.exec("CREATE INDEX IF NOT EXISTS idx_sales_user_created ON sales(user_id, created_at)");
}

void cancelSalesPermission(Conn& c) {
    ensurePermission(c, "sales_cancel", "Anular ventas totales o parciales");
    grantToHoldersOf(c, "sales_cancel", "admin");
}

void closeByPaymentMethod(Conn& c) {
    for (const char* column :
         {"counted_transfer_pesos", "difference_transfer_pesos", "counted_card_pesos", "difference_card_pesos"})
        addColumnIfMissing(c, "cash_closings", column, "INTEGER NOT NULL DEFAULT 0");
}

void scaleIndexes(Conn& c) {
    c.exec("CREATE INDEX IF NOT EXISTS idx_customers_name ON customers(name)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_customers_active_name ON customers(active, name)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_products_active_name ON products(active, name)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_sale_items_product_sale ON sale_items(product_id, sale_id)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_audit_log_created ON audit_log(created_at)");
}

void inventoryAdjustPermission(Conn& c) {
    inventoryRolePermission(c, "inventory_adjust", "Ajustar cantidades de inventario sin modificar precios");
}

void inventoryReportsPermission(Conn& c) {
    inventoryRolePermission(c, "inventory_reports", "Ver reportes y resumenes de inventario");
}

void helpSetting(Conn& c) {
    c.execute("INSERT OR IGNORE INTO settings (key, value) VALUES ('help_enabled', '1')");
}

void closingReview(Conn& c) {
    addColumnIfMissing(c, "cash_closings", "review_status", "TEXT NOT NULL DEFAULT 'pendiente'");
    addColumnIfMissing(c, "cash_closings", "reviewed_by_user_id", "INTEGER REFERENCES users(id)");
    addColumnIfMissing(c, "cash_closings", "reviewed_at", "TEXT");
    c.exec("CREATE INDEX IF NOT EXISTS idx_cash_closings_review ON cash_closings(review_status, business_date)");
}

void supplierPayments(Conn& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS supplier_payments (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    user_id INTEGER NOT NULL REFERENCES users(id),\n"
        "    method TEXT NOT NULL CHECK(method IN ('efectivo','transferencia')),\n"
        "    amount_pesos INTEGER NOT NULL CHECK(amount_pesos > 0),\n"
        "    justification TEXT NOT NULL CHECK(length(trim(justification)) > 0),\n"
        "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
        ")");
    c.exec("CREATE INDEX IF NOT EXISTS idx_supplier_payments_created ON supplier_payments(created_at)");
    c.exec(
        "CREATE INDEX IF NOT EXISTS idx_supplier_payments_user_created ON supplier_payments(user_id, created_at)");
    addColumnIfMissing(c, "cash_closings", "supplier_cash_pesos", "INTEGER NOT NULL DEFAULT 0");
    addColumnIfMissing(c, "cash_closings", "supplier_transfer_pesos", "INTEGER NOT NULL DEFAULT 0");
}

void expectedAmountsPermission(Conn& c) {
    ensurePermission(c, "dashboard_expected", "Ver montos esperados en cuadre de caja");
    grantToHoldersOf(c, {"dashboard_expected"}, {"dashboard", "admin"});
}

void productSupplierAndMovementIndex(Conn& c) {
    addColumnIfMissing(c, "products", "supplier", "TEXT NOT NULL DEFAULT ''");
    c.exec("CREATE INDEX IF NOT EXISTS idx_inventory_movements_created ON inventory_movements(created_at)");
}

void customersSummaryPermission(Conn& c) {
    ensurePermission(c, "customers_summary", "Ver resumen de cartera y saldos de clientes");
    grantToHoldersOf(c, {"customers_summary"}, {"customers_view", "customers_payment", "customers", "admin"});
}

void discrepancyRecord(Conn& c) {
    addColumnIfMissing(c, "cash_closings", "had_discrepancy", "INTEGER NOT NULL DEFAULT 0");
    // Only ever set, never cleared: a confirmed close once found uneven stays recorded as such.
    c.execute(
        "UPDATE cash_closings SET had_discrepancy = 1"
        " WHERE had_discrepancy IS NOT 1 AND COALESCE(review_status, 'pendiente') = 'confirmado'"
        " AND (difference_pesos <> 0 OR difference_transfer_pesos <> 0 OR difference_card_pesos <> 0)");
    c.exec(
        "CREATE INDEX IF NOT EXISTS idx_cash_closings_discrepancy"
        " ON cash_closings(had_discrepancy, cashier_user_id, business_date)");
}

void cashRegisterSubPermissions(Conn& c) {
    ensurePermission(c, "dashboard_today", "Cuadre del dia y cierre de caja");
    ensurePermission(c, "dashboard_pending", "Ver cajas pendientes de cierre");
    ensurePermission(c, "dashboard_closings", "Historial de cierres de caja");
    ensurePermission(c, "dashboard_sales_date", "Ventas por fecha");
    ensurePermission(c, "dashboard_period", "Reporte contable por periodo");
    ensurePermission(c, "dashboard_products", "Productos vendidos");
    ensurePermission(c, "dashboard_categories", "Ventas por categorias");
    ensurePermission(c, "dashboard_discrepancies", "Historial de descuadres de caja");
    grantToHoldersOf(c, kCashRegisterCodes, {"dashboard"});
    grantToHoldersOf(c, "dashboard_discrepancies", "dashboard_expected");
    grantToHoldersOf(c, kCashRegisterCodes, {"admin"});
    grantToRole(c, "cajero", {"dashboard_today", "dashboard_closings", "dashboard_sales_date"});
    grantToRole(c, "admin", kCashRegisterCodes);
}

void closingAdjustmentLog(Conn& c) {
    c.exec(
        "CREATE TABLE IF NOT EXISTS closing_adjustment_log (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    closing_id INTEGER NOT NULL REFERENCES cash_closings(id),\n"
        "    user_id INTEGER NOT NULL REFERENCES users(id),\n"
        "    action TEXT NOT NULL CHECK(action IN ('editado','reabierto')),\n"
        "    old_opening_cash_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    new_opening_cash_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    old_counted_cash_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    new_counted_cash_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    old_counted_transfer_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    new_counted_transfer_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    old_counted_card_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    new_counted_card_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
        ")");
    c.exec("CREATE INDEX IF NOT EXISTS idx_closing_adjustment_log_created ON closing_adjustment_log(created_at)");
    c.exec(
        "CREATE INDEX IF NOT EXISTS idx_closing_adjustment_log_closing"
        " ON closing_adjustment_log(closing_id, created_at)");
    ensurePermission(c, "dashboard_closing_adjustments", "Historial de ajustes de cuadres de caja");
    grantToHoldersOf(c, "dashboard_closing_adjustments", "admin");
    grantToRole(c, "admin", {"dashboard_closing_adjustments"});
}

void importCataloguePermission(Conn& c) {
    ensurePermission(c, "inventory_import", "Importar catalogo desde Excel");
    grantToHoldersOf(c, {"inventory_import"}, {"inventory", "inventory_create", "inventory_update", "admin"});
    grantToRole(c, "admin", {"inventory_import"});
}

void forcedPasswordChange(Conn& c) {
    addColumnIfMissing(c, "users", "must_change_password", "INTEGER NOT NULL DEFAULT 0");
}

void oneOpenShiftPerUser(Conn& c) {
    // Of a user's open shifts only the newest stays open.
    c.execute(
        "UPDATE cash_openings SET closed_at = CURRENT_TIMESTAMP"
        " WHERE closed_at IS NULL AND user_id IS NOT NULL"
        " AND id < (SELECT MAX(o.id) FROM cash_openings o"
        "           WHERE o.user_id = cash_openings.user_id AND o.closed_at IS NULL)");
    c.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_cash_openings_one_active_user"
        " ON cash_openings(user_id) WHERE closed_at IS NULL AND user_id IS NOT NULL");
}

void closingsByCashierIndex(Conn& c) {
    // A cashier's latest closings (the close screen's list) without walking every other
    // cashier's closings back to them.
    c.exec("CREATE INDEX IF NOT EXISTS idx_cash_closings_cashier ON cash_closings(cashier_user_id, id)");
}

void shiftOfMoneyRowsAndRefunds(Conn& c) {
    // Money rows name the shift they belong to, so that a shift's figures never depend on which
    // second a row and a close happened to share. Rows written before keep NULL and are counted
    // by their owner and time, as they always were.
    for (const char* table : {"sales", "customer_payments", "supplier_payments"}) {
        addColumnIfMissing(c, table, "cash_opening_id", "INTEGER REFERENCES cash_openings(id)");
        c.exec(fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_cash_opening ON {0}(cash_opening_id)", table));
    }
    // Money handed back by a cancellation, counted in the shift it left from. `from_*` is what the
    // cancellation took off the sale's own payment rows of each method, so that the sale's shift
    // keeps what it received.
    c.exec(
        "CREATE TABLE IF NOT EXISTS sale_refunds (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    sale_id INTEGER NOT NULL REFERENCES sales(id),\n"
        "    user_id INTEGER REFERENCES users(id),\n"
        "    cash_opening_id INTEGER REFERENCES cash_openings(id),\n"
        "    method TEXT NOT NULL CHECK(method IN ('efectivo','transferencia')),\n"
        "    amount_pesos INTEGER NOT NULL CHECK(amount_pesos > 0),\n"
        "    from_cash_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    from_transfer_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    from_card_pesos INTEGER NOT NULL DEFAULT 0,\n"
        "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
        ")");
    c.exec("CREATE INDEX IF NOT EXISTS idx_sale_refunds_sale ON sale_refunds(sale_id)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_sale_refunds_cash_opening ON sale_refunds(cash_opening_id)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_sale_refunds_created ON sale_refunds(created_at)");
}

void requestReplays(Conn& c) {
    // The first answer of a request that moved money, by the client's id for it: a retry of the
    // same id answers it again instead of writing twice.
    c.exec(
        "CREATE TABLE IF NOT EXISTS request_replays (\n"
        "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    user_id INTEGER NOT NULL,\n"
        "    kind TEXT NOT NULL,\n"
        "    request_id TEXT NOT NULL,\n"
        "    answer TEXT NOT NULL,\n"
        "    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    UNIQUE(user_id, kind, request_id)\n"
        ")");
    c.exec("CREATE INDEX IF NOT EXISTS idx_request_replays_created ON request_replays(created_at)");
}

void credentialsVersion(Conn& c) {
    // Goes up with every new password and every deactivation of the user: a session holds the
    // value it was opened with and is no longer accepted once it is older.
    addColumnIfMissing(c, "users", "credentials_version", "INTEGER NOT NULL DEFAULT 0");
}

void saleDrawerOpening(Conn& c) {
    // When the receipt of a cash sale opened the drawer: at most once per sale.
    addColumnIfMissing(c, "sales", "drawer_opened_at", "TEXT");
}

void movementsByProductAndTime(Conn& c) {
    // Each product's latest movement (the catalogue list shows it) with one index seek, not a walk
    // through every movement the product ever had.
    c.exec("CREATE INDEX IF NOT EXISTS idx_inventory_movements_product_time ON inventory_movements(product_id, created_at)");
}

void listVersions(Conn& c) {
    // The lists the client reloads every few seconds answer "not modified" from one row read
    // instead of rebuilding twenty thousand products. The triggers bump a list's version in the
    // same transaction as any write to a table it shows, so a version is never newer than the
    // data read after it. A reservation counts only while it has not expired: writes that change
    // what it holds (a new row, a removal, another quantity, renewing an expired row) bump the
    // version, and expiry itself is caught by the readers counting the live reservations.
    c.exec("CREATE TABLE IF NOT EXISTS list_versions (name TEXT PRIMARY KEY, version INTEGER NOT NULL DEFAULT 0)");
    c.exec("INSERT OR IGNORE INTO list_versions(name, version) VALUES ('products', 0), ('customers', 0)");
    struct Source {
        const char* table;
        const char* list;
    };
    const Source sources[] = {{"products", "products"},
                              {"categories", "products"},
                              {"inventory_movements", "products"},
                              {"customers", "customers"}};
    for (const Source& s : sources) {
        for (const char* event : {"insert", "update", "delete"}) {
            c.exec(fmt::format("CREATE TRIGGER IF NOT EXISTS trg_{0}_{1}_list_version AFTER {1} ON {0} BEGIN "
                               "UPDATE list_versions SET version = version + 1 WHERE name = '{2}'; END",
                               s.table, event, s.list));
        }
    }
    const char* bump = "BEGIN UPDATE list_versions SET version = version + 1 WHERE name = 'products'; END";
    c.exec(fmt::format("CREATE TRIGGER IF NOT EXISTS trg_cart_reservations_insert_list_version "
                       "AFTER INSERT ON cart_reservations {}", bump));
    c.exec(fmt::format("CREATE TRIGGER IF NOT EXISTS trg_cart_reservations_delete_list_version "
                       "AFTER DELETE ON cart_reservations {}", bump));
    // Renewing a live reservation without changing its quantity (every minute for every open
    // ticket) changes nothing the lists show.
    c.exec(fmt::format("CREATE TRIGGER IF NOT EXISTS trg_cart_reservations_update_list_version "
                       "AFTER UPDATE ON cart_reservations WHEN OLD.quantity IS NOT NEW.quantity "
                       "OR OLD.product_id IS NOT NEW.product_id OR OLD.expires_at <= CURRENT_TIMESTAMP {}",
                       bump));
}

}  // namespace mercavo::db::steps
