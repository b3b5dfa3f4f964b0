#include "platform/memory.h"

#include <cstddef>  // brings in the C library's feature macros (__GLIBC__)

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace mercavo::platform {

void limitAllocatorArenas() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#elif defined(_WIN32)
    _heapmin();  // the C runtime's heap gives its free pages back
#endif
}

}  // namespace mercavo::platform
