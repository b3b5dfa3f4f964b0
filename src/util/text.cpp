/*
 * Trims, measures, cuts, checks, converts and escapes UTF-8 text. Validation and upper-casing go
 * through the strict decodeUTF8, while counting and cutting only tell lead bytes from continuation
 * bytes and so accept malformed text without an error.
 */
#include "util/text.h"

#include <cstdio>
#include <optional>

#include "platform/letter_case.h"

namespace mercavo {

static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

size_t codePoints(std::string_view text) {
    size_t n = 0;
    // Continuation bytes look like 10xxxxxx and are not counted: "año" has 4 bytes but 3 code
    // points.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string firstCodePoints(std::string_view text, size_t count) {
    size_t seen = 0;
    // Cuts just before the lead byte that follows the wanted code points, so no character is
    // split: "año" with a count of 2 stops at index 3 and gives "añ". A text with fewer code
    // points comes back whole.
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return std::string(text.substr(0, i));
    return std::string(text);
}

namespace {

// The code point at text[i] and its length, or nothing when the bytes there are not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::pair<char32_t, size_t>> decodeUTF8(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) return std::pair<char32_t, size_t>{b, 1};
    // Bytes 0x80 to 0xBF cannot start a character, and 0xC0 and 0xC1 could only start overlong
    // forms, so they get length 0.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || b > 0xF4 || i + len > text.size()) return std::nullopt;
    // Keeps the payload bits of the lead byte, 5, 4 or 3 of them. For "ñ" (C3 B1) this gives 3,
    // and the loop then makes 3 * 64 + 0x31 = 0xF1.
    char32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest value that needs each length, indexed by length. E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::pair<char32_t, size_t>{cp, len};
}

}  // namespace

// Does not check its argument: surrogates and values past U+10FFFF would be encoded as well, so
// callers must pass a valid code point.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUTF8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        auto decoded = decodeUTF8(text, i);
        if (!decoded) return false;
        i += decoded->second;
    }
    return true;
}

std::string upperCaseText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto decoded = decodeUTF8(text, i);
        if (!decoded) {
            // Only one byte is skipped, so decoding picks up again at the next valid character.
            out += text[i++];
            continue;
        }
        appendUTF8(out, platform::upperCaseLetter(decoded->first));
        i += decoded->second;
    }
    return out;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string quotedText(std::string_view s) {
    std::string out = "\"";
    // Unsigned on purpose: where char is signed, bytes from 0x80 up would be negative and be
    // escaped as control characters instead of copied.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // Four characters and the closing NUL, as in "\x1b".
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string hexLower(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace mercavo
