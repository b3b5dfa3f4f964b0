#pragma once
// The catalogue import (a workbook or CSV: preview, then apply in one transaction) and the
// catalogue workbook export.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "app/imports/catalog_file.h"
#include "db/database.h"
#include "http/json.h"

namespace mercavo {

struct ImportResult {
    int64_t Created = 0;
    int64_t Updated = 0;
    int64_t Deleted = 0;
    int64_t Deactivated = 0;
    int64_t Skipped = 0;
    std::vector<std::string> Errors;  // null in JSON when no row was rejected

    http::Json toJSON() const;
};

// A row ready to write: cleaned texts and whole quantities.
struct NormalizedImportRow {
    std::string barcode;
    std::string name;
    std::string supplier;
    double stock = 0;
    double minStock = 0;
};

// The row's cleaned values, or the reason it is rejected (a BusinessError message) in *reason.
std::optional<NormalizedImportRow> normalizedError(const ImportRow& row, std::string* reason);

// Category name (trimmed, upper case; empty is GENERAL) → id, filled as the import goes.
using CategoryCache = std::map<std::string, int64_t>;
int64_t resolveCategoryTx(db::Tx& tx, CategoryCache& cache, const std::string& text);
// Replace mode: every product whose barcode is not in the file is deleted, or deactivated when
// it has sales.
void removeProductsNotInFileTx(db::Tx& tx, const std::set<std::string>& barcodesInFile, ImportResult& result);

// The sheet an export writes, filled as the request is decoded. It is held to what the import reads
// back: at most kMaxImportRows rows (the header aside), no row wider than a sheet and no more cells
// than a workbook the reader accepts ("el archivo tiene demasiadas celdas").
class ExportSheet {
public:
    std::string name;
    std::vector<std::string> header;
    Grid rows;

    void setHeader(std::vector<std::string> cells);
    void addRow(std::vector<std::string> cells);

private:
    void count(size_t cells);
    size_t cells_ = 0;
};

class RouteTable;

class Imports {
public:
    explicit Imports(Services& s) : s_(s) {}

    ImportResult ImportProducts(const std::string& mode, const std::vector<ImportRow>& rows, int64_t userId);

    // One import or export at a time: each holds its whole file or body and the rows made of it,
    // so a second one at once would double what the shop's PC must hold. The turn is taken when a
    // request is admitted, before its body is read, and is given back when the returned hold is
    // dropped (its handler returned or its connection closed). Throws "hay otra importacion en
    // curso; intenta en un momento" while another request holds it.
    std::shared_ptr<void> TakeTurn();

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
    std::atomic<bool> busy_{false};
};

}  // namespace mercavo
