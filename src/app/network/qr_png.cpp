/*
 * Turns a text into a QR symbol, paints its dark modules into a grey pixel buffer and has libpng
 * write that as a PNG into a string held in memory.
 */
#include "app/network/qr_png.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mercavo {

// libpng hands over the output in pieces; the io pointer is the string given to png_set_write_fn.
static void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

std::string qrCodePNG(const std::string& text, int size) {
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                     QRcode_free);
    if (!code) throw std::runtime_error(std::string("no se pudo generar el codigo QR: ") + std::strerror(errno));

    const int quiet = 4;
    const int modules = code->width + 2 * quiet;
    // Whole pixels per module keep the edges sharp. For a symbol 25 wide and size 220, modules is
    // 33, scale 6 and offset (220 - 198) / 2 = 11. A size below modules still gives scale 1 and
    // can make the offset negative, hence the bounds test in the loop.
    const int scale = std::max(1, size / modules);
    const int offset = (size - modules * scale) / 2;
    std::vector<unsigned char> pixels(static_cast<size_t>(size) * size, 255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit of a libqrencode module byte tells dark from light; the others
            // describe its role in the symbol.
            if (!(code->data[y * code->width + x] & 1)) continue;
            int px = offset + (x + quiet) * scale, py = offset + (y + quiet) * scale;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    if (px + dx >= 0 && px + dx < size && py + dy >= 0 && py + dy < size)
                        pixels[static_cast<size_t>(py + dy) * size + px + dx] = 0;
        }
    }

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // An error inside libpng jumps back here with a nonzero setjmp, so this must come before the
    // write calls; both structs are freed before the throw.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("no se pudo escribir la imagen del codigo QR");
    }
    png_set_write_fn(png, &out, appendToString, nullptr);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * size]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace mercavo
