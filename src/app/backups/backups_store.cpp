/*
 * Reads the facts that copies are compared by and keeps the backup settings, on a connection or
 * transaction the caller passes in. The same functions can thus serve the live database, a fresh
 * copy and a file being restored. They hold no state between calls.
 */
#include "app/backups/backups_store.h"

#include "app/settings/settings.h"
#include "app/settings/settings_store.h"
#include "db/migrations.h"

namespace mercavo::backups_store {
namespace {

// Every table a sale, payment, close or stock change writes to.
const std::vector<std::string> kCountedTables = {
    "sales",           "sale_items",       "payments",          "ledger_entries",        "sale_refunds",
    "customer_payments", "cash_openings",  "cash_closings",     "closing_adjustment_log", "supplier_payments",
    "expenses",        "inventory_movements", "customers",      "products"};

const char* const kSecondFolder = "backup_second_folder";
const char* const kKeepDaily = "backup_keep_daily";
const char* const kKeepMonthly = "backup_keep_monthly";

}  // namespace

Facts readFacts(db::Conn& c) {
    Facts f;
    // An empty migrations table gives MAX as NULL, taken as version 0.
    f.SchemaVersion = c.queryInt64("SELECT MAX(version) FROM schema_migrations").value_or(0);
    for (const auto& table : kCountedTables)
        f.Rows.emplace_back(table, c.queryInt64("SELECT COUNT(*) FROM " + db::quoteIdentifier(table)).value_or(0));
    return f;
}

std::string integrityCheck(db::Conn& c) {
    db::Stmt st = c.prepare("PRAGMA integrity_check(5)");
    std::string out;
    // An intact database yields the single row ok; otherwise up to five problems are joined with
    // semicolons.
    while (st.step()) {
        if (!out.empty()) out += "; ";
        out += st.text(0);
    }
    return out;
}

void useSingleFile(db::Conn& c) { c.exec("PRAGMA journal_mode = DELETE;"); }

BackupSettings loadSettings(db::Conn& c) {
    auto values = settings_store::load(c, {kSecondFolder, kKeepDaily, kKeepMonthly});
    BackupSettings s;
    s.SecondFolder = values[kSecondFolder];
    // The struct's default goes in as the fallback value.
    s.KeepDaily = settingInt(values[kKeepDaily], s.KeepDaily);
    s.KeepMonthly = settingInt(values[kKeepMonthly], s.KeepMonthly);
    return s;
}

// One transaction carries all three values, so a reader does not see half of a change.
void saveSettings(db::Tx& tx, const BackupSettings& in) {
    settings_store::save(tx, kSecondFolder, in.SecondFolder);
    settings_store::save(tx, kKeepDaily, std::to_string(in.KeepDaily));
    settings_store::save(tx, kKeepMonthly, std::to_string(in.KeepMonthly));
}

}  // namespace mercavo::backups_store
