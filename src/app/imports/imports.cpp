/*
 * Checks rows read from a catalogue file and writes them to the product tables in one of three
 * modes, and keeps sheets being built for export within size bounds. ImportProducts normalizes
 * each row, resolves its category, then inserts, updates or skips the product, recording a stock
 * movement when the quantity changes. In replace mode, products absent from the file are then
 * removed or deactivated. All of this shares one transaction, and the audit entry follows it.
 * ImportProducts does not take the turn itself: a caller that wants imports one at a time holds
 * the pointer from TakeTurn meanwhile.
 */
#include "app/imports/imports.h"

#include <cmath>

#include <fmt/format.h>

#include "app/catalog/catalog.h"
#include "app/catalog/catalog_store.h"
#include "app/core/audit.h"
#include "app/core/errors.h"
#include "app/core/limits.h"
#include "app/imports/imports_store.h"
#include "app/stock/stock_store.h"
#include "util/money.h"
#include "util/text.h"

namespace mercavo {

namespace {

constexpr size_t kRecordedErrors = 25;
constexpr const char* kMoreErrors = "… y mas filas con problemas (revisa el archivo)";

// Rejected rows all count as skipped; only the first 25 messages are kept, then one closing entry.
void recordRejected(ImportResult& result, std::string message) {
    ++result.Skipped;
    // With 30 rejected rows Skipped is 30 and Errors ends with 26 entries: at size 26 neither
    // branch matches, so the closing entry is added once.
    if (result.Errors.size() < kRecordedErrors)
        result.Errors.push_back(std::move(message));
    else if (result.Errors.size() == kRecordedErrors)
        result.Errors.push_back(kMoreErrors);
}

// Gives the turn back when the last holder drops it.
struct Turn {
    // A reference to the flag in Imports, so that object must outlive every copy of the pointer
    // TakeTurn returns.
    std::atomic<bool>& busy;
    ~Turn() { busy = false; }
};

}  // namespace

std::shared_ptr<void> Imports::TakeTurn() {
    // The exchange tests and sets the flag in one step, so of two simultaneous callers only one
    // sees false; the other is refused at once and does not wait.
    if (busy_.exchange(true)) throw bizErr("hay otra importacion en curso; intenta en un momento");
    // The shared pointer remembers how to destroy a Turn even as shared_ptr<void>, so callers can
    // hold the turn without knowing the type.
    return std::make_shared<Turn>(busy_);
}

void ExportSheet::setHeader(std::vector<std::string> cells) {
    count(cells.size());
    header = std::move(cells);
}

void ExportSheet::addRow(std::vector<std::string> cells) {
    // Both checks come before the row is stored, so a refused row never enters the sheet.
    checkImportRowCount(rows.size() + 1);
    count(cells.size());
    rows.push_back(std::move(cells));
}

// Bounds the width of one row and the running total of the sheet; header cells count towards the
// total too.
void ExportSheet::count(size_t cells) {
    cells_ += cells;
    if (cells > kSheetColumns || cells_ > XlsxLimits{}.cells) throw bizErr("el archivo tiene demasiadas celdas");
}

http::Json ImportResult::toJSON() const {
    // Without errors the field is sent as null, not as an empty array.
    http::Json errors = nullptr;
    if (!Errors.empty()) errors = Errors;
    return {{"created", Created}, {"updated", Updated}, {"deleted", Deleted}, {"deactivated", Deactivated},
            {"skipped", Skipped}, {"errors", errors}};
}

// Returns the cleaned row, or nothing with the cause in `reason`, which must not be null and is
// left untouched on success. The first failing check decides the message.
std::optional<NormalizedImportRow> normalizedError(const ImportRow& row, std::string* reason) {
    NormalizedImportRow out;
    out.barcode = std::string(trimSpace(row.Barcode));
    out.name = normalizeProductName(row.Name);
    const char* problem = nullptr;
    if (!isValidBarcode(out.barcode))
        problem = "codigo de barras invalido";
    else if (out.barcode.size() > kMaxBarcodeDigits)
        problem = "codigo de barras demasiado largo";
    else if (out.name.empty())
        problem = "nombre vacio";
    else if (codePoints(out.name) > kMaxProductNameChars)
        problem = "nombre demasiado largo";
    else if (codePoints(trimSpace(row.Category)) > kMaxCategoryNameChars)
        problem = "categoria demasiado larga";
    else if (row.Purchase <= 0)
        problem = "costo de compra invalido";
    else if (row.Sale <= 0)
        problem = "precio de venta invalido";
    else if (row.Purchase >= row.Sale)
        problem = "el precio de venta debe ser mayor al costo";
    else if (row.Sale > kMaxPesos)
        problem = kAmountOutOfRange;
    // Rounding precedes the range checks: -0.4 becomes zero and passes, while -0.5 becomes -1 and
    // is refused.
    out.stock = std::round(row.Stock);  // halves away from zero
    out.minStock = std::round(row.MinStock);
    if (!problem && (out.stock < 0 || out.minStock < 0)) problem = "cantidades invalidas";
    if (!problem && (out.stock > kMaxStock || out.minStock > kMaxStock)) problem = kStockOutOfRange;
    if (problem) {
        *reason = problem;
        return std::nullopt;
    }
    out.supplier = normalizeSupplierName(row.Supplier);
    return out;
}

// Finds or creates the category, asking the database once per distinct name. The cache must not
// outlive the transaction, because it may hold ids of categories inserted in it.
int64_t resolveCategoryTx(db::Tx& tx, CategoryCache& cache, const std::string& text) {
    std::string name = upperCaseText(trimSpace(text));
    if (name.empty()) name = "GENERAL";
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    auto id = catalog_store::categoryIdByName(tx, name);
    const int64_t resolved = id ? *id : catalog_store::insertCategory(tx, name);
    cache.emplace(name, resolved);
    return resolved;
}

// Products with sales are only deactivated, so those sales keep their product; the others are
// deleted along with their history.
void removeProductsNotInFileTx(db::Tx& tx, const std::set<std::string>& barcodesInFile, ImportResult& result) {
    for (const auto& product : imports_store::allProducts(tx)) {
        if (barcodesInFile.count(product.barcode)) continue;
        if (catalog_store::productHasSales(tx, product.id)) {
            catalog_store::deactivateProduct(tx, product.id);
            ++result.Deactivated;
        } else {
            catalog_store::deleteProductWithHistory(tx, product.id);
            ++result.Deleted;
        }
    }
}

ImportResult Imports::ImportProducts(const std::string& requestedMode, const std::vector<ImportRow>& rows, int64_t userId) {
    const std::string mode = toLowerAscii(trimSpace(requestedMode));
    if (mode != "upsert" && mode != "insert" && mode != "replace") throw bizErr("modo de importacion invalido");
    if (rows.empty()) throw bizErr("el archivo no tiene productos para importar");
    checkImportRowCount(rows.size());

    // Every valid barcode of the file, accepted row or not: in replace mode these products stay.
    std::set<std::string> barcodesInFile;
    // Gathered before any row is judged, so a product whose row is rejected, say for a bad price,
    // is not removed from the catalogue.
    for (const auto& row : rows) {
        std::string code(trimSpace(row.Barcode));
        if (isValidBarcode(code)) barcodesInFile.insert(std::move(code));
    }
    // A file without one valid barcode would empty the whole catalogue in replace mode.
    if (mode == "replace" && barcodesInFile.empty())
        throw bizErr("el archivo no tiene ningun codigo de barras valido: no se reemplaza el catalogo");

    ImportResult result = s_.db.transaction([&](db::Tx& tx) {
        ImportResult r;
        CategoryCache categories;
        std::set<std::string> seen;
        for (size_t i = 0; i < rows.size(); ++i) {
            const ImportRow& row = rows[i];
            // Index 0 is reported as Fila 2, because the header takes the first line.
            const int64_t line = static_cast<int64_t>(i) + 2;
            std::string reason;
            auto clean = normalizedError(row, &reason);
            if (!clean) {
                recordRejected(r, fmt::format("Fila {} ({}): {}", line, trimSpace(row.Barcode), reason));
                continue;
            }
            // Only rows that passed validation claim their barcode: the first valid one wins, and
            // a rejected row does not block a later good one.
            if (!seen.insert(clean->barcode).second) {
                recordRejected(r, fmt::format("Fila {}: codigo {} repetido en el archivo", line, clean->barcode));
                continue;
            }
            // A row that gives no state is passed on as active, for existing products as well as
            // new ones.
            imports_store::ImportedValues values{clean->name,   resolveCategoryTx(tx, categories, row.Category),
                                                 clean->stock,  clean->minStock,
                                                 row.Purchase,  row.Sale,
                                                 clean->supplier, row.Active.value_or(true)};
            auto existing = imports_store::productByBarcode(tx, clean->barcode);
            if (!existing) {
                const int64_t id = imports_store::insertProduct(tx, clean->barcode, values);
                if (values.stock > 0)
                    stock_store::insertMovement(tx, {id, userId, "entrada", values.stock, values.purchasePesos,
                                                     "importacion", std::nullopt});
                ++r.Created;
            } else if (mode == "insert") {
                // Counted as skipped without a message, since an existing product is no error in
                // this mode.
                ++r.Skipped;
            } else {
                imports_store::updateProduct(tx, existing->id, values);
                // The movement carries the signed difference: going from 10 to 4 records -6, and
                // an unchanged quantity records nothing.
                if (values.stock != existing->stock)
                    stock_store::insertMovement(
                        tx, {existing->id, userId, "ajuste", values.stock - existing->stock, values.purchasePesos,
                             "importacion", std::nullopt});
                ++r.Updated;
            }
        }
        // Runs after the loop; products just inserted stay, because their barcodes are in the set.
        if (mode == "replace") removeProductsNotInFileTx(tx, barcodesInFile, r);
        return r;
    });
    // Reached only when the transaction did not throw, so a failed import leaves no entry here.
    audit(s_.db, userId, "inventario.importacion",
          fmt::format("modo={} creados={} actualizados={} eliminados={} desactivados={} omitidos={}", mode, result.Created,
                      result.Updated, result.Deleted, result.Deactivated, result.Skipped));
    return result;
}

}  // namespace mercavo
