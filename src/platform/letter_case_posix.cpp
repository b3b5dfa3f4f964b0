#include "platform/letter_case.h"

#include <locale.h>
#include <wctype.h>

namespace mercavo::platform {

char32_t upperCaseLetter(char32_t cp) {
    // The C.UTF-8 locale carries Unicode's case tables whatever locale the process runs in.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) return cp >= U'a' && cp <= U'z' ? cp - 32 : cp;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}

}  // namespace mercavo::platform
