// The catalogue import through HTTP against the real application: the three modes, row checks
// and their messages, categories made on the way, replace-mode removal, file uploads (CSV and
// workbooks) and the workbook export.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/core/json_decode.h"
#include "app/imports/catalog_file.h"
#include "app/imports/xlsx.h"
#include "support/test_server.h"
#include "workbook_fixture.h"

namespace mercavo {
namespace {

using http::Json;
using test::httpRequest;
using test::TestApp;

struct Shop {
    TestApp t;
    std::string admin = t.login("admin", "borde579");

    std::string scalar(const std::string& sql) {
        return t.db().run([&](db::Conn& c) { return c.queryText(sql).value_or("<null>"); });
    }
    test::HttpResult import(const std::string& mode, const Json& rows) {
        return t.post("/api/inventory/import", Json{{"mode", mode}, {"rows", rows}}.dump(), admin);
    }
    Json imported(const std::string& mode, const Json& rows) {
        auto res = import(mode, rows);
        EXPECT_EQ(res.status, 200) << res.body;
        return Json::parse(res.body);
    }
    test::HttpResult upload(const std::string& bytes, const std::string& cookie) {
        return httpRequest("POST", t.url("/api/inventory/import/parse"), bytes,
                           {"Content-Type: application/octet-stream", cookie});
    }
};

Json row(const std::string& barcode, const std::string& name, int64_t purchase = 1000, int64_t sale = 1500,
         double stock = 5, Json extra = Json::object()) {
    Json r = {{"barcode", barcode}, {"name", name},   {"category", ""},   {"supplier", ""}, {"stock", stock},
              {"min_stock", 1},     {"purchase", purchase}, {"sale", sale}, {"active", nullptr}};
    r.update(extra);
    return r;
}

TEST(CatalogImport, ModesMessagesAndMovements) {
    Shop s;
    Json first = s.imported("upsert", Json::array({row("1", "arroz", 1000, 1500, 10, {{"category", " bebidas "}}),
                                                   row("2", "cafe", 2000, 3000, 0, {{"category", "Bebidas"}}),
                                                   row("3", "ñame", 500, 900, 2.5, {{"supplier", " núñez "}})}));
    EXPECT_EQ(first, (Json{{"created", 3}, {"updated", 0}, {"deleted", 0}, {"deactivated", 0}, {"skipped", 0}, {"errors", nullptr}}));
    EXPECT_EQ(s.scalar("SELECT group_concat(name) FROM (SELECT name FROM categories ORDER BY id)"), "GENERAL,BEBIDAS");
    EXPECT_EQ(s.scalar("SELECT p.name || ' ' || stock_quantity || ' ' || supplier || ' ' || c.name FROM products p"
                       " JOIN categories c ON c.id = p.category_id WHERE barcode = '3'"),
              "ÑAME 3.0 NÚÑEZ GENERAL");
    EXPECT_EQ(s.scalar("SELECT group_concat(type || ':' || quantity_delta || ':' || total_cost_pesos || ':' || reference)"
                       " FROM inventory_movements"),
              "entrada:10.0:10000:importacion,entrada:3.0:1500:importacion");
    EXPECT_EQ(s.scalar("SELECT action || ' ' || detail FROM audit_log ORDER BY id DESC LIMIT 1"),
              "inventario.importacion modo=upsert creados=3 actualizados=0 eliminados=0 desactivados=0 omitidos=0");

    // Insert mode leaves existing products alone but still makes their categories.
    Json second = s.imported(" INSERT ", Json::array({row("1", "otro", 1, 2, 99, {{"category", "granos"}}), row("4", "te")}));
    EXPECT_EQ(second["created"], 1);
    EXPECT_EQ(second["skipped"], 1);
    EXPECT_TRUE(second["errors"].is_null());
    EXPECT_EQ(s.scalar("SELECT name FROM products WHERE barcode = '1'"), "ARROZ");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM categories WHERE name = 'GRANOS'"), "1");

    // Upsert: updates (also an inactive product coming back), an ajuste for the stock change only.
    s.t.db().run([](db::Conn& c) { c.execute("UPDATE products SET active = 0 WHERE barcode = '2'"); });
    Json third = s.imported("upsert", Json::array({row("1", "arroz", 1000, 1500, 7), row("2", "cafe", 2000, 3000, 0),
                                                   row("4", "te", 1000, 1500, 5, {{"active", false}})}));
    EXPECT_EQ(third["updated"], 3);
    EXPECT_EQ(s.scalar("SELECT group_concat(barcode || '=' || active) FROM products WHERE barcode IN ('2', '4')"), "2=1,4=0");
    EXPECT_EQ(s.scalar("SELECT type || ':' || quantity_delta || ':' || unit_cost_pesos || ':' || total_cost_pesos"
                       " FROM inventory_movements ORDER BY id DESC LIMIT 1"),
              "ajuste:-3.0:1000:3000");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM inventory_movements WHERE type = 'ajuste'"), "1");

    // Business errors write nothing.
    EXPECT_EQ(s.import("todo", Json::array({row("1", "x")})).body, "modo de importacion invalido\n");
    EXPECT_EQ(s.import("upsert", Json::array()).body, "el archivo no tiene productos para importar\n");
    EXPECT_EQ(s.import("upsert", Json::array({row("1", "x", 1, 2, 1, {{"color", "rojo"}})})).body, "JSON invalido\n");
}

TEST(CatalogImport, RejectedRowsAreCountedAndTheFirst25Described) {
    Shop s;
    Json rows = Json::array({
        row("", "sin codigo"),
        row("12A", "letras"),
        row("5", "  "),
        row("6", "gratis", 0, 100),
        row("7", "sin precio", 100, 0),
        row("8", "caro", 3500, 1250),
        row("9", "negativo", 100, 200, -3),
        row("10", "bueno"),
        row(" 10 ", "repetido"),
        row("11", std::string(121, 'x')),
        row(std::string(51, '1'), "codigo largo"),
        row("12", "categoria larga", 1000, 1500, 5, {{"category", std::string(61, 'c')}}),
        row("13", "carisimo", 1000, 1'000'000'000'001),
        row("14", "montones", 1000, 1500, 2e9),
    });
    Json result = s.imported("upsert", rows);
    EXPECT_EQ(result["created"], 1);
    EXPECT_EQ(result["skipped"], 13);
    EXPECT_EQ(result["errors"], (Json{"Fila 2 (): codigo de barras invalido", "Fila 3 (12A): codigo de barras invalido",
                                      "Fila 4 (5): nombre vacio", "Fila 5 (6): costo de compra invalido",
                                      "Fila 6 (7): precio de venta invalido",
                                      "Fila 7 (8): el precio de venta debe ser mayor al costo",
                                      "Fila 8 (9): cantidades invalidas", "Fila 10: codigo 10 repetido en el archivo",
                                      "Fila 11 (11): nombre demasiado largo",
                                      "Fila 12 (" + std::string(51, '1') + "): codigo de barras demasiado largo",
                                      "Fila 13 (12): categoria demasiado larga",
                                      "Fila 14 (13): el monto supera el limite de 1000000000000 pesos",
                                      "Fila 15 (14): el stock supera el limite de 1000000000 unidades"}));

    Json thirty = Json::array();
    for (int i = 0; i < 30; ++i) thirty.push_back(row("X" + std::to_string(i), "malo"));
    result = s.imported("upsert", thirty);
    EXPECT_EQ(result["skipped"], 30);
    ASSERT_EQ(result["errors"].size(), 26u);
    EXPECT_EQ(result["errors"][24], "Fila 26 (X24): codigo de barras invalido");
    EXPECT_EQ(result["errors"][25], "… y mas filas con problemas (revisa el archivo)");
}

TEST(CatalogImport, ReplaceRemovesWhatTheFileLeavesOut) {
    Shop s;
    s.imported("upsert", Json::array({row("1", "vendido"), row("2", "nuevo"), row("3", "rechazado"), row("4", "queda")}));
    const auto id = [&](const char* barcode) { return s.scalar(std::string("SELECT id FROM products WHERE barcode = '") + barcode + "'"); };
    s.t.db().run([&](db::Conn& c) {
        c.execute("INSERT INTO sales (user_id, subtotal_pesos, total_pesos, paid_pesos, cost_pesos, profit_pesos, status)"
                  " VALUES (1, 1, 1, 1, 1, 0, 'pagada')");
        c.execute("INSERT INTO sale_items (sale_id, product_id, quantity, unit_cost_pesos, unit_price_pesos,"
                  " line_total_pesos, profit_pesos) SELECT ?, id, 1, 1, 1, 1, 0 FROM products WHERE barcode = '1'",
                  c.lastInsertId());
        c.execute("INSERT INTO cart_reservations (session_id, ticket_id, product_id, quantity, expires_at)"
                  " SELECT 's', 1, id, 1, datetime(CURRENT_TIMESTAMP, '+1 hour') FROM products WHERE barcode = '2'");
    });
    const std::string newId = id("2");

    // Row 3 is in the file but rejected: neither updated nor removed.
    Json result = s.imported("replace", Json::array({row("3", "rechazado", 900, 100), row("4", "queda", 1000, 1500, 9)}));
    EXPECT_EQ(result["updated"], 1);
    EXPECT_EQ(result["deleted"], 1);
    EXPECT_EQ(result["deactivated"], 1);
    EXPECT_EQ(result["skipped"], 1);
    EXPECT_EQ(s.scalar("SELECT group_concat(barcode || '=' || active) FROM products"), "1=0,3=1,4=1");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM inventory_movements WHERE product_id = " + newId), "0");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM cart_reservations"), "0");

    // A file without one valid barcode would empty the catalogue: refused, nothing written.
    auto res = s.import("replace", Json::array({row("A1", "x"), row("", "y")}));
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, "el archivo no tiene ningun codigo de barras valido: no se reemplaza el catalogo\n");
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM products"), "3");
}

TEST(CatalogImport, UploadGuardsAndHostileFiles) {
    Shop s;
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales", "inventory"});
    const std::string cashier = s.t.login("caja", "clave-caja-1");
    EXPECT_EQ(s.upload("Codigo;Producto\n", "").body, "No autenticado\n");
    EXPECT_EQ(s.upload("Codigo;Producto\n", cashier).body, "Sin permiso\n");
    EXPECT_EQ(httpRequest("GET", s.t.url("/api/inventory/import/parse"), "", {s.admin}).status, 405);
    EXPECT_EQ(s.t.post("/api/inventory/import", R"({"mode":"upsert","rows":[]})", cashier).body, "Sin permiso\n");

    auto tooBig = s.upload(std::string((32 << 20) + 1, 'x'), s.admin);
    EXPECT_EQ(tooBig.status, 400);
    EXPECT_EQ(tooBig.body, "No se pudo leer el archivo\n");

    // Rows whose preview the apply could not take back (JSON writes "<" as six bytes).
    std::string angles = "Codigo;Producto\n";
    for (int i = 0; i < 60; ++i) angles += "1;" + std::string(100000, '<') + "\n";

    // A worksheet inflating to far more than any catalogue, a reference past the last column, a
    // cut archive: each gets its message, and the server goes on answering.
    const std::string bomb = test::makeZip({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" +
                                                                           std::string(160 << 20, ' ') +
                                                                           "</sheetData></worksheet>"}});
    const std::string wideRef = test::makeZip(
        {{"xl/worksheets/sheet1.xml",
          R"(<worksheet><sheetData><row><c r="ZZZZZZZ1" t="inlineStr"><is><t>x</t></is></c></row></sheetData></worksheet>)"}});
    const std::string good = test::writeWorkbook("Hoja", {"Codigo", "Producto"}, {{"1", "a"}});
    struct Case {
        std::string bytes, answer;
    };
    const Case cases[] = {
        {bomb, "no se pudo leer el contenido del Excel"},
        {wideRef, "no se pudo leer el contenido del Excel"},
        {good.substr(0, good.size() / 2), "el archivo no es un Excel valido"},
        {"PK\x03\x04 not really", "el archivo no es un Excel valido"},
        {"", "el archivo esta vacio"},
        {"Nombre;Precio\n", "no se reconocio la columna Codigo. Usa el archivo exportado o uno con el mismo formato."},
        {angles, "el archivo es demasiado grande para importarlo"},
    };
    for (const auto& c : cases) {
        auto res = s.upload(c.bytes, s.admin);
        EXPECT_EQ(res.status, 400) << c.answer;
        EXPECT_EQ(res.body, c.answer + "\n");
    }
    EXPECT_EQ(s.upload(good, s.admin).body,
              R"({"rows":[{"barcode":"1","name":"a","category":"","supplier":"","stock":0,"min_stock":0,"purchase":0,"sale":0,"active":null}],"count":1})"
              "\n");
}

TEST(CatalogImport, SpanishExcelCsvKeepsItsAccents) {
    Shop s;
    // As Excel saves "CSV (delimitado por comas)" in a Spanish locale: semicolons, Windows-1252,
    // CRLF, no byte-order mark.
    const std::string csv =
        "C\xD3" "DIGO DE BARRAS;Nombre;Categor\xED" "a;Proveedor;Cantidad;Costo compra;Precio venta;Estado\r\n"
        "7701;Pi\xF1" "a dulce;L\xE1" "cteos;Se\xF1or Nu\xF1" "ez;12;$ 1.500;$ 2.000;Inactivo\r\n"
        "\r\n"
        ";;solo categoria;;;;;\r\n"
        "7702;\"Caf\xE9 \"\"molido\"\"\";;;3;900;1.200;\r\n";
    auto res = s.upload(csv, s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    Json parsed = Json::parse(res.body);
    ASSERT_EQ(parsed["count"], 2);
    EXPECT_EQ(parsed["rows"][0], (Json{{"barcode", "7701"}, {"name", "Piña dulce"}, {"category", "Lácteos"},
                                       {"supplier", "Señor Nuñez"}, {"stock", 12}, {"min_stock", 0},
                                       {"purchase", 1500}, {"sale", 2000}, {"active", false}}));
    EXPECT_EQ(parsed["rows"][1]["name"], "Café \"molido\"");

    Json result = s.imported("upsert", parsed["rows"]);
    EXPECT_EQ(result["created"], 2);
    EXPECT_EQ(s.scalar("SELECT group_concat(p.name || '/' || c.name || '/' || p.supplier || '/' || p.active, ' | ')"
                       " FROM products p JOIN categories c ON c.id = p.category_id"),
              "PIÑA DULCE/LÁCTEOS/SEÑOR NUÑEZ/1 | CAFÉ \"MOLIDO\"/GENERAL//1");
    // Every later answer is still valid JSON with the accents intact.
    EXPECT_EQ(Json::parse(s.t.get("/api/products", s.admin).body)[1]["name"], "PIÑA DULCE");
}

// Connects to the server and sends the request's head and the start of its body, then holds the
// connection open until the object goes.
class HeldRequest {
public:
    HeldRequest(const std::string& url, const std::string& head) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::send(fd_, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    }
    ~HeldRequest() { ::close(fd_); }

private:
    int fd_;
};

// Retries `request` until its answer's body is `body` (the server reacts to a connection a moment
// after its bytes arrive); returns the last answer's body.
std::string eventually(const std::function<test::HttpResult()>& request, const std::string& body) {
    std::string got;
    for (int i = 0; i < 300 && got != body; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = request().body;
    }
    return got;
}

TEST(CatalogImport, OneImportOrExportAtATime) {
    Shop s;
    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    const std::string cashier = s.t.login("caja", "clave-caja-1");
    const std::string busy = "hay otra importacion en curso; intenta en un momento\n";
    const std::string csv = "Codigo;Producto\n1;a\n";
    const std::string parsed = R"({"rows":[{"barcode":"1","name":"a","category":"","supplier":"","stock":0,"min_stock":0,"purchase":0,"sale":0,"active":null}],"count":1})"
                               "\n";
    auto upload = [&] { return s.upload(csv, s.admin); };
    {
        // An upload whose body is still arriving holds the turn from the moment it was admitted.
        // Its admission runs on a worker a moment after its bytes arrive; an upload of ours admitted
        // first takes the turn and the held request is refused. So it gets a head start, and when it
        // still lost the race, a fresh connection tries again.
        std::optional<HeldRequest> first;
        std::string got;
        for (int attempt = 0; attempt < 3 && got != busy; ++attempt) {
            first.emplace(s.t.url(""), "POST /api/inventory/import/parse HTTP/1.1\r\nHost: 127.0.0.1\r\n" + s.admin +
                                           "\r\nContent-Length: 1000\r\n\r\nCodigo;");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            got = eventually(upload, busy);
        }
        EXPECT_EQ(got, busy);
        EXPECT_EQ(s.import("upsert", Json::array({row("1", "a")})).body, busy);
        EXPECT_EQ(s.t.post("/api/inventory/export-xlsx", R"({"header":["Codigo"],"rows":[]})", s.admin).body, busy);
        // The guard and the method come first.
        EXPECT_EQ(s.upload(csv, cashier).body, "Sin permiso\n");
        EXPECT_EQ(httpRequest("GET", s.t.url("/api/inventory/import/parse"), "", {s.admin}).status, 405);
        // A turn refused before the body: nothing of it was read, and the connection is closed.
        auto refused = httpRequest("POST", s.t.url("/api/inventory/import/parse"), std::string(20 << 20, 'x'),
                                   {"Content-Type: text/csv", s.admin});
        EXPECT_EQ(refused.body, busy);
        EXPECT_EQ(refused.header("connection"), "close");
    }
    // The first client went away before its body was complete: the turn is free again, and each
    // finished import or export gives it back.
    EXPECT_EQ(eventually(upload, parsed), parsed);
    EXPECT_EQ(upload().body, parsed);
    EXPECT_EQ(s.imported("upsert", Json::array({row("1", "a")}))["created"], 1);
    EXPECT_EQ(s.t.post("/api/inventory/export-xlsx", R"({"header":["Codigo"],"rows":[["1"]]})", s.admin).status, 200);
    EXPECT_EQ(upload().body, parsed);
}

// A file, an apply and an export each hold at most 100,000 product rows; an export holds no more
// than the import reads back.
TEST(CatalogImport, FilesAndBodiesAreHeldToACatalogue) {
    Shop s;
    const std::string tooMany = "el archivo tiene mas de 100000 filas\n";
    auto csv = [](size_t rows) {
        std::string out = "Codigo;Producto\n";
        for (size_t i = 0; i < rows; ++i) out += "1\n";
        return out;
    };
    // Rows with neither a code nor a name are no product rows and do not count.
    auto full = s.upload(csv(kMaxImportRows) + ";\n;;solo categoria\n", s.admin);
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(Json::parse(full.body)["count"], kMaxImportRows);
    EXPECT_EQ(s.upload(csv(kMaxImportRows + 1), s.admin).body, tooMany);
    EXPECT_EQ(s.upload(test::writeWorkbook("Hoja", {"Codigo", "Producto"}, Grid(kMaxImportRows + 1, {"1", "a"})), s.admin).body,
              tooMany);

    Json rows = Json::array();
    for (size_t i = 0; i <= kMaxImportRows; ++i) rows.push_back(row(std::to_string(i + 1), "a"));
    EXPECT_EQ(s.import("insert", rows).body, tooMany);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM products"), "0");

    auto exportOf = [&](const Json& header, const Json& sheetRows) {
        return s.t.post("/api/inventory/export-xlsx", Json{{"header", header}, {"rows", sheetRows}}.dump(), s.admin);
    };
    const std::string tooManyCells = "el archivo tiene demasiadas celdas\n";
    const Json wide = Json(std::vector<std::string>(kSheetColumns + 1, "a"));
    const Json widest = Json(std::vector<std::string>(kSheetColumns, "a"));
    EXPECT_EQ(exportOf({"Codigo"}, Json(std::vector<Json>(kMaxImportRows, {"1"}))).status, 200);
    EXPECT_EQ(exportOf({"Codigo"}, Json(std::vector<Json>(kMaxImportRows + 1, {"1"}))).body, tooMany);
    EXPECT_EQ(exportOf(widest, Json::array({widest})).status, 200);
    EXPECT_EQ(exportOf(wide, Json::array()).body, tooManyCells);
    EXPECT_EQ(exportOf({"Codigo"}, Json::array({wide})).body, tooManyCells);
    // No more cells than a workbook the import reads (2,000,000): 122 rows as wide as a sheet fit,
    // 123 do not.
    EXPECT_EQ(exportOf({"Codigo"}, Json(std::vector<Json>(122, widest))).status, 200);
    EXPECT_EQ(exportOf({"Codigo"}, Json(std::vector<Json>(123, widest))).body, tooManyCells);
    // One value of a body is never a tree of more than 65,536 values.
    EXPECT_EQ(exportOf(Json(std::vector<std::string>(kMaxJSONTreeValues + 1, "a")), Json::array()).body, "JSON invalido\n");
}

// The export written as the client asks for it parses back to the same rows, and importing it
// unchanged updates every product and moves no stock.
TEST(CatalogImport, ExportedWorkbookImportsUnchanged) {
    Shop s;
    s.imported("upsert", Json::array({row("0077", "arroz <diana> & cia", 1000, 1500, 10, {{"category", "granos"}}),
                                      row("2", "ñame", 500, 900, 0, {{"supplier", "núñez"}})}));
    const std::string moves = s.scalar("SELECT COUNT(*) FROM inventory_movements");
    Json header = {"Codigo", "Producto", "Categoria", "Proveedor", "Cantidad", "Cantidad minima", "Costo compra",
                   "Precio venta", "Valor costo", "Valor venta", "Estado", "Ultimo movimiento"};
    Json rows = Json::array();
    for (const auto& p : Json::parse(s.t.get("/api/products", s.admin).body)) {
        auto whole = [](const Json& v) { return std::to_string(static_cast<int64_t>(v.get<double>())); };
        rows.push_back({p["barcode"], p["name"], p["category_name"], p["supplier"], whole(p["stock"]), whole(p["min_stock"]),
                        whole(p["purchase_pesos"]), whole(p["sale_pesos"]), "0", "0",
                        p["active"].get<bool>() ? "Activo" : "Inactivo", p["last_moved_at"]});
    }
    auto res = s.t.post("/api/inventory/export-xlsx", Json{{"sheet", ""}, {"header", header}, {"rows", rows}}.dump(), s.admin);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("content-type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(res.header("content-disposition"), "attachment; filename=\"catalogo-inventario.xlsx\"");
    auto entries = test::readZip(res.body);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_NE(entries[2].content.find(R"(<sheet name="Catalogo" sheetId="1" r:id="rId1"/>)"), std::string::npos)
        << entries[2].content;

    auto parsed = s.upload(res.body, s.admin);
    ASSERT_EQ(parsed.status, 200) << parsed.body;
    Json again = s.imported("upsert", Json::parse(parsed.body)["rows"]);
    EXPECT_EQ(again["updated"], 2);
    EXPECT_EQ(again["created"], 0);
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM inventory_movements"), moves);
    EXPECT_EQ(s.scalar("SELECT group_concat(barcode || '=' || name, ' ') FROM products"), "0077=ARROZ <DIANA> & CIA 2=ÑAME");

    s.t.addUser("caja", "clave-caja-1", "cajero", {"sales"});
    EXPECT_EQ(s.t.post("/api/inventory/export-xlsx", "{}", s.t.login("caja", "clave-caja-1")).body, "Sin permiso\n");
    EXPECT_EQ(s.t.post("/api/inventory/export-xlsx", R"({"sheet":"x","hoja":1})", s.admin).body, "JSON invalido\n");
}

}  // namespace
}  // namespace mercavo
