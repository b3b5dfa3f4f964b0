#pragma once
// The SQL of the printer settings: the printer and ticket keys of the table `settings`.
#include "app/settings/settings.h"
#include "db/database.h"

namespace mercavo::printing_store {

// Upserts the 22 printer and ticket keys in their fixed order, inside the caller's transaction.
void savePrinterSettings(db::Tx& tx, const Settings& s);

}  // namespace mercavo::printing_store
