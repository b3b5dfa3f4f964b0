#pragma once
// Upper-casing one letter by Unicode's tables, whatever the process's locale: names of products
// and customers are stored in capitals, accents and ñ included.

namespace mercavo::platform {

// The capital of a code point, or the code point itself when it has none.
char32_t upperCaseLetter(char32_t cp);

}  // namespace mercavo::platform
