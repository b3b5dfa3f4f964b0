#pragma once
// The SQL of database copies: what a copy is checked against, and the copy settings.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/backups/backups.h"
#include "db/database.h"

namespace mercavo::backups_store {

// What a copy must agree on with its source: the newest migration applied, and the row count of
// each table that holds money or stock history.
struct Facts {
    int64_t SchemaVersion = 0;
    std::vector<std::pair<std::string, int64_t>> Rows;
};
Facts readFacts(db::Conn& c);

// "ok", or the first problems PRAGMA integrity_check reports.
std::string integrityCheck(db::Conn& c);

// Turns a copy of a write-ahead-log database into one self-contained file.
void useSingleFile(db::Conn& c);

BackupSettings loadSettings(db::Conn& c);
void saveSettings(db::Tx& tx, const BackupSettings& in);

}  // namespace mercavo::backups_store
