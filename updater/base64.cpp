/*
 * Converts between bytes and Base64 text, four characters for every three bytes. Both directions
 * gather a group into a 24-bit number and split it again, 6 bits per character or 8 per byte.
 * Decoding stops at the first fault it meets and throws with the offset in the text.
 */
#include "updater/base64.h"

#include <fmt/format.h>

#include "updater/errors.h"

namespace mercavo::updater {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet; the two must agree. Returns -1 for a character outside it.
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void invalidAt(size_t pos) {
  throw UpdateError(fmt::format("datos base64 invalidos en el byte {}", pos));
}

}  // namespace

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t g = 0; g < text.size(); g += 4) {
    // An incomplete final group is reported at the end of the text: "TWFuTQ" fails at byte 6.
    if (g + 4 > text.size()) invalidAt(text.size());
    bool last = g + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[g + k];
      if (c == '=') {
        // Padding only in the last two places of the last group, and nothing but padding after.
        if (!last || k < 2) invalidAt(g + k);
        ++padding;
        v[k] = 0;
        continue;
      }
      // Catches data after padding inside the group, such as "TQ=A" at byte 3.
      if (padding > 0) invalidAt(g + k);
      v[k] = valueOf(c);
      if (v[k] < 0) invalidAt(g + k);
    }
    // "TQ==" has values 19 and 16, so the top byte is 77, "M", and the low 16 bits are zero.
    // "TR==" leaves a stray bit there and is refused at the "R".
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
    // Bits that no output byte carries must be zero, so each byte string has one encoding.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
      invalidAt(g + 4 - padding - 1);
    }
  }
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t rest = bytes.size() - i;
    // The unsigned cast keeps bytes from 0x80 up from spreading sign bits over the whole number.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest > 1) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (rest > 2) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    out += rest > 2 ? kAlphabet[n & 63] : '=';
  }
  return out;
}

}  // namespace mercavo::updater
