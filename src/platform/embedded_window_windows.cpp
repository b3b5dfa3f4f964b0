// Windows: no embedded window in this build (the WebView2 SDK is not part of it), so the caller
// opens the browser window, quietly, as it does when WebView2 is missing.
#include "platform/embedded_window.h"

namespace mercavo::platform {

EmbeddedWindowResult runEmbeddedWindow(const EmbeddedWindowOptions&, std::string&) {
    return EmbeddedWindowResult::Unavailable;
}

}  // namespace mercavo::platform
