#pragma once
// The catalogue workbook: a one-sheet XLSX writer and a reader of the first worksheet of any
// workbook. Neither knows about products; both speak in grids of cell texts. Reader failures are
// BusinessErrors with the message the user sees.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mercavo {

// Rows of cell texts; rows may differ in length.
using Grid = std::vector<std::vector<std::string>>;
// Takes a sheet's rows one by one, in order, as a reader makes them; what it throws ends the reading
// and reaches the caller.
using RowSink = std::function<void(std::vector<std::string>&& cells)>;

// The last column a sheet has (XFD): no row of a workbook or of a CSV saved by a spreadsheet
// program is wider.
inline constexpr size_t kSheetColumns = 16384;
// A spreadsheet cell holds at most 32,767 characters, each at most four bytes of UTF-8.
inline constexpr size_t kCellBytes = 4 * 32767;

// Writes the whole workbook to `out`: the header (when it has a cell) as row 1, then the rows.
// Throws std::runtime_error when the stream fails.
void WriteCatalogXLSX(std::ostream& out, std::string_view sheetName, const std::vector<std::string>& header,
                      const Grid& rows);

// What one workbook may cost the reader. An upload is at most 32 MiB, but Deflate inflates up to a
// thousand times and one shared string can be referenced by every cell, so each resource is bounded
// on its own; a workbook past any bound is refused with "no se pudo leer el contenido del Excel".
// The defaults leave room for a catalogue of well over a hundred thousand products.
struct XlsxLimits {
    uint64_t inflatedBytes = 128u << 20;   // XML decoded from the archive, all parts together
    uint64_t textBytes = 32u << 20;        // cell texts of the grid; also the shared-string table
    uint64_t cellBytes = kCellBytes;       // the text of one cell or shared string
    uint64_t sharedStrings = 1'000'000;    // entries of the shared-string table
    uint64_t cells = 2'000'000;            // grid cells, counting the empty ones that pad rows
    uint64_t rows = 1'048'576;             // the most rows a spreadsheet program writes
    size_t depth = 64;                     // element nesting; a worksheet needs seven levels
};

// The first worksheet (by entry name) of a workbook, as a grid.
Grid ParseCatalogXLSX(std::string_view bytes);
Grid ParseCatalogXLSX(std::string_view bytes, const XlsxLimits& limits);
// The same rows handed to `sink` one by one as they are read, so the grid never exists whole.
void readCatalogXLSX(std::string_view bytes, const XlsxLimits& limits, const RowSink& sink);

// Zero-based column of a cell reference ("A1" → 0, "AA3" → 26), or -1 when it has no letters.
int64_t cellColumnIndex(std::string_view ref);
std::string xlsxEscape(std::string_view text);
std::string sanitizeSheetName(std::string_view name);

}  // namespace mercavo
