/*
 * Brings a database up to the current schema by walking a fixed list of versions and comparing it
 * with the rows of schema_migrations. Migrate drives it: a version without a row is run through
 * applyMigration and recorded in the same transaction, then a final pass repeats the operations.
 * The functions at the end read SQLite's own catalogue, so that a step can find out what exists
 * before it changes it.
 */
#include "db/migrations.h"

#include <fmt/format.h>

#include <stdexcept>

#include "db/migration_steps.h"

namespace mercavo::db {

// Built on the first call and shared afterwards. Migrate follows the order of the list and does
// not sort it, so a new entry belongs at the end. The version is the key that decides whether an
// entry runs; the name is only stored and shown in errors.
const std::vector<Migration>& Migrations() {
    using namespace steps;
    // Each entry fills either the SQL or the function and leaves the other null: 1 to 6 carry SQL,
    // 7 to 36 a function.
    static const std::vector<Migration> list = {
        {1, "schema inicial", kSchemaV1, nullptr},
        {2, "datos de seguridad", kSchemaV2, nullptr},
        {3, "indices de claves foraneas", kSchemaV3, nullptr},
        {4, "configuracion y permisos por usuario", kSchemaV4, nullptr},
        {5, "cierres de caja", kSchemaV5, nullptr},
        {6, "abonos de clientes", kSchemaV6, nullptr},
        {7, "apertura de caja y abonos en cierre", nullptr, cashOpeningsAndCloseAbonos},
        {8, "categorias de productos", nullptr, productCategories},
        {9, "permisos granulares y datos de usuarios", nullptr, granularPermissionsAndUserData},
        {10, "turnos de caja por cajero", nullptr, shiftsPerCashier},
        {11, "reservas temporales de carrito", nullptr, cartReservations},
        {12, "indice ventas por cajero", nullptr, salesByCashierIndex},
        {13, "permiso anular ventas", nullptr, cancelSalesPermission},
        {14, "cuadre por medio de pago", nullptr, closeByPaymentMethod},
        {15, "indices de escala (clientes, productos activos)", nullptr, scaleIndexes},
        {16, "permiso ajuste de inventario", nullptr, inventoryAdjustPermission},
        {17, "permiso reportes de inventario", nullptr, inventoryReportsPermission},
        {18, "configuracion ayuda integrada", nullptr, helpSetting},
        {19, "revision de cierres de caja", nullptr, closingReview},
        {20, "pagos a proveedores", nullptr, supplierPayments},
        {21, "permiso ver montos esperados en cuadre", nullptr, expectedAmountsPermission},
        {22, "proveedor de producto e indice movimientos", nullptr, productSupplierAndMovementIndex},
        {23, "permiso resumen de clientes", nullptr, customersSummaryPermission},
        {24, "registro de descuadres de caja", nullptr, discrepancyRecord},
        {25, "permisos submenus cuadre de caja", nullptr, cashRegisterSubPermissions},
        {26, "historial ajustes cuadre de caja", nullptr, closingAdjustmentLog},
        {27, "permiso importar catalogo", nullptr, importCataloguePermission},
        {28, "cambio de clave obligatorio", nullptr, forcedPasswordChange},
        {29, "una caja activa por usuario", nullptr, oneOpenShiftPerUser},
        {30, "indice cierres por cajero", nullptr, closingsByCashierIndex},
        {31, "turno de cada movimiento de dinero y devoluciones", nullptr, shiftOfMoneyRowsAndRefunds},
        {32, "respuestas de solicitudes repetidas", nullptr, requestReplays},
        {33, "version de credenciales de usuarios", nullptr, credentialsVersion},
        {34, "apertura de cajon por venta", nullptr, saleDrawerOpening},
        {35, "versiones de las listas de productos y clientes", nullptr, listVersions},
        {36, "indice movimientos por producto y fecha", nullptr, movementsByProductAndTime},
    };
    return list;
}

// The function wins when both are set, so the SQL pointer is only read for entries without one.
void applyMigration(Conn& c, const Migration& m) {
    if (m.apply)
        m.apply(c);
    else
        c.exec(m.sql);
}

namespace {

// Runs every operation again, so that whatever an older build left out (or a user removed) is
// back. It runs at every start, so each operation touches only what is missing: existence checks
// on small tables and indexed conditions, never a pass over sales or their lines.
void ensureCurrentSchema(Conn& c) {
    // Entries with SQL alone are skipped, so the base tables are not recreated here. On a new
    // database the operations therefore run twice within one Migrate.
    for (const Migration& m : Migrations())
        if (m.apply) m.apply(c);
}

}  // namespace

void Migrate(Database& db) {
    db.run([](Conn& c) {
        c.exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations ("
            " version INTEGER PRIMARY KEY,"
            " name TEXT NOT NULL,"
            " applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    });
    // Foreign keys are not enforced during migrations: the rebuild of a table that others refer
    // to drops it and renames its copy, keeping every id, which SQLite can only do that way.
    for (const Migration& m : Migrations()) {
        // Looks up each version by itself instead of taking the highest one, so gaps are filled:
        // with 1 to 10 and 12 recorded, 11 still runs.
        bool recorded = db.run([&](Conn& c) {
            return c.queryInt64("SELECT COUNT(*) FROM schema_migrations WHERE version = ?", m.version).value_or(0) > 0;
        });
        if (recorded) continue;
        db.transactionWithoutForeignKeys([&](Conn& c) {
            try {
                applyMigration(c, m);
            } catch (const std::exception& e) {
                throw std::runtime_error(fmt::format("migracion {} {}: {}", m.version, m.name, e.what()));
            }
            // Shares the transaction with the change itself, so a failed step leaves no row and is
            // tried again at the next start.
            c.execute("INSERT INTO schema_migrations (version, name) VALUES (?, ?)", m.version, m.name);
        });
    }
    db.transactionWithoutForeignKeys([](Conn& c) { ensureCurrentSchema(c); });
}

// Needed because SQLite cannot bind an identifier to a ? parameter. For example, a"b becomes
// "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

bool tableExists(Conn& c, std::string_view table) {
    return c.queryInt64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", table).has_value();
}

std::string tableSQL(Conn& c, std::string_view table) {
    return c.queryText("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", table).value_or("");
}

// A table that does not exist yields no rows, so the answer is false and not an error.
bool columnExists(Conn& c, std::string_view table, std::string_view column) {
    // Columns of table_info: cid, name, type, notnull, dflt_value, pk.
    Stmt st = c.prepare("PRAGMA table_info(" + quoteIdentifier(table) + ")");
    while (st.step()) {
        if (st.text(1) == column) {
            st.reset();
            return true;
        }
    }
    return false;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN and rejects a duplicate, hence the check first. A
// column already present keeps its old definition, even if it differs. The definition goes into
// the statement unquoted, so it must be SQL text fixed in the code.
void addColumnIfMissing(Conn& c, std::string_view table, std::string_view column, std::string_view definition) {
    if (columnExists(c, table, column)) return;
    c.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", quoteIdentifier(table), quoteIdentifier(column), definition));
}

}  // namespace mercavo::db
