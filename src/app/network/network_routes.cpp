/*
 * Answers requests for the addresses at which phones can reach this PC: as JSON, as a QR picture
 * and as a set-up page. Both API routes are registered under the admin permission and receive a
 * Session, while the page is open and gets none. The lambdas capture this and read s_.cfg at
 * request time, so the Network object has to live as long as the routes can be called.
 */
#include "app/core/respond.h"
#include "app/core/route_table.h"
#include "app/network/network.h"
#include "app/network/qr_png.h"
#include "app/pages/pages.h"
#include "app/pages/web_assets.h"

namespace mercavo {

using http::Json;

void Network::registerRoutes(RouteTable& routes) {
    routes.permission("admin", "/api/network", [this](const http::Request&, http::Response& res, const Session&) {
        // The list is fetched once so that mobile_url is the first entry of the same mobile_urls;
        // an empty list gives the local URL and null.
        auto urls = s_.cfg.MobileHTTPSURLs();
        writeResponse(res, [&] {
            return Json{
                {"desktop_url", s_.cfg.LocalURL()},
                {"mobile_url", urls.empty() ? s_.cfg.LocalURL() : urls.front()},
                {"mobile_urls", urls.empty() ? Json(nullptr) : Json(urls)},
                {"https_port", s_.cfg.TLSPort},
                {"http_port", s_.cfg.Port},
                {"mobile_setup_url", "/mobile"},
                {"mobile_https_note",
                 "La primera vez el navegador dira que la conexion no es privada. Elige Avanzado y continuar; no hace "
                 "falta instalar nada. Asi podras usar la camara."},
            };
        });
    });
    routes.permission("admin", "/api/network/qr.png", [this](const http::Request&, http::Response& res, const Session&) {
        // A failure to draw the code is thrown and answered like any other internal error.
        std::string png = qrCodePNG(s_.cfg.MobileURL(), 220);
        // Reached only once the picture exists, so a throw leaves res without image headers.
        res.setHeader("Content-Type", "image/png");
        res.setHeader("Cache-Control", "no-store");
        res.body = std::move(png);
    });
    routes.open("/mobile", [this](const http::Request& req, http::Response& res) {
        if (!allowMethods(req, res, {"GET"})) return;
        RenderStatus(res, 200, s_.templates, "mobile_setup",
                     pages_.pageData({{"Title", s_.cfg.brand.AppName + " en celular"},
                                      {"MobileURLs", s_.cfg.MobileHTTPSURLs()},
                                      {"HTTPSPort", s_.cfg.TLSPort}}));
    });
}

}  // namespace mercavo
