#pragma once
// What the fuzz targets share. A broken invariant aborts, so libFuzzer keeps the input as a crash
// and prints which check failed. A parser may refuse its input only with a BusinessError (the
// Spanish message the user sees): any other exception escapes the target and ends the run too.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/core/errors.h"

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::mercavo::fuzz::broken(#condition, __FILE__, __LINE__))

namespace mercavo::fuzz {

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, file, line);
    std::abort();
}

// Runs a parse; a refusal with the user's message counts as an answer.
template <class Parse>
bool parsedOrRefused(Parse parse) {
    try {
        parse();
        return true;
    } catch (const BusinessError& e) {
        FUZZ_CHECK(std::string_view(e.what()).size() > 0);
        return false;
    }
}

inline std::string_view bytesOf(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace mercavo::fuzz
