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

// The most product rows one catalogue file may hold, read or written: a large shop's whole
// catalogue, and the bound on what one import or export costs in memory and time.
inline constexpr size_t kMaxImportRows = 100000;
// Throws "el archivo tiene mas de 100000 filas" when `rows` is past kMaxImportRows.
void checkImportRowCount(size_t rows);

// A workbook when the bytes start with the ZIP signature, otherwise CSV; then the rows. The file's
// rows become product rows as they are read, so its grid never exists whole.
std::vector<ImportRow> ParseCatalogFile(std::string_view bytes);
Grid parseCatalogCSV(std::string_view bytes);
// The same rows handed to `sink` one by one as they are read.
void readCatalogCSV(std::string_view bytes, const RowSink& sink);
std::vector<ImportRow> gridToImportRows(const Grid& grid);
// The preview's answer, {"rows":[...],"count":n}, encoded row by row. The client sends these rows
// back to the apply, whose body is at most 32 MiB: rows that would not fit are refused at once with
// "el archivo es demasiado grande para importarlo".
std::string encodePreview(const std::vector<ImportRow>& rows);
// Trimmed, lower case, Spanish accents and ñ/ü folded, white-space runs collapsed.
std::string foldHeader(std::string_view title);
// Every digit of the text joined and read as one integer (0 without digits, saturating).
int64_t importNumber(std::string_view text);

}  // namespace mercavo
