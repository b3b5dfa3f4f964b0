// The catalogue import on raw file bytes, as the preview reads an upload: CSV with ',' or ';'
// separators, UTF-8 or the Windows-1252 that Excel in Spanish saves, and a workbook when the bytes
// start like a ZIP archive. Every product row it makes must be printable in the preview's JSON.
#include <cstdint>
#include <string>

#include "app/imports/catalog_file.h"
#include "fuzz_check.h"
#include "util/text.h"

using namespace mercavo;

namespace {

bool trimmed(const std::string& s) {
    return s.empty() || (s.front() != ' ' && s.back() != ' ' && s.front() != '\t' && s.back() != '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::bytesOf(data, size);

    // The grid as the reader hands it on: no record wider than a sheet, no field larger than a cell,
    // and only UTF-8 (Windows-1252 converted).
    fuzz::parsedOrRefused([&] {
        readCatalogCSV(bytes, [](std::vector<std::string>&& cells) {
            FUZZ_CHECK(!cells.empty() && cells.size() <= kSheetColumns);
            for (const auto& cell : cells) {
                FUZZ_CHECK(cell.size() <= kCellBytes);
                FUZZ_CHECK(isValidUTF8(cell));
            }
        });
    });

    std::vector<ImportRow> rows;
    if (!fuzz::parsedOrRefused([&] { rows = ParseCatalogFile(bytes); })) return 0;
    FUZZ_CHECK(rows.size() <= kMaxImportRows);
    for (const auto& row : rows) {
        FUZZ_CHECK(!row.Barcode.empty() || !row.Name.empty());
        for (const std::string* text : {&row.Barcode, &row.Name, &row.Category, &row.Supplier}) {
            FUZZ_CHECK(isValidUTF8(*text));
            FUZZ_CHECK(trimmed(*text));
        }
        FUZZ_CHECK(row.Stock >= 0 && row.MinStock >= 0 && row.Purchase >= 0 && row.Sale >= 0);
    }
    std::string preview;
    if (!fuzz::parsedOrRefused([&] { preview = encodePreview(rows); })) return 0;
    const http::Json answer = http::Json::parse(preview, nullptr, false);
    FUZZ_CHECK(!answer.is_discarded());
    FUZZ_CHECK(answer["count"] == rows.size() && answer["rows"].size() == rows.size());
    for (size_t i = 0; i < rows.size(); ++i) FUZZ_CHECK(answer["rows"][i]["name"] == rows[i].Name);
    return 0;
}
