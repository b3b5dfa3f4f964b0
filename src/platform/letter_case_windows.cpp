#include "platform/letter_case.h"

#include <windows.h>

namespace mercavo::platform {

char32_t upperCaseLetter(char32_t cp) {
    // The C runtime's towupper knows only ASCII in the "C" locale; Windows' own tables, under the
    // invariant locale, know every letter (á -> Á, ñ -> Ñ). Letters beyond the first plane keep
    // their case, as before.
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return cp;
    wchar_t in = static_cast<wchar_t>(cp), out = 0;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1) return cp;
    return static_cast<char32_t>(out);
}

}  // namespace mercavo::platform
