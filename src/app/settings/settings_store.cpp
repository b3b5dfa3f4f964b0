/*
 * Reads and writes settings as text pairs: load fetches a chosen set of keys in one query, and
 * save writes one pair inside the caller's transaction.
 */
#include "app/settings/settings_store.h"

namespace mercavo::settings_store {

std::map<std::string, std::string> load(db::Conn& c, const std::vector<std::string>& keys) {
    std::map<std::string, std::string> values;
    if (keys.empty()) return values;
    // Seeding first guarantees an entry for keys without a row.
    for (const auto& k : keys) values[k] = "";
    std::string sql = "SELECT key, COALESCE(value, '') FROM settings WHERE key IN (";
    // Three keys give "?,?,?".
    for (size_t i = 0; i < keys.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    db::Stmt st = c.prepare(sql);
    // SQL parameters count from 1, the vector from 0.
    for (size_t i = 0; i < keys.size(); ++i) st.bind(static_cast<int>(i + 1), keys[i]);
    while (st.step()) values[st.text(0)] = st.text(1);
    return values;
}

void save(db::Tx& tx, const std::string& key, const std::string& value) {
    tx.execute("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               key, value);
}

}  // namespace mercavo::settings_store
