# What the Windows programs need beyond the toolchain file: the Windows version they target, static
# libraries from the prefix of scripts/windows-deps, and one executable with no DLLs beside it.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN
                        # the static builds of expat, libzip and curl export nothing
                        XML_STATIC ZIP_STATIC CURL_STATICLIB)
# The C and C++ runtimes and winpthread linked in: the programs run on a clean Windows.
add_link_options(-static -static-libgcc -static-libstdc++)
# Boost is header-only here: found from its headers, not from Linux's CMake files.
set(Boost_NO_BOOST_CMAKE ON)
# pkg-config reads the prefix's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} ${MERCAVO_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# System libraries every program may need: sockets (Asio, curl, OpenSSL), certificates (OpenSSL),
# network adapters, the spooler, the shell, the security descriptors of owner-only folders.
set(MERCAVO_WINDOWS_SYSTEM_LIBRARIES ws2_32 mswsock iphlpapi crypt32 bcrypt winspool shell32 shlwapi user32
    advapi32 userenv psapi ole32)
