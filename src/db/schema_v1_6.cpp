// The first six migrations, written as plain SQL: the base tables, the security catalogue, the
// foreign-key indexes, settings with per-user permissions, cash closings and customer payments.
// Later columns of `users`, `products` and `cash_closings` are added by the operations that
// follow (migration_ops.cpp), so the column order of an upgraded database matches a new one.
#include "db/migration_steps.h"

namespace mercavo::db::steps {

// Money is held as whole pesos and quantities as REAL. The CHECKs make SQLite refuse a write that
// would take stock or a customer's balance below zero. In ledger_entries, debit and credit may not
// be equal, which rules out 0 and 0, but 500 and 300 would pass, so one-sided entries are up to
// the writer. A discount of 1250 basis points is 12.5 percent. Several customers may have a NULL
// document, since UNIQUE does not compare NULLs, while an empty string can occur only once.
// Deleting a sale takes its items and payments with it when foreign keys are enforced.
const char* const kSchemaV1 = R"SQL(
CREATE TABLE IF NOT EXISTS roles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS permissions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE,
    description TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS role_permissions (
    role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,
    permission_id INTEGER NOT NULL REFERENCES permissions(id) ON DELETE CASCADE,
    PRIMARY KEY (role_id, permission_id)
);
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    role_id INTEGER NOT NULL REFERENCES roles(id),
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS products (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    barcode TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    stock_quantity REAL NOT NULL DEFAULT 0 CHECK(stock_quantity >= 0),
    min_stock_quantity REAL NOT NULL DEFAULT 0,
    purchase_price_pesos INTEGER NOT NULL DEFAULT 0 CHECK(purchase_price_pesos >= 0),
    sale_price_pesos INTEGER NOT NULL DEFAULT 0 CHECK(sale_price_pesos >= 0),
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    document TEXT UNIQUE,
    phone TEXT,
    credit_limit_pesos INTEGER NOT NULL DEFAULT 0 CHECK(credit_limit_pesos >= 0),
    balance_pesos INTEGER NOT NULL DEFAULT 0 CHECK(balance_pesos >= 0),
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS sales (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    customer_id INTEGER REFERENCES customers(id),
    user_id INTEGER NOT NULL REFERENCES users(id),
    subtotal_pesos INTEGER NOT NULL CHECK(subtotal_pesos >= 0),
    discount_pesos INTEGER NOT NULL DEFAULT 0,
    tax_pesos INTEGER NOT NULL DEFAULT 0,
    total_pesos INTEGER NOT NULL CHECK(total_pesos >= 0),
    paid_pesos INTEGER NOT NULL CHECK(paid_pesos >= 0),
    credit_amount_pesos INTEGER NOT NULL DEFAULT 0 CHECK(credit_amount_pesos >= 0),
    change_due_pesos INTEGER NOT NULL DEFAULT 0 CHECK(change_due_pesos >= 0),
    cost_pesos INTEGER NOT NULL,
    profit_pesos INTEGER NOT NULL,
    status TEXT NOT NULL CHECK(status IN ('pagada','credito','anulada')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS sale_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sale_id INTEGER NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
    product_id INTEGER NOT NULL REFERENCES products(id),
    quantity REAL NOT NULL CHECK(quantity > 0),
    unit_cost_pesos INTEGER NOT NULL,
    unit_price_pesos INTEGER NOT NULL,
    line_total_pesos INTEGER NOT NULL,
    profit_pesos INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sale_id INTEGER NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
    method TEXT NOT NULL CHECK(method IN ('efectivo','transferencia','tarjeta','credito')),
    amount_pesos INTEGER NOT NULL CHECK(amount_pesos > 0),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS promotions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER REFERENCES products(id),
    name TEXT NOT NULL,
    discount_basis_points INTEGER NOT NULL DEFAULT 0 CHECK(discount_basis_points BETWEEN 0 AND 10000),
    start_at TEXT,
    end_at TEXT,
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS inventory_movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES products(id),
    user_id INTEGER REFERENCES users(id),
    type TEXT NOT NULL CHECK(type IN ('entrada','salida','ajuste')),
    quantity_delta REAL NOT NULL,
    unit_cost_pesos INTEGER NOT NULL DEFAULT 0,
    total_cost_pesos INTEGER NOT NULL DEFAULT 0,
    reference TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS expenses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    concept TEXT NOT NULL,
    amount_pesos INTEGER NOT NULL CHECK(amount_pesos > 0),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS ledger_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sale_id INTEGER REFERENCES sales(id),
    account_code TEXT NOT NULL,
    description TEXT NOT NULL,
    debit_pesos INTEGER NOT NULL DEFAULT 0 CHECK(debit_pesos >= 0),
    credit_pesos INTEGER NOT NULL DEFAULT 0 CHECK(credit_pesos >= 0),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    CHECK(debit_pesos <> credit_pesos)
);
CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER,
    action TEXT NOT NULL,
    detail TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_products_barcode ON products(barcode);
CREATE INDEX IF NOT EXISTS idx_products_name ON products(name);
CREATE INDEX IF NOT EXISTS idx_sales_created_at ON sales(created_at);
CREATE INDEX IF NOT EXISTS idx_customers_document ON customers(document);
CREATE INDEX IF NOT EXISTS idx_ledger_account ON ledger_entries(account_code, created_at);
)SQL";

// The first permission codes and the three roles with their defaults of that time (the role
// "admin" takes every code that exists at this point).
const char* const kSchemaV2 = R"SQL(
INSERT INTO permissions (code, description)
    SELECT v.code, v.description FROM (
        SELECT 'dashboard' AS code, 'Ver resumen contable' AS description
        UNION ALL SELECT 'inventory', 'Gestionar inventario'
        UNION ALL SELECT 'sales', 'Registrar ventas'
        UNION ALL SELECT 'customers', 'Gestionar clientes y creditos'
        UNION ALL SELECT 'admin', 'Administrar usuarios, roles y permisos'
    ) AS v
    WHERE NOT EXISTS (SELECT 1 FROM permissions p WHERE p.code = v.code);
INSERT INTO roles (name)
    SELECT v.name FROM (SELECT 'admin' AS name UNION ALL SELECT 'cajero' UNION ALL SELECT 'inventario') AS v
    WHERE NOT EXISTS (SELECT 1 FROM roles r WHERE r.name = v.name);
INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
    SELECT r.id, p.id FROM roles r, permissions p WHERE r.name = 'admin';
INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
    SELECT r.id, p.id FROM roles r, permissions p
    WHERE r.name = 'cajero' AND p.code IN ('dashboard', 'sales', 'customers');
INSERT OR IGNORE INTO role_permissions (role_id, permission_id)
    SELECT r.id, p.id FROM roles r, permissions p
    WHERE r.name = 'inventario' AND p.code IN ('dashboard', 'inventory');
)SQL";

// SQLite does not index the referencing side of a foreign key by itself, so without these, finding
// the lines of one sale, or checking references when a parent row is deleted, would scan the whole
// child table. In the last index status comes first: it serves a query for one status within a
// range of dates, reading the matching rows as one run. A query by date alone cannot seek in it
// and relies on idx_sales_created_at from the first block.
const char* const kSchemaV3 = R"SQL(
CREATE INDEX IF NOT EXISTS idx_sale_items_sale ON sale_items(sale_id);
CREATE INDEX IF NOT EXISTS idx_sale_items_product ON sale_items(product_id);
CREATE INDEX IF NOT EXISTS idx_payments_sale ON payments(sale_id);
CREATE INDEX IF NOT EXISTS idx_ledger_sale ON ledger_entries(sale_id);
CREATE INDEX IF NOT EXISTS idx_inventory_movements_product ON inventory_movements(product_id);
CREATE INDEX IF NOT EXISTS idx_sales_customer ON sales(customer_id);
CREATE INDEX IF NOT EXISTS idx_sales_status_created ON sales(status, created_at);
)SQL";

// Users now carry their own permission rows, starting from the defaults of their role.
const char* const kSchemaV4 = R"SQL(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS user_permissions (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    permission_id INTEGER NOT NULL REFERENCES permissions(id) ON DELETE CASCADE,
    PRIMARY KEY (user_id, permission_id)
);
INSERT OR IGNORE INTO settings (key, value) VALUES ('business_name', 'Mi Negocio');
INSERT OR IGNORE INTO user_permissions (user_id, permission_id)
    SELECT u.id, rp.permission_id FROM users u JOIN role_permissions rp ON rp.role_id = u.role_id;
)SQL";

// A closing keeps its totals as stored figures; nothing in the table derives difference_pesos from
// the expected and counted cash, so the writer has to supply it, and a column left out silently
// becomes 0. The amounts have no CHECK, so a negative difference or profit can be stored.
// business_date has no default and must be given: closed_at is filled in UTC, so a closing at
// 20:00 in a UTC-5 zone is stamped 01:00 of the next day. The date index is not unique, which
// allows several closings for one date.
const char* const kSchemaV5 = R"SQL(
CREATE TABLE IF NOT EXISTS cash_closings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    closed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    user_id INTEGER REFERENCES users(id),
    business_date TEXT NOT NULL,
    sales_count INTEGER NOT NULL DEFAULT 0,
    total_sales_pesos INTEGER NOT NULL DEFAULT 0,
    cash_pesos INTEGER NOT NULL DEFAULT 0,
    transfer_pesos INTEGER NOT NULL DEFAULT 0,
    card_pesos INTEGER NOT NULL DEFAULT 0,
    credit_pesos INTEGER NOT NULL DEFAULT 0,
    change_pesos INTEGER NOT NULL DEFAULT 0,
    cost_pesos INTEGER NOT NULL DEFAULT 0,
    profit_pesos INTEGER NOT NULL DEFAULT 0,
    expected_cash_pesos INTEGER NOT NULL DEFAULT 0,
    counted_cash_pesos INTEGER NOT NULL DEFAULT 0,
    difference_pesos INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_cash_closings_date ON cash_closings(business_date);
)SQL";

// Unlike payments, the method list leaves out 'credito', so a debt cannot be paid with more
// credit. Adding a row does not change customers.balance_pesos, since the block creates no
// trigger. The CHECK on that balance limits whatever lowers it: subtracting 50000 from a balance
// of 30000 would give -20000 and be refused. The reference to customers has no ON DELETE action,
// so with foreign keys enforced a customer who has payments cannot be deleted. The index puts the
// customer before the time, so one customer's payments can be read in date order without a sort.
const char* const kSchemaV6 = R"SQL(
CREATE TABLE IF NOT EXISTS customer_payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    customer_id INTEGER NOT NULL REFERENCES customers(id),
    user_id INTEGER REFERENCES users(id),
    method TEXT NOT NULL CHECK(method IN ('efectivo','transferencia','tarjeta')),
    amount_pesos INTEGER NOT NULL CHECK(amount_pesos > 0),
    note TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_customer_payments_customer ON customer_payments(customer_id, created_at);
)SQL";

}  // namespace mercavo::db::steps
