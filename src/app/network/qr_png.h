#pragma once
#include <string>

namespace mercavo {

// A QR code of the text (error correction level M) as a square PNG of `size` pixels, with the
// four-module quiet zone around the symbol. Throws std::runtime_error when it cannot be encoded.
std::string qrCodePNG(const std::string& text, int size);

}  // namespace mercavo
