#pragma once
#include <string>
#include <string_view>

namespace mercavo {

// Trims ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string_view trimSpace(std::string_view s);
std::string toLowerAscii(std::string_view s);

// Quotes a text the way "%q" shows it in messages: double quotes, with backslash escapes for
// quotes, backslashes and control characters.
std::string quotedText(std::string_view s);

// Length of a UTF-8 text in Unicode code points.
size_t codePoints(std::string_view text);
// The first `count` code points of a UTF-8 text.
std::string firstCodePoints(std::string_view text, size_t count);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);
// Appends the UTF-8 form of a code point.
void appendUTF8(std::string& out, char32_t codePoint);

// Upper case by Unicode's simple case mapping ("ñ" → "Ñ", "á" → "Á"); bytes that are not valid
// UTF-8 are kept as they are.
std::string upperCaseText(std::string_view text);

// Lowercase hexadecimal of bytes.
std::string hexLower(std::string_view bytes);

}  // namespace mercavo
