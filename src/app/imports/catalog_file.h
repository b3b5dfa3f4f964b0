#pragma once
// Reading a catalogue file (a workbook or a CSV text) into product rows for the import preview.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/imports/xlsx.h"
#include "http/json.h"

namespace mercavo {

// One product line of an imported file, as the preview shows it and the apply receives it.
struct ImportRow {
    std::string Barcode;
    std::string Name;
    std::string Category;
    std::string Supplier;
    double Stock = 0;
    double MinStock = 0;
    int64_t Purchase = 0;
    int64_t Sale = 0;
    std::optional<bool> Active;  // null when the file gives no state

    http::Json toJSON() const;
};

// A workbook when the bytes start with the ZIP signature, otherwise CSV; then the rows.
std::vector<ImportRow> ParseCatalogFile(std::string_view bytes);
Grid parseCatalogCSV(std::string_view bytes);
std::vector<ImportRow> gridToImportRows(const Grid& grid);
// Trimmed, lower case, Spanish accents and ñ/ü folded, white-space runs collapsed.
std::string foldHeader(std::string_view title);
// Every digit of the text joined and read as one integer (0 without digits, saturating).
int64_t importNumber(std::string_view text);

}  // namespace mercavo
