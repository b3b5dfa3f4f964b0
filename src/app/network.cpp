// The PC's addresses for phones and tablets, the QR code of the first one, and the set-up page.
#include "app/app.h"
#include "app/qr_png.h"
#include "app/respond.h"
#include "app/web_assets.h"

namespace mercavo {

using http::Json;

void App::networkHandler(const http::Request&, http::Response& res, const Session&) {
    // Without an address for phones, mobile_url falls back to the local URL and mobile_urls is
    // sent as null rather than an empty array.
    auto urls = cfg_.MobileHTTPSURLs();
    writeResponse(res, [&] {
        return Json{
            {"desktop_url", cfg_.LocalURL()},
            {"mobile_url", urls.empty() ? cfg_.LocalURL() : urls.front()},
            {"mobile_urls", urls.empty() ? Json(nullptr) : Json(urls)},
            {"https_port", cfg_.TLSPort},
            {"http_port", cfg_.Port},
            {"mobile_setup_url", "/mobile"},
            {"mobile_https_note",
             "La primera vez el navegador dira que la conexion no es privada. Elige Avanzado y continuar; no hace "
             "falta instalar nada. Asi podras usar la camara."},
        };
    });
}

void App::networkQRHandler(const http::Request&, http::Response& res, const Session&) {
    std::string png;
    try {
        // Drawn before any image header is set, so a failure can still be answered as plain text
        // with status 500; 220 is the side in pixels.
        png = qrCodePNG(cfg_.MobileURL(), 220);
    } catch (const std::exception& e) {
        return res.text(500, e.what());
    }
    res.setHeader("Content-Type", "image/png");
    // The code is drawn from the current configuration, so a stored copy could lead a phone to an
    // address no longer in use.
    res.setHeader("Cache-Control", "no-store");
    res.body = std::move(png);
}

void App::mobileSetupHandler(const http::Request& req, http::Response& res) {
    if (!allowMethods(req, res, {"GET"})) return;
    RenderStatus(res, 200, *templates_, "mobile_setup",
                 pageData({{"Title", cfg_.brand.AppName + " en celular"},
                           {"MobileURLs", cfg_.MobileHTTPSURLs()},
                           {"HTTPSPort", cfg_.TLSPort}}));
}

}  // namespace mercavo
