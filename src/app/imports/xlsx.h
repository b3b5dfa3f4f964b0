#pragma once
// The catalogue workbook: a one-sheet XLSX writer and a reader of the first worksheet of any
// workbook. Neither knows about products; both speak in grids of cell texts. Reader failures are
// BusinessErrors with the message the user sees.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mercavo {

// Rows of cell texts; rows may differ in length.
using Grid = std::vector<std::vector<std::string>>;

// Writes the whole workbook to `out`: the header (when it has a cell) as row 1, then the rows.
// Throws std::runtime_error when the stream fails.
void WriteCatalogXLSX(std::ostream& out, std::string_view sheetName, const std::vector<std::string>& header,
                      const Grid& rows);

// The first worksheet (by entry name) of a workbook, as a grid.
Grid ParseCatalogXLSX(std::string_view bytes);

// Zero-based column of a cell reference ("A1" → 0, "AA3" → 26), or -1 when it has no letters.
int64_t cellColumnIndex(std::string_view ref);
std::string xlsxEscape(std::string_view text);
std::string sanitizeSheetName(std::string_view name);

}  // namespace mercavo
