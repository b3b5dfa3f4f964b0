#include <gtest/gtest.h>

#include "app/imports/catalog_file.h"
#include "app/imports/workbook_fixture.h"
#include "http/json.h"

namespace mercavo {
namespace {

using test::businessMessage;

TEST(catalog_csv, SeparatorFromTheFirstLine) {
    const std::pair<std::string, Grid> cases[] = {
        {"a;b;c\n1;2;3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"a,b,c\n1,2;3\n", {{"a", "b", "c"}, {"1", "2;3"}}},
        {"abc\n1;2,3\n", {{"abc"}, {"1", "2,3"}}},          // neither: semicolon
        {"a,b;c\n1,2;3", {{"a,b", "c"}, {"1,2", "3"}}},      // tie: semicolon
        {"a;b,c,d\n1;2", {{"a;b", "c", "d"}, {"1;2"}}},
    };
    for (const auto& [text, grid] : cases) EXPECT_EQ(parseCatalogCSV(text), grid) << text;
}

TEST(catalog_csv, QuotesLineEndsAndBlankLines) {
    const std::pair<std::string, Grid> cases[] = {
        {"\"a;b\";\"c\"\"d\";e\"f\n", {{"a;b", "c\"d", "e\"f"}}},
        {"\"two\nlines\";x\n", {{"two\nlines", "x"}}},
        {"\"ab\"c\";d\n", {{"ab\"c", "d"}}},                                         // stray quote does not fail
        {"\"open;end", {{"open;end"}}},                                              // unterminated at the end
        {"a;b\r\n\r\n1;2\r\n\n\n3;4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"\"x\r\ny\";z\r\n", {{"x\ny", "z"}}},
        {"a\rb;c\n", {{"a\rb", "c"}}},                                               // a lone CR stays
        {"\xEF\xBB\xBF" "Codigo;Nombre\n", {{"Codigo", "Nombre"}}},
        {" a ; b \n \n", {{" a ", " b "}, {" "}}},
        {";;\n", {{"", "", ""}}},
        {"", {}},
    };
    for (const auto& [text, grid] : cases) EXPECT_EQ(parseCatalogCSV(text), grid) << text;
}

TEST(catalog_csv, WindowsEncodedFiles) {
    // What Excel in Spanish saves: one byte per accented letter, € at 0x80.
    EXPECT_EQ(parseCatalogCSV("C\xd3" "DIGO;Descripci\xf3n\n77;Ca\xf1" "a \x80 \x93x\x94 \x81\n"),
              (Grid{{"C\xc3\x93" "DIGO", "Descripci\xc3\xb3n"},
                    {"77", "Ca\xc3\xb1" "a \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d \xef\xbf\xbd"}}));
    // Valid UTF-8 is left as it is, even when a Windows reading would also be possible.
    EXPECT_EQ(parseCatalogCSV("Caf\xc3\xa9;x\n"), (Grid{{"Caf\xc3\xa9", "x"}}));
    // One invalid sequence is enough to read the whole text as Windows-1252.
    EXPECT_EQ(parseCatalogCSV("\xc3\xa9;\xe9\n"), (Grid{{"\xc3\x83\xc2\xa9", "\xc3\xa9"}}));
}

// The reader hands libcsv the text in 64 KiB pieces: a line end split between two of them is
// still one line end, in or out of quotes.
TEST(catalog_csv, LineEndsAcrossTheReadersPieces) {
    const std::string head = "Codigo;Producto\r\n";
    for (size_t shift : {0, 1, 2, 3}) {
        std::string name(65536 - head.size() - 4 + shift, 'n');
        EXPECT_EQ(parseCatalogCSV(head + "1;" + name + "\r\n2;\"b\r\nc\"\r\n"),
                  (Grid{{"Codigo", "Producto"}, {"1", name}, {"2", "b\nc"}}))
            << shift;
        EXPECT_EQ(parseCatalogCSV(head + "1;\"" + name + "\r\nc\"\r\n"), (Grid{{"Codigo", "Producto"}, {"1", name + "\nc"}}))
            << shift;
    }
}

// No spreadsheet program writes a cell longer than 32,767 characters or a row wider than column
// XFD; refusing such a CSV bounds what one of its records can cost.
TEST(catalog_csv, CellsLongerThanASpreadsheetsAndRowsWiderThanASheetAreRefused) {
    const std::string unreadable = "no se pudo leer el archivo CSV";
    std::string widest(kSheetColumns - 1, ';');
    EXPECT_EQ(parseCatalogCSV(widest + "\n1")[0].size(), kSheetColumns);
    EXPECT_EQ(businessMessage([&] { parseCatalogCSV(widest + ";\n1"); }), unreadable);

    std::string longest(kCellBytes, 'a');
    EXPECT_EQ(parseCatalogCSV("x;" + longest)[0][1].size(), kCellBytes);
    EXPECT_EQ(businessMessage([&] { parseCatalogCSV("x;" + longest + "a"); }), unreadable);
    // Read as Windows-1252, each euro sign becomes three bytes of UTF-8: the converted text counts.
    EXPECT_EQ(businessMessage([&] { parseCatalogCSV(std::string(kCellBytes / 3 + 1, '\x80')); }), unreadable);
}

TEST(catalog_rows, HeaderRecognitionAndMessages) {
    const char* noCode = "no se reconocio la columna Codigo. Usa el archivo exportado o uno con el mismo formato.";
    const char* noName = "no se reconocio la columna Producto. Usa el archivo exportado o uno con el mismo formato.";
    const std::pair<Grid, std::string> failures[] = {
        {{}, "el archivo esta vacio"},
        {{{"Nombre", "Precio"}}, noCode},
        {{{"Producto", "Codigos"}}, noCode},
        {{{"Valor costo"}}, noCode},  // no barcode and no name: the barcode is reported
        {{{"Codigo", "Nombres"}}, noName},
        {{{}}, noCode},
    };
    for (const auto& [grid, message] : failures)
        EXPECT_EQ(businessMessage([&] { gridToImportRows(grid); }), message) << message;

    // Titles in any order, folded; the first column of a field owns it.
    Grid grid = {{"Valor venta", "  C\xc3\x93" "DIGO \t DE\xc2\xa0 BARRAS ", "Nombre", "PRECIO", "Precio de venta",
                  "Categor\xc3\xad" "a", "M\xc3\xadn", "stock", "Costo", "Proveedor", "ESTADO"},
                 {"1", " 0077 ", " Arroz ", "$ 12.500", "9", " granos ", "5", "3,5", "3.500,50", "Do\xc3\xb1" "a Ana",
                  "Activo"}};
    auto rows = gridToImportRows(grid);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(http::encodeJSON(rows[0].toJSON()),
              R"({"barcode":"0077","name":"Arroz","category":"granos","supplier":"Do)"
              "\xc3\xb1"
              R"(a Ana","stock":35,"min_stock":5,"purchase":350050,"sale":12500,"active":true})");
}

TEST(catalog_rows, RowsStateAndShortRows) {
    Grid grid = {{"Codigo", "Producto", "Categoria", "Estado"},
                 {"", "", "BEBIDAS", "Activo"},  // neither barcode nor name: skipped
                 {"", "Sin codigo"},
                 {"1", "", "", "INACTIVO"},
                 {"2", "b", "", " inactiva "},
                 {"3", "\xc2\xa0" "c\xc2\xa0 ", "", "s\xc3\xad"},
                 {"4", "d", "", "1"},
                 {"5", "e", "", "   "},
                 {"6"}};
    auto rows = gridToImportRows(grid);
    ASSERT_EQ(rows.size(), 7u);
    std::vector<std::optional<bool>> states;
    for (const auto& r : rows) states.push_back(r.Active);
    EXPECT_EQ(states, (std::vector<std::optional<bool>>{std::nullopt, false, false, true, true, std::nullopt,
                                                        std::nullopt}));
    EXPECT_EQ(rows[0].Name, "Sin codigo");
    EXPECT_EQ(rows[3].Name, "c");  // no-break spaces trimmed too
    EXPECT_EQ(rows[6].Barcode, "6");
    EXPECT_EQ(rows[6].toJSON()["active"], nullptr);
    EXPECT_EQ(gridToImportRows({{"Codigo", "Producto"}}).size(), 0u);
}

TEST(catalog_rows, FoldingAndNumbers) {
    const std::pair<std::string, std::string> folds[] = {
        {"Categor\xc3\xad" "a", "categoria"},
        {"  PRECIO\xc2\xa0" "DE \t\n VENTA ", "precio de venta"},
        {"\xc3\x91" "AND\xc3\x9a \xc3\x9c\xc3\xbc \xc3\x81\xc3\x89\xc3\x8d\xc3\x93", "nandu uu aeio"},
        {"\xc3\x80 \xc3\x97", "\xc3\xa0 \xc3\x97"},  // other Latin-1 capitals lowered, × kept
        {"", ""},
    };
    for (const auto& [in, out] : folds) EXPECT_EQ(foldHeader(in), out) << in;

    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::pair<std::string, int64_t> numbers[] = {
        {"$ 1.500", 1500},
        {"1,500", 1500},
        {"\xe2\x88\x92" "5", 5},
        {"-5", 5},
        {"12.5", 125},
        {"3.500,50", 350050},
        {"", 0},
        {"abc", 0},
        {"1a2b3", 123},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"99999999999999999999999", kMax},
        {"0000000000000000000000000000012", 12},
    };
    for (const auto& [text, value] : numbers) EXPECT_EQ(importNumber(text), value) << text;
}

TEST(catalog_file, ChoosesTheReaderByTheFirstBytes) {
    // Our own export imports again: the client's twelve titles, of which nine are recognised.
    std::vector<std::string> header = {"Codigo",       "Producto",     "Categoria",   "Proveedor",
                                       "Cantidad",     "Cantidad minima", "Costo compra", "Precio venta",
                                       "Valor costo",  "Valor venta",  "Estado",      "Ultimo movimiento"};
    std::string workbook = test::writeWorkbook(
        "Catalogo", header,
        {{"0077", "ARROZ", "GRANOS", "", "12", "2", "2500", "3000", "30000", "36000", "Inactivo", "2024-01-02 10:00"}});
    auto rows = ParseCatalogFile(workbook);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].toJSON().dump(),
              R"({"barcode":"0077","name":"ARROZ","category":"GRANOS","supplier":"","stock":12,"min_stock":2,)"
              R"("purchase":2500,"sale":3000,"active":false})");

    auto csvRows = ParseCatalogFile("Codigo,Producto\n0077,\"Arroz, blanco\"\n");
    ASSERT_EQ(csvRows.size(), 1u);
    EXPECT_EQ(csvRows[0].Name, "Arroz, blanco");

    EXPECT_EQ(businessMessage([] { ParseCatalogFile(std::string("PK\x03\x04 no es zip", 14)); }),
              "el archivo no es un Excel valido");
    EXPECT_EQ(businessMessage([] { ParseCatalogFile("\xEF\xBB\xBF\n\n"); }), "el archivo esta vacio");
}

}  // namespace
}  // namespace mercavo
