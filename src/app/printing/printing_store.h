#pragma once
// The SQL of printing: the printer and ticket keys of the table `settings`, and the one drawer
// opening each sale allows.
#include <cstdint>

#include "app/settings/settings.h"
#include "db/database.h"

namespace mercavo::printing_store {

// Upserts the 22 printer and ticket keys in their fixed order, inside the caller's transaction.
void savePrinterSettings(db::Tx& tx, const Settings& s);

// Marks the drawer of the sale as opened when it is still to open: sold by `sellerId` at most
// `windowSeconds` ago, not cancelled, not opened before. True when this call took it.
bool claimSaleDrawer(db::Tx& tx, int64_t saleId, int64_t sellerId, int windowSeconds);

}  // namespace mercavo::printing_store
