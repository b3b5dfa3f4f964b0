#pragma once
// The program's own window on a web address (WebKitGTK on Linux), kept in a module that is loaded
// at run time: a PC without the window's libraries, or without a display, still runs the server
// and falls back to a browser window. The Windows build has no embedded window yet (the WebView2
// SDK is not part of it): there the browser window is the window.
#include <string>
#include <string_view>
#include <vector>

namespace mercavo::platform {

struct EmbeddedWindowOptions {
    std::string title;
    std::string address;
    std::string profileDir;               // the window's browser data
    std::vector<std::string_view> icons;  // PNG images of the window icon, several sizes
    int width = 1280;
    int height = 800;
};

enum class EmbeddedWindowResult {
    Closed,       // shown, then closed by the user
    Unavailable,  // the module or its libraries are missing, or there is no display
    Failed,       // broke while opening or running; see the failure text
};

// Runs the window on the calling thread (the program's main thread) until the user closes it.
EmbeddedWindowResult runEmbeddedWindow(const EmbeddedWindowOptions& options, std::string& failure);

}  // namespace mercavo::platform
