# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread and
# std::mutex). The libraries come from the prefix that scripts/windows-deps fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MERCAVO_WINDOWS_DEPS)
  set(MERCAVO_WINDOWS_DEPS "$ENV{MERCAVO_WINDOWS_DEPS}")
endif()
if(NOT MERCAVO_WINDOWS_DEPS)
  set(MERCAVO_WINDOWS_DEPS /opt/mercavo-windows-deps)
endif()
# Passed on to try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MERCAVO_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${MERCAVO_WINDOWS_DEPS} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the programs must run on a clean Windows without extra DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
