// Our workbooks against real spreadsheet software: openpyxl reads what we write, we read what
// openpyxl writes, and LibreOffice (when the machine has it) converts what we write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/imports/catalog_file.h"
#include "app/imports/workbook_fixture.h"

namespace mercavo {
namespace {

using test::runPython;
using test::TempDir;

// The rows mix values the writer stores as numbers ("12", "2500") with ones it keeps as text, such
// as the first column, "012" and the ten-digit "1234567890". Quotes, markup characters, line
// breaks, a leading tab and outer spaces must also come back unchanged.
const Grid kCatalogue = {
    {"007", "Gaseosa 1,5 L", "BEBIDAS", "Postob\xc3\xb3n & Cia <S.A.>", "12", "3", "2500", "3500", "Activo"},
    {"7701234567890", "Caf\xc3\xa9 \"Sello Rojo\"", "", "", "0", "999999999", "1234567890", "012", "Inactivo"},
    {"1", "l\xc3\xadnea 1\nl\xc3\xadnea 2", "\tTab", " espacios ", "-3", "1.5", "", "x", ""},
};
const std::vector<std::string> kHeader = {"Codigo", "Producto", "Categoria", "Proveedor", "Cantidad",
                                          "Cantidad minima", "Costo compra", "Precio venta", "Estado"};

TEST(xlsx_consumers, OpenpyxlReadsOurWorkbook) {
    if (!test::haveOpenpyxl()) GTEST_SKIP() << "openpyxl is not installed for /usr/bin/python3";
    TempDir dir;
    test::writeAll(dir.file("catalogo.xlsx"), test::writeWorkbook("Cat\xc3\xa1logo: 2024", kHeader, kCatalogue));
    std::string out = runPython(dir, R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1] + '/catalogo.xlsx')
ws = wb.worksheets[0]
rows = [['' if v is None else str(v) for v in row] for row in ws.iter_rows(values_only=True)]
print(json.dumps({'sheets': wb.sheetnames, 'rows': rows}))
)");
    // runPython returns "" when the script fails, and parsing that as JSON would throw, so the
    // test stops here.
    ASSERT_FALSE(out.empty());
    auto got = nlohmann::json::parse(out);
    // The colon is not allowed in a sheet name and becomes a space, which joins the one already
    // there: hence two spaces.
    EXPECT_EQ(got["sheets"], nlohmann::json::array({"Cat\xc3\xa1logo  2024"}));
    Grid expected = kCatalogue;
    expected.insert(expected.begin(), kHeader);
    EXPECT_EQ(got["rows"].get<Grid>(), expected);
}

TEST(xlsx_consumers, WeReadOpenpyxlWorkbooks) {
    if (!test::haveOpenpyxl()) GTEST_SKIP() << "openpyxl is not installed for /usr/bin/python3";
    TempDir dir;
    // openpyxl keeps its texts in a shared-string table and writes several sheets.
    runPython(dir, R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Catalogo'
ws.append(['C\u00f3digo', 'Producto', 'Precio venta', 'Estado'])
ws.append(['0077', 'Arroz & Frijol', 1500, True])
ws['A3'] = '12'
ws['C3'] = 0.1
ws['D4'] = 'Inactivo'
other = wb.create_sheet('Otra')
other.append(['no', 'leer'])
wb.save(sys.argv[1] + '/catalogo.xlsx')
)");
    std::string bytes = test::readAll(dir.file("catalogo.xlsx"));
    // True is stored as a boolean cell and reads as "1". Row 3 has no B cell, so the gap is filled
    // with "", and it ends at C with three cells. Row 4 holds just D4 and gets three empty cells
    // before it. The second sheet is ignored.
    EXPECT_EQ(ParseCatalogXLSX(bytes), (Grid{{"C\xc3\xb3" "digo", "Producto", "Precio venta", "Estado"},
                                             {"0077", "Arroz & Frijol", "1500", "1"},
                                             {"12", "", "0.1"},
                                             {"", "", "", "Inactivo"}}));
    // Four grid rows give two catalogue rows: the header names the columns, and the last row,
    // which has a state but neither code nor product, yields nothing.
    auto rows = ParseCatalogFile(bytes);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Sale, 1500);
    EXPECT_EQ(rows[0].Active, true);
    EXPECT_EQ(rows[1].Barcode, "12");
}

TEST(xlsx_consumers, LibreOfficeConvertsOurWorkbook) {
    ASSERT_EQ(std::system("command -v libreoffice >/dev/null 2>&1"), 0) << "LibreOffice is missing: run scripts/install-deps";
    TempDir dir;
    test::writeAll(dir.file("catalogo.xlsx"), test::writeWorkbook("Catalogo", kHeader, {kCatalogue[0]}));
    // The converter writes catalogo.csv into the current folder, hence the cd. Pointing HOME at
    // the temporary folder keeps its profile away from the user's own.
    std::string command = "cd " + dir.path() + " && HOME=" + dir.path() +
                          " libreoffice --headless --convert-to csv catalogo.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Grid grid = parseCatalogCSV(test::readAll(dir.file("catalogo.csv")));
    EXPECT_EQ(grid, (Grid{kHeader, kCatalogue[0]}));
}

}  // namespace
}  // namespace mercavo
