// The workbook reader. Bytes that start like a ZIP archive are read as the uploaded file itself.
// Anything else is taken as the text of the shared-string table and of the first worksheet,
// separated by a NUL byte, and packed into a stored archive here: libzip refuses an entry whose
// checksum does not match, so mutated XML reaches the reader's walker only this way. Every cell it
// hands on must be UTF-8 within a cell's size, in rows no wider than a sheet.
#include <zip.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/imports/catalog_file.h"
#include "fuzz_check.h"
#include "util/text.h"

using namespace mercavo;

namespace {

// A ZIP archive holding the entries uncompressed.
std::string storedArchive(const std::vector<std::pair<std::string, std::string_view>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    FUZZ_CHECK(buffer != nullptr);
    zip_source_keep(buffer);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    FUZZ_CHECK(za != nullptr);
    for (const auto& [name, text] : entries) {
        zip_source_t* part = zip_source_buffer(za, text.data(), text.size(), 0);
        zip_int64_t index = zip_file_add(za, name.c_str(), part, ZIP_FL_OVERWRITE);
        FUZZ_CHECK(index >= 0 && zip_set_file_compression(za, index, ZIP_CM_STORE, 0) == 0);
    }
    FUZZ_CHECK(zip_close(za) == 0);
    std::string out;
    FUZZ_CHECK(zip_source_open(buffer) == 0);
    char chunk[4096];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = fuzz::bytesOf(data, size);
    std::string packed;
    if (!bytes.starts_with("PK")) {
        const size_t nul = bytes.find('\0');
        const std::string_view shared = nul == std::string_view::npos ? std::string_view() : bytes.substr(0, nul);
        const std::string_view sheet = nul == std::string_view::npos ? bytes : bytes.substr(nul + 1);
        packed = storedArchive({{"xl/sharedStrings.xml", shared}, {"xl/worksheets/sheet1.xml", sheet}});
        bytes = packed;
    }

    Grid grid;
    const bool read = fuzz::parsedOrRefused([&] {
        readCatalogXLSX(bytes, XlsxLimits{}, [&](std::vector<std::string>&& cells) {
            FUZZ_CHECK(cells.size() <= kSheetColumns);
            for (const auto& cell : cells) {
                FUZZ_CHECK(cell.size() <= kCellBytes);
                FUZZ_CHECK(isValidUTF8(cell));
            }
            grid.push_back(std::move(cells));
        });
    });
    if (!read) return 0;

    std::vector<ImportRow> rows;
    if (!fuzz::parsedOrRefused([&] { rows = gridToImportRows(grid); })) return 0;
    FUZZ_CHECK(rows.size() < grid.size());
    fuzz::parsedOrRefused([&] { (void)encodePreview(rows); });
    return 0;
}
