#pragma once
// The boundary between Mercavo and its window module (mercavo-ventana.so), which holds the
// WebKitGTK window. Mercavo loads the module at run time, so the server starts and serves on a PC
// where the window's libraries are missing; plain C types, so the two sides never share a C++
// runtime object.
#include <stddef.h>

extern "C" {

struct MercavoWindowImage {
    const unsigned char* data;  // a PNG file
    size_t size;
};

struct MercavoWindowRequest {
    const char* title;
    const char* address;
    const char* profile_dir;  // browser data: cookies, storage, cache
    const MercavoWindowImage* icons;
    size_t icon_count;
    int width;
    int height;
    void (*log)(void* context, const char* line);
    void* log_context;
};

enum MercavoWindowOutcome {
    kMercavoWindowClosed = 0,       // shown, then closed by the user
    kMercavoWindowUnavailable = 1,  // no window could be made (no display)
    kMercavoWindowFailed = 2,       // failed while opening or running; the reason is in `error`
};

// Runs the window on the calling thread until the user closes it.
typedef int (*MercavoWindowRun)(const MercavoWindowRequest* request, char* error, size_t error_size);
int mercavo_window_run(const MercavoWindowRequest* request, char* error, size_t error_size);
}
