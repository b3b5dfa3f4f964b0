// The migration sequence: a new database, upgrades of databases left by earlier builds, the
// repairs made at every start, failures that must leave the data untouched, and the constraints
// with which the database itself protects the data.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/migrations.h"
#include "support/http_client.h"
#include "support/process.h"

namespace mercavo::db {
namespace {

using test::TempDir;
using Rows = std::vector<std::string>;

// Every row of a query, its values joined by "|" (NULL written as "NULL").
Rows query(Database& db, const std::string& sql) {
    // The statement text is handed to SQLite once, without asking for the rest of the text, so
    // just the first statement in sql is run. Several statements have to go through exec instead.
    return db.run([&](Conn& c) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw DbError(sqlite3_errcode(c.handle()), sqlite3_errmsg(c.handle()));
        // The values are copied into std::string as they are read, because the pointer SQLite
        // returns for a column stays valid only until the next step or the finalize. The collected
        // rows therefore outlive the statement.
        Rows rows;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) row += "|";
                // SQLite converts numbers to text here, so expected values are written as strings
                // throughout: an integer 7 is compared as "7". A null pointer means SQL NULL,
                // which makes a stored text 'NULL' look the same as a missing value.
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row += text ? text : "NULL";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    });
}

std::string one(Database& db, const std::string& sql) {
    Rows rows = query(db, sql);
    return rows.empty() ? "<none>" : rows.front();
}

// Takes several statements separated by semicolons, which is what the larger SQL blocks of these
// tests rely on. Nothing is returned; a statement that fails surfaces as an exception and ends the
// test.
void exec(Database& db, const std::string& sql) {
    db.run([&](Conn& c) { c.exec(sql); });
}

// The whole database as text: schema objects and every row of every table, sequences included.
std::string dump(Database& db) {
    // Both passes sort their output, objects by type and name and rows by rowid, so two dumps of
    // an unchanged database are equal character for character. The coalesce is needed because
    // SQLite stores no CREATE text for the indexes it makes itself for UNIQUE and PRIMARY KEY.
    std::string out;
    for (const auto& row : query(db, "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master"
                                     " ORDER BY type, name"))
        out += row + "\n";
    // sqlite_master also lists sqlite_sequence, where SQLite keeps the last id given out per
    // AUTOINCREMENT table. A repair that inserts a row and deletes it again would therefore still
    // show as a difference. Sorting by rowid requires that the tables are not declared WITHOUT
    // ROWID.
    for (const auto& table : query(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        for (const auto& row : query(db, "SELECT * FROM \"" + table + "\" ORDER BY rowid"))
            out += table + ": " + row + "\n";
    return out;
}

// The CHECK clauses written in a CREATE text.
std::string checksOf(const std::string& sql) {
    // The search is for the exact text "CHECK(", in capitals and without a space before the
    // parenthesis, so new migrations have to spell it this way for their checks to appear in the
    // description.
    std::string out;
    for (size_t at = sql.find("CHECK("); at != std::string::npos; at = sql.find("CHECK(", at + 1)) {
        // Starts just after the opening parenthesis with depth 1 and stops one past the one that
        // closes it. For "CHECK(a > 0)" end begins at 6, the closing parenthesis at 11 brings the
        // depth to 0, and end becomes 12, the whole clause. Inner parentheses, as in "method IN
        // (...)", raise the depth to 2 and back to 1, so they do not end it early.
        size_t end = at + 6;
        for (int depth = 1; depth > 0 && end < sql.size(); ++end) depth += sql[end] == '(' ? 1 : sql[end] == ')' ? -1 : 0;
        out += " " + sql.substr(at, end - at);
    }
    return out;
}

// What a table is made of, independent of how its CREATE text is spelt: columns in order with
// type, not-null, default and key; checks; foreign keys with their delete action; indexes with
// their columns, uniqueness and condition.
std::string describeSchema(Database& db) {
    std::string out;
    // Names starting with sqlite_ are SQLite's own tables, such as the sequence table. They are
    // left out since they are not part of the application's schema.
    for (const auto& row : query(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table'"
                                     " AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
        // The split is made at the first bar, so a CREATE text that itself contains bars stays
        // whole in the second part.
        std::string table = row.substr(0, row.find('|'));
        std::string sql = row.substr(row.find('|') + 1);
        out += table + ":";
        // notnull is quoted because it is a keyword in SQLite. pk holds the column's position in
        // the primary key, counted from 1, so both columns of a two-column key are nonzero and
        // both get the PK mark.
        for (const auto& col : query(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                             table + "') ORDER BY cid")) {
            // Splits the joined row back into name, type, not-null, default and key position.
            // Empty parts are kept, so the positions stay fixed: "id|INTEGER|0|NULL|1" gives f[0]
            // "id" to f[4] "1" and is written as " id INTEGER PK,". A default containing a bar
            // would shift the parts after it.
            auto f = [&] {
                Rows parts;
                size_t start = 0;
                for (size_t bar; (bar = col.find('|', start)) != std::string::npos; start = bar + 1)
                    parts.push_back(col.substr(start, bar - start));
                parts.push_back(col.substr(start));
                return parts;
            }();
            out += " " + f[0] + " " + f[1] + (f[2] == "1" ? " NN" : "") + (f[3] != "NULL" ? " =" + f[3] : "") +
                   (f[4] != "0" ? " PK" : "") + ",";
        }
        if (sql.find("AUTOINCREMENT") != std::string::npos) out += " AUTOINCREMENT";
        out += checksOf(sql) + "\n";
        // SQLite numbers foreign keys from the last one declared to the first, so a key added by a
        // later migration is listed before the older ones. In sales, cash_opening_id therefore
        // stands ahead of user_id and customer_id.
        for (const auto& fk : query(db, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" +
                                            table + "') ORDER BY id, seq"))
            out += "  fk " + fk + "\n";
        // The join finds a CREATE text for partial indexes alone, and the 7 skips the length of "
        // WHERE ", which leaves the bare condition; other indexes end in an empty part. Origin c
        // stands for CREATE INDEX, u for a UNIQUE constraint and pk for a primary key. Automatic
        // index names are cut off, since they carry a running number: what remains is, for
        // example, "1|u|barcode|".
        for (const auto& ix : query(db, "SELECT il.name, il.\"unique\", il.origin,"
                                        " (SELECT group_concat(name, ',') FROM pragma_index_info(il.name)),"
                                        " coalesce(substr(m.sql, instr(m.sql, ' WHERE ') + 7), '')"
                                        " FROM pragma_index_list('" + table + "') il"
                                        " LEFT JOIN sqlite_master m ON m.name = il.name AND il.partial"
                                        " ORDER BY il.origin, il.name"))
            out += "  index " + (ix.rfind("sqlite_autoindex", 0) == 0 ? ix.substr(ix.find('|') + 1) : ix) + "\n";
    }
    return out;
}

// A database as an earlier build left it: migrations 1 to `version` applied and recorded.
std::unique_ptr<Database> databaseAtVersion(const std::string& path, int version) {
    // The bookkeeping table is created by hand and the migrations are applied one at a time,
    // because Migrate would go on to the newest version and run the repairs as well. The table's
    // columns must match what Migrate expects to find, as it reads the recorded versions from
    // here.
    auto db = Database::Open(path);
    exec(*db, "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL,"
              " applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    for (const Migration& m : Migrations()) {
        // Stopping at the first higher version relies on Migrations() being in ascending order.
        if (m.version > version) break;
        // A migration and its record are committed together, so the database never claims a
        // version whose changes it lacks.
        db->transaction([&](Conn& c) {
            applyMigration(c, m);
            c.execute("INSERT INTO schema_migrations (version, name) VALUES (?, ?)", m.version, m.name);
        });
    }
    return db;
}

// Turns the outcome into text, so that a test can compare the exact message. A run that succeeds
// gives "<no error>", which makes a missing failure show up as an ordinary mismatch.
std::string migrationError(Database& db) {
    try {
        Migrate(db);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Reads the user's own grants, not the defaults of the role. Each code is followed by a space, the
// last one too, so the expected lists must end in a space; a user without grants gives an empty
// string.
std::string permissionsOf(Database& db, const std::string& user) {
    std::string out;
    for (const auto& code : query(db, "SELECT p.code FROM user_permissions up JOIN users u ON u.id = up.user_id"
                                      " JOIN permissions p ON p.id = up.permission_id"
                                      " WHERE u.username = '" + user + "' ORDER BY p.code"))
        out += code + " ";
    return out;
}

// Three users, one per role, holding their role's defaults; a product and a customer.
const char* const kPeople = R"SQL(
INSERT INTO users (username, password_hash, role_id) SELECT 'ana', 'x', id FROM roles WHERE name = 'admin';
INSERT INTO users (username, password_hash, role_id) SELECT 'beto', 'x', id FROM roles WHERE name = 'cajero';
INSERT INTO users (username, password_hash, role_id) SELECT 'ines', 'x', id FROM roles WHERE name = 'inventario';
INSERT INTO user_permissions (user_id, permission_id)
    SELECT u.id, rp.permission_id FROM users u JOIN role_permissions rp ON rp.role_id = u.role_id;
INSERT INTO products (barcode, name, stock_quantity) VALUES ('770001', 'Arroz', 10);
INSERT INTO customers (name, document) VALUES ('Carmen', '52000111');
)SQL";

// All 29 codes of the permissions table in the order and format that permissionsOf produces,
// trailing space included. A new permission that administrators receive has to be added here in
// its alphabetical place.
const char* const kAllPermissions =
    "admin customers customers_create customers_delete customers_payment customers_summary customers_update "
    "customers_view dashboard dashboard_categories dashboard_closing_adjustments dashboard_closings "
    "dashboard_discrepancies dashboard_expected dashboard_pending dashboard_period dashboard_products "
    "dashboard_sales_date dashboard_today inventory inventory_adjust inventory_create inventory_delete "
    "inventory_import inventory_reports inventory_update inventory_view sales sales_cancel ";

TEST(Migrate, NewDatabaseHoldsTheInitialRowsAndAStableSchema) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    Migrate(*db);

    // The position in the array gives the version: names[0] belongs to version 1. Names are stored
    // in the database and appear in error messages, so renaming a migration breaks this
    // comparison.
    const char* names[] = {"schema inicial",
                           "datos de seguridad",
                           "indices de claves foraneas",
                           "configuracion y permisos por usuario",
                           "cierres de caja",
                           "abonos de clientes",
                           "apertura de caja y abonos en cierre",
                           "categorias de productos",
                           "permisos granulares y datos de usuarios",
                           "turnos de caja por cajero",
                           "reservas temporales de carrito",
                           "indice ventas por cajero",
                           "permiso anular ventas",
                           "cuadre por medio de pago",
                           "indices de escala (clientes, productos activos)",
                           "permiso ajuste de inventario",
                           "permiso reportes de inventario",
                           "configuracion ayuda integrada",
                           "revision de cierres de caja",
                           "pagos a proveedores",
                           "permiso ver montos esperados en cuadre",
                           "proveedor de producto e indice movimientos",
                           "permiso resumen de clientes",
                           "registro de descuadres de caja",
                           "permisos submenus cuadre de caja",
                           "historial ajustes cuadre de caja",
                           "permiso importar catalogo",
                           "cambio de clave obligatorio",
                           "una caja activa por usuario",
                           "indice cierres por cajero",
                           "turno de cada movimiento de dinero y devoluciones",
                           "respuestas de solicitudes repetidas",
                           "version de credenciales de usuarios",
                           "apertura de cajon por venta",
                           "versiones de las listas de productos y clientes",
                           "indice movimientos por producto y fecha"};
    Rows expected;
    // Builds rows such as "1|schema inicial" up to version 36. A new migration needs its name in
    // the array, a higher bound here and in the count below, and its number in the version list of
    // the upgrade test.
    for (int v = 1; v <= 36; ++v) expected.push_back(std::to_string(v) + "|" + names[v - 1]);
    EXPECT_EQ(query(*db, "SELECT version, name FROM schema_migrations ORDER BY version"), expected);
    // The time of application varies from run to run, so only its form is checked: a year from
    // 2000 to 2099 followed by a dash.
    EXPECT_EQ(one(*db, "SELECT count(*) FROM schema_migrations WHERE applied_at GLOB '20[0-9][0-9]-*'"), "36");

    // The order by id matters, since other tests address roles by number: inventario is role 3.
    EXPECT_EQ(query(*db, "SELECT name FROM roles ORDER BY id"), (Rows{"admin", "cajero", "inventario"}));
    EXPECT_EQ(query(*db, "SELECT code, description FROM permissions ORDER BY code"),
              (Rows{"admin|Administrar usuarios, roles y permisos",
                    "customers|Gestionar clientes y creditos",
                    "customers_create|Crear clientes",
                    "customers_delete|Eliminar o desactivar clientes",
                    "customers_payment|Registrar abonos de clientes",
                    "customers_summary|Ver resumen de cartera y saldos de clientes",
                    "customers_update|Editar clientes",
                    "customers_view|Ver clientes",
                    "dashboard|Ver resumen contable",
                    "dashboard_categories|Ventas por categorias",
                    "dashboard_closing_adjustments|Historial de ajustes de cuadres de caja",
                    "dashboard_closings|Historial de cierres de caja",
                    "dashboard_discrepancies|Historial de descuadres de caja",
                    "dashboard_expected|Ver montos esperados en cuadre de caja",
                    "dashboard_pending|Ver cajas pendientes de cierre",
                    "dashboard_period|Reporte contable por periodo",
                    "dashboard_products|Productos vendidos",
                    "dashboard_sales_date|Ventas por fecha",
                    "dashboard_today|Cuadre del dia y cierre de caja",
                    "inventory|Gestionar inventario",
                    "inventory_adjust|Ajustar cantidades de inventario sin modificar precios",
                    "inventory_create|Crear productos",
                    "inventory_delete|Eliminar o desactivar productos",
                    "inventory_import|Importar catalogo desde Excel",
                    "inventory_reports|Ver reportes y resumenes de inventario",
                    "inventory_update|Editar productos y actualizar inventario",
                    "inventory_view|Ver catalogo de inventario",
                    "sales|Registrar ventas",
                    "sales_cancel|Anular ventas totales o parciales"}));
    // The inner query sorts the codes first so that group_concat joins them in alphabetical order.
    // These are the defaults copied to a new user, and they can be narrower than what the user
    // ends up with: the admin role lacks sales_cancel, dashboard_expected, customers_summary,
    // inventory_adjust and inventory_reports here, while the start adds sales_cancel to an
    // administrator's own grants.
    EXPECT_EQ(query(*db, "SELECT r.name, group_concat(p.code, ' ') FROM roles r"
                         " JOIN (SELECT rp.role_id, p.code FROM role_permissions rp"
                         "       JOIN permissions p ON p.id = rp.permission_id ORDER BY p.code) p ON p.role_id = r.id"
                         " GROUP BY r.name ORDER BY r.name"),
              (Rows{"admin|admin customers customers_create customers_delete customers_payment customers_update "
                    "customers_view dashboard dashboard_categories dashboard_closing_adjustments dashboard_closings "
                    "dashboard_discrepancies dashboard_pending dashboard_period dashboard_products "
                    "dashboard_sales_date dashboard_today inventory inventory_create inventory_delete "
                    "inventory_import inventory_update inventory_view sales",
                    "cajero|customers customers_payment customers_view dashboard dashboard_closings "
                    "dashboard_sales_date dashboard_today sales",
                    "inventario|inventory_adjust inventory_create inventory_delete inventory_reports "
                    "inventory_update inventory_view"}));
    EXPECT_EQ(query(*db, "SELECT name, active FROM categories"), (Rows{"GENERAL|1"}));
    EXPECT_EQ(query(*db, "SELECT key, value FROM settings ORDER BY key"),
              (Rows{"business_name|Mi Negocio", "help_enabled|1"}));
    EXPECT_EQ(one(*db, "SELECT count(*) FROM users"), "0");  // the first administrator comes with the start-up

    // The repetition at the next starts changes nothing at all, not even the id sequences.
    std::string before = dump(*db);
    // Run twice, so that a repair whose effect alternates or builds up from one start to the next
    // has two chances to show. The dump was taken after the first run, when all versions were
    // already recorded, so only the repetition is at work here.
    Migrate(*db);
    Migrate(*db);
    EXPECT_EQ(dump(*db), before);
}

// Pins down the complete schema as text, so any change to a table, however small, has to be
// entered here on purpose. The upgrade test then compares an older database with a new one, which
// ties both paths to this description.
TEST(Migrate, FinalSchema) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    Migrate(*db);
    // The first table begins directly after the opening of the literal, because describeSchema
    // writes no leading newline. Columns added by ALTER TABLE come last in their table, as with
    // category_id and supplier in products. A single INTEGER PRIMARY KEY has no index line, since
    // it is the rowid itself, whereas the text key of settings shows one with origin pk.
    EXPECT_EQ(describeSchema(*db), R"(audit_log: id INTEGER PK, user_id INTEGER, action TEXT NN, detail TEXT NN, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT
  index idx_audit_log_created|0|c|created_at|
cart_reservations: id INTEGER PK, session_id TEXT NN, ticket_id INTEGER NN =0, user_id INTEGER, product_id INTEGER NN, quantity REAL NN, expires_at TEXT NN, created_at TEXT NN =CURRENT_TIMESTAMP, updated_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(quantity > 0)
  fk product_id|products|id|CASCADE
  fk user_id|users|id|NO ACTION
  index idx_cart_reservations_product|0|c|product_id,expires_at|
  index idx_cart_reservations_session|0|c|session_id,ticket_id|
  index 1|u|session_id,ticket_id,product_id|
cash_closings: id INTEGER PK, closed_at TEXT NN =CURRENT_TIMESTAMP, user_id INTEGER, business_date TEXT NN, sales_count INTEGER NN =0, total_sales_pesos INTEGER NN =0, cash_pesos INTEGER NN =0, transfer_pesos INTEGER NN =0, card_pesos INTEGER NN =0, credit_pesos INTEGER NN =0, change_pesos INTEGER NN =0, cost_pesos INTEGER NN =0, profit_pesos INTEGER NN =0, expected_cash_pesos INTEGER NN =0, counted_cash_pesos INTEGER NN =0, difference_pesos INTEGER NN =0, opening_cash_pesos INTEGER NN =0, abono_cash_pesos INTEGER NN =0, abono_transfer_pesos INTEGER NN =0, opening_id INTEGER, cashier_user_id INTEGER, counted_transfer_pesos INTEGER NN =0, difference_transfer_pesos INTEGER NN =0, counted_card_pesos INTEGER NN =0, difference_card_pesos INTEGER NN =0, review_status TEXT NN ='pendiente', reviewed_by_user_id INTEGER, reviewed_at TEXT, supplier_cash_pesos INTEGER NN =0, supplier_transfer_pesos INTEGER NN =0, had_discrepancy INTEGER NN =0, AUTOINCREMENT
  fk reviewed_by_user_id|users|id|NO ACTION
  fk cashier_user_id|users|id|NO ACTION
  fk opening_id|cash_openings|id|NO ACTION
  fk user_id|users|id|NO ACTION
  index idx_cash_closings_cashier|0|c|cashier_user_id,id|
  index idx_cash_closings_date|0|c|business_date|
  index idx_cash_closings_discrepancy|0|c|had_discrepancy,cashier_user_id,business_date|
  index idx_cash_closings_review|0|c|review_status,business_date|
cash_openings: id INTEGER PK, business_date TEXT NN, opening_cash_pesos INTEGER NN =0, user_id INTEGER, created_at TEXT NN =CURRENT_TIMESTAMP, closed_at TEXT, AUTOINCREMENT CHECK(opening_cash_pesos >= 0)
  fk user_id|users|id|NO ACTION
  index idx_cash_openings_active|0|c|closed_at,created_at|
  index idx_cash_openings_date|0|c|business_date|
  index idx_cash_openings_one_active_user|1|c|user_id|closed_at IS NULL AND user_id IS NOT NULL
categories: id INTEGER PK, name TEXT NN, active INTEGER NN =1, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT
  index 1|u|name|
closing_adjustment_log: id INTEGER PK, closing_id INTEGER NN, user_id INTEGER NN, action TEXT NN, old_opening_cash_pesos INTEGER NN =0, new_opening_cash_pesos INTEGER NN =0, old_counted_cash_pesos INTEGER NN =0, new_counted_cash_pesos INTEGER NN =0, old_counted_transfer_pesos INTEGER NN =0, new_counted_transfer_pesos INTEGER NN =0, old_counted_card_pesos INTEGER NN =0, new_counted_card_pesos INTEGER NN =0, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(action IN ('editado','reabierto'))
  fk user_id|users|id|NO ACTION
  fk closing_id|cash_closings|id|NO ACTION
  index idx_closing_adjustment_log_closing|0|c|closing_id,created_at|
  index idx_closing_adjustment_log_created|0|c|created_at|
customer_payments: id INTEGER PK, customer_id INTEGER NN, user_id INTEGER, method TEXT NN, amount_pesos INTEGER NN, note TEXT, created_at TEXT NN =CURRENT_TIMESTAMP, cash_opening_id INTEGER, AUTOINCREMENT CHECK(method IN ('efectivo','transferencia','tarjeta')) CHECK(amount_pesos > 0)
  fk cash_opening_id|cash_openings|id|NO ACTION
  fk user_id|users|id|NO ACTION
  fk customer_id|customers|id|NO ACTION
  index idx_customer_payments_cash_opening|0|c|cash_opening_id|
  index idx_customer_payments_created|0|c|created_at|
  index idx_customer_payments_customer|0|c|customer_id,created_at|
customers: id INTEGER PK, name TEXT NN, document TEXT, phone TEXT, credit_limit_pesos INTEGER NN =0, balance_pesos INTEGER NN =0, active INTEGER NN =1, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(credit_limit_pesos >= 0) CHECK(balance_pesos >= 0)
  index idx_customers_active_name|0|c|active,name|
  index idx_customers_document|0|c|document|
  index idx_customers_name|0|c|name|
  index 1|u|document|
expenses: id INTEGER PK, concept TEXT NN, amount_pesos INTEGER NN, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(amount_pesos > 0)
inventory_movements: id INTEGER PK, product_id INTEGER NN, user_id INTEGER, type TEXT NN, quantity_delta REAL NN, unit_cost_pesos INTEGER NN =0, total_cost_pesos INTEGER NN =0, reference TEXT NN, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(type IN ('entrada','salida','ajuste'))
  fk user_id|users|id|NO ACTION
  fk product_id|products|id|NO ACTION
  index idx_inventory_movements_created|0|c|created_at|
  index idx_inventory_movements_product|0|c|product_id|
  index idx_inventory_movements_product_time|0|c|product_id,created_at|
ledger_entries: id INTEGER PK, sale_id INTEGER, account_code TEXT NN, description TEXT NN, debit_pesos INTEGER NN =0, credit_pesos INTEGER NN =0, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(debit_pesos >= 0) CHECK(credit_pesos >= 0) CHECK(debit_pesos <> credit_pesos)
  fk sale_id|sales|id|NO ACTION
  index idx_ledger_account|0|c|account_code,created_at|
  index idx_ledger_sale|0|c|sale_id|
list_versions: name TEXT PK, version INTEGER NN =0,
  index 1|pk|name|
payments: id INTEGER PK, sale_id INTEGER NN, method TEXT NN, amount_pesos INTEGER NN, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(method IN ('efectivo','transferencia','tarjeta','credito')) CHECK(amount_pesos > 0)
  fk sale_id|sales|id|CASCADE
  index idx_payments_sale|0|c|sale_id|
permissions: id INTEGER PK, code TEXT NN, description TEXT NN, AUTOINCREMENT
  index 1|u|code|
products: id INTEGER PK, barcode TEXT NN, name TEXT NN, stock_quantity REAL NN =0, min_stock_quantity REAL NN =0, purchase_price_pesos INTEGER NN =0, sale_price_pesos INTEGER NN =0, active INTEGER NN =1, created_at TEXT NN =CURRENT_TIMESTAMP, updated_at TEXT NN =CURRENT_TIMESTAMP, category_id INTEGER, supplier TEXT NN ='', AUTOINCREMENT CHECK(stock_quantity >= 0) CHECK(purchase_price_pesos >= 0) CHECK(sale_price_pesos >= 0)
  index idx_products_active_name|0|c|active,name|
  index idx_products_barcode|0|c|barcode|
  index idx_products_category|0|c|category_id|
  index idx_products_name|0|c|name|
  index 1|u|barcode|
promotions: id INTEGER PK, product_id INTEGER, name TEXT NN, discount_basis_points INTEGER NN =0, start_at TEXT, end_at TEXT, active INTEGER NN =1, AUTOINCREMENT CHECK(discount_basis_points BETWEEN 0 AND 10000)
  fk product_id|products|id|NO ACTION
request_replays: id INTEGER PK, user_id INTEGER NN, kind TEXT NN, request_id TEXT NN, answer TEXT NN, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT
  index idx_request_replays_created|0|c|created_at|
  index 1|u|user_id,kind,request_id|
role_permissions: role_id INTEGER NN PK, permission_id INTEGER NN PK,
  fk permission_id|permissions|id|CASCADE
  fk role_id|roles|id|CASCADE
  index 1|pk|role_id,permission_id|
roles: id INTEGER PK, name TEXT NN, AUTOINCREMENT
  index 1|u|name|
sale_items: id INTEGER PK, sale_id INTEGER NN, product_id INTEGER NN, quantity REAL NN, unit_cost_pesos INTEGER NN, unit_price_pesos INTEGER NN, line_total_pesos INTEGER NN, profit_pesos INTEGER NN, AUTOINCREMENT CHECK(quantity > 0)
  fk product_id|products|id|NO ACTION
  fk sale_id|sales|id|CASCADE
  index idx_sale_items_product|0|c|product_id|
  index idx_sale_items_product_sale|0|c|product_id,sale_id|
  index idx_sale_items_sale|0|c|sale_id|
sale_refunds: id INTEGER PK, sale_id INTEGER NN, user_id INTEGER, cash_opening_id INTEGER, method TEXT NN, amount_pesos INTEGER NN, from_cash_pesos INTEGER NN =0, from_transfer_pesos INTEGER NN =0, from_card_pesos INTEGER NN =0, created_at TEXT NN =CURRENT_TIMESTAMP, AUTOINCREMENT CHECK(method IN ('efectivo','transferencia')) CHECK(amount_pesos > 0)
  fk cash_opening_id|cash_openings|id|NO ACTION
  fk user_id|users|id|NO ACTION
  fk sale_id|sales|id|NO ACTION
  index idx_sale_refunds_cash_opening|0|c|cash_opening_id|
  index idx_sale_refunds_created|0|c|created_at|
  index idx_sale_refunds_sale|0|c|sale_id|
sales: id INTEGER PK, customer_id INTEGER, user_id INTEGER NN, subtotal_pesos INTEGER NN, discount_pesos INTEGER NN =0, tax_pesos INTEGER NN =0, total_pesos INTEGER NN, paid_pesos INTEGER NN, credit_amount_pesos INTEGER NN =0, change_due_pesos INTEGER NN =0, cost_pesos INTEGER NN, profit_pesos INTEGER NN, status TEXT NN, created_at TEXT NN =CURRENT_TIMESTAMP, cash_opening_id INTEGER, drawer_opened_at TEXT, AUTOINCREMENT CHECK(subtotal_pesos >= 0) CHECK(total_pesos >= 0) CHECK(paid_pesos >= 0) CHECK(credit_amount_pesos >= 0) CHECK(change_due_pesos >= 0) CHECK(status IN ('pagada','credito','anulada'))
  fk cash_opening_id|cash_openings|id|NO ACTION
  fk user_id|users|id|NO ACTION
  fk customer_id|customers|id|NO ACTION
  index idx_sales_cash_opening|0|c|cash_opening_id|
  index idx_sales_created_at|0|c|created_at|
  index idx_sales_customer|0|c|customer_id|
  index idx_sales_status_created|0|c|status,created_at|
  index idx_sales_user_created|0|c|user_id,created_at|
schema_migrations: version INTEGER PK, name TEXT NN, applied_at TEXT NN =CURRENT_TIMESTAMP,
settings: key TEXT PK, value TEXT NN ='',
  index 1|pk|key|
supplier_payments: id INTEGER PK, user_id INTEGER NN, method TEXT NN, amount_pesos INTEGER NN, justification TEXT NN, created_at TEXT NN =CURRENT_TIMESTAMP, cash_opening_id INTEGER, AUTOINCREMENT CHECK(method IN ('efectivo','transferencia')) CHECK(amount_pesos > 0) CHECK(length(trim(justification)) > 0)
  fk cash_opening_id|cash_openings|id|NO ACTION
  fk user_id|users|id|NO ACTION
  index idx_supplier_payments_cash_opening|0|c|cash_opening_id|
  index idx_supplier_payments_created|0|c|created_at|
  index idx_supplier_payments_user_created|0|c|user_id,created_at|
user_permissions: user_id INTEGER NN PK, permission_id INTEGER NN PK,
  fk permission_id|permissions|id|CASCADE
  fk user_id|users|id|CASCADE
  index 1|pk|user_id,permission_id|
users: id INTEGER PK, username TEXT NN, password_hash TEXT NN, role_id INTEGER NN, active INTEGER NN =1, created_at TEXT NN =CURRENT_TIMESTAMP, first_name TEXT NN ='', last_name TEXT NN ='', document TEXT NN ='', must_change_password INTEGER NN =0, credentials_version INTEGER NN =0, AUTOINCREMENT
  fk role_id|roles|id|NO ACTION
  index idx_users_document|1|c|document|document <> ''
  index 1|u|username|
)");
}

// A shop database from a build that had applied migrations 1 to 9: shifts still one per day and
// without a closing time, grants of that time, closes without cashier, and a product that lost
// its category after "GENERAL" had been renamed.
TEST(Migrate, UpgradeFromAnEarlierBuild) {
    TempDir dir;
    // Version 9 is the last one before the migration named "turnos de caja por cajero", so this
    // database still allows one shift per day in total.
    auto db = databaseAtVersion(dir.file("pos.db"), 9);
    // The ids follow from the order of insertion and are used as bare numbers from here on: ana is
    // 1, beto 2, ines 3. The grants copied to them are the role defaults as they stood at version
    // 9.
    exec(*db, kPeople);
    // The six shifts get ids 1 to 6 and then lose 3 and 6. The gap at 3 would reveal a rebuild
    // that renumbers rows, and the missing 6 one that forgets the highest id given out. Beto keeps
    // two open shifts, 1 and 2, which the later rule of one open shift per user does not allow, so
    // the upgrade has to settle them.
    exec(*db, R"SQL(
        UPDATE categories SET name = 'VARIOS' WHERE name = 'GENERAL';
        INSERT INTO categories (name) VALUES ('BEBIDAS');
        INSERT INTO products (barcode, name, category_id) SELECT '770002', 'Gaseosa', id FROM categories WHERE name = 'BEBIDAS';
        UPDATE products SET category_id = NULL WHERE barcode = '770001';
        INSERT INTO user_permissions (user_id, permission_id) SELECT 3, id FROM permissions WHERE code = 'dashboard';
        INSERT INTO cash_openings (business_date, opening_cash_pesos, user_id, created_at) VALUES
            ('2024-01-01', 50000, 2, '2024-01-01 13:00:00'), ('2024-01-02', 0, 2, '2024-01-02 13:00:00'),
            ('2024-01-03', 7, 1, '2024-01-03 13:00:00'), ('2024-01-04', 1000, 1, '2024-01-04 13:00:00'),
            ('2024-01-05', 1, NULL, '2024-01-05 13:00:00'), ('2024-01-06', 2, 3, '2024-01-06 13:00:00');
        DELETE FROM cash_openings WHERE id IN (3, 6);
        INSERT INTO cash_closings (user_id, business_date, difference_pesos) VALUES (2, '2024-01-01', -500), (NULL, '2024-01-02', 0);
    )SQL");
    // Confirms that the starting point really has the old form. Without this, a change in the
    // early migrations could leave the upgrade with nothing to convert, and the checks below would
    // pass without testing it.
    ASSERT_NE(one(*db, "SELECT sql FROM sqlite_master WHERE name = 'cash_openings'").find("business_date TEXT NOT NULL UNIQUE"),
              std::string::npos);

    Migrate(*db);

    EXPECT_EQ(one(*db, "SELECT group_concat(version) FROM schema_migrations"),
              "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36");
    // The upgraded database must end up with the same structure as a new one, column order
    // included. The descriptions are compared and not the CREATE texts, because a rebuilt or
    // altered table may be spelt differently from one created in a single step.
    TempDir fresh;
    auto freshDb = Database::Open(fresh.file("pos.db"));
    Migrate(*freshDb);
    EXPECT_EQ(describeSchema(*db), describeSchema(*freshDb));

    // Every shift kept with its id; of beto's two open shifts only the newer stays open.
    EXPECT_EQ(query(*db, "SELECT id, business_date, opening_cash_pesos, user_id, created_at, closed_at IS NOT NULL"
                         " FROM cash_openings ORDER BY id"),
              (Rows{"1|2024-01-01|50000|2|2024-01-01 13:00:00|1", "2|2024-01-02|0|2|2024-01-02 13:00:00|0",
                    "4|2024-01-04|1000|1|2024-01-04 13:00:00|0", "5|2024-01-05|1|NULL|2024-01-05 13:00:00|0"}));
    // Ids of deleted shifts are not handed out again, and a day may now hold several shifts.
    exec(*db, "INSERT INTO cash_openings (business_date, user_id) VALUES ('2024-01-04', 3)");
    // The sequence had reached 6 before that shift was deleted, so the next id is 7. A table
    // rebuilt from the surviving rows alone would have continued from 5 and given out 6 a second
    // time.
    EXPECT_EQ(one(*db, "SELECT max(id) FROM cash_openings"), "7");

    // The cashier of an old close is taken from the user who recorded it. Where no user was
    // recorded, the cashier stays NULL.
    EXPECT_EQ(query(*db, "SELECT business_date, cashier_user_id FROM cash_closings ORDER BY id"),
              (Rows{"2024-01-01|2", "2024-01-02|NULL"}));
    // A cashier's latest closings are read through the cashier's index.
    std::string plan;
    // The index holds the cashier and then the id, so it can both select the rows and deliver them
    // in id order without a separate sort. Only the index name is looked for, because the wording
    // of a query plan differs between SQLite releases.
    for (const auto& row : query(*db, "EXPLAIN QUERY PLAN SELECT id FROM cash_closings WHERE cashier_user_id = 2"
                                      " ORDER BY id DESC LIMIT 20"))
        plan += row + "\n";
    EXPECT_NE(plan.find("idx_cash_closings_cashier"), std::string::npos) << plan;
    // Arroz had lost its category and is put into GENERAL, while Gaseosa keeps the one it had. The
    // left join would show a product still without a category as "NULL" instead of dropping it
    // from the result.
    EXPECT_EQ(query(*db, "SELECT p.barcode, c.name FROM products p LEFT JOIN categories c ON c.id = p.category_id"
                         " ORDER BY p.barcode"),
              (Rows{"770001|GENERAL", "770002|BEBIDAS"}));
    // The renamed category keeps its row and its new name. GENERAL is added as a third row, so
    // what the shop did with its category list is not undone.
    EXPECT_EQ(query(*db, "SELECT name FROM categories ORDER BY id"), (Rows{"VARIOS", "BEBIDAS", "GENERAL"}));

    EXPECT_EQ(permissionsOf(*db, "ana"), kAllPermissions);
    // Beto ends up with far more than the eight defaults of his role, because customers and
    // dashboard are each expanded into finer permissions. It is the list that the test of derived
    // grants gets from those two alone, plus sales. He gains neither sales_cancel nor
    // dashboard_closing_adjustments.
    EXPECT_EQ(permissionsOf(*db, "beto"),
              "customers customers_create customers_delete customers_payment customers_summary customers_update "
              "customers_view dashboard dashboard_categories dashboard_closings dashboard_discrepancies "
              "dashboard_expected dashboard_pending dashboard_period dashboard_products dashboard_sales_date "
              "dashboard_today sales ");
    // ines loses dashboard, which her role may not hold; what was derived from it while she held it
    // (migrations 21 and 25 ran before the repetition removed it) stays hers.
    EXPECT_EQ(permissionsOf(*db, "ines"),
              "dashboard_categories dashboard_closings dashboard_discrepancies dashboard_expected dashboard_pending "
              "dashboard_period dashboard_products dashboard_sales_date dashboard_today inventory_adjust "
              "inventory_create inventory_delete inventory_import inventory_reports inventory_update inventory_view ");
}

// What every start puts right again on a database that has recorded all migrations.
TEST(Migrate, EveryStartRepairs) {
    // One kind of damage and the query that shows whether the next start has put it right.
    struct Case {
        const char* what;
        // Run on a fully migrated database that already holds the people, the product and the
        // customer. It may consist of several statements, and their order can matter: the index
        // for one open shift has to be dropped before a second open shift can be inserted.
        const char* damage;
        // Must be a single statement, and only its first row is read, so a case with several
        // things to verify folds them into one text value. The inner queries ordered by id fix the
        // order in which group_concat sees the rows.
        const char* check;
        // Compared as text. In "1:0,2:1,3:1 1", beto's older shift 1 has been closed, his newer
        // shift 2 and ana's shift 3 are open, and the final 1 says that the unique index exists
        // again. In "8 1 1 0 3", shift 8 kept its id, is open, its table has the closing column,
        // no longer has the unique day, and carries three indexes.
        const char* expected;
    };
    // Users are 1 ana, 2 beto and 3 ines. When GENERAL is deleted it returns as id 2, because
    // AUTOINCREMENT does not hand out 1 again. Of the three closes with or without a difference,
    // only the first has both a difference and the status confirmado, so only that one is marked:
    // "1,0,0".
    const Case cases[] = {
        {"an administrator without sales_cancel gets it back",
         "DELETE FROM user_permissions WHERE user_id = 1 AND permission_id = (SELECT id FROM permissions WHERE code = 'sales_cancel')",
         "SELECT count(*) FROM user_permissions up JOIN permissions p ON p.id = up.permission_id"
         " WHERE up.user_id = 1 AND p.code = 'sales_cancel'",
         "1"},
        {"GENERAL renamed and products without category",
         "UPDATE categories SET name = 'OTRA'; UPDATE products SET category_id = NULL",
         "SELECT group_concat(c.name) FROM products p JOIN categories c ON c.id = p.category_id", "GENERAL"},
        {"GENERAL deleted", "DELETE FROM categories",
         "SELECT group_concat(c.name || ' ' || c.id) FROM products p JOIN categories c ON c.id = p.category_id",
         "GENERAL 2"},
        {"closes without cashier",
         "INSERT INTO cash_closings (user_id, business_date) VALUES (2, '2024-02-01'), (NULL, '2024-02-01')",
         "SELECT group_concat(coalesce(cashier_user_id, 'NULL')) FROM (SELECT * FROM cash_closings ORDER BY id)",
         "2,NULL"},
        {"two open shifts of one user",
         "DROP INDEX idx_cash_openings_one_active_user;"
         " INSERT INTO cash_openings (business_date, user_id) VALUES ('2024-02-01', 2), ('2024-02-02', 2), ('2024-02-02', 1)",
         "SELECT group_concat(id || ':' || (closed_at IS NULL)) || ' '"
         " || (SELECT count(*) FROM sqlite_master WHERE name = 'idx_cash_openings_one_active_user')"
         " FROM (SELECT * FROM cash_openings ORDER BY id)",
         "1:0,2:1,3:1 1"},
        {"shifts back in their first form while closes refer to them",
         "DROP TABLE cash_openings;"
         " CREATE TABLE cash_openings (id INTEGER PRIMARY KEY AUTOINCREMENT, business_date TEXT NOT NULL UNIQUE,"
         "  opening_cash_pesos INTEGER NOT NULL DEFAULT 0 CHECK(opening_cash_pesos >= 0),"
         "  user_id INTEGER REFERENCES users(id), created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
         " INSERT INTO cash_openings (id, business_date, user_id) VALUES (8, '2024-02-01', 2);"
         " INSERT INTO cash_closings (user_id, business_date, opening_id) VALUES (2, '2024-02-01', 8)",
         "SELECT o.id || ' ' || (o.closed_at IS NULL) || ' ' || (instr(m.sql, 'closed_at TEXT') > 0) || ' '"
         " || instr(lower(m.sql), 'business_date text not null unique') || ' '"
         " || (SELECT count(*) FROM sqlite_master WHERE tbl_name = 'cash_openings' AND type = 'index')"
         " FROM cash_closings c JOIN cash_openings o ON o.id = c.opening_id, sqlite_master m"
         " WHERE m.name = 'cash_openings'",
         "8 1 1 0 3"},
        {"the inventory role and its users with dashboard and inventory",
         "INSERT INTO role_permissions SELECT 3, id FROM permissions WHERE code IN ('dashboard', 'inventory');"
         " INSERT INTO user_permissions SELECT 3, id FROM permissions WHERE code = 'dashboard';"
         " DELETE FROM user_permissions WHERE user_id = 3 AND permission_id IN"
         "  (SELECT id FROM permissions WHERE code IN ('inventory_adjust', 'inventory_reports'))",
         "SELECT (SELECT group_concat(p.code, ' ') FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id"
         "  WHERE rp.role_id = 3 AND p.code IN ('dashboard', 'inventory', 'inventory_adjust')) || '; ' ||"
         " (SELECT group_concat(p.code, ' ') FROM user_permissions up JOIN permissions p ON p.id = up.permission_id"
         "  WHERE up.user_id = 3 AND p.code IN ('dashboard', 'inventory', 'inventory_adjust', 'inventory_reports'))",
         "inventory_adjust; inventory_adjust inventory_reports"},
        {"a confirmed close with a difference",
         "INSERT INTO cash_closings (user_id, business_date, difference_card_pesos, review_status) VALUES"
         " (2, '2024-02-01', 300, 'confirmado'), (2, '2024-02-02', 300, 'pendiente'), (2, '2024-02-03', 0, 'confirmado')",
         "SELECT group_concat(had_discrepancy) FROM (SELECT * FROM cash_closings ORDER BY id)", "1,0,0"},
        {"an index dropped by hand", "DROP INDEX idx_sales_user_created",
         "SELECT count(*) FROM sqlite_master WHERE name = 'idx_sales_user_created'", "1"},
    };
    for (const Case& k : cases) {
        // A new directory per case keeps one damage from influencing the next.
        TempDir dir;
        auto db = Database::Open(dir.file("pos.db"));
        // This first run applies and records all versions. The second run, after the damage,
        // therefore has no migration left to apply, and whatever it changes comes from the
        // repetition at start.
        Migrate(*db);
        // The people can only be added after the first run, since their rows are selected from the
        // roles and role defaults it creates.
        exec(*db, kPeople);
        exec(*db, k.damage);
        Migrate(*db);
        EXPECT_EQ(one(*db, k.check), k.expected) << k.what;
    }
}

TEST(Migrate, EveryStartRenewsDerivedGrants) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    Migrate(*db);
    exec(*db, kPeople);
    // Users holding only the umbrella permissions of older builds.
    exec(*db, R"SQL(
        DELETE FROM user_permissions;
        INSERT INTO user_permissions SELECT 1, id FROM permissions WHERE code = 'admin';
        INSERT INTO user_permissions SELECT 2, id FROM permissions WHERE code IN ('dashboard', 'customers');
        INSERT INTO user_permissions SELECT 3, id FROM permissions WHERE code IN ('inventory', 'dashboard_expected');
    )SQL");
    // All versions are recorded already, so the grants checked below come from the repetition at
    // start and not from a migration applied for the first time.
    Migrate(*db);
    // The admin permission brings the finer dashboard rights, customers_summary, inventory_import
    // and sales_cancel. It does not bring the broad permissions customers, inventory or sales, nor
    // inventory_adjust and inventory_reports, which ines gets below from holding inventory.
    EXPECT_EQ(permissionsOf(*db, "ana"),
              "admin customers_summary dashboard_categories dashboard_closing_adjustments dashboard_closings "
              "dashboard_discrepancies dashboard_expected dashboard_pending dashboard_period dashboard_products "
              "dashboard_sales_date dashboard_today inventory_import sales_cancel ");
    // Compared with ana, dashboard does not lead to dashboard_closing_adjustments. The broad
    // permissions themselves stay in place next to what was derived from them.
    EXPECT_EQ(permissionsOf(*db, "beto"),
              "customers customers_create customers_delete customers_payment customers_summary customers_update "
              "customers_view dashboard dashboard_categories dashboard_closings dashboard_discrepancies "
              "dashboard_expected dashboard_pending dashboard_period dashboard_products dashboard_sales_date "
              "dashboard_today ");
    // dashboard_expected brings dashboard_discrepancies and nothing else of the dashboard.
    // inventory remains among her own grants, although the start removes it from the defaults of
    // the inventory role.
    EXPECT_EQ(permissionsOf(*db, "ines"),
              "dashboard_discrepancies dashboard_expected inventory inventory_adjust inventory_create "
              "inventory_delete inventory_import inventory_reports inventory_update inventory_view ");
}

TEST(Migrate, FailureKeepsEarlierVersionsAndTouchesNothingElse) {
    TempDir dir;
    {
        // A column added by hand with another letter case: the migration that adds it fails.
        auto db = databaseAtVersion(dir.file("pos.db"), 19);
        exec(*db, kPeople);
        // SQLite compares column names without regard to letter case, so adding
        // supplier_cash_pesos later is refused as a duplicate. columnExists compares the exact
        // spelling, so a check made with it does not see this column and the migration runs into
        // the error.
        exec(*db, "ALTER TABLE cash_closings ADD COLUMN Supplier_Cash_Pesos INTEGER");
        std::string before = dump(*db);

        // A failing migration is reported with its version, its name and then the cause given by
        // SQLite.
        EXPECT_EQ(migrationError(*db), "migracion 20 pagos a proveedores: duplicate column name: supplier_cash_pesos");
        EXPECT_EQ(one(*db, "SELECT group_concat(version) FROM schema_migrations"),
                  "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19");
        EXPECT_EQ(dump(*db), before);  // not even the table of that migration stays
        // The second attempt must fail in the same way. If the first had left a table or column
        // behind, the message could change or the failure could move to another statement.
        EXPECT_EQ(migrationError(*db), "migracion 20 pagos a proveedores: duplicate column name: supplier_cash_pesos");
        EXPECT_EQ(dump(*db), before);
    }
    {
        // A later migration fails after earlier ones of the same start were applied.
        TempDir other;
        // Here the obstacle lies three versions ahead, so 20 and 21 succeed before 22 fails.
        auto db = databaseAtVersion(other.file("pos.db"), 19);
        exec(*db, "ALTER TABLE products ADD COLUMN Supplier TEXT");
        EXPECT_EQ(migrationError(*db), "migracion 22 proveedor de producto e indice movimientos: duplicate column name: supplier");
        // Each version is committed on its own, so a later failure does not take back the ones
        // before it. The next start can continue from 22 once the cause is gone.
        EXPECT_EQ(one(*db, "SELECT max(version) FROM schema_migrations"), "21");
        // supplier_payments belongs to migration 20, so its presence shows that the changes were
        // kept as well as the record.
        EXPECT_EQ(one(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'supplier_payments'"), "1");
    }
    {
        // The repetition at start fails: its error is the bare cause, and none of its repairs stay.
        TempDir other;
        auto db = Database::Open(other.file("pos.db"));
        Migrate(*db);
        exec(*db, kPeople);
        // Two repairable damages are combined with one that makes the repetition fail: the renamed
        // column differs from supplier in letter case only. Ana's missing grants and the missing
        // GENERAL are there so that a repair kept despite the failure would show up in the dump.
        exec(*db, "DELETE FROM user_permissions WHERE user_id = 1; UPDATE categories SET name = 'OTRA';"
                  " ALTER TABLE products RENAME COLUMN supplier TO Supplier");
        // Taken after the damage, since the failed start must leave exactly this state, damage
        // included.
        std::string before = dump(*db);
        EXPECT_EQ(migrationError(*db), "duplicate column name: supplier");
        EXPECT_EQ(dump(*db), before);
    }
}

TEST(Schema, RefusesWhatWouldCorruptData) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    Migrate(*db);
    exec(*db, kPeople);
    // Gives beto an open shift, ties product 1 to a sale line and product 2 to a cart reservation.
    // The two products differ in the delete action of what refers to them, which the last two
    // cases depend on.
    exec(*db, R"SQL(
        INSERT INTO cash_openings (business_date, user_id) VALUES ('2024-03-01', 2);
        INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status)
            VALUES (2, 1000, 1000, 1000, 600, 400, 'pagada');
        INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos, line_total_pesos, profit_pesos)
            VALUES (1, 1, 1, 600, 1000, 1000, 400);
        INSERT INTO products (barcode, name) VALUES ('770009', 'Reservado');
        INSERT INTO cart_reservations (session_id, product_id, quantity, expires_at) VALUES ('s', 2, 1, '2030-01-01 00:00:00');
    )SQL");
    struct Case {
        const char* sql;
        bool accepted;
    };
    // The cases run in order on one database, and accepted statements stay. Beto's closed shift
    // and the shifts without a user fall outside the condition of the unique index, so they are
    // accepted while his second open shift is not. The first ledger row is refused because debit
    // and credit both default to 0 and must differ. Empty user documents may repeat because that
    // index skips them; missing customer documents may repeat because SQLite treats NULLs as
    // distinct.
    const Case cases[] = {
        {"INSERT INTO cash_openings (business_date, user_id) VALUES ('2024-03-02', 2)", false},
        {"INSERT INTO cash_openings (business_date, user_id, closed_at) VALUES ('2024-03-01', 2, '2024-03-01 20:00:00')", true},
        {"INSERT INTO cash_openings (business_date, user_id) VALUES ('2024-03-01', NULL), ('2024-03-01', NULL)", true},
        {"INSERT INTO cash_openings (business_date, user_id) VALUES ('2024-03-01', 1)", true},
        {"INSERT INTO ledger_entries (account_code, description) VALUES ('1105', 'vacio')", false},
        {"INSERT INTO ledger_entries (account_code, description, debit_pesos, credit_pesos) VALUES ('1105', 'x', 5, 5)", false},
        {"INSERT INTO ledger_entries (account_code, description, debit_pesos) VALUES ('1105', 'venta', 1000)", true},
        {"INSERT INTO supplier_payments (user_id, method, amount_pesos, justification) VALUES (2, 'efectivo', 100, '  ')", false},
        {"INSERT INTO supplier_payments (user_id, method, amount_pesos, justification) VALUES (2, 'efectivo', 100, 'hielo')", true},
        {"UPDATE products SET stock_quantity = -0.5 WHERE id = 1", false},
        {"UPDATE users SET document = '1010' WHERE id IN (1, 2)", false},
        {"UPDATE users SET document = '1010' WHERE id = 1", true},
        {"UPDATE users SET document = '' WHERE id IN (2, 3)", true},
        {"INSERT INTO customers (name, document) VALUES ('Otro', '52000111')", false},
        {"INSERT INTO customers (name, document) VALUES ('Sin documento', NULL), ('Otro sin documento', NULL)", true},
        {"DELETE FROM products WHERE id = 1", false},  // it has sale lines
        {"DELETE FROM products WHERE id = 2", true},   // its cart reservations go with it
    };
    for (const Case& k : cases) {
        // Stays true unless the database raises an error. An exception of another type is not
        // caught and fails the test, so it cannot pass for a refusal.
        bool accepted = true;
        try {
            // Each statement has its own transaction, so a refused one leaves no partial change
            // for the cases after it. The two deletions also depend on foreign key enforcement,
            // which SQLite switches on per connection and leaves off by default.
            db->transaction([&](Conn& c) { c.exec(k.sql); });
        } catch (const DbError&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, k.accepted) << k.sql;
    }
    // The reservation disappeared with product 2 through the cascading foreign key; no statement
    // deleted it directly.
    EXPECT_EQ(one(*db, "SELECT count(*) FROM cart_reservations"), "0");
}

TEST(SchemaHelpers, IdentifiersAreQuoted) {
    TempDir dir;
    auto db = Database::Open(dir.file("pos.db"));
    // The table's real name is caja "vieja", with the quotes as part of it. Inside a quoted
    // identifier SQL writes such a quote twice.
    exec(*db, R"(CREATE TABLE "caja ""vieja""" (Mixed TEXT))");
    db->transaction([](Conn& c) {
        const std::string table = "caja \"vieja\"";
        // The helper puts the name in double quotes and doubles the quotes within it, giving the
        // same spelling as in the CREATE statement above.
        EXPECT_EQ(quoteIdentifier(table), R"("caja ""vieja""")");
        EXPECT_TRUE(tableExists(c, table));
        // The whole name has to match; the beginning of an existing name is not enough.
        EXPECT_FALSE(tableExists(c, "caja"));
        // A table that does not exist gives an empty text and not an error, so callers can search
        // the result without checking first.
        EXPECT_EQ(tableSQL(c, "caja"), "");
        EXPECT_TRUE(columnExists(c, table, "Mixed"));
        EXPECT_FALSE(columnExists(c, table, "mixed"));  // exact letter case only
        // Holds a closing parenthesis, a semicolon, a comment mark and a double quote. Pasted into
        // ALTER TABLE without quoting, it would end the column definition early; quoted, it is
        // just an unusual name.
        const std::string odd = "nota) ; DROP TABLE x; --\"";
        addColumnIfMissing(c, table, odd, "TEXT NOT NULL DEFAULT ''");
        EXPECT_TRUE(columnExists(c, table, odd));
        addColumnIfMissing(c, table, odd, "TEXT NOT NULL DEFAULT ''");  // present: nothing to do
    });
    // The table name is a string value here and not an identifier, so it stands in single quotes
    // and its inner quotes are not doubled. The odd column appears once, which shows that the
    // second call added nothing.
    EXPECT_EQ(query(*db, R"(SELECT name FROM pragma_table_info('caja "vieja"'))"),
              (Rows{"Mixed", "nota) ; DROP TABLE x; --\""}));
}

// A failed migration at start: the servers keep answering and the start-up page and
// ultimo-error.txt tell what failed.
TEST(Migrate, FailureReachesTheStartUpStatus) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("data"));
    {
        // The surrounding block closes this database before the server process opens the same one.
        auto db = databaseAtVersion(dir.file("data/pos.db"), 21);
        exec(*db, "ALTER TABLE products ADD COLUMN Supplier TEXT");
    }
    // The text that must appear unchanged in three places: the console output, the status answer
    // and the error report.
    const std::string message = "migracion 22 proveedor de producto e indice movimientos: duplicate column name: supplier";
    int port = test::freePort();
    test::Process p(MERCAVO_BINARY,
                    {"-data", dir.file("data"), "-desktop=false", "-host", "127.0.0.1", "-port", std::to_string(port)},
                    {{"MERCAVO_DISABLE_UPDATES", "1"}});
    // Waiting for this line makes sure that the start has failed before the status is requested.
    // Otherwise the answer could still describe a start in progress. The process output is added
    // to the test message if the line does not come.
    ASSERT_TRUE(p.waitForOutput("Error verificando base de datos: " + message + "\n")) << p.output();
    auto status = test::httpGet("http://127.0.0.1:" + std::to_string(port) + "/api/startup/status");
    // The request itself succeeds although the database is not usable; the failure is told in the
    // body.
    ASSERT_EQ(status.status, 200);
    auto json = nlohmann::json::parse(status.body);
    EXPECT_EQ(json["ready"], false);
    EXPECT_EQ(json["message"], message);
    std::string report = test::readAll(dir.file("data/ultimo-error.txt"));
    // Whatever precedes the first ": " is skipped, so the comparison does not depend on it. It has
    // to be the first one, because the message contains ": " itself, after the migration's name.
    EXPECT_EQ(report.substr(report.find(": ") + 2), message + "\n");
    // The success line must be absent, so a failed start is not also reported as a finished one.
    EXPECT_EQ(p.output().find("Base de datos lista."), std::string::npos);
    p.signal(SIGINT);
    // An interrupt ends the program with code 0 even after the failed migration, so the failure
    // does not show in the exit code.
    EXPECT_EQ(p.wait(), 0);

    // Opened again only after the process has ended. The version is still 21, so the failed start
    // recorded nothing.
    auto db = Database::Open(dir.file("data/pos.db"));
    EXPECT_EQ(one(*db, "SELECT max(version) FROM schema_migrations"), "21");
}

}  // namespace
}  // namespace mercavo::db
