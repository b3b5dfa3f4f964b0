// The browser side as the server hands it out: page templates, static files and brand images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pages/web_assets.h"
#include "http/json.h"

namespace mercavo {
namespace {

using http::Json;

// Builds a request without a query, so target equals path. target is copied from req.path because
// the path parameter has already been moved from. An empty ifNoneMatch means that the header is
// not sent at all.
http::Request request(std::string method, std::string path, std::string ifNoneMatch = "") {
    http::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    req.target = req.path;
    if (!ifNoneMatch.empty()) req.headers.set("If-None-Match", ifNoneMatch);
    return req;
}

// The security layer has already asked for no caching when a handler runs.
http::Response answer(void (*handler)(const http::Request&, http::Response&), const http::Request& req) {
    http::Response res;
    // Set before the handler runs, so a test that later reads "no-cache" also shows that the
    // handler replaced this value.
    res.setHeader("Cache-Control", "no-store");
    handler(req, res);
    return res;
}

// A missing header gives an empty string, so it can't be told apart from one with an empty value.
std::string header(const http::Response& res, const char* name) {
    auto it = res.headers.find(name);
    return it == res.headers.end() ? std::string() : std::string(it->value());
}

// A SHA-256 digest has 64 hex digits; the tag keeps the first 32 and puts quotes around them.
// Browsers hold on to these tags, so another length or format would make them fetch unchanged
// files again.
TEST(AssetETag, IsTheQuotedFirstHalfOfTheSha256) {
    EXPECT_EQ(assetETag(""), "\"e3b0c44298fc1c149afbf4c8996fb924\"");
    EXPECT_EQ(assetETag("abc"), "\"ba7816bf8f01cfea414140de5dae2223\"");
}

// The handlers are called directly, without the route table. The path "/" in the requests
// therefore plays no part in which file comes back.
TEST(StaticFiles, ServeWithEntityTagAndRevalidate) {
    struct Case {
        void (*handler)(const http::Request&, http::Response&);
        const char* contentType;
        const char* marker;  // something only the right file holds
    };
    const Case cases[] = {
        {serveCSS, "text/css; charset=utf-8", "--brand: #0d3b3a"},
        {serveJS, "application/javascript; charset=utf-8", "const VIEW_PERMS"},
        {serveZXing, "application/javascript; charset=utf-8", "BrowserMultiFormatReader"},
    };
    for (const auto& c : cases) {
        // Two cases share a content type, so the marker is added to tell them apart in a failure
        // message.
        SCOPED_TRACE(c.contentType + std::string(" ") + c.marker);
        auto first = answer(c.handler, request("GET", "/"));
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(header(first, "Content-Type"), c.contentType);
        EXPECT_EQ(header(first, "Cache-Control"), "no-cache");
        EXPECT_NE(first.body.find(c.marker), std::string::npos);
        std::string etag = header(first, "ETag");
        // The tag must be the hash of the very body sent, so changed content brings a new tag and
        // a cached copy is no longer confirmed.
        EXPECT_EQ(etag, assetETag(first.body));

        // With the tag sent back the answer is 304 without a body, but it repeats the ETag so the
        // browser can keep it with its copy.
        auto again = answer(c.handler, request("GET", "/", etag));
        EXPECT_EQ(again.status, 304);
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(header(again, "ETag"), etag);

        // Only the exact tag counts: a weak tag, a list or a bare value get the file again.
        for (std::string other : {"W/" + etag, etag + ", \"x\"", etag.substr(1, etag.size() - 2), std::string("*")}) {
            // The bare value is made by substr(1, size - 2): 34 characters with quotes become 32
            // without. Answering 200 in these cases costs a download but can't leave a stale file
            // in use.
            auto res = answer(c.handler, request("GET", "/", other));
            EXPECT_EQ(res.status, 200) << other;
            EXPECT_EQ(res.body, first.body);
        }
        // These handlers do not look at the method, unlike serveBrand, which answers 405 to a
        // POST.
        EXPECT_EQ(answer(c.handler, request("POST", "/")).status, 200);
    }
}

// The client script is one text joined from several parts, with a banner comment in front of each.
// The test finds the banners and checks that their positions rise; a new part should be added to
// the list at its place.
TEST(StaticFiles, ClientScriptHoldsEveryPartInOrder) {
    // The reference is bound to a temporary string, which keeps that string alive until the end of
    // the test.
    const std::string& js = std::string(clientScript().content);
    std::vector<size_t> at;
    for (const char* part : {"core.js", "messages.js", "permissions.js", "mobile.js", "views.js", "main.js"}) {
        at.push_back(js.find(std::string("/* ---- ") + part + " ---- */"));
        // Must stop on a missing banner: npos is the largest size_t, so a missing last part would
        // still look sorted below.
        ASSERT_NE(at.back(), std::string::npos) << part;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

// PNG width and height from the IHDR chunk.
std::pair<int, int> pngSize(std::string_view png) {
    // Reads four bytes, highest first: 00 00 02 00 gives 2 * 256 = 512. The casts matter where
    // char is signed, since a byte of 0x80 or more would turn negative and spoil the other bits.
    // The caller must make sure that i + 3 is inside the data.
    auto be32 = [&](size_t i) {
        return (static_cast<unsigned char>(png[i]) << 24) | (static_cast<unsigned char>(png[i + 1]) << 16) |
               (static_cast<unsigned char>(png[i + 2]) << 8) | static_cast<unsigned char>(png[i + 3]);
    };
    // 24 bytes cover the 8 of the signature, 4 of chunk length, 4 of chunk type and 4 each for
    // width and height, so the last byte read is number 23. Shorter data or another signature
    // gives 0 by 0, which matches no listed size.
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n") return {0, 0};
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

TEST(BrandImages, EveryImageIsCarriedWithItsType) {
    struct Image {
        const char* name;
        const char* contentType;
        int size;  // PNG pixels, square; 0 when not a fixed square
    };
    // Lists the images the program must carry. The horizontal PNG logos have size 0 because they
    // are not square, so their pixels are not checked.
    const Image images[] = {
        {"quindra-favicon.svg", "image/svg+xml", 0},
        {"quindra-favicon-32.png", "image/png", 32},
        {"quindra-icon.svg", "image/svg+xml", 0},
        {"quindra-icon.ico", "image/x-icon", 0},
        {"quindra-icon-16.png", "image/png", 16},
        {"quindra-icon-32.png", "image/png", 32},
        {"quindra-icon-48.png", "image/png", 48},
        {"quindra-icon-64.png", "image/png", 64},
        {"quindra-icon-128.png", "image/png", 128},
        {"quindra-icon-128-transparent.png", "image/png", 128},
        {"quindra-icon-256.png", "image/png", 256},
        {"quindra-icon-256-transparent.png", "image/png", 256},
        {"quindra-icon-512.png", "image/png", 512},
        {"quindra-icon-512-transparent.png", "image/png", 512},
        {"quindra-logo-horizontal.svg", "image/svg+xml", 0},
        {"quindra-logo-horizontal.png", "image/png", 0},
        {"quindra-logo-horizontal-light.svg", "image/svg+xml", 0},
        {"quindra-logo-horizontal-light.png", "image/png", 0},
    };
    for (const auto& img : images) {
        SCOPED_TRACE(img.name);
        auto res = answer(serveBrand, request("GET", std::string("/static/brand/") + img.name));
        // Stops at the first missing image, since the checks below would only repeat the failure
        // on an error answer.
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(header(res, "Content-Type"), img.contentType);
        EXPECT_EQ(header(res, "Cache-Control"), "no-cache");
        EXPECT_EQ(header(res, "ETag"), assetETag(res.body));
        if (img.size) {
            // This also proves the format: a body that is not a PNG measures 0 by 0 and fails
            // against sizes such as 16 or 512.
            EXPECT_EQ(pngSize(res.body), std::make_pair(img.size, img.size));
        }
    }
}

TEST(BrandImages, NamesAreMatchedExactlyAndPathTricksFindNothing) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    // The rows cover three rules. Trailing slashes are dropped before the lookup, the remaining
    // name must equal a carried image exactly, and methods other than GET and HEAD are refused
    // even for an image that exists. Names with dots, backslashes or parent folders need no
    // special answer; they get the same 404 as an unknown name.
    const Case cases[] = {
        {"GET", "/static/brand/quindra-icon-128.png", 200},
        {"HEAD", "/static/brand/quindra-icon-128.png", 200},
        {"GET", "/static/brand/quindra-icon-128.png/", 200},    // trailing slashes ignored
        {"GET", "/static/brand/quindra-icon-128.png//", 200},
        {"GET", "/static/brand/quindra-icon-128.PNG", 404},     // extension test ignores case, the name does not
        {"GET", "/static/brand/QUINDRA-ICON-128.PNG", 404},
        {"GET", "/static/brand/render.sh", 404},               // in the folder, but not an image
        {"GET", "/static/brand/notas.txt", 404},
        {"GET", "/static/brand/quindra-icon-128", 404},
        {"GET", "/static/brand/", 404},
        {"GET", "/static/brand/.", 404},
        {"GET", "/static/brand/..", 404},
        {"GET", "/static/brand/quindra..png", 404},
        {"GET", "/static/brand/../templates/login.mustache", 404},
        {"GET", "/static/brand/..\\quindra-icon.svg", 404},
        {"GET", "/", 404},
        {"GET", "", 404},
        {"POST", "/static/brand/quindra-icon-128.png", 405},
        {"DELETE", "/static/brand/quindra-icon-128.png", 405},
    };
    for (const auto& c : cases) {
        // The path reaches the handler as written here, with no routing or decoding before it.
        auto res = answer(serveBrand, request(c.method, c.path));
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        // The error texts are compared whole, so the 404 body is the same for a wrong extension,
        // an unknown name and a path trick.
        if (c.status == 404) {
            EXPECT_EQ(res.body, "404 page not found\n") << c.path;
        } else if (c.status == 405) {
            EXPECT_EQ(res.body, "Metodo no permitido\n") << c.path;
        }
    }

    // Brand images revalidate in the same way as the style sheet and scripts: the tag from the
    // first answer turns the second into a 304.
    auto first = answer(serveBrand, request("GET", "/static/brand/quindra-favicon.svg"));
    auto again = answer(serveBrand, request("GET", "/static/brand/quindra-favicon.svg", header(first, "ETag")));
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
}

// ---- Page templates ------------------------------------------------------------------------

Json brand() {
    // The values that the page footer needs in all the templates; page() adds them to each page's
    // own data.
    return {{"AppName", "Mercavo"}, {"AppVersion", "0.3.0.0"}, {"Developer", "Corvanta"}, {"CopyrightYear", "2026"}};
}

// The page's keys are written after the shared ones, so on an equal name the page's value wins.
Json page(Json keys) {
    Json data = brand();
    for (auto& [k, v] : keys.items()) data[k] = v;
    return data;
}

// Two users, with ana marked as selected and admin as the default user. Keeping those two
// different lets a test see which of them the template used. An empty error stands for no failed
// login.
Json loginData(bool defaultAdmin, std::string error = "") {
    return page({{"Title", "Ingreso"},
                 {"DefaultAdminActive", defaultAdmin},
                 {"DefaultUser", "admin"},
                 {"DefaultPass", "borde579"},
                 {"LoginUsers",
                  Json::array({{{"Username", "admin"}, {"Label", "admin"}, {"Selected", false}},
                               {{"Username", "ana"}, {"Label", "ana - Ana Gomez"}, {"Selected", true}}})},
                 {"SelectedUser", "ana"},
                 {"LoginError", error},
                 {"TestMode", false}});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives the page tests one shared set of templates. It is handed out as const, so no test can
// change what another one renders.
class Pages : public ::testing::Test {
protected:
    static const PageTemplates& templates() {
        // Built at the first call and kept for the rest of the run, so the templates are parsed
        // once and not per test. A broken template therefore fails in the first test that asks for
        // the set.
        static const PageTemplates t;
        return t;
    }
};

// Renders each page with sample data and looks for its texts in the raw HTML. Attribute order,
// spacing and line breaks in a template count: swapping two attributes breaks a match even though
// the browser would show the same page.
TEST_F(Pages, EveryPageHasItsTexts) {
    struct Case {
        const char* name;
        Json data;
        std::vector<std::string> texts;
    };
    // The last entry is put together from the four values of brand(), so it also shows that they
    // reach the footer of each page.
    const std::vector<std::string> common = {
        "<meta charset=\"utf-8\">",
        "href=\"/static/brand/quindra-favicon.svg\"",
        "href=\"/static/app.css\"",
        "Mercavo v0.3.0.0 · © 2026 Corvanta",
    };
    const std::vector<Case> cases = {
        {"startup_check",
         page({{"Title", "Verificando base de datos"}}),
         {"<title>Verificando base de datos</title>", "src=\"/static/brand/quindra-icon.svg\"",
          "<h1>Verificando base de datos</h1>",
          "Estamos revisando que la informacion y las columnas necesarias esten listas.",
          "Este proceso protege tus datos al abrir una version nueva del programa.", "'/api/startup/status'",
          "cache: 'no-store'", "'No se pudo consultar el estado. Reintentando...'", "setTimeout(poll, 1200)"}},
        {"login",
         loginData(true),
         {"<title>Ingreso</title>", "src=\"/static/brand/quindra-logo-horizontal-light.svg\" alt=\"Mercavo\"",
          "<h1 class=\"sr-only\">Mercavo</h1>", "Ventas, inventario, clientes y cartera en modo local.",
          "Instalacion nueva",
          "Ingresa con usuario <code>admin</code> y clave <code>borde579</code>. Apenas entres, el sistema te "
          "pedira crear una clave propia para el administrador.",
          "<h2>Ingreso</h2>", "method=\"post\" action=\"/login\"",
          "<select id=\"username\" name=\"username\" required autofocus>",
          "<option value=\"admin\">admin</option>", "<option value=\"ana\" selected>ana - Ana Gomez</option>",
          "<label for=\"password\">Clave</label>", "name=\"password\" type=\"password\" required", ">Ingresar</button>"}},
        {"cambiar_clave",
         page({{"Title", "Cambiar clave"}, {"User", "admin"}, {"Required", true}}),
         {"<title>Cambiar clave</title>", "src=\"/static/brand/quindra-icon.svg\"", "<h1>Cambia tu clave</h1>",
          "Paso obligatorio",
          "Por seguridad, debes reemplazar la clave inicial antes de usar Mercavo. Elige una clave que solo tu "
          "conozcas.",
          ">Clave actual</label>", ">Nueva clave</label>", ">Repite la nueva clave</label>",
          "id=\"newPassword\" type=\"password\" required minlength=\"8\"",
          "id=\"confirmPassword\" type=\"password\" required minlength=\"8\"", ">Guardar y continuar</button>",
          "'La nueva clave debe tener al menos 8 caracteres.'", "'La nueva clave y su repeticion no coinciden.'",
          "'/api/account/password'", "JSON.stringify({ current: current, new: next })",
          "window.location.replace('/')", "'No se pudo cambiar la clave.'", "'No se pudo conectar. Intenta de nuevo.'"}},
        {"mobile_setup",
         page({{"Title", "Mercavo en celular"},
               {"MobileURLs", Json::array({"https://192.168.1.20:49322", "https://10.0.0.5:49322"})},
               {"HTTPSPort", 49322}}),
         {"<title>Mercavo en celular</title>", "<h1>Mercavo en celular</h1>",
          "Usa HTTPS en la misma red Wi-Fi del PC. La primera vez el navegador mostrara una advertencia de "
          "seguridad; es normal en red local.",
          "<strong>Enlace de Mercavo:</strong>", "<code>https://192.168.1.20:49322</code>",
          "<code>https://10.0.0.5:49322</code>", "<li>Abre el enlace HTTPS de arriba en el celular.</li>",
          "<li>Cuando diga que la conexion no es privada, elige <strong>Avanzado</strong> (o "
          "<strong>Detalles</strong>) y luego <strong>Continuar</strong> / <strong>Acceder al sitio</strong>. No "
          "hace falta instalar nada.</li>",
          "<li>Ingresa con tu usuario y ya puedes vender o consultar. La camara funciona despues de continuar.</li>",
          "<li>Si cambia la IP del PC, usa el enlace nuevo que muestra Configuracion en el escritorio.</li>",
          "Tambien puedes escanear escribiendo el codigo manualmente o usando Tomar foto si la camara en vivo no "
          "lee bien.",
          "href=\"/login\">Ir al ingreso de Mercavo</a>"}},
        {"app",
         page({{"Title", "Mercavo"}, {"User", "admin"}, {"Role", "admin"}}),
         {"<title>Mercavo</title>", "<div class=\"brand\" id=\"brand\">Mercavo</div>",
          "data-view=\"pos\">Ventas</button>", "data-view=\"inventory\">Inventario</button>",
          "data-view=\"customers\">Clientes</button>", "data-view=\"accounting\">Cuadre de caja</button>",
          "data-view=\"config\">Configuracion</button>", "data-view=\"help\">Ayuda</button>",
          "<span class=\"user-name\">admin</span>", "href=\"/logout\">Salir</a>", "id=\"pos\"", "id=\"inventory\"",
          "id=\"customers\"", "id=\"accounting\"", "id=\"config\"", "id=\"help\"", "id=\"toast\"", "id=\"printDoc\"",
          // The settings view and its windows come from partials of their own.
          "<div class=\"menu-grid\" id=\"cfgMenu\"></div>", "id=\"cfgPermsWindow\"", "id=\"cfgUserEditWindow\"",
          "<script src=\"/static/zxing.min.js\"></script>\n<script src=\"/static/app.js\"></script>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Templates are asked for by file name without the .mustache ending.
        std::string html = templates().render(c.name, c.data);
        // The doctype has to be the very first thing in the page; anything printed ahead of it
        // could put the browser into quirks mode.
        EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"es\">"));
        for (const auto& t : common) EXPECT_TRUE(contains(html, t)) << t;
        for (const auto& t : c.texts) EXPECT_TRUE(contains(html, t)) << t;
    }
}

// The role is cajero, and the page still has all six buttons: the template does not leave any out
// by role.
TEST_F(Pages, NavigationButtonsKeepTheirOrder) {
    std::string html = templates().render("app", page({{"Title", "Mercavo"}, {"User", "u"}, {"Role", "cajero"}}));
    // Zero works as a start because the doctype comes first, so a button can't be found at
    // position 0.
    size_t last = 0;
    for (const char* view : {"pos", "inventory", "customers", "accounting", "config", "help"}) {
        // The closing quote is part of the search, so a view whose name merely begins the same way
        // does not match.
        size_t at = html.find(std::string("data-view=\"") + view + "\"");
        ASSERT_NE(at, std::string::npos) << view;
        EXPECT_GT(at, last) << view;
        last = at;
    }
}

// Puts markup in three places: the error text, the product name inside an attribute, and an option
// label.
TEST_F(Pages, ValuesAreEscaped) {
    Json data = loginData(false, "<script>alert(\"x\")</script>");
    data["AppName"] = "<script>evil()</script>";
    // Index 1 is ana; the label mixes an apostrophe, an ampersand and tags to cover the remaining
    // special characters.
    data["LoginUsers"][1]["Label"] = "a'b & <i>c</i>";
    std::string html = templates().render("login", data);
    EXPECT_FALSE(contains(html, "<script>alert"));
    EXPECT_FALSE(contains(html, "<script>evil"));
    EXPECT_FALSE(contains(html, "<i>c</i>"));
    EXPECT_TRUE(contains(html, "<div class=\"alert alert-error\" role=\"alert\">&lt;script&gt;alert(&quot;x&quot;)"
                               "&lt;/script&gt;</div>"));
    // Inside alt="..." a raw quote or bracket could end the attribute or the tag, so the value
    // must be escaped here as well.
    EXPECT_TRUE(contains(html, "alt=\"&lt;script&gt;evil()&lt;/script&gt;\""));
    // The leading > ties the match to the text of the option. The ampersand becomes &amp; once and
    // is not escaped a second time.
    EXPECT_TRUE(contains(html, ">a&apos;b &amp; &lt;i&gt;c&lt;/i&gt;</option>"));
}

TEST_F(Pages, LoginNotesAndOptionsFollowTheData) {
    // The two pages differ in DefaultAdminActive alone, so any difference between them comes from
    // that flag.
    std::string fresh = templates().render("login", loginData(true));
    std::string changed = templates().render("login", loginData(false));
    EXPECT_TRUE(contains(fresh, "Instalacion nueva"));
    EXPECT_FALSE(contains(changed, "Instalacion nueva"));
    // The data still holds DefaultPass. The template must keep it out of the page once the default
    // password is no longer in use.
    EXPECT_FALSE(contains(changed, "borde579"));
    EXPECT_FALSE(contains(changed, "role=\"alert\""));  // no error, no alert box
    EXPECT_FALSE(contains(changed, "Modo pruebas"));

    Json test = loginData(false);
    // Test mode fills in the password field from DefaultPass, even with DefaultAdminActive off.
    test["TestMode"] = true;
    std::string testPage = templates().render("login", test);
    EXPECT_TRUE(contains(testPage, "Modo pruebas"));
    EXPECT_TRUE(contains(testPage, "autocomplete=\"current-password\" value=\"borde579\""));

    Json empty = loginData(false);
    // With no users to list, the form still needs an option to send. It falls back to admin,
    // although SelectedUser in the data is ana.
    empty["LoginUsers"] = Json::array();
    EXPECT_TRUE(contains(templates().render("login", empty), "<option value=\"admin\" selected>admin</option>"));

    // Required decides about the notice alone; the same template serves a voluntary change.
    Json optional = page({{"Title", "Cambiar clave"}, {"User", "ana"}, {"Required", false}});
    EXPECT_FALSE(contains(templates().render("cambiar_clave", optional), "Paso obligatorio"));
}

TEST_F(Pages, RenderStatusAnswersHtmlOrThrows) {
    http::Response ok;
    // A 401 page is still a full login page, so the status must be kept and not reset to 200 by
    // the rendering.
    RenderStatus(ok, 401, templates(), "login", loginData(false, "Usuario o clave invalidos."));
    EXPECT_EQ(ok.status, 401);
    EXPECT_EQ(header(ok, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(contains(ok.body, "Usuario o clave invalidos."));

    // The failure is thrown, so the route table answers it as an internal error without the detail.
    http::Response bad;
    EXPECT_THROW(RenderStatus(bad, 200, templates(), "no_existe", brand()), std::runtime_error);
}

TEST(PageTemplateSet, BrokenTemplatesAreRefused) {
    // One good file and one with a section that is never closed: a single bad template is enough
    // to refuse the whole set.
    const EmbeddedFile unclosed[] = {{"ok.mustache", "{{A}}"}, {"roto.mustache", "{{#Lista}} sin cierre"}};
    // The braces are needed. With parentheses the statement would declare a new variable called
    // unclosed, built by default, and the broken set would never be tried.
    EXPECT_THROW(PageTemplates{unclosed}, std::runtime_error);

    const EmbeddedFile missingPartial[] = {{"pagina.mustache", "<p>{{> _no_existe}}</p>"}};
    // A missing partial does not stop the construction; it shows up when a page that uses it is
    // rendered.
    PageTemplates set(missingPartial);
    EXPECT_THROW(set.render("pagina", Json::object()), std::runtime_error);

    // Partials come from the set, never from the data.
    const EmbeddedFile withPartial[] = {{"_pie.mustache", "<footer>{{A}}</footer>"},
                                        {"pagina.mustache", "{{> _pie}}"}};
    PageTemplates partials(withPartial);
    // The data carries its own _pie, which must be ignored, or a stored value could bring in
    // template code. The page's data is visible inside the partial, and escaping applies there
    // too: <b> comes out as &lt;b&gt;.
    EXPECT_EQ(partials.render("pagina", {{"A", "<b>"}, {"_pie", "{{X}}"}}), "<footer>&lt;b&gt;</footer>");
}

}  // namespace
}  // namespace mercavo
